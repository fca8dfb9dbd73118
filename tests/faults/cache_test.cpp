// The store answers its reads, its read status and the start of a transaction from one parse
// while the file stands unchanged, and parses again after any change: also one that keeps the
// identity (a write in place within one tick of a coarse clock), which only the bytes show.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "faults_support.h"
#include "settings/store.h"

namespace peliron::settings::faults {
namespace {

// A file system whose clock ticks never: every stat of the file shows the times of the first,
// as a file system with coarse times shows two writes within one tick.
class FrozenTimesFileSystem : public FileSystem {
  public:
    int stat(const char* path, struct stat* st) override {
        const int r = FileSystem::stat(path, st);
        if (r == 0) {
            if (!mtime_) {
                mtime_ = st->st_mtim;
                ctime_ = st->st_ctim;
            }
            st->st_mtim = *mtime_;
            st->st_ctim = *ctime_;
        }
        return r;
    }

  private:
    std::optional<timespec> mtime_, ctime_;
};

constexpr std::string_view kBefore = "[PELIRON]\r\nPrompt=50\r\n[NET1]\r\nLoginID=GUEST\r\n";
constexpr std::string_view kAfter = "[PELIRON]\r\nPrompt=60\r\n[NET1]\r\nLoginID=GUEST\r\n";

std::size_t opens(const std::vector<Call>& trace) {
    return static_cast<std::size_t>(std::count(trace.begin(), trace.end(), Call::OpenRead));
}

class StoreCacheTest : public ::testing::Test {
  protected:
    testing::TempDir dir_;
    const std::string path_ = dir_ / "PELIRON.INI";
};

TEST_F(StoreCacheTest, AnUnchangedSettledFileIsReadOnceForEverything) {
    testing::writeFile(path_, kBefore);
    ASSERT_TRUE(age(path_, 3600));
    FaultyFileSystem fs;
    Store store(path_, fs);
    ASSERT_EQ(store.getInt("PELIRON", "Prompt", 0), 50);
    fs.startTrace();
    EXPECT_TRUE(store.readStatus()) << store.readStatus().message();
    EXPECT_EQ(store.snapshot().getInt("PELIRON", "Prompt", 0), 50);
    Transaction t = store.transaction();
    EXPECT_TRUE(t.status()) << t.status().message();
    EXPECT_EQ(t.getString("NET1", "LoginID", "", 16), "GUEST");
    EXPECT_EQ(opens(fs.stopTrace()), 0u) << "an unchanged file was read again";
}

TEST_F(StoreCacheTest, AJustWrittenFileIsComparedNotParsedAgain) {
    testing::writeFile(path_, kBefore);
    FaultyFileSystem fs;
    Store store(path_, fs);
    ASSERT_TRUE(store.readStatus());
    fs.startTrace();
    EXPECT_TRUE(store.readStatus());
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 50);
    // Each look at a file this young reads its bytes to compare them, once per look.
    EXPECT_EQ(opens(fs.stopTrace()), 2u);
}

TEST_F(StoreCacheTest, AChangeUnderTheSameIdentityIsSeenByEveryRead) {
    testing::writeFile(path_, kBefore);
    FrozenTimesFileSystem fs;
    Store store(path_, fs);
    ASSERT_EQ(store.getInt("PELIRON", "Prompt", 0), 50);
    const ino_t inode = testing::inodeOf(path_);
    testing::writeFile(path_, kAfter);  // in place: same inode, same size, times frozen
    ASSERT_EQ(testing::inodeOf(path_), inode);
    EXPECT_TRUE(store.readStatus());
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 60);
    EXPECT_EQ(store.snapshot().getInt("PELIRON", "Prompt", 0), 60);
}

TEST_F(StoreCacheTest, ATransactionStartsFromTheFileAsItStandsUnderTheSameIdentity) {
    testing::writeFile(path_, kBefore);
    FrozenTimesFileSystem fs;
    Store store(path_, fs);
    store.setHistory(std::nullopt);
    ASSERT_EQ(store.getInt("PELIRON", "Prompt", 0), 50);
    testing::writeFile(path_, kAfter);
    Transaction t = store.transaction();
    EXPECT_EQ(t.getInt("PELIRON", "Prompt", 0), 60);
    ASSERT_TRUE(t.writeString("NET1", "LoginID", "OTHER"));
    ASSERT_TRUE(t.commit());
    EXPECT_EQ(testing::readFile(path_).value_or(""),
              "[PELIRON]\r\nPrompt=60\r\n[NET1]\r\nLoginID=OTHER\r\n");
}

TEST_F(StoreCacheTest, AChangeAfterATransactionStartedFromTheCacheStands) {
    testing::writeFile(path_, kBefore);
    FrozenTimesFileSystem fs;
    Store store(path_, fs);
    store.setHistory(std::nullopt);
    ASSERT_EQ(store.getInt("PELIRON", "Prompt", 0), 50);
    Transaction t = store.transaction();
    ASSERT_EQ(t.getInt("PELIRON", "Prompt", 0), 50);
    ASSERT_TRUE(t.writeString("NET1", "LoginID", "OTHER"));
    // Another writer, in place, between the read and the commit, under the same identity.
    testing::writeFile(path_, kAfter);
    ASSERT_TRUE(t.commit());
    EXPECT_EQ(testing::readFile(path_).value_or(""),
              "[PELIRON]\r\nPrompt=60\r\n[NET1]\r\nLoginID=OTHER\r\n");
}

TEST_F(StoreCacheTest, ASnapshotKeepsItsVersionWhileATransactionWrites) {
    testing::writeFile(path_, kBefore);
    Store store(path_);
    store.setHistory(std::nullopt);
    const Snapshot before = store.snapshot();
    Transaction t = store.transaction();
    ASSERT_TRUE(t.writeInt("PELIRON", "Prompt", 70));
    EXPECT_EQ(before.getInt("PELIRON", "Prompt", 0), 50);
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 50) << "the transaction wrote into the cache";
    ASSERT_TRUE(t.commit());
    EXPECT_EQ(before.getInt("PELIRON", "Prompt", 0), 50);
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 70);
}

TEST_F(StoreCacheTest, AnUnwrittenTransactionLeavesTheCacheToTheReads) {
    testing::writeFile(path_, kBefore);
    Store store(path_);
    store.setHistory(std::nullopt);
    ASSERT_EQ(store.getInt("PELIRON", "Prompt", 0), 50);
    {
        Transaction t = store.transaction();
        ASSERT_TRUE(t.writeInt("PELIRON", "Prompt", 80));
        // Dropped without a commit: the file and the store's reads stay as they were.
    }
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 50);
    EXPECT_EQ(testing::readFile(path_).value_or(""), kBefore);
}

TEST_F(StoreCacheTest, TheReadStatusFollowsTheFile) {
    testing::writeFile(path_, kBefore);
    Store store(path_);
    ASSERT_TRUE(store.readStatus());
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
    EXPECT_FALSE(store.readStatus()) << "a directory read as the file";
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 0);
    EXPECT_FALSE(store.transaction().status());
    ASSERT_EQ(::rmdir(path_.c_str()), 0);
    EXPECT_TRUE(store.readStatus()) << store.readStatus().message();
    testing::writeFile(path_, std::string(Store::kMaxFileBytes + 1, ';'));
    EXPECT_FALSE(store.readStatus()) << "an oversized file read";
    testing::writeFile(path_, kAfter);
    EXPECT_TRUE(store.readStatus()) << store.readStatus().message();
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 60);
}

}  // namespace
}  // namespace peliron::settings::faults
