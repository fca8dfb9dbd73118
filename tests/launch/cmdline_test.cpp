/*
 * Checks how a Windows command line is split into arguments and which program names count as
 * Windows programs. Splitting is tested from two sides: a table of lines with their expected
 * arguments, and arguments that joinCommandLine turns into a line which must split back into the
 * same list. The round trip runs over chosen awkward cases and then over random ones. Characters
 * whose second byte looks like a backslash run through all the tests, because code that goes byte
 * by byte would take them for escapes or path separators.
 */
#include "launch/cmdline.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/launch/cmdline_join.h"

namespace peliron::launch {
namespace {

using Args = std::vector<std::string>;

// 表 in code page 932: its trail byte is 0x5C, the byte of a backslash.
const std::string kHyo = "\x95\x5C";
// あ, an ordinary double-byte character.
const std::string kA = "\x82\xA0";

// The name appears only in failure messages; the first expected entry is the program, which
// follows other quoting rules than the arguments after it.
struct SplitCase {
    std::string name;
    std::string line;
    Args expected;
};

// In an argument, backslashes count in pairs only before a quote. Two and a quote give one
// backslash and switch quoting, so a\\"b c" becomes a\b c; three give one backslash and a literal
// quote. In the program a backslash never escapes, so "C:\dir\" ends at its second quote. A
// doubled quote inside quotes gives one quote and quoting goes on.
std::vector<SplitCase> splitCases() {
    const std::string longArg(300, 'x');
    return {
        {"plain", "notepad.exe", {"notepad.exe"}},
        {"program and file", "NOTEPAD.EXE C:\\PELIRON.TXT", {"NOTEPAD.EXE", "C:\\PELIRON.TXT"}},
        {"quoted program with spaces",
         "\"C:\\Program Files\\x.exe\" a b",
         {"C:\\Program Files\\x.exe", "a", "b"}},
        {"program keeps backslash before its closing quote",
         "\"C:\\dir\\\" next",
         {"C:\\dir\\", "next"}},
        {"text right after the program's closing quote", "\"a\"b c", {"a", "b", "c"}},
        {"quote inside an unquoted program", "a\"b c", {"a\"b", "c"}},
        {"unterminated program quote", "\"C:\\a b", {"C:\\a b"}},
        {"one backslash before quote", "p a\\\"b", {"p", "a\"b"}},
        {"two backslashes before quote", "p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"three backslashes before quote", "p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"four backslashes before closing quote", "p \"a\\\\\\\\\" b", {"p", "a\\\\", "b"}},
        {"backslashes not before a quote", "p a\\\\b c\\", {"p", "a\\\\b", "c\\"}},
        {"doubled quote inside quotes", "p \"a\"\"b\" c", {"p", "a\"b", "c"}},
        {"doubled quote keeps quoting on", "p \"a\"\"b c\"", {"p", "a\"b c"}},
        {"empty quoted argument", "p \"\" x", {"p", "", "x"}},
        {"quotes in the middle", "p a\"b c\"d", {"p", "ab cd"}},
        {"unterminated quote", "p \"a b", {"p", "a b"}},
        {"tabs", "\tp\ta\t\tb", {"p", "a", "b"}},
        {"trailing blanks", "p a  \t ", {"p", "a"}},
        {"leading blanks", "   p", {"p"}},
        {"empty", "", {}},
        {"all blank", "  \t ", {}},
        {"trail byte 0x5C before a closing quote", "p \"" + kHyo + "\" x", {"p", kHyo, "x"}},
        {"trail byte 0x5C before an opening quote", "p " + kHyo + "\"a b\"", {"p", kHyo + "a b"}},
        {"trail byte 0x5C and a real backslash before a quote",
         "p " + kHyo + "\\\"x",
         {"p", kHyo + "\"x"}},
        {"trail byte 0x5C in a quoted program", "\"C:\\" + kHyo + "\" a", {"C:\\" + kHyo, "a"}},
        {"Shift-JIS program path",
         "C:\\" + kHyo + "\\x.exe " + kA,
         {"C:\\" + kHyo + "\\x.exe", kA}},
        {"longer than 255 bytes",
         "p " + longArg + " \"" + longArg + " y\"",
         {"p", longArg, longArg + " y"}},
    };
}

TEST(SplitCommandLine, FollowsTheWindowsRules) {
    for (const SplitCase& c : splitCases()) {
        EXPECT_EQ(splitCommandLine(c.line), c.expected) << c.name;
    }
}

// An empty program is not an empty line: it is joined as a pair of quotes and must come back as
// one empty argument. For the argument a\" the joiner writes three backslashes and a quote between
// its outer quotes, which split back into one backslash and one quote.
TEST(SplitCommandLine, GivesBackTheArgumentsOfAJoinedLine) {
    const std::vector<Args> cases = {
        {"prog"},
        {""},
        {"", "x"},
        {"a\"b"},
        {"C:\\Program Files\\x.exe", "a b", "", "\"", "\\", "\\\\", "a\\", "a\\\"", "\"\"", "\t"},
        {"p", kHyo, kHyo + "\"", kHyo + "\\", "x " + kHyo, "\\\"\\\\\"", "end\\\\", " lead"},
        {"C:\\" + kHyo + "\\HIDETERM.EXE", "My \"Net\" " + kHyo},
        {"p", std::string(300, 'y') + " z"},
    };
    for (const Args& args : cases) {
        const std::string line = test::joinCommandLine(args);
        EXPECT_EQ(splitCommandLine(line), args) << line;
    }
}

TEST(SplitCommandLine, RandomArgumentsSurviveTheRoundTrip) {
    // Whole characters only: a lone lead byte is no code page 932 text.
    const std::vector<std::string> pieces = {" ", "\t", "\"", "\\", "a", "Z", kHyo, kA, "."};
    // The fixed seed gives the same arguments on each run, so a failure can be repeated.
    std::mt19937 random(932);
    for (int round = 0; round < 2000; ++round) {
        // One to four arguments of zero to six pieces each, so empty programs and empty arguments
        // occur too.
        Args args(1 + random() % 4);
        for (std::size_t k = 0; k < args.size(); ++k) {
            const std::size_t length = random() % 7;
            for (std::size_t i = 0; i < length; ++i) {
                const std::string& piece = pieces[random() % pieces.size()];
                // A skipped quote still uses up its turn, so the program may come out shorter than
                // the length drawn.
                if (k == 0 && piece == "\"") continue;  // file names hold no quote
                args[k] += piece;
            }
        }
        const std::string line = test::joinCommandLine(args);
        // ASSERT ends the test at the first line that fails instead of reporting up to 2000 of
        // them.
        ASSERT_EQ(splitCommandLine(line), args) << "line: " << line;
    }
}

TEST(IsWindowsProgram, ByExtensionOrWindowsPath) {
    const struct {
        std::string program;
        bool windows;
    } cases[] = {
        {"HIDETERM.EXE", true},
        {"hideterm.exe", true},
        {"tool.Com", true},
        {"run.bat", true},
        {".exe", true},
        {"/home/u/.wine/drive_c/HT/HIDETERM.EXE", true},
        {"C:", true},
        {"c:ht", true},
        {"dir\\prog", true},
        {kHyo + "\\x", true},
        {"notepad", false},
        {"/usr/bin/gedit", false},
        {"./editor.sh", false},
        {"prog.exe.sh", false},
        {"xexe", false},
        {"a.EX", false},
        {"1:x", false},
        {"", false},
        {kHyo, false},  // the trail byte 0x5C is no backslash
        {"/opt/" + kHyo + "/edit", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isWindowsProgram(c.program), c.windows) << c.program;
    }
}

}  // namespace
}  // namespace peliron::launch
