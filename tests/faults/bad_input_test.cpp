// Bad input end to end: what the file cannot carry is refused with a clear message and the
// file stays byte for byte; what a hand edit left that is not valid text stays byte for byte
// when other keys are written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults_support.h"
#include "settings/codepage.h"
#include "settings/store.h"

namespace peliron::settings::faults {
namespace {

using namespace std::string_literals;
using testing::escaped;

// A hand-edited code page 932 file with bytes that are no valid code page 932: a lone lead
// byte at a line end, bytes that are no character, an unassigned double-byte code, and a
// section name holding a lead byte with a blank after it.
const std::string kCp932File =
    "; hand edited\r\n"
    "[PELIRON]\r\n"
    "Prompt=50\r\n"
    "DefMemo=\x82\r\n"
    "Editor=\xA0\xFD\xFE\xFF\x80\r\n"
    "[\x81 x]\r\n"
    "k=1\r\n"
    "[net]\r\n"
    "Password=pa\x85\x40ss\r\n"s;

// A UTF-8 file holding characters code page 932 has not (euro sign, an emoji) and a byte
// sequence that is no UTF-8.
const std::string kUtf8File =
    "\xEF\xBB\xBF; UTF-8\r\n"
    "[PELIRON]\r\n"
    "Prompt=50\r\n"
    "DefMemo=\xE2\x82\xAC and \xF0\x9F\x98\x80\r\n"
    "Editor=\xC3\x28\r\n"
    "[net]\r\n"
    "Password=secret\r\n"s;

enum Files { Cp932 = 1, Utf8 = 2, Both = 3 };

struct BadCase {
    const char* what;
    Files files;
    std::string section, key, value;
    Code code;
    const char* says;       // a part of the message
    bool atCommit = false;  // the writes pass; the commit refuses
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

class BadInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, IsRefusedAndTheFileStaysByteForByte) {
    const BadCase& c = GetParam();
    for (Files f : {Cp932, Utf8}) {
        if (!(c.files & f)) continue;
        const std::string& original = f == Cp932 ? kCp932File : kUtf8File;
        SCOPED_TRACE(std::string(c.what) +
                     (f == Cp932 ? " (code page 932 file)" : " (UTF-8 file)"));
        testing::TempDir dir;
        const std::string path = dir / "PELIRON.INI";
        testing::writeFile(path, original);
        const ino_t inode = testing::inodeOf(path);
        Store store(path);

        // As a single write, and inside a transaction whose other writes are fine.
        const Status single = store.writeString(c.section, c.key, c.value);
        EXPECT_EQ(single.code(), c.code) << single.message();
        EXPECT_NE(single.message().find(c.says), std::string::npos) << single.message();

        Transaction e = store.transaction();
        ASSERT_TRUE(e.writeInt("PELIRON", "Prompt", 100));
        const Code atWrite = c.atCommit ? Code::Ok : c.code;
        EXPECT_EQ(e.writeString(c.section, c.key, c.value).code(), atWrite);
        EXPECT_EQ(e.writeString("net", "LoginID", "guest").code(), atWrite);
        EXPECT_EQ(e.commit().code(), c.code);

        EXPECT_EQ(escaped(testing::readFile(path).value_or("")), escaped(original));
        EXPECT_EQ(testing::inodeOf(path), inode) << "the file was replaced";
        EXPECT_EQ(testing::listDir(dir.path()), std::vector<std::string>{"PELIRON.INI"});
        EXPECT_EQ(store.getInt("PELIRON", "Prompt", -1), 50);
        EXPECT_EQ(store.getString("PELIRON", "HideTerm", "<default>", 256), "<default>");
    }
}

const std::string kTooLong(Store::kMaxFileBytes, 'v');

INSTANTIATE_TEST_SUITE_P(
    Table, BadInputTest,
    ::testing::Values(
        BadCase{"value with CR", Both, "PELIRON", "HideTerm", "A.EXE\rB", Code::BadValue,
                "line break"},
        BadCase{"value with LF", Both, "PELIRON", "HideTerm", "A.EXE\nHideTerm=B", Code::BadValue,
                "line break"},
        BadCase{"value with CR LF and a section line", Both, "net", "Password",
                "x\r\n[PELIRON]\r\nHideTerm=EVIL.EXE", Code::BadValue, "line break"},
        BadCase{"value with NUL", Both, "PELIRON", "HideTerm", "A\0B"s, Code::BadValue, "NUL"},
        BadCase{"section name with LF", Both, "net\n[PELIRON]", "HideTerm", "x", Code::BadSection,
                "line break"},
        BadCase{"section name with NUL", Both, "PELIRON\0x"s, "HideTerm", "x", Code::BadSection,
                "NUL"},
        BadCase{"section name of blanks", Both, " \t ", "HideTerm", "x", Code::BadSection, "empty"},
        // Written trimmed, the name would end in a lead byte that takes the ']': its keys would
        // fall into the section before it.
        BadCase{"section name trimming to a lone lead byte", Cp932, "x\x81 ", "HideTerm",
                "EVIL.EXE", Code::BadSection, "half a double-byte character"},
        BadCase{"section name trimming to a lone lead byte after a pair", Cp932, "\x81\x81\x81\t",
                "HideTerm", "EVIL.EXE", Code::BadSection, "half a double-byte character"},
        BadCase{"key name trimming to a lone lead byte", Cp932, "PELIRON", "Hide\x83 ", "x",
                Code::BadKey, "half a double-byte character"},
        BadCase{"key name with '='", Both, "PELIRON", "HideTerm=EVIL.EXE", "x", Code::BadKey,
                "'='"},
        BadCase{"key name opening a section", Both, "PELIRON", "[net]", "x", Code::BadKey, "'['"},
        // Through a UTF-8 file the text must convert from code page 932.
        BadCase{"value with a lone lead byte", Utf8, "PELIRON", "HideTerm", "A\x82", Code::BadText,
                "code page 932"},
        BadCase{"value with a byte that is no character", Utf8, "PELIRON", "HideTerm", "\xA0",
                Code::BadText, "code page 932"},
        BadCase{"value with an unassigned double-byte code", Utf8, "PELIRON", "HideTerm",
                "\x85\x40", Code::BadText, "code page 932"},
        BadCase{"value with a lead byte and a bad trail byte", Utf8, "PELIRON", "HideTerm",
                "\x81\x7F", Code::BadText, "code page 932"},
        BadCase{"section name that is no code page 932", Utf8, "\xFD", "k", "v", Code::BadText,
                "code page 932"},
        BadCase{"key name that is no code page 932", Utf8, "PELIRON", "\xEB\x40", "v",
                Code::BadText, "code page 932"},
        BadCase{"a value that makes the file larger than the store reads", Both, "PELIRON",
                "DefMemo", kTooLong, Code::BadValue, "would grow past", true}));

// Values of the hand-edited file that are no valid text are kept byte for byte.
TEST(BadInputTest, InvalidShiftJisOfAHandEditIsKeptWhenOtherKeysAreWritten) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kCp932File);
    Store store(path);
    // Reads give the bytes as they stand.
    EXPECT_EQ(escaped(store.getString("PELIRON", "DefMemo", "", 256)), escaped("\x82"));
    EXPECT_EQ(escaped(store.getString("PELIRON", "Editor", "", 256)),
              escaped("\xA0\xFD\xFE\xFF\x80"));
    EXPECT_EQ(store.getInt("\x81 x", "k", 0), 1);

    Transaction e = store.transaction();
    ASSERT_TRUE(e.writeInt("PELIRON", "Prompt", 100));
    ASSERT_TRUE(e.writeString("net", "LoginID", "guest"));
    // A value read and saved back unchanged (a dialog field the user did not touch).
    ASSERT_TRUE(e.writeString("PELIRON", "Editor", e.getString("PELIRON", "Editor", "", 256)));
    ASSERT_TRUE(e.commit());
    std::string expected = kCp932File;
    expected.replace(expected.find("Prompt=50"), 9, "Prompt=100");
    expected += "LoginID=guest\r\n";
    EXPECT_EQ(escaped(testing::readFile(path).value_or("")), escaped(expected));
}

TEST(BadInputTest, TextsCodePage932CannotHoldInAUtf8FileAreKeptWhenOtherKeysAreWritten) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kUtf8File);
    Store store(path);
    // Shown with marks, as the program cannot hold them.
    EXPECT_EQ(store.getString("PELIRON", "DefMemo", "", 256), "? and ?");
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "100"));
    ASSERT_TRUE(store.writeString("net", "Password", "\x83\x6C"));  // ネ
    std::string expected = kUtf8File;
    expected.replace(expected.find("Prompt=50"), 9, "Prompt=100");
    expected.replace(expected.find("secret"), 6, "\xE3\x83\x8D");
    EXPECT_EQ(escaped(testing::readFile(path).value_or("")), escaped(expected));
}

TEST(BadInputTest, LongTextsAreStoredByteForByteAndReadsCutThem) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kCp932File);
    std::string value;
    for (int i = 0; value.size() < (1u << 20); ++i)
        value += "\x83\x5D" + std::to_string(i) + ";=[]";
    const std::string section(64 * 1024, 's');
    Store store(path);
    ASSERT_TRUE(store.writeString("PELIRON", "DefMemo", value));
    ASSERT_TRUE(store.writeString(section, "k", "v"));
    Store fresh(path);
    EXPECT_EQ(fresh.getString("PELIRON", "DefMemo", "", value.size() + 1), value);
    // The longest prefix of at most 255 bytes that splits no "\x83\x5D".
    for (std::size_t capacity : {256u, 257u, 258u, 259u}) {
        const std::string cut = fresh.getString("PELIRON", "DefMemo", "", capacity);
        EXPECT_LE(cut.size(), capacity - 1);
        EXPECT_EQ(cut, value.substr(0, cut.size()));
        EXPECT_GT(cut.size() + charLength(value, cut.size()), capacity - 1) << "cut short";
        std::size_t i = 0;
        while (i < cut.size()) i += charLength(value, i);
        EXPECT_EQ(i, cut.size()) << "a double-byte character was split";
    }
    EXPECT_EQ(fresh.getString(section, "k", "", 2), "v");
    // The rest of the hand edit is untouched.
    EXPECT_EQ(escaped(fresh.getString("PELIRON", "Editor", "", 256)),
              escaped("\xA0\xFD\xFE\xFF\x80"));
    EXPECT_EQ(escaped(fresh.getString("net", "Password", "", 256)), escaped("pa\x85\x40ss"));
}

}  // namespace
}  // namespace peliron::settings::faults
