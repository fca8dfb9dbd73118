// A section's rename: its header line gets the new name and every other byte of the file
// stays; reads and writes find it by the new name; a rename into a section of another name
// is refused; and a commit that finds the file replaced runs it again on the new file.
#include <gtest/gtest.h>

#include <string>

#include "settings/profile.h"
#include "settings/store.h"
#include "test_support.h"

namespace peliron::settings {
namespace {

struct RenameCase {
    const char* what;
    std::string before, from, to;
    Document::Renamed renamed;
    std::string after;
};

TEST(RenameSectionTest, OnlyTheHeadersNameChanges) {
    const RenameCase cases[] = {
        {"keys, comments and blank lines stay",
         "; top\r\n[Entry]\r\n1=a\r\n[a]\r\nk=1\r\n\r\n; note\r\nj = 2\r\n[b]\r\nx=1\r\n", "a", "c",
         Document::Renamed::Done,
         "; top\r\n[Entry]\r\n1=a\r\n[c]\r\nk=1\r\n\r\n; note\r\nj = 2\r\n[b]\r\nx=1\r\n"},
        {"blanks and a tail around the name stay", "  [ a ]  ; x\nk=1\n", "A", "new name",
         Document::Renamed::Done, "  [ new name ]  ; x\nk=1\n"},
        {"a change of letter case", "[net]\r\nk=1\r\n", "NET", "Net", Document::Renamed::Done,
         "[Net]\r\nk=1\r\n"},
        {"the last line without a line end", "x=1\r\n[a]", "a", "b", Document::Renamed::Done,
         "x=1\r\n[b]"},
        {"a later section of the old name goes", "[a]\r\nk=1\r\n[b]\r\n[a]\r\nk=2\r\n", "a", "c",
         Document::Renamed::Done, "[c]\r\nk=1\r\n[b]\r\n"},
        {"another section of the new name refuses", "[a]\r\nk=1\r\n[b]\r\nk=2\r\n", "a", "B",
         Document::Renamed::Taken, "[a]\r\nk=1\r\n[b]\r\nk=2\r\n"},
        {"no such section", "[a]\r\nk=1\r\n", "z", "y", Document::Renamed::NoSection,
         "[a]\r\nk=1\r\n"},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.what);
        Document d = Document::parse(std::string_view(c.before));
        EXPECT_EQ(d.renameSection(c.from, c.to), c.renamed);
        EXPECT_EQ(d.serialize(), c.after);
        EXPECT_EQ(d.size(), c.after.size());
    }
}

TEST(RenameSectionTest, TheSectionIsFoundByItsNewNameOnly) {
    Document d = Document::parse(std::string_view("[a]\r\nk=1\r\n[b]\r\nx=1\r\n"));
    ASSERT_EQ(d.find("a", "k"), "1");  // found once, so that a stale index would show
    ASSERT_EQ(d.renameSection("a", "c"), Document::Renamed::Done);
    EXPECT_EQ(d.find("c", "k"), "1");
    EXPECT_FALSE(d.find("a", "k"));
    EXPECT_FALSE(d.hasSection("a"));
    // A new key goes into the renamed section; a write to the old name makes a new one.
    ASSERT_TRUE(d.set("C", "n", "2"));
    ASSERT_TRUE(d.set("a", "k", "9"));
    EXPECT_EQ(d.serialize(), "[c]\r\nk=1\r\nn=2\r\n[b]\r\nx=1\r\n[a]\r\nk=9\r\n");
    EXPECT_EQ(d.sectionNames(), (std::vector<std::string>{"c", "b", "a"}));
}

TEST(RenameSectionTest, ACommitOnAFileReplacedMeanwhileRenamesInTheNewFile) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, "[a]\r\nk=1\r\n[b]\r\nx=1\r\n");
    Store store(path);
    Transaction tx = store.transaction();
    ASSERT_TRUE(tx.renameSection("a", "c"));
    // Another program adds a key to the section before the commit.
    testing::writeFile(path, "[a]\r\nk=1\r\nhand=edit\r\n[b]\r\nx=1\r\n");
    ASSERT_TRUE(tx.commit());
    EXPECT_EQ(testing::readFile(path).value_or(""), "[c]\r\nk=1\r\nhand=edit\r\n[b]\r\nx=1\r\n");
    // Into a section of another name: refused, nothing written.
    Transaction taken = store.transaction();
    EXPECT_EQ(taken.renameSection("c", "b").code(), Code::BadSection);
    EXPECT_FALSE(taken.commit());
    EXPECT_EQ(testing::readFile(path).value_or(""), "[c]\r\nk=1\r\nhand=edit\r\n[b]\r\nx=1\r\n");
}

}  // namespace
}  // namespace peliron::settings
