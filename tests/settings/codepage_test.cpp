// Conversions between code page 932 and UTF-8: ASCII text is passed on as it is, without a
// converter, and must come out as the converter gives it.
#include "settings/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace peliron::settings {
namespace {

// The converter's own answer, for comparison.
std::string byIconv(const char* to, const char* from, const std::string& in) {
    const iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    char* dst = out.data();
    std::size_t left = in.size(), room = out.size();
    EXPECT_NE(iconv(cd, &src, &left, &dst, &room), static_cast<std::size_t>(-1)) << in;
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

TEST(CodePageTest, EveryAsciiByteConvertsAsTheConverterHasIt) {
    for (int c = 0; c < 0x80; ++c) {
        const std::string one(1, static_cast<char>(c));
        const std::string text = "a" + one + "\\~z";
        EXPECT_EQ(cp932ToUtf8(text), byIconv("UTF-8", "CP932", text)) << c;
        EXPECT_EQ(utf8ToCp932(text), byIconv("CP932", "UTF-8", text)) << c;
        EXPECT_EQ(cp932ToUtf8Lossy(text), byIconv("UTF-8", "CP932", text)) << c;
        EXPECT_EQ(utf8ToCp932Lossy(text), byIconv("CP932", "UTF-8", text)) << c;
        EXPECT_TRUE(isValidCp932(text)) << c;
    }
}

TEST(CodePageTest, TextBeyondAsciiIsStillConverted) {
    const std::string sjis = "\x8f\x47net";  // 秀net
    EXPECT_EQ(cp932ToUtf8(sjis), "秀net");
    EXPECT_EQ(utf8ToCp932("秀net"), sjis);
    EXPECT_EQ(cp932ToUtf8Lossy("a\x81"), "a\xEF\xBF\xBD");
    EXPECT_EQ(utf8ToCp932Lossy("a😀b"), "a?b");
    EXPECT_FALSE(cp932ToUtf8("a\x81"));
    EXPECT_FALSE(isValidCp932("\x80"));
}

}  // namespace
}  // namespace peliron::settings
