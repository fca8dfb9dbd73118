// Integer reads (low 16 bits, signed) and reads with a capacity (N - 1 bytes, never half a
// double-byte character).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/codepage.h"
#include "settings/profile.h"
#include "settings/store.h"
#include "test_support.h"

namespace peliron::settings {
namespace {

using testing::escaped;

struct IntCase {
    std::optional<std::string> line;  // the key line of [s], nullopt: no key
    int def;
    int expected;
};

void PrintTo(const IntCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.line.value_or("no key") + " default " + std::to_string(c.def));
}

class IntReadTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntReadTest, ReadsLikeGetPrivateProfileInt) {
    const IntCase& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, "[s]\r\n" + c.line.value_or("other=1") + "\r\n");
    EXPECT_EQ(Store(path).getInt("s", "k", c.def), c.expected)
        << escaped(c.line.value_or("<no key>"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntReadTest,
    ::testing::Values(IntCase{"k=0", 9, 0}, IntCase{"k=12", 9, 12}, IntCase{"k=007", 9, 7},
                      IntCase{"k=  12", 9, 12}, IntCase{"k=\t7", 9, 7}, IntCase{"k=-5", 9, -5},
                      IntCase{"k=+5", 9, 5}, IntCase{"k=-0", 9, 0}, IntCase{"k= 12abc", 9, 12},
                      IntCase{"k=12 34", 9, 12}, IntCase{"k=1.5", 9, 1}, IntCase{"k=0x10", 9, 0},
                      IntCase{"k=\"42\"", 9, 42},
                      // No digit gives 0, not the default.
                      IntCase{"k=abc", 9, 0}, IntCase{"k=-", 9, 0}, IntCase{"k=+", 9, 0},
                      IntCase{"k=- 5", 9, 0}, IntCase{"k=--5", 9, 0},
                      // The low 16 bits, signed.
                      IntCase{"k=32767", 9, 32767}, IntCase{"k=32768", 9, -32768},
                      IntCase{"k=65535", 9, -1}, IntCase{"k=65536", 9, 0}, IntCase{"k=65537", 9, 1},
                      IntCase{"k=99999", 9, -31073}, IntCase{"k=-32768", 9, -32768},
                      IntCase{"k=-32769", 9, 32767}, IntCase{"k=-65535", 9, 1},
                      IntCase{"k=4294967297", 9, 1},
                      IntCase{"k=123456789012345678901234567890", 9, 2770},  // mod 65536
                      // Empty value, no '=' or no key: the default.
                      IntCase{"k=", 9, 9}, IntCase{"k=   ", -3, -3}, IntCase{"k=''", 9, 9},
                      IntCase{"k", 9, 9}, IntCase{std::nullopt, 1234, 1234}));

TEST(IntReadTest, EverySixteenBitNumberWrittenAsDecimalReadsBack) {
    for (int v = -32768; v <= 32767; ++v) ASSERT_EQ(parseProfileInt(std::to_string(v)), v) << v;
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    Store store(path);
    for (int v : {-32768, -1, 0, 1, 640, 32767}) {
        Transaction e = store.transaction();
        ASSERT_TRUE(e.writeInt("PELIRON", "PosX", v));
        ASSERT_TRUE(e.commit());
        EXPECT_EQ(Store(path).getInt("PELIRON", "PosX", 7), v);
    }
}

struct CapacityCase {
    std::string value;
    std::size_t capacity;
    std::string expected;
};

void PrintTo(const CapacityCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.value + " capacity " + std::to_string(c.capacity));
}

class CapacityReadTest : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(CapacityReadTest, CutsToCapacityLessOneWithoutSplittingACharacter) {
    const CapacityCase& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, "[s]\r\nk=" + c.value + "\r\n");
    Store store(path);
    EXPECT_EQ(escaped(store.getString("s", "k", "unused", c.capacity)), escaped(c.expected))
        << escaped(c.value) << " capacity " << c.capacity;
    // A default is cut the same way.
    EXPECT_EQ(escaped(store.getString("s", "missing", c.value, c.capacity)), escaped(c.expected))
        << "default " << escaped(c.value) << " capacity " << c.capacity;
}

// あ = 82 A0, い = 82 A2, ｱ = B1 (single byte), ＝ = 81 81.
INSTANTIATE_TEST_SUITE_P(
    Table, CapacityReadTest,
    ::testing::Values(
        CapacityCase{"abcdef", 4, "abc"}, CapacityCase{"abc", 4, "abc"},
        CapacityCase{"abc", 3, "ab"}, CapacityCase{"abc", 1, ""}, CapacityCase{"abc", 2, "a"},
        CapacityCase{"\x82\xA0\x82\xA2", 5, "\x82\xA0\x82\xA2"},
        CapacityCase{"\x82\xA0\x82\xA2", 4, "\x82\xA0"},
        CapacityCase{"\x82\xA0\x82\xA2", 3, "\x82\xA0"}, CapacityCase{"\x82\xA0\x82\xA2", 2, ""},
        CapacityCase{"a\x82\xA0", 3, "a"}, CapacityCase{"\xB1\xB2\xB3", 3, "\xB1\xB2"},
        // Trail bytes that are also lead bytes: only counting from the front tells them apart.
        CapacityCase{"\x81\x81\x81\x81", 4, "\x81\x81"},
        CapacityCase{"x\x81\x81\x81\x81", 4, "x\x81\x81"},
        CapacityCase{"\x82\x9F\x82\x9F", 4, "\x82\x9F"},
        // Both edges of both lead byte ranges open a character (髙 = FB FC); the bytes just
        // outside them stand alone.
        CapacityCase{"a\x81\x40", 3, "a"}, CapacityCase{"a\x9F\x40", 3, "a"},
        CapacityCase{"a\xE0\x40", 3, "a"}, CapacityCase{"a\xF0\x40", 3, "a"},
        CapacityCase{"a\xFB\xFC", 3, "a"}, CapacityCase{"a\xFC\x40", 3, "a"},
        CapacityCase{"a\x80\x40", 3, "a\x80"}, CapacityCase{"a\xA0\x40", 3, "a\xA0"},
        CapacityCase{"a\xDF\x40", 3, "a\xDF"}, CapacityCase{"a\xFD\x40", 3, "a\xFD"},
        // The Password field's capacity of 9: 8 bytes at most.
        CapacityCase{"abcdefg\x82\xA0", 9, "abcdefg"}, CapacityCase{"abcdefgh", 9, "abcdefgh"}));

TEST(CutToCapacityTest, Utf8TextIsNotCutInsideASequence) {
    // あ in UTF-8 is E3 81 82.
    EXPECT_EQ(cutToCapacity("a\xE3\x81\x82", 4, true), "a");
    EXPECT_EQ(cutToCapacity("a\xE3\x81\x82", 5, true), "a\xE3\x81\x82");
    EXPECT_EQ(cutToCapacity("abc", 0, false), "");
}

}  // namespace
}  // namespace peliron::settings
