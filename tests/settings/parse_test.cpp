// Reading files edited by hand, as the Windows profile functions read them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/profile.h"
#include "settings/store.h"
#include "test_support.h"

namespace peliron::settings {
namespace {

using testing::escaped;

struct ReadCase {
    const char* what;
    std::string file;
    std::string section, key;
    std::optional<std::string> value;  // nullopt: the reader gets its default
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

class HandEditedReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HandEditedReadTest, ReadsAsWindowsDoes) {
    const ReadCase& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, c.file);
    Store store(path);
    const std::string def = "<default>";
    EXPECT_EQ(store.getString(c.section, c.key, def, 256), c.value.value_or(def))
        << c.what << "\nfile: " << escaped(c.file);
    EXPECT_EQ(store.find(c.section, c.key).has_value(), c.value.has_value()) << c.what;
    // Reading never changes the file.
    EXPECT_EQ(testing::readFile(path), c.file) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandEditedReadTest,
    ::testing::Values(
        ReadCase{"comment lines are skipped, also indented ones",
                 ";k=0\r\n[s]\r\n;k=1\r\n  ;k=2\r\n\t; k=3\r\nk=4\r\n", "s", "k", "4"},
        ReadCase{"a comment cannot hide a section line", "[s]\r\n;[t]\r\nk=1\r\n", "s", "k", "1"},
        ReadCase{"blank and whitespace-only lines", "\r\n[s]\r\n\r\n  \r\n\t\r\nk=v\r\n", "s", "k",
                 "v"},
        ReadCase{"blanks around section names, key names and values",
                 "  [ \t s  ]  \r\n \t k \t=  v  w \t\r\n", "s", "k", "v  w"},
        ReadCase{"text after the closing bracket is ignored", "[s] ; note\r\nk=1\r\n", "s", "k",
                 "1"},
        ReadCase{"a value may hold '='", "[s]\r\nk=a=b\r\n", "s", "k", "a=b"},
        ReadCase{"a value may hold ';' and '['", "[s]\r\nk=;[x]\r\n", "s", "k", ";[x]"},
        ReadCase{"empty value is empty, not the default", "[s]\r\nk=\r\n", "s", "k", ""},
        ReadCase{"blanks-only value is empty", "[s]\r\nk= \t \r\n", "s", "k", ""},
        // VT, FF and Ctrl-Z are blanks too, as the Windows functions trim them.
        ReadCase{"VT, FF and Ctrl-Z around section names, key names and values",
                 "\v[\f s \x1A]\v\r\n\x1A\f k \v=\f\x1A v \v w\x1A \f\r\n", "s", "k", "v \v w"},
        ReadCase{"a Ctrl-Z ending the file after a value", "[S]\r\nK=value\x1A", "S", "K", "value"},
        ReadCase{"Ctrl-Z outside the quotes goes first", "[s]\r\nk=\x1A\"\x1A x\"\x1A\r\n", "s",
                 "k", "\x1A x"},
        ReadCase{"a section line may start with VT", "[s]\r\n\v[t]\r\nk=1\r\n", "t", "k", "1"},
        ReadCase{"a key line without '=' reads as the default", "[s]\r\nk\r\n", "s", "k",
                 std::nullopt},
        ReadCase{"the first key line wins even without '='", "[s]\r\nk\r\nk=2\r\n", "s", "k",
                 std::nullopt},
        ReadCase{"double quotes are stripped, inner blanks kept", "[s]\r\nk=\"  v  \"\r\n", "s",
                 "k", "  v  "},
        ReadCase{"single quotes are stripped", "[s]\r\nk='x y'\r\n", "s", "k", "x y"},
        ReadCase{"blanks outside the quotes go first", "[s]\r\nk=  'x'  \r\n", "s", "k", "x"},
        ReadCase{"quotes are stripped once", "[s]\r\nk=\"\"x\"\"\r\n", "s", "k", "\"x\""},
        ReadCase{"a quote pair alone is empty", "[s]\r\nk=''\r\n", "s", "k", ""},
        ReadCase{"a single quote byte stays", "[s]\r\nk=\"\r\n", "s", "k", "\""},
        ReadCase{"different quotes stay", "[s]\r\nk=\"x'\r\n", "s", "k", "\"x'"},
        ReadCase{"an opening quote alone stays", "[s]\r\nk=\"abc\r\n", "s", "k", "\"abc"},
        ReadCase{"CR-only line ends", "[a]\rk=1\r[s]\rj=0\rk=v\r", "s", "k", "v"},
        ReadCase{"LF-only line ends", "[a]\nk=1\n[s]\nj=0\nk=v\n", "s", "k", "v"},
        ReadCase{"CR LF line ends", "[a]\r\nk=1\r\n[s]\r\nj=0\r\nk=v\r\n", "s", "k", "v"},
        ReadCase{"mixed line ends, LF CR is two ends", "[a]\nk=1\n\r[s]\r\nj=0\rk=v", "s", "k",
                 "v"},
        ReadCase{"last line without a line end", "[s]\r\nk=v", "s", "k", "v"},
        ReadCase{"duplicate keys: the first wins", "[s]\r\nk=1\r\nK=2\r\n", "s", "K", "1"},
        ReadCase{"duplicate sections: the first wins", "[s]\r\nk=1\r\n[S]\r\nk=2\r\n", "s", "k",
                 "1"},
        ReadCase{"duplicate sections: keys of the second are not seen",
                 "[s]\r\nk=1\r\n[S]\r\nj=2\r\n", "s", "j", std::nullopt},
        ReadCase{"'[sec' without ']' is a key line of the section before it",
                 "[s]\r\n[t\r\nk=v\r\n", "s", "k", "v"},
        ReadCase{"'[sec' without ']' opens no section", "[s]\r\n[t\r\nk=v\r\n", "t", "k",
                 std::nullopt},
        ReadCase{"'[sec=x' without ']' is a key with a value", "[s]\r\n[t=x\r\n", "s", "[t", "x"},
        ReadCase{"keys before the first section belong to no section", "k=top\r\n[s]\r\nj=1\r\n",
                 "s", "k", std::nullopt},
        ReadCase{"the section name runs to the last ']'", "[a]b]\r\nk=1\r\n", "a]b", "k", "1"},
        ReadCase{"section name ending in trail byte 0x5D", "[\x83\x5D]\r\nk=1\r\n", "\x83\x5D", "k",
                 "1"},
        ReadCase{"trail byte 0x5D does not close a section line", "[\x83\x5D\r\nk=1\r\n",
                 "\x83\x5D", "k", std::nullopt},
        ReadCase{"trail byte 0x5D followed by the real ']' and more", "[\x83\x5D]x]\r\nk=1\r\n",
                 "\x83\x5D]x", "k", "1"},
        ReadCase{"trail byte 0x5D in a comment after the section name",
                 "[net] ;\x83\x5D\r\nk=1\r\n", "net", "k", "1"},
        ReadCase{"trail byte 0x5B in a section name", "[\x83\x5B\x83\x5B]\r\nk=1\r\n",
                 "\x83\x5B\x83\x5B", "k", "1"},
        ReadCase{"trail byte 0x5C in a section name", "[\x95\x5C]\r\nk=1\r\n", "\x95\x5C", "k",
                 "1"},
        ReadCase{"trail bytes 0x5B 0x5C 0x5D in a key name",
                 "[s]\r\n\x83\x5B\x95\x5C\x83\x5D=v\r\n", "s", "\x83\x5B\x95\x5C\x83\x5D", "v"},
        ReadCase{"trail byte 0x5C ends a value", "[s]\r\nk=\x95\x5C\r\nj=2\r\n", "s", "k",
                 "\x95\x5C"},
        ReadCase{"trail bytes 0x5B and 0x5D in a value", "[s]\r\nk=\x83\x5B\x83\x5D\r\n", "s", "k",
                 "\x83\x5B\x83\x5D"},
        ReadCase{"a lead byte takes the '=' after it as its trail byte", "[s]\r\n\x81=x=y\r\n", "s",
                 "\x81=x", "y"},
        ReadCase{"section names match in any Latin case", "[PELIRON]\r\nHideTerm=A.EXE\r\n",
                 "peliron", "HIDETERM", "A.EXE"},
        ReadCase{"missing section", "[s]\r\nk=1\r\n", "t", "k", std::nullopt},
        ReadCase{"empty file", "", "s", "k", std::nullopt}));

// The parse finds line ends in blocks of bytes: a line end at any place before, on and after
// the edges of such blocks, of each kind, ends the line there and nowhere else, whether the
// file ends soon after it or not.
TEST(LineEndTest, EveryLineEndIsFoundWhereverItFalls) {
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
        for (const std::string& last : {std::string("2"), std::string(70, 'w')}) {
            for (std::size_t len = 0; len <= 200; ++len) {
                // [s], then a key line whose end falls at byte 5 + len, then a key line that
                // ends the file without a line end.
                const std::string value(len, 'v');
                const std::string file = "[s]" + eol + "a=" + value + eol + "b=" + last;
                const Document doc = Document::parse(file);
                SCOPED_TRACE(escaped(eol) + " after " + std::to_string(len) + " bytes, then " +
                             std::to_string(last.size()));
                ASSERT_EQ(doc.find("s", "a"), std::optional<std::string_view>(value));
                ASSERT_EQ(doc.find("s", "b"), std::optional<std::string_view>(last));
                ASSERT_EQ(doc.serialize(), file);
            }
        }
    }
}

// A section of many keys is indexed in one pass: each name reads the first of its key lines
// wherever it stands among them, a later one in another case is not seen, a missing name is not
// found, and keys written afterwards are found beside the indexed ones.
TEST(LargeSectionTest, TheFirstKeyOfEachNameWinsAmongThousands) {
    constexpr int kKeys = 5000;
    std::string file = "[s]\r\n";
    for (int i = 0; i < kKeys; ++i) {
        file += "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
        // Every seventh name again a few lines on, in capitals: hidden by the first.
        if (i % 7 == 0 && i >= 3) file += "K" + std::to_string(i - 3) + "=late\r\n";
    }
    Document doc = Document::parse(file);
    for (int i = 0; i < kKeys; ++i)
        ASSERT_EQ(doc.find("s", "K" + std::to_string(i)),
                  std::optional<std::string_view>(std::to_string(i)))
            << i;
    EXPECT_EQ(doc.find("s", "k" + std::to_string(kKeys)), std::nullopt);
    for (int i = kKeys; i < kKeys + 100; ++i)
        ASSERT_TRUE(doc.set("s", "k" + std::to_string(i), "new" + std::to_string(i)));
    for (int i = 0; i < kKeys + 100; ++i)
        ASSERT_EQ(doc.find("s", "k" + std::to_string(i)),
                  std::optional<std::string_view>(i < kKeys ? std::to_string(i)
                                                            : "new" + std::to_string(i)))
            << i;
}

// A read parses only as far as it looks, and the next read goes on from there: whatever the
// order of the reads, each gets what a document parsed whole gives, and a write after any of
// them leaves every other byte as it was.
TEST(PartialParseTest, ReadsInAnyOrderAndWritesAfterThemSeeTheWholeFile) {
    const std::string file =
        "; head\r\nloose=0\r\n[a]\r\nk=1\r\n\r\n[b]\r\nk=2\r\nj=3\r\n[A]\r\nk=4\r\nz=5\r\n"
        "[c]\r\n;k=6\r\nk=7\r\n[B]\r\nj=8\r\n[d]\r\nlast=9";
    const std::vector<std::pair<std::string, std::string>> looks = {
        {"a", "k"},    {"b", "k"}, {"b", "j"}, {"a", "z"}, {"c", "k"},
        {"d", "last"}, {"x", "k"}, {"B", "J"}, {"e", "k"}};
    Document whole = Document::parse(file);
    ASSERT_EQ(whole.serialize(), file);  // parsed whole
    std::vector<std::size_t> order(looks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Each look first, then the rest in order, then a write.
    for (std::size_t first = 0; first < looks.size(); ++first) {
        Document doc = Document::parse(file);
        std::vector<std::size_t> turn{first};
        for (std::size_t i : order)
            if (i != first) turn.push_back(i);
        for (std::size_t i : turn) {
            const auto& [section, key] = looks[i];
            ASSERT_EQ(doc.find(section, key), whole.find(section, key))
                << section << "/" << key << " after " << looks[first].first;
        }
        Document copy = doc;  // a copy goes on from where the parse stopped, too
        ASSERT_TRUE(copy.set("c", "new", "10"));
        EXPECT_EQ(copy.serialize(),
                  "; head\r\nloose=0\r\n[a]\r\nk=1\r\n\r\n[b]\r\nk=2\r\nj=3\r\n[A]\r\nk=4\r\nz=5"
                  "\r\n[c]\r\n;k=6\r\nk=7\r\nnew=10\r\n[B]\r\nj=8\r\n[d]\r\nlast=9");
        EXPECT_EQ(doc.serialize(), file);
    }
    // A write before any read, and the section names, see the whole file.
    Document doc = Document::parse(file);
    ASSERT_TRUE(doc.set("d", "more", "11"));
    EXPECT_EQ(doc.serialize(), file + "\r\nmore=11\r\n");
    EXPECT_EQ(Document::parse(file).sectionNames(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(MissingFileReadTest, EveryReaderGetsItsDefault) {
    testing::TempDir dir;
    Store store(dir / "nothing/PELIRON.INI");
    EXPECT_EQ(store.getString("PELIRON", "HideTerm", "HIDETERM.EXE", 256), "HIDETERM.EXE");
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 50), 50);
    EXPECT_FALSE(store.find("PELIRON", "HideTerm"));
    EXPECT_TRUE(testing::listDir(dir.path()).empty()) << "a read created something";
}

}  // namespace
}  // namespace peliron::settings
