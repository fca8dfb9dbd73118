// A file that starts with a UTF-8 byte-order mark is UTF-8; the API still speaks code page 932.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/store.h"
#include "test_support.h"

namespace peliron::settings {
namespace {

using testing::escaped;

constexpr char kBom[] = "\xEF\xBB\xBF";
// ネット, キー, 値, 表 in code page 932 and in UTF-8.
constexpr char kNetSjis[] = "\x83\x6C\x83\x62\x83\x67";
constexpr char kNetUtf8[] = "\xE3\x83\x8D\xE3\x83\x83\xE3\x83\x88";
// The second character is 0x81 0x5B, and 0x5B alone is '['; code that goes byte by byte would take
// the trail byte for a bracket.
constexpr char kKeySjis[] = "\x83\x4C\x81\x5B";
constexpr char kKeyUtf8[] = "\xE3\x82\xAD\xE3\x83\xBC";
constexpr char kValueSjis[] = "\x92\x6C";
constexpr char kValueUtf8[] = "\xE5\x80\xA4";
constexpr char kHyouSjis[] = "\x95\x5C";
constexpr char kHyouUtf8[] = "\xE8\xA1\xA8";

// The mark stands directly before a comment line, so the section header comes on the second line.
// "Name = Peliron" has blanks around '=', which a read drops.
std::string utf8File() {
    return std::string(kBom) + "; UTF-8\r\n[" + kNetUtf8 + "]\r\n" + kKeyUtf8 + "=" + kValueUtf8 +
           "\r\nName = Peliron\r\n";
}

TEST(Utf8FileTest, ReadsGiveCodePage932Bytes) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, utf8File());
    Store store(path);
    EXPECT_EQ(escaped(store.getString(kNetSjis, kKeySjis, "", 256)), escaped(kValueSjis));
    // Latin letters match in either case: "NAME" finds the key line "Name".
    EXPECT_EQ(store.getString(kNetSjis, "NAME", "", 256), "Peliron");
    // The capacity counts code page 932 bytes: 値 is two of them.
    EXPECT_EQ(store.getString(kNetSjis, kKeySjis, "", 2), "");
    // Capacity 3 is enough for the two bytes of 値 and one more, while 2 gives an empty string
    // instead of the lone lead byte 0x92.
    EXPECT_EQ(escaped(store.getString(kNetSjis, kKeySjis, "", 3)), escaped(kValueSjis));
    // The UTF-8 spelling of the name is not the code page 932 name.
    EXPECT_EQ(store.getString(kNetUtf8, kKeyUtf8, "dflt", 256), "dflt");
}

TEST(Utf8FileTest, WritesBackUtf8WithTheMark) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, utf8File());
    Store store(path);
    Transaction e = store.transaction();
    ASSERT_TRUE(e.writeString(kNetSjis, kKeySjis, kHyouSjis));
    // The leading blank makes the writer put the value in quotes, so conversion to UTF-8 and
    // quoting meet on one line, in a section that does not exist yet.
    ASSERT_TRUE(e.writeString(kHyouSjis, "k", std::string(" ") + kHyouSjis));
    ASSERT_TRUE(e.commit());
    EXPECT_EQ(escaped(testing::readFile(path).value_or("")),
              escaped(std::string(kBom) + "; UTF-8\r\n[" + kNetUtf8 + "]\r\n" + kKeyUtf8 + "=" +
                      kHyouUtf8 + "\r\nName = Peliron\r\n[" + kHyouUtf8 + "]\r\nk=\" " + kHyouUtf8 +
                      "\"\r\n"));
    // A second Store has to start from the file, so this shows that the UTF-8 text and the quotes
    // turn back into the code page 932 value with its blank.
    Store fresh(path);
    EXPECT_EQ(fresh.getString(kHyouSjis, "K", "", 256), std::string(" ") + kHyouSjis);
}

TEST(Utf8FileTest, TextThatIsNotCodePage932IsRefusedAndTheFileKept) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, utf8File());
    Store store(path);
    struct Case {
        std::string section, key, value;
        Code code;
    };
    // A bad section name gives its own code, BadSection, while a bad key or value gives BadText.
    const Case cases[] = {
        {"s", "k", "half \x82", Code::BadText},  // a lead byte without its trail byte
        {"s", "k\xA0", "v", Code::BadText},      // 0xA0 is no character of code page 932
        {"s\x82", "k", "v", Code::BadSection},
    };
    for (const Case& c : cases) {
        Status s = store.writeString(c.section, c.key, c.value);
        EXPECT_EQ(s.code(), c.code) << escaped(c.section) << " " << escaped(c.key) << " "
                                    << escaped(c.value) << ": " << s.message();
        EXPECT_FALSE(s.message().empty());
        EXPECT_EQ(testing::readFile(path), utf8File());
    }
}

TEST(Utf8FileTest, AByteOrderMarkAloneIsAnEmptyUtf8File) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kBom);
    // The mark alone decides the encoding, though no text follows it: the value bytes 0x92 0x6C go
    // out as 0xE5 0x80 0xA4, and the header follows the mark with no line break.
    ASSERT_TRUE(Store(path).writeString(kNetSjis, "k", kValueSjis));
    EXPECT_EQ(escaped(testing::readFile(path).value_or("")),
              escaped(std::string(kBom) + "[" + kNetUtf8 + "]\r\nk=" + kValueUtf8 + "\r\n"));
}

// café ✓ ok: é and ✓ are no characters of code page 932.
constexpr char kMemoUtf8[] = "caf\xC3\xA9 \xE2\x9C\x93 ok";

std::string fileWithAMemoBeyondCodePage932() {
    return std::string(kBom) + "[PELIRON]\r\nDefMemo=" + kMemoUtf8 + "\r\nDefLast=bye\r\n";
}

TEST(Utf8FileTest, AValueBeyondCodePage932ReadsAsShownButIsNotFoundWhole) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, fileWithAMemoBeyondCodePage932());
    Store store(path);
    const std::optional<Value> v = store.lookup("PELIRON", "DefMemo");
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->whole);
    // One '?' stands for each character, not for each byte: é takes two bytes in UTF-8 and ✓
    // three, yet both show as a single mark.
    EXPECT_EQ(v->text, "caf? ? ok");
    EXPECT_EQ(escaped(v->stored), escaped(kMemoUtf8));
    EXPECT_EQ(store.getString("PELIRON", "DefMemo", "", 256), "caf? ? ok");
    // find promises the stored text whole, which code page 932 cannot give here.
    EXPECT_EQ(store.find("PELIRON", "DefMemo"), std::nullopt);
    // A value that code page 932 carries is whole.
    const std::optional<Value> last = store.lookup("PELIRON", "DefLast");
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->whole);
    EXPECT_EQ(store.find("PELIRON", "DefLast"), "bye");
}

TEST(Utf8FileTest, AValueBeyondCodePage932WrittenBackAsShownKeepsItsBytes) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    // Only a value equal to the whole shown text keeps the stored bytes. "caf? ?" is just the
    // beginning of it, so its question marks are written as real ones.
    struct Case {
        const char* what;
        std::string written;  // code page 932
        std::string memoLine;
    } cases[] = {
        {"as shown", "caf? ? ok", std::string("DefMemo=") + kMemoUtf8},
        {"changed", "caf? ? ok!", "DefMemo=caf? ? ok!"},
        {"cut", "caf? ?", "DefMemo=caf? ?"},
        {"another text", kHyouSjis, std::string("DefMemo=") + kHyouUtf8},
    };
    for (const Case& c : cases) {
        testing::writeFile(path, fileWithAMemoBeyondCodePage932());
        Store store(path);
        Transaction tx = store.transaction();
        ASSERT_TRUE(tx.writeString("PELIRON", "DefMemo", c.written)) << c.what;
        // Changing the neighbour gives the commit something to write even in the "as shown" case,
        // where the memo line stays the same; the rewrite must then carry the original UTF-8
        // bytes.
        ASSERT_TRUE(tx.writeString("PELIRON", "DefLast", "bye!")) << c.what;
        ASSERT_TRUE(tx.commit()) << c.what;
        EXPECT_EQ(
            escaped(testing::readFile(path).value_or("")),
            escaped(std::string(kBom) + "[PELIRON]\r\n" + c.memoLine + "\r\nDefLast=bye!\r\n"))
            << c.what;
    }
}

TEST(CodePage932FileTest, BytesThatLookLikeUtf8AreNotConverted) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    // No file exists yet, so the write creates one without a mark, and the name and value go in as
    // the code page 932 bytes they came in.
    ASSERT_TRUE(Store(path).writeString(kNetSjis, "k", kValueSjis));
    EXPECT_EQ(escaped(testing::readFile(path).value_or("")),
              escaped(std::string("[") + kNetSjis + "]\r\nk=" + kValueSjis + "\r\n"));
}

}  // namespace
}  // namespace peliron::settings
