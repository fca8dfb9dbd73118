// Name matching: only "A"-"Z"/"a"-"z" fold, and a Shift-JIS double-byte character is compared
// exactly, so full-width letters and trail bytes in the Latin range never fold.
#include <gtest/gtest.h>

#include <string>

#include "settings/profile.h"
#include "settings/store.h"
#include "test_support.h"

namespace peliron::settings {
namespace {

using testing::escaped;

struct MatchCase {
    std::string a, b;
    bool sjis;
    bool match;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.a + " vs " + c.b + (c.sjis ? " cp932" : " utf-8"));
}

class NamesMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(NamesMatchTest, FoldsOnlyLatinLettersOutsideDoubleByteCharacters) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(namesMatch(c.a, c.b, c.sjis), c.match)
        << escaped(c.a) << " vs " << escaped(c.b) << (c.sjis ? " (cp932)" : " (utf-8)");
    EXPECT_EQ(namesMatch(c.b, c.a, c.sjis), c.match) << "not symmetric";
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamesMatchTest,
    ::testing::Values(
        MatchCase{"PELIRON", "peliron", true, true}, MatchCase{"DelPAD", "DelPad", true, true},
        MatchCase{"Entry", "eNTRY", true, true}, MatchCase{"LogMail", "LogMai1", true, false},
        MatchCase{"abc", "abcd", true, false}, MatchCase{" PosX\t", "posx", true, true},
        // Bytes 0x20 apart that are not letters stay distinct.
        MatchCase{"@", "`", true, false}, MatchCase{"[", "{", true, false},
        MatchCase{"^", "~", true, false}, MatchCase{"1", "\x11", true, false},
        // Single-byte katakana and Latin-1-looking bytes are not letters.
        MatchCase{"\xB1", "\x91", true, false}, MatchCase{"\xC9", "\xE9", true, false},
        // A trail byte in the Latin range is compared exactly.
        MatchCase{"\x82\x61", "\x82\x81", true, false},
        MatchCase{"\x82\x61", "\x82\x41", true, false},
        MatchCase{"\x83\x41", "\x83\x61", true, false},
        MatchCase{"\x82\x61", "\x82\x61", true, true},
        MatchCase{"\x83\x5D", "\x83\x5D", true, true},
        MatchCase{"\x83\x5D", "\x83\x7D", true, false},
        // Letters around a double-byte character fold; the character itself does not.
        MatchCase{"net\x82\x61x", "NET\x82\x61X", true, true},
        MatchCase{"net\x82\x61x", "NET\x82\x41X", true, false},
        // After a double-byte character the comparison stays aligned on characters.
        MatchCase{"\x82\x61\x62", "\x82\x61\x42", true, true},
        // A lead byte at the very end has no trail byte; the letter before it still folds.
        MatchCase{"a\x82", "A\x82", true, true},
        // In a UTF-8 file no byte below 0x80 belongs to a multi-byte sequence, so it folds.
        MatchCase{"\xE3\x81\x82"
                  "a",
                  "\xE3\x81\x82"
                  "A",
                  false, true},
        MatchCase{"\x82\x61", "\x82\x41", false, true}));

// Through the store: the PAD dialog writes DelPAD and reads DelPad; a net section written as
// full-width "ＡＢ" is found neither as full-width "ａｂ" nor with its trail bytes folded.
TEST(NameMatchingInFileTest, SectionAndKeyLookupsUseTheMatchingRule) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path,
                       "[\x82\x60\x82\x61]\r\nDelPAD=1\r\n"
                       "[\x82\x81\x82\x82]\r\nDelPAD=2\r\n"
                       "[net]\r\nkey=3\r\n");
    Store store(path);
    EXPECT_EQ(store.getInt("\x82\x60\x82\x61", "DelPad", 0), 1);
    EXPECT_EQ(store.getInt("\x82\x81\x82\x82", "delpad", 0), 2);
    EXPECT_EQ(store.getInt("NET", "KEY", 0), 3);
    EXPECT_EQ(store.getInt("\x82\x60\x82\x41", "DelPAD", -7), -7);  // 0x61 folded to 0x41

    // A write in another case lands on the existing key line and keeps its spelling.
    ASSERT_TRUE(store.writeString("\x82\x60\x82\x61", "delpad", "0"));
    EXPECT_EQ(testing::readFile(path),
              "[\x82\x60\x82\x61]\r\nDelPAD=0\r\n"
              "[\x82\x81\x82\x82]\r\nDelPAD=2\r\n"
              "[net]\r\nkey=3\r\n");
}

}  // namespace
}  // namespace peliron::settings
