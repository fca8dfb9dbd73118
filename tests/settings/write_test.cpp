// Writes change only the lines they must: new keys after the last key line of their section,
// new sections at the end, replaced values behind the key's own spelling.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/profile.h"
#include "settings/store.h"
#include "test_support.h"

namespace peliron::settings {
namespace {

using testing::escaped;

// ADD_FAILURE marks the test as failed but does not end it; a fatal assertion cannot stand in a
// function that returns a value. After a missing fixture the caller therefore goes on with an
// empty string.
std::string fixture(const char* name) {
    auto bytes = testing::readFile(std::string(PELIRON_TEST_DATA) + "/data/" + name);
    if (!bytes) ADD_FAILURE() << "missing fixture " << name;
    return bytes.value_or("");
}

struct WriteCase {
    const char* what;
    std::optional<std::string> before;  // nullopt: no file
    std::string section, key, value;
    std::string after;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay in the
// same namespace as WriteCase. The text passes through nameSafe, where "[name]" becomes
// "%5Bname%5D".
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

class WritePlacementTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WritePlacementTest, ChangesOnlyTheLineItMust) {
    const WriteCase& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    if (c.before) testing::writeFile(path, *c.before);
    ASSERT_TRUE(Store(path).writeString(c.section, c.key, c.value)) << c.what;
    // The fallback text makes a file that was never created differ from an empty one in the
    // comparison.
    EXPECT_EQ(escaped(testing::readFile(path).value_or("<none>")), escaped(c.after)) << c.what;
    // A new Store reads the value back by the names as the caller gave them, so the row with "
    // s\t" and " k " shows that lookups trim too. The default occurs nowhere in the table, which
    // separates an empty value from a key not found.
    EXPECT_EQ(Store(path).getString(c.section, c.key, "<default>", 256), c.value) << c.what;
}

// A replacement keeps everything before '=' and the line's own end, and exchanges the rest: "  KeY
// = old " set to "new" becomes "  KeY =new". A new line ends in CR LF whatever the file uses, so
// an LF file can hold both kinds after a write. In "[\x83\x5D]" the byte 0x5D belongs to a
// two-byte character, and the header closes only at the bracket after it. Where a section or key
// stands twice, the first is written, which is also the one that the read after it finds.
INSTANTIATE_TEST_SUITE_P(
    Table, WritePlacementTest,
    ::testing::Values(
        WriteCase{"no file: section and key are created", std::nullopt, "s", "k", "v",
                  "[s]\r\nk=v\r\n"},
        WriteCase{"empty file", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
        WriteCase{"new key after the last key line, before comments and blank lines",
                  "[a]\r\nk=1\r\n; c\r\n\r\n[b]\r\nx=1\r\n", "a", "j", "2",
                  "[a]\r\nk=1\r\nj=2\r\n; c\r\n\r\n[b]\r\nx=1\r\n"},
        WriteCase{"section with no key line: right after its header", "[a]\r\n;c\r\n[b]\r\n", "a",
                  "j", "2", "[a]\r\nj=2\r\n;c\r\n[b]\r\n"},
        WriteCase{"a key line without '=' counts as a key line", "[a]\r\nk\r\n\r\n", "a", "j", "2",
                  "[a]\r\nk\r\nj=2\r\n\r\n"},
        WriteCase{"a '[sec' line without ']' counts as a key line", "[a]\r\n[b\r\n\r\n", "a", "k",
                  "1", "[a]\r\n[b\r\nk=1\r\n\r\n"},
        WriteCase{"new section at the end as [name] CR LF", "[a]\r\nk=1\r\n", "b", "j", "2",
                  "[a]\r\nk=1\r\n[b]\r\nj=2\r\n"},
        WriteCase{"last line without a line end gets one before a new section", "[a]\r\nk=1", "b",
                  "j", "2", "[a]\r\nk=1\r\n[b]\r\nj=2\r\n"},
        WriteCase{"last line without a line end gets one before a new key", "[a]\r\nk=1", "a", "j",
                  "2", "[a]\r\nk=1\r\nj=2\r\n"},
        WriteCase{"replace keeps the key's spelling and what stands before '='",
                  "[a]\r\n  KeY = old \r\nz=9\r\n", "A", "key", "new",
                  "[a]\r\n  KeY =new\r\nz=9\r\n"},
        WriteCase{"replace a key line without '='", "[a]\r\n Flag \r\nx=1\r\n", "a", "flag", "1",
                  "[a]\r\n Flag=1\r\nx=1\r\n"},
        WriteCase{"replace keeps LF line ends", "[a]\nk=1\nj=2\n", "a", "k", "3",
                  "[a]\nk=3\nj=2\n"},
        WriteCase{"a new key in an LF file is written with CR LF", "[a]\nk=1\n\n[b]\n", "a", "x",
                  "5", "[a]\nk=1\nx=5\r\n\n[b]\n"},
        WriteCase{"replace keeps CR-only line ends", "[a]\rk=1\rj=2", "a", "k", "22",
                  "[a]\rk=22\rj=2"},
        WriteCase{"duplicate sections: the first gets the key", "[a]\r\nk=1\r\n[A]\r\nj=1\r\n", "a",
                  "j", "2", "[a]\r\nk=1\r\nj=2\r\n[A]\r\nj=1\r\n"},
        WriteCase{"duplicate keys: the first is replaced", "[a]\r\nk=1\r\nk=2\r\n", "a", "K", "3",
                  "[a]\r\nk=3\r\nk=2\r\n"},
        WriteCase{"keys before the first section are not the section's", "k=0\r\n[a]\r\n", "a", "k",
                  "1", "k=0\r\n[a]\r\nk=1\r\n"},
        WriteCase{"names are written trimmed", "", " s\t", " k ", "v", "[s]\r\nk=v\r\n"},
        WriteCase{"section name ending in trail byte 0x5D", "", "\x83\x5D", "k", "v",
                  "[\x83\x5D]\r\nk=v\r\n"},
        WriteCase{"key and value with trail bytes 0x5B 0x5C", "[s]\r\n", "s", "\x83\x5B",
                  "\x95\x5C", "[s]\r\n\x83\x5B=\x95\x5C\r\n"},
        WriteCase{"an empty value is written as key=", "[a]\r\nk=1\r\n", "a", "k", "",
                  "[a]\r\nk=\r\n"}));

struct QuoteCase {
    std::string value;
    std::string line;  // the key line as written
};

// The prefix keeps the name from being empty for the empty value.
void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << testing::nameSafe("value " + c.value);
}

class ValueQuotingTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ValueQuotingTest, WritesSoThatTheValueReadsBackExactly) {
    const QuoteCase& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    ASSERT_TRUE(Store(path).writeString("s", "k", c.value));
    EXPECT_EQ(escaped(testing::readFile(path).value_or("")), escaped("[s]\r\n" + c.line + "\r\n"));
    Store fresh(path);
    EXPECT_EQ(escaped(fresh.getString("s", "k", "<default>", 256)), escaped(c.value));
    EXPECT_EQ(fresh.find("s", "k"), c.value);
}

// A value goes in quotes when its first or last byte is one that a reader trims, such as a blank
// or tab, or when it has at least two bytes and the same quote mark at both ends. A reader takes
// off one outer pair, so "q" with its quotes is stored as ""q"" and comes back as "q"; inner marks
// need no escape. A single quote mark, or an unlike pair as in "a', is stored as it is. "\x1A" and
// "abc" are separate literals because a, b and c are hex digits and would extend the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueQuotingTest,
    ::testing::Values(
        QuoteCase{"plain", "k=plain"}, QuoteCase{"", "k="}, QuoteCase{"in ner", "k=in ner"},
        QuoteCase{" lead", "k=\" lead\""}, QuoteCase{"trail ", "k=\"trail \""},
        QuoteCase{"\tt", "k=\"\tt\""}, QuoteCase{"  ", "k=\"  \""},
        QuoteCase{"\"q\"", "k=\"\"q\"\""}, QuoteCase{"'q'", "k=\"'q'\""},
        QuoteCase{"''", "k=\"''\""}, QuoteCase{"\"a\"b\"", "k=\"\"a\"b\"\""},
        QuoteCase{" \"a\" ", "k=\" \"a\" \""}, QuoteCase{"\"", "k=\""}, QuoteCase{"'", "k='"},
        QuoteCase{"\"a'", "k=\"a'"}, QuoteCase{"\"abc", "k=\"abc"}, QuoteCase{"a = b", "k=a = b"},
        QuoteCase{";x", "k=;x"}, QuoteCase{"[x]", "k=[x]"}, QuoteCase{"\x95\x5C", "k=\x95\x5C"},
        QuoteCase{" \x83\x5D ", "k=\" \x83\x5D \""},
        // The bytes just outside the lead byte ranges end a value as single bytes.
        QuoteCase{"a\x80", "k=a\x80"}, QuoteCase{"a\xA0", "k=a\xA0"}, QuoteCase{"a\xDF", "k=a\xDF"},
        QuoteCase{"a\xFD", "k=a\xFD"},
        // VT, FF and Ctrl-Z at an edge would be trimmed by a reader: they are quoted too.
        QuoteCase{"\x1A"
                  "abc",
                  "k=\"\x1A"
                  "abc\""},
        QuoteCase{"abc\x1A", "k=\"abc\x1A\""}, QuoteCase{"\vv", "k=\"\vv\""},
        QuoteCase{"v\f", "k=\"v\f\""}, QuoteCase{"a\x1A\v\fb", "k=a\x1A\v\fb"}));

// The fixture mixes comments, blank lines, LF and CR-only line ends, blanks around names,
// quotes, Shift-JIS names with trail bytes 0x5C/0x5D, an unknown section, a shadowed
// duplicate section and a last line without a line end.
TEST(HandEditedFixtureTest, ReadsTheValuesAWindowsReaderSees) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, fixture("hand_edited.ini"));
    Store store(path);
    // Two characters of two bytes each, then " net". The trail bytes 0x5D and 0x5C read alone are
    // ']' and a backslash, so a bytewise parser would end the header inside the first character.
    const std::string net = "\x83\x5D\x95\x5C net";
    EXPECT_EQ(store.getString("PELIRON", "HideTerm", "", 256), "C:\\HT\\HIDETERM.EXE");
    EXPECT_EQ(store.getString("PELIRON", "Editor", "", 256), "NOTEPAD.EXE");
    // The fixture line is "  Prompt=  50  ", as the edit table below shows; the blanks on either
    // side do not keep getInt from the number.
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 50);
    EXPECT_EQ(store.getString("PELIRON", "DefMemo", "", 256),
              "  \x82\xA8\x90\xA2\x98\x62\x82\xC9\x82\xC8\x82\xE8\x82\xDC\x82\xB7  ");
    EXPECT_EQ(store.getString("PELIRON", "AccNet", "", 51), net);
    // The key is there, but its line has no '=', and the read then gives the default as if the key
    // were absent.
    EXPECT_EQ(store.getString("PELIRON", "Unknown", "dflt", 256), "dflt");
    EXPECT_EQ(store.getString("Entry", "1", "", 51), net);
    EXPECT_EQ(store.getString("Entry", "2", "", 51), "quoted");
    EXPECT_EQ(store.getInt(net, "NewsMail", 0), 1);
    EXPECT_EQ(store.getString(net, "LoginID", "", 17), "guest");
    EXPECT_EQ(store.getString(net, "Password", "", 9), "pa;ss");
    EXPECT_EQ(store.getInt("Custom", "x", 0), 1);
}

struct FixtureEdit {
    const char* what;
    std::string section, key, value;
    std::string anchor;       // bytes of the fixture that the write touches, found once
    std::string replacement;  // what stands there afterwards
};

void PrintTo(const FixtureEdit& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

class HandEditedPreservationTest : public ::testing::TestWithParam<FixtureEdit> {};

TEST_P(HandEditedPreservationTest, OnlyTheOneLineChanges) {
    const FixtureEdit& c = GetParam();
    const std::string original = fixture("hand_edited.ini");
    const std::size_t at = original.find(c.anchor);
    // This also stops the test when the fixture was missing and came back as "". Without it, at +
    // 1 would wrap from npos to 0 and the replace below would throw.
    ASSERT_NE(at, std::string::npos) << c.what;
    ASSERT_EQ(original.find(c.anchor, at + 1), std::string::npos) << "anchor not unique";
    // The expected file is the original with only the anchor exchanged, so comparing whole files
    // catches a change to any other byte, mixed line ends included.
    std::string expected = original;
    expected.replace(at, c.anchor.size(), c.replacement);

    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, original);
    ASSERT_TRUE(Store(path).writeString(c.section, c.key, c.value)) << c.what;
    EXPECT_EQ(escaped(testing::readFile(path).value_or("")), escaped(expected)) << c.what;
}

// Names match whatever the case of their Latin letters: "NET" finds the section "net", and
// "newsmail" the key NewsMail, whose spelling stays in the file. In the HideTerm row the blank
// before '=' stays and the one after it goes. In the last row the final line has no line end, so
// it gets CR LF first; otherwise the new header would become part of the comment.
INSTANTIATE_TEST_SUITE_P(
    Table, HandEditedPreservationTest,
    ::testing::Values(FixtureEdit{"replace a value written with blanks around '='", "PELIRON",
                                  "HideTerm", "D:\\HT.EXE", "HideTerm = C:\\HT\\HIDETERM.EXE\r\n",
                                  "HideTerm =D:\\HT.EXE\r\n"},
                      FixtureEdit{"replace on an LF line keeps the LF", "PELIRON", "Editor",
                                  "VI.EXE", "editor=NOTEPAD.EXE\n", "editor=VI.EXE\n"},
                      FixtureEdit{"replace an indented value", "PELIRON", "Prompt", "100",
                                  "  Prompt=  50  \r\n", "  Prompt=100\r\n"},
                      FixtureEdit{"replace on a CR-only line in a Shift-JIS section",
                                  "\x83\x5D\x95\x5C NET", "newsmail", "0", "NewsMail=1\r",
                                  "NewsMail=0\r"},
                      FixtureEdit{"new key after the key line without '='", "PELIRON", "PLRExit",
                                  "1", "Unknown\r\n", "Unknown\r\nPLRExit=1\r\n"},
                      FixtureEdit{"new key in the net section, before its blank line",
                                  "\x83\x5D\x95\x5C net", "LogBack", "1", "Password=pa;ss\r\n",
                                  "Password=pa;ss\r\nLogBack=1\r\n"},
                      FixtureEdit{"new section at the end, after the last line gets its line end",
                                  "NewNet", "NewsMail", "1", "; last line without a line end",
                                  "; last line without a line end\r\n[NewNet]\r\nNewsMail=1\r\n"}));

// A row whose before equals its after stands for a removal that finds nothing: the call must still
// succeed and leave the file alone.
struct RemoveCase {
    const char* what;
    std::string before;
    std::string section;
    std::string after;
};

void PrintTo(const RemoveCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

class RemoveSectionTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveSectionTest, RemovesEverySectionOfTheName) {
    const RemoveCase& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, c.before);
    // The inode number is taken first because a file put in place of the old one has another
    // number even when its bytes are the same. Comparing contents alone could not show a needless
    // rewrite.
    const ino_t inode = testing::inodeOf(path);
    Store store(path);
    ASSERT_TRUE(store.removeSection(c.section)) << c.what;
    EXPECT_EQ(escaped(testing::readFile(path).value_or("")), escaped(c.after)) << c.what;
    EXPECT_FALSE(store.find(c.section, "k")) << c.what;
    if (c.before == c.after) {
        EXPECT_EQ(testing::inodeOf(path), inode) << "rewritten for nothing";
    }
}

// A section reaches from its header to the next one, so the comments and blank lines between them
// go with it, while lines above the first header belong to no section and stay. "[\x83\x5D" has no
// closing bracket, since its 0x5D is a trail byte; it is a key line of [s], and nothing is
// removed.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoveSectionTest,
    ::testing::Values(RemoveCase{"all duplicates go", "[a]\r\nk=1\r\n[b]\r\nx=1\r\n[A]\r\nk=2\r\n",
                                 "a", "[b]\r\nx=1\r\n"},
                      RemoveCase{"a middle section with its comments and blank lines",
                                 "[a]\r\nk=1\r\n[b]\r\nk=1\r\n; c\r\n\r\n[c]\r\nk=3\r\n", "B",
                                 "[a]\r\nk=1\r\n[c]\r\nk=3\r\n"},
                      RemoveCase{"lines before the first section stay",
                                 "; top\r\nk=0\r\n[a]\r\nk=1\r\n", "a", "; top\r\nk=0\r\n"},
                      RemoveCase{"a Shift-JIS name ending in 0x5D", "[\x83\x5D]\r\nk=1\r\n[b]\r\n",
                                 "\x83\x5D", "[b]\r\n"},
                      RemoveCase{"a '[name' key line is no section", "[s]\r\n[\x83\x5D\r\nk=1\r\n",
                                 "\x83\x5D", "[s]\r\n[\x83\x5D\r\nk=1\r\n"},
                      RemoveCase{"a missing section changes nothing", "[a]\r\nk=1\r\n", "b",
                                 "[a]\r\nk=1\r\n"}));

TEST(RemoveSectionTest, MissingFileStaysMissing) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    ASSERT_TRUE(Store(path).removeSection("Entry"));
    EXPECT_FALSE(testing::readFile(path));
    // The empty listing shows more than the missing file: nothing else, such as a temporary or
    // lock file, may stay behind in the directory.
    EXPECT_TRUE(testing::listDir(dir.path()).empty());
}

class RemoveKeyTest : public ::testing::TestWithParam<RemoveCase> {};

// Here RemoveCase::section holds "section/key".
TEST_P(RemoveKeyTest, RemovesTheFirstMatchingKeyLine) {
    const RemoveCase& c = GetParam();
    // The first slash parts the two names, so a section in this table must not contain one.
    // "s/\x83\x5D" splits correctly because 0x2F is never a trail byte in code page 932.
    const std::size_t slash = c.section.find('/');
    const std::string section = c.section.substr(0, slash), key = c.section.substr(slash + 1);
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, c.before);
    const ino_t inode = testing::inodeOf(path);
    Store store(path);
    Transaction e = store.transaction();
    ASSERT_TRUE(e.removeKey(section, key)) << c.what;
    // Reads in the same transaction see the file as the commit will leave it: a later
    // duplicate comes to light at once.
    testing::TempDir afterDir;
    // The expected file goes into a directory of its own, so a plain Store can read it as the
    // reference while the real file still waits for the commit. When the first of k=1 and k=2 is
    // removed, both finds must give "2".
    testing::writeFile(afterDir / "PELIRON.INI", c.after);
    EXPECT_EQ(e.find(section, key), Store(afterDir / "PELIRON.INI").find(section, key)) << c.what;
    ASSERT_TRUE(e.commit()) << c.what;
    EXPECT_EQ(escaped(testing::readFile(path).value_or("")), escaped(c.after)) << c.what;
    if (c.before == c.after) {
        EXPECT_EQ(testing::inodeOf(path), inode) << "rewritten for nothing";
    }
}

// Removal looks only in the first section of the name. With k standing only in a second [a],
// removeKey leaves it there and still reports success, just as it does for a key or section that
// does not exist.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoveKeyTest,
    ::testing::Values(
        RemoveCase{"any Latin case", "[a]\r\nk=1\r\nj=2\r\n", "A/K", "[a]\r\nj=2\r\n"},
        RemoveCase{"only the first of duplicate keys", "[a]\r\nk=1\r\nk=2\r\n", "a/k",
                   "[a]\r\nk=2\r\n"},
        RemoveCase{"only in the first of duplicate sections", "[a]\r\nj=1\r\n[a]\r\nk=1\r\n", "a/k",
                   "[a]\r\nj=1\r\n[a]\r\nk=1\r\n"},
        RemoveCase{"a key line without '='", "[a]\r\nk\r\nj=1\r\n", "a/k", "[a]\r\nj=1\r\n"},
        RemoveCase{"the last line without a line end", "[a]\r\nj=1\r\nk=1", "a/k",
                   "[a]\r\nj=1\r\n"},
        RemoveCase{"keys before the first section stay", "k=0\r\n[a]\r\nk=1\r\n", "a/k",
                   "k=0\r\n[a]\r\n"},
        RemoveCase{"a Shift-JIS key", "[s]\r\n\x83\x5D=1\r\n\x83\x7D=2\r\n", "s/\x83\x5D",
                   "[s]\r\n\x83\x7D=2\r\n"},
        RemoveCase{"a missing key changes nothing", "[a]\r\nk=1\r\n", "a/j", "[a]\r\nk=1\r\n"},
        RemoveCase{"a missing section changes nothing", "[a]\r\nk=1\r\n", "b/k",
                   "[a]\r\nk=1\r\n"}));

TEST(TransactionTest, ReadsSeeTheTransactionsOwnWritesAndTheFileOnlyAfterCommit) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, "[PELIRON]\r\nPrompt=50\r\n");
    Store store(path);
    Transaction e = store.transaction();
    ASSERT_TRUE(e.writeInt("PELIRON", "Prompt", 100));
    ASSERT_TRUE(e.writeString("net", "LoginID", "guest"));
    EXPECT_EQ(e.getInt("PELIRON", "Prompt", 0), 100);
    EXPECT_EQ(e.getString("NET", "loginid", "", 17), "guest");
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 50) << "the file changed before the commit";
    EXPECT_EQ(testing::readFile(path), "[PELIRON]\r\nPrompt=50\r\n");

    ASSERT_TRUE(e.commit());
    EXPECT_EQ(testing::readFile(path), "[PELIRON]\r\nPrompt=100\r\n[net]\r\nLoginID=guest\r\n");
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 100);

    // A commit that changes nothing leaves the file alone.
    const ino_t inode = testing::inodeOf(path);
    // The transaction stays usable after a commit. This commit has no new write behind it, the
    // next has one that sets the value already there, and neither may replace the file.
    ASSERT_TRUE(e.commit());
    ASSERT_TRUE(e.writeInt("PELIRON", "Prompt", 100));
    ASSERT_TRUE(e.commit());
    EXPECT_EQ(testing::inodeOf(path), inode);
}

// A document remembers the section it found last and the keys it indexed last; what it
// remembers must not outlive the section, nor pass to a copy.
TEST(DocumentWriteTest, ASectionRemovedAndWrittenAgainStandsAnewAtTheEnd) {
    Document d = Document::parse(std::string("[a]\r\nk=1\r\n[b]\r\nx=1\r\n"));
    // This write makes the document look up [a] and its keys before the section goes, so there is
    // something remembered that removeSection must drop.
    ASSERT_TRUE(d.set("a", "j", "2"));
    d.removeSection("a");
    EXPECT_FALSE(d.hasSection("a"));
    ASSERT_TRUE(d.set("a", "k", "3"));
    // The new [a] stands after [b] and holds only k=3. A stale position would put the key
    // somewhere else, and a stale key index would make j=2 findable again.
    EXPECT_EQ(escaped(d.serialize()), escaped("[b]\r\nx=1\r\n[a]\r\nk=3\r\n"));
    EXPECT_EQ(d.find("a", "j"), std::nullopt);
    EXPECT_EQ(d.find("A", "K"), "3");
}

TEST(DocumentWriteTest, ACopyWritesIntoItsOwnKeysOnly) {
    const std::string file = "[net]\r\nLoginID=guest\r\n";
    Document a = Document::parse(file);
    // The read comes before the copy, so that a has already looked up the section and its keys
    // when b is made from it.
    ASSERT_EQ(a.find("net", "LoginID"), "guest");
    Document b = a;
    // Both sides are written after the copy, b first. If they shared an index, Password would show
    // up in a, or the new LoginID in b.
    ASSERT_TRUE(b.set("net", "Password", "secret"));
    ASSERT_TRUE(a.set("net", "LoginID", "other"));
    EXPECT_EQ(a.find("net", "Password"), std::nullopt);
    EXPECT_EQ(b.find("net", "Password"), "secret");
    EXPECT_EQ(b.find("net", "LoginID"), "guest");
    EXPECT_EQ(escaped(a.serialize()), escaped("[net]\r\nLoginID=other\r\n"));
    EXPECT_EQ(escaped(b.serialize()), escaped(file + "Password=secret\r\n"));
}

}  // namespace
}  // namespace peliron::settings
