// Reads that come back short, as a read may before the end of a file: the whole-file read goes
// on after each one, so that the store, its commit and the history see every byte. A read
// taken short for the end would make the next commit write a truncated file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "fault_fs.h"
#include "faults_support.h"
#include "settings/filesystem.h"
#include "settings/history.h"
#include "settings/store.h"
#include "tests/settings/history_support.h"

namespace peliron::settings::faults {
namespace {

using testing::escaped;

constexpr std::size_t kMaxRead = 1000;

// A file of many reads' worth, not a multiple of the read size, with keys all through it.
std::string largeFile() {
    std::string s = "; kept\r\n[PELIRON]\r\nPrompt=50\r\n";
    for (int i = 0; s.size() < 40 * kMaxRead + 321; ++i)
        s += "[net" + std::to_string(i) + "]\r\nLoginID=guest" + std::to_string(i) + "\r\n";
    s += "[last]\r\nEnd=1\r\n";
    return s;
}

class ShortReadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::writeFile(path_, bytes_);
        fs_.limitReads(kMaxRead);
    }

    testing::TempDir dir_;
    const std::string path_ = dir_ / "PELIRON.INI";
    const std::string bytes_ = largeFile();
    FaultyFileSystem fs_;
};

TEST_F(ShortReadTest, AWholeReadGoesOnAfterEveryShortRead) {
    for (const std::size_t expected : {kUnknownSize, bytes_.size()}) {
        SCOPED_TRACE(expected == kUnknownSize ? "size unknown" : "size known");
        const int fd = fs_.open(path_.c_str(), O_RDONLY | O_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        std::string got;
        const int shortBefore = fs_.shortReads();
        EXPECT_EQ(readWhole(fs_, fd, got, kMaxFileBytes, expected), 0);
        fs_.close(fd);
        EXPECT_GT(fs_.shortReads() - shortBefore, 1) << "the reads were not short";
        EXPECT_EQ(got.size(), bytes_.size());
        EXPECT_TRUE(got == bytes_) << "the bytes differ";
    }
}

TEST_F(ShortReadTest, AWholeReadIntoBytesGoesOnAfterEveryShortRead) {
    for (const std::size_t expected : {kUnknownSize, bytes_.size()}) {
        SCOPED_TRACE("size given: " + std::to_string(expected));
        const int fd = fs_.open(path_.c_str(), O_RDONLY | O_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        Bytes got;
        const int shortBefore = fs_.shortReads();
        EXPECT_EQ(readWhole(fs_, fd, got, kMaxFileBytes, expected), 0);
        fs_.close(fd);
        EXPECT_GT(fs_.shortReads() - shortBefore, 1) << "the reads were not short";
        EXPECT_EQ(got.size(), bytes_.size());
        EXPECT_TRUE(got.view() == bytes_) << "the bytes differ";
    }
}

TEST_F(ShortReadTest, AWholeReadOfMoreThanTheLimitFails) {
    const int fd = fs_.open(path_.c_str(), O_RDONLY | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    std::string got;
    EXPECT_EQ(readWhole(fs_, fd, got, bytes_.size() - 1, bytes_.size() - 1), EFBIG);
    fs_.close(fd);
}

TEST_F(ShortReadTest, TheNextCommitWritesTheWholeFile) {
    Store store(path_, fs_);
    keepHistoryThroughRealCalls(store);
    Transaction t = store.transaction();
    ASSERT_TRUE(t.status()) << t.status().message();
    ASSERT_TRUE(t.writeInt("PELIRON", "Prompt", 100));
    ASSERT_TRUE(t.commit());
    EXPECT_GT(fs_.shortReads(), 1);
    std::string expected = bytes_;
    expected.replace(expected.find("Prompt=50"), 9, "Prompt=100");
    const std::string now = testing::readFile(path_).value_or("<none>");
    EXPECT_EQ(now.size(), expected.size());
    EXPECT_TRUE(now == expected) << "the commit wrote: " << escaped(now.substr(now.size() - 80));
    EXPECT_EQ(Store(path_).getString("last", "End", "", 9), "1");
}

TEST_F(ShortReadTest, AJustWrittenFileIsComparedWholeNotReadAgain) {
    Store store(path_, fs_);
    ASSERT_EQ(store.getString("last", "End", "", 9), "1");
    // Within 2 s of its change the file's bytes are read and compared with the parsed ones:
    // the same bytes need no second read for a parse.
    fs_.startTrace();
    EXPECT_EQ(store.getString("last", "End", "", 9), "1");
    const std::vector<Call> trace = fs_.stopTrace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), Call::OpenRead), 1)
        << "the bytes read short were taken for a changed file";
    EXPECT_GT(std::count(trace.begin(), trace.end(), Call::Read), 1);
}

TEST_F(ShortReadTest, TheHistoryKeepsAndReadsWholeVersions) {
    // A file with a second name is kept by a copy, read by reads.
    ASSERT_EQ(::link(path_.c_str(), (dir_ / "other.ini").c_str()), 0);
    const std::string root = dir_ / "history";
    Store store(path_, fs_);
    store.setHistory(History(root, fs_));
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "100"));
    const auto kept = testing::keptVersions(root, path_);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].bytes == bytes_) << "the copy is " << kept[0].bytes.size() << " bytes";
    std::string read;
    const int shortBefore = fs_.shortReads();
    ASSERT_TRUE(History(root, fs_).read(kept[0].path, read));
    EXPECT_GT(fs_.shortReads() - shortBefore, 1);
    EXPECT_TRUE(read == bytes_) << "read " << read.size() << " bytes";
}

}  // namespace
}  // namespace peliron::settings::faults
