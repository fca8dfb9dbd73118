// The fuzzer's load -> save -> load checks over its seed corpus and over the inputs it found,
// and bounded memory on huge lines and files.
#include "tests/fuzz/roundtrip.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faults_support.h"
#include "settings/store.h"

namespace peliron::settings::faults {
namespace {

using namespace std::string_literals;
using testing::escaped;

TEST(RoundTripTest, EverySeedOfTheCorpusPassesTheFuzzerChecks) {
    const std::string dir = std::string(PELIRON_FUZZ_DIR) + "/corpus";
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.') continue;
        const auto bytes = testing::readFile(entry.path().string());
        ASSERT_TRUE(bytes) << name;
        EXPECT_EQ(fuzz::roundTripProblem(*bytes), "") << name;
        // The same file with every operation count the last byte can choose.
        for (char last = 0; last < 8; ++last)
            EXPECT_EQ(fuzz::roundTripProblem(*bytes + last), "") << name << " + " << int(last);
        ++seeds;
    }
    EXPECT_GE(seeds, 10) << "the seed corpus is missing";
}

// Inputs that once broke a check, kept as they were found or made smaller by hand.
struct Regression {
    const char* what;
    std::string input;
};

void PrintTo(const Regression& r, std::ostream* os) {
    *os << testing::nameSafe(r.what);
}

class RoundTripRegressionTest : public ::testing::TestWithParam<Regression> {};

TEST_P(RoundTripRegressionTest, PassesTheChecks) {
    EXPECT_EQ(fuzz::roundTripProblem(GetParam().input), "") << escaped(GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RoundTripRegressionTest,
    ::testing::Values(
        // Found on the store before its fix: section "\xF4\t" trims to a lone lead byte, which
        // swallowed the ']' when written; the key then read as missing.
        Regression{"section name trimming to a lone lead byte", "\xF4\x09\xF4\x30\x6F"}));

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long statusKiB(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// The memory that the work adds to a child process, in MiB: its peak less what it had at the
// start, which is the test program's own and grows with everything linked into it. The peak
// inherited from the parent is first reset to the present size.
template <typename Work>
long peakMiBOf(Work work) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS");
        work();
        const long peak = statusKiB("VmHWM");
        const long grown = before < 0 || peak < 0 ? -1 : (peak - before) / 1024;
        ::_exit(::write(fds[1], &grown, sizeof grown) == sizeof grown ? 0 : 4);
    }
    ::close(fds[1]);
    long grown = -1;
    int status = 0;
    if (::read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    ::close(fds[0]);
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return grown;
}

struct HugeCase {
    const char* what;
    std::string unit;  // repeated up to the size
    std::size_t size;
    long boundMiB;
};

void PrintTo(const HugeCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

std::string repeatTo(const std::string& unit, std::size_t size) {
    std::string s;
    s.reserve(size);
    while (s.size() + unit.size() <= size) s += unit;
    return s;
}

class HugeInputTest : public ::testing::TestWithParam<HugeCase> {};

TEST_P(HugeInputTest, ParseAndSaveStayWithinBoundedMemory) {
    const HugeCase& c = GetParam();
    const std::string bytes =
        c.unit.empty() ? "[s]\r\nk=" + std::string(c.size - 7, 'x') : repeatTo(c.unit, c.size);
    ASSERT_LE(bytes.size(), Store::kMaxFileBytes);
    const long mib = peakMiBOf([&] {
        const Document doc = Document::parse(bytes);
        if (doc.serialize() != bytes) ::_exit(3);
    });
    ASSERT_GE(mib, 0) << "the child failed";
    EXPECT_LE(mib, c.boundMiB) << c.what << ": " << bytes.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Table, HugeInputTest,
    // What the parse and the save add: twice the file for one line, some 64 bytes per key line.
    ::testing::Values(HugeCase{"one 16 MiB value line", "", Store::kMaxFileBytes, 32},
                      HugeCase{"one 16 MiB '[' line", "[", Store::kMaxFileBytes, 32},
                      HugeCase{"16 MiB of CR LF", "\r\n", Store::kMaxFileBytes, 32},
                      HugeCase{"16 MiB of CR", "\r", Store::kMaxFileBytes, 32},
                      HugeCase{"16 MiB of comments", ";\n", Store::kMaxFileBytes, 32},
                      HugeCase{"2 MiB of one-letter key lines", "a\n", 2u << 20, 80}));

// Files of the largest size in the shapes that cost the most per file byte: each read through
// a store, its section's keys indexed (a missing key is looked up), within 8 bytes per file
// byte over what the process held before.
struct ShapeCase {
    const char* what;
    std::string (*make)(std::size_t size);
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

// Distinct names of `len` bytes that fold to no other.
std::string distinctName(std::size_t i, int len) {
    static const std::string chars =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&()*+,-./:<>?@^_`{|}~";
    std::string n;
    for (int k = 0; k < len; ++k, i /= chars.size()) n += chars[i % chars.size()];
    return n;
}

class LargestFileMemoryTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(LargestFileMemoryTest, IsReadInAtMostEightBytesPerFileByte) {
    const ShapeCase& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    {
        const std::string bytes = c.make(Store::kMaxFileBytes);
        ASSERT_LE(bytes.size(), Store::kMaxFileBytes);
        ASSERT_GT(bytes.size(), Store::kMaxFileBytes - 16);
        testing::writeFile(path, bytes);
    }
    const long before = peakMiBOf([] {});
    const long peak = peakMiBOf([&] {
        Store store(path);
        if (store.find("s", "missing") || !store.find("s", "a")) ::_exit(3);
    });
    ASSERT_GE(before, 0);
    ASSERT_GE(peak, 0) << "the child failed";
    EXPECT_LE(peak - before, 8 * static_cast<long>(Store::kMaxFileBytes >> 20))
        << c.what << ": " << peak - before << " MiB";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LargestFileMemoryTest,
    ::testing::Values(
        ShapeCase{"one-letter keys in one section",
                  [](std::size_t size) { return "[s]\n" + repeatTo("a=\n", size - 4); }},
        ShapeCase{"one-letter keys between blank lines",
                  [](std::size_t size) { return "[s]\n" + repeatTo("a=\n\n", size - 4); }},
        ShapeCase{"distinct keys in one section",
                  [](std::size_t size) {
                      std::string s = "[s]\na=\n";
                      for (std::size_t i = 0; s.size() + 6 <= size; ++i)
                          s += distinctName(i, 4) + "\n";
                      return s;
                  }},
        ShapeCase{"distinct tiny sections", [](std::size_t size) {
                      std::string s = "[s]\na=\n";
                      for (std::size_t i = 0; s.size() + 6 <= size; ++i) {
                          s += '[';
                          s += distinctName(i, 3);
                          s += "]\n";
                      }
                      return s;
                  }}));

TEST(HugeInputTest, AStoreReadsAFileOfTheLargestSizeAndRefusesToGrowIt) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    std::string bytes = "[s]\r\nk=" + std::string(Store::kMaxFileBytes - 7, 'x');
    testing::writeFile(path, bytes);
    Store store(path);
    EXPECT_EQ(store.getString("s", "k", "", 51), std::string(50, 'x'));
    const Status s = store.writeString("PELIRON", "Prompt", "50");
    EXPECT_EQ(s.code(), Code::BadValue) << s.message();
    EXPECT_NE(s.message().find(path), std::string::npos) << s.message();
    EXPECT_EQ(testing::readFile(path)->size(), bytes.size());
    // A write that keeps the size within the bound goes through.
    EXPECT_TRUE(store.writeString("s", "k", "short")) << "shrinking must stay possible";
    EXPECT_EQ(testing::readFile(path), "[s]\r\nk=short");
}

TEST(HugeInputTest, NamesOfManySectionsAndKeysAreListedQuickly) {
    std::string bytes;
    for (int i = 0; bytes.size() < (4u << 20); ++i)
        bytes += "[sec" + std::to_string(i) + "]\r\n[SEC" + std::to_string(i) + "]\r\n";
    bytes += "[last]\r\n";
    for (int i = 0; bytes.size() < (8u << 20); ++i)
        bytes += "key" + std::to_string(i) + "=1\r\nKEY" + std::to_string(i) + "=2\r\n";
    const Document doc = Document::parse(bytes);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> sections = doc.sectionNames();
    const std::vector<std::string> keys = doc.keyNames("LAST");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_GT(sections.size(), 100000u);
    EXPECT_EQ(sections[1], "sec1");  // the first spelling of each name, in file order
    EXPECT_EQ(sections.back(), "last");
    EXPECT_EQ(keys.front(), "key0");
    EXPECT_GT(keys.size(), 100000u);
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(HugeInputTest, ManyDuplicateSectionsAreRemovedInOnePass) {
    const std::string bytes = repeatTo("[a]\r\nk=1\r\n", 8u << 20);
    Document doc = Document::parse(bytes);
    const auto start = std::chrono::steady_clock::now();
    doc.removeSection("A");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(doc.serialize(), "");
    EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace peliron::settings::faults
