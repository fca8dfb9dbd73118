// Names in logs and messages: quoted when a blank or a separator would split them, control
// characters shown as escapes, everything else as it is.
#include "settings/quoted.h"

#include <gtest/gtest.h>

namespace peliron::settings {
namespace {

TEST(Quoted, ShowsANameAsOneWordWithNoControlCharacter) {
    struct Case {
        const char* in;
        bool always;
        const char* out;
    } cases[] = {
        {"Alpha", false, "Alpha"},
        {"さくらネット", false, "さくらネット"},
        {"", false, "\"\""},
        {"name with blanks", false, "\"name with blanks\""},
        {"tab\there", false, "\"tab\\x09here\""},
        {"全角\xE3\x80\x80空白", false, "\"全角\xE3\x80\x80空白\""},
        {"a,b", false, "\"a,b\""},
        {"say \"hi\"", false, "\"say \\\"hi\\\"\""},
        {"C:\\HIDETERM\\HIDETERM.EXE", false, "C:\\HIDETERM\\HIDETERM.EXE"},
        {"C:\\Program Files\\T.EXE", false, "\"C:\\Program Files\\T.EXE\""},
        {"a\x1b[2Jb", false, "a\\x1B[2Jb"},
        {"line\nbreak", false, "line\\x0Abreak"},
        {"del\x7f", false, "del\\x7F"},
        {"c1\xC2\x9B"
         "2J",
         false, "c1\\x9B2J"},
        {"\xC2\xA0nbsp", false, "\xC2\xA0nbsp"},
        {"Alpha", true, "\"Alpha\""},
        {"bad\xFF", false, "bad\xFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(quoted(c.in, c.always), c.out) << c.in;
}

}  // namespace
}  // namespace peliron::settings
