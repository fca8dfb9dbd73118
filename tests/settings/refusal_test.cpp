// Names and values that the file cannot carry are refused with an error value, and the file
// stays byte for byte as it was; inside a transaction, one refusal makes the whole commit write
// nothing.
#include <gtest/gtest.h>

#include <string>

#include "settings/netlist.h"
#include "settings/store.h"
#include "test_support.h"

namespace peliron::settings {
namespace {

using namespace std::string_literals;
using testing::escaped;

const std::string kOriginal = "; kept\r\n[PELIRON]\r\nPrompt=50\r\n[s]\r\nk=1\r\n";

struct RefusalCase {
    std::string section, key, value;
    Code code;
};

std::string describe(const RefusalCase& c) {
    return "[" + escaped(c.section) + "] " + escaped(c.key) + "=" + escaped(c.value);
}

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << testing::nameSafe("section " + c.section + " key " + c.key + " value " + c.value);
}

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {
  protected:
    void SetUp() override {
        path_ = dir_ / "PELIRON.INI";
        testing::writeFile(path_, kOriginal);
        inode_ = testing::inodeOf(path_);
    }
    void expectUntouched(const std::string& what) {
        EXPECT_EQ(escaped(testing::readFile(path_).value_or("")), escaped(kOriginal)) << what;
        EXPECT_EQ(testing::inodeOf(path_), inode_) << what << ": the file was replaced";
        EXPECT_EQ(testing::listDir(dir_.path()), std::vector<std::string>{"PELIRON.INI"}) << what;
    }
    testing::TempDir dir_;
    std::string path_;
    ino_t inode_ = 0;
};

TEST_P(RefusalTest, SingleWriteIsRefused) {
    const RefusalCase& c = GetParam();
    Status s = Store(path_).writeString(c.section, c.key, c.value);
    EXPECT_EQ(s.code(), c.code) << describe(c) << ": " << s.message();
    EXPECT_FALSE(s.message().empty());
    expectUntouched(describe(c));
}

TEST_P(RefusalTest, ARefusalInsideATransactionMakesTheCommitWriteNothing) {
    const RefusalCase& c = GetParam();
    Store store(path_);
    Transaction e = store.transaction();
    ASSERT_TRUE(e.writeString("PELIRON", "Prompt", "100"));
    EXPECT_EQ(e.writeString(c.section, c.key, c.value).code(), c.code) << describe(c);
    // Writes after the refusal report it too, and the commit returns it.
    EXPECT_EQ(e.writeString("PELIRON", "MessOut", "3").code(), c.code);
    EXPECT_EQ(e.status().code(), c.code);
    EXPECT_EQ(e.commit().code(), c.code);
    EXPECT_EQ(e.commit().code(), c.code);
    expectUntouched(describe(c));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusalTest,
    ::testing::Values(
        RefusalCase{"", "k", "v", Code::BadSection},
        RefusalCase{" \t ", "k", "v", Code::BadSection},
        RefusalCase{"a\rb", "k", "v", Code::BadSection},
        RefusalCase{"a\nb", "k", "v", Code::BadSection},
        RefusalCase{"a\r", "k", "v", Code::BadSection},
        RefusalCase{"a\0b"s, "k", "v", Code::BadSection},
        RefusalCase{"\0"s, "k", "v", Code::BadSection},
        // A lead byte at the end would swallow the closing ']'.
        RefusalCase{"net\x83", "k", "v", Code::BadSection}, RefusalCase{"s", "", "v", Code::BadKey},
        RefusalCase{"s", "  ", "v", Code::BadKey}, RefusalCase{"s", "=", "v", Code::BadKey},
        RefusalCase{"s", "a=b", "v", Code::BadKey}, RefusalCase{"s", "k=", "v", Code::BadKey},
        RefusalCase{"s", "a\rb", "v", Code::BadKey}, RefusalCase{"s", "a\nb", "v", Code::BadKey},
        RefusalCase{"s", "a\0b"s, "v", Code::BadKey}, RefusalCase{"s", "[k", "v", Code::BadKey},
        RefusalCase{"s", " [k]", "v", Code::BadKey}, RefusalCase{"s", ";k", "v", Code::BadKey},
        RefusalCase{"s", "\t;k", "v", Code::BadKey}, RefusalCase{"s", "k\x83", "v", Code::BadKey},
        RefusalCase{"s", "k", "a\rb", Code::BadValue},
        RefusalCase{"s", "k", "a\nb", Code::BadValue},
        RefusalCase{"s", "k", "a\0b"s, Code::BadValue}, RefusalCase{"s", "k", "\r", Code::BadValue},
        RefusalCase{"s", "k", "x\r\n", Code::BadValue},
        // A lead byte at the end would swallow the line end or the closing quote.
        RefusalCase{"s", "k", "abc\x83", Code::BadValue},
        RefusalCase{"s", "k", "\x83", Code::BadValue},
        RefusalCase{"s", "k", " abc\x83\t", Code::BadValue},
        RefusalCase{"s", "k", "\x82\xA0\x83\x1A", Code::BadValue},
        // Every lead byte, at both edges of both ranges.
        RefusalCase{"s", "k", "a\x81", Code::BadValue},
        RefusalCase{"s", "k", "a\x9F", Code::BadValue},
        RefusalCase{"s", "k", "a\xE0", Code::BadValue},
        RefusalCase{"s", "k", "a\xF0", Code::BadValue},
        RefusalCase{"s", "k", "\x8D\xFB\xFB", Code::BadValue},
        RefusalCase{"s", "k", "a\xFC", Code::BadValue}));

TEST(RefusalTest, ASectionRemovalWithABadNameIsRefused) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kOriginal);
    for (const std::string& section : {""s, "  "s, "s\r"s, "\ns"s, "s\0"s}) {
        EXPECT_EQ(Store(path).removeSection(section).code(), Code::BadSection) << escaped(section);
        EXPECT_EQ(testing::readFile(path), kOriginal);
    }
}

TEST(RefusalTest, AKeyRemovalWithABadNameIsRefused) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kOriginal);
    Store store(path);
    const RefusalCase cases[] = {
        {"", "k", "", Code::BadSection}, {"s\n", "k", "", Code::BadSection},
        {"s", "", "", Code::BadKey},     {"s", "k=1", "", Code::BadKey},
        {"s", "[s]", "", Code::BadKey},  {"s", ";k", "", Code::BadKey}};
    for (const RefusalCase& c : cases) {
        Transaction e = store.transaction();
        EXPECT_EQ(e.removeKey(c.section, c.key).code(), c.code) << describe(c);
        EXPECT_EQ(e.removeKey("PELIRON", "Prompt").code(), c.code) << "not remembered";
        EXPECT_EQ(e.commit().code(), c.code);
        EXPECT_EQ(testing::readFile(path), kOriginal);
    }
}

TEST(RefusalTest, ACallersRefusalMakesTheCommitWriteNothing) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kOriginal);
    Store store(path);
    Transaction e = store.transaction();
    ASSERT_TRUE(writeInitialValues(e, "net"));
    e.refuse({Code::BadText, "the net name cannot be typed"});
    // Only the first refusal is kept.
    e.refuse({Code::BadValue, "later"});
    Status s = e.commit();
    EXPECT_EQ(s.code(), Code::BadText);
    EXPECT_EQ(s.message(), "the net name cannot be typed");
    EXPECT_EQ(testing::readFile(path), kOriginal);
}

}  // namespace
}  // namespace peliron::settings
