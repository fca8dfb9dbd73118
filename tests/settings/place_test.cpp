// Where the file lives, and when a read parses it again.
#include "settings/place.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "settings/store.h"
#include "test_support.h"

namespace peliron::settings {
namespace {

struct PlaceCase {
    const char* wineprefix;  // nullptr: unset
    const char* home;
    std::string expected;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << testing::nameSafe(std::string("WINEPREFIX ") + (c.wineprefix ? c.wineprefix : "unset") +
                             " HOME " + c.home);
}

class SettingsFilePathTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(SettingsFilePathTest, IsTheWindowsDirectoryOfTheWinePrefix) {
    const PlaceCase& c = GetParam();
    testing::EnvVar prefix("WINEPREFIX", c.wineprefix);
    testing::EnvVar home("HOME", c.home);
    EXPECT_EQ(settingsFilePath(), c.expected)
        << "WINEPREFIX=" << (c.wineprefix ? c.wineprefix : "<unset>") << " HOME=" << c.home;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFilePathTest,
    ::testing::Values(PlaceCase{"/srv/wine", "/home/u", "/srv/wine/drive_c/windows/PELIRON.INI"},
                      PlaceCase{"/srv/wine/", "/home/u", "/srv/wine/drive_c/windows/PELIRON.INI"},
                      PlaceCase{"/srv/wine//", "/home/u", "/srv/wine/drive_c/windows/PELIRON.INI"},
                      PlaceCase{nullptr, "/home/u", "/home/u/.wine/drive_c/windows/PELIRON.INI"},
                      PlaceCase{nullptr, "/home/u/", "/home/u/.wine/drive_c/windows/PELIRON.INI"},
                      PlaceCase{nullptr, "/home/u//", "/home/u/.wine/drive_c/windows/PELIRON.INI"},
                      PlaceCase{"", "/home/u", "/home/u/.wine/drive_c/windows/PELIRON.INI"},
                      PlaceCase{nullptr, "/", "/.wine/drive_c/windows/PELIRON.INI"}));

TEST(StateDirectoryTest, IsXdgStateHomeWhenAbsoluteElseUnderHome) {
    const struct {
        const char* state;  // nullptr: unset
        const char* home;
        std::string expected;
    } cases[] = {
        {"/srv/state", "/home/u", "/srv/state/peliron"},
        {"/srv/state//", "/home/u", "/srv/state/peliron"},
        {nullptr, "/home/u", "/home/u/.local/state/peliron"},
        {"", "/home/u/", "/home/u/.local/state/peliron"},
        {"relative/state", "/home/u", "/home/u/.local/state/peliron"},  // not absolute: unused
        {"/", "/home/u", "/peliron"},
        {nullptr, "/", "/.local/state/peliron"},
    };
    for (const auto& c : cases) {
        testing::EnvVar state("XDG_STATE_HOME", c.state);
        testing::EnvVar home("HOME", c.home);
        EXPECT_EQ(stateDirectory(), c.expected) << (c.state ? c.state : "<unset>") << " " << c.home;
    }
}

TEST(SettingsFilePathTest, AWriteThroughThePlaceCreatesThePrefixDirectories) {
    testing::TempDir dir;
    testing::EnvVar prefix("WINEPREFIX", nullptr);
    testing::EnvVar home("HOME", dir.path().c_str());
    ASSERT_TRUE(Store(settingsFilePath()).writeString("PELIRON", "PosX", "0"));
    EXPECT_EQ(testing::readFile(dir / ".wine/drive_c/windows/PELIRON.INI"),
              "[PELIRON]\r\nPosX=0\r\n");
}

// Counts how often the store opens the file to parse it.
class CountingFileSystem : public FileSystem {
  public:
    int open(const char* path, int flags, mode_t mode) override {
        if (!(flags & (O_CREAT | O_DIRECTORY))) ++reads;
        return FileSystem::open(path, flags, mode);
    }
    int reads = 0;
};

void setModificationTime(const std::string& path, time_t secondsAgo) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2] = {now, now};
    times[1].tv_sec -= secondsAgo;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ReadCacheTest, AFileOlderThanTwoSecondsIsParsedOnce) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, "[s]\r\nk=1\r\n");
    setModificationTime(path, 60);
    CountingFileSystem fs;
    Store store(path, fs);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store.getInt("s", "k", 0), 1);
    EXPECT_EQ(fs.reads, 1);
}

TEST(ReadCacheTest, AFreshFileIsParsedAtEveryRead) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, "[s]\r\nk=1\r\n");
    CountingFileSystem fs;
    Store store(path, fs);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store.getInt("s", "k", 0), 1);
    EXPECT_EQ(fs.reads, 3);
}

// Reports the same times for every version of the file, as two writes within one
// timestamp tick do.
class PinnedTimesFileSystem : public FileSystem {
  public:
    int stat(const char* path, struct stat* st) override {
        int r = FileSystem::stat(path, st);
        if (r == 0) st->st_mtim = st->st_ctim = pinned;
        return r;
    }
    timespec pinned{};
};

TEST(ReadCacheTest, AParseMadeWhileTheFileWasYoungIsNotReusedLater) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, "[s]\r\nk=1\r\n");
    PinnedTimesFileSystem fs;
    Store store(path, fs);
    // Parse while the file is two seconds old, within one second of the clock.
    for (;;) {
        timespec before{}, after{};
        ::clock_gettime(CLOCK_REALTIME, &before);
        fs.pinned = {before.tv_sec - 2, 0};
        ASSERT_EQ(store.getInt("s", "k", 0), 1);
        ::clock_gettime(CLOCK_REALTIME, &after);
        if (after.tv_sec == before.tv_sec) break;
    }
    // Same size, same inode, same times: only the content differs.
    testing::writeFile(path, "[s]\r\nk=2\r\n");
    timespec now{};
    do {
        ::usleep(50 * 1000);
        ::clock_gettime(CLOCK_REALTIME, &now);
    } while (now.tv_sec - fs.pinned.tv_sec <= 2);
    EXPECT_EQ(store.getInt("s", "k", 0), 2);
}

// A hand edit of a file the store has parsed: seen at the next read, whether it changed the
// size (even under the old time) or kept it and came later.
TEST(ReadCacheTest, AHandEditIsSeenAtTheNextRead) {
    const struct {
        const char* what;
        const char* edited;
        time_t secondsAgo;  // the edited file's time
        int value;
    } kEdits[] = {
        {"another size with the old time", "[s]\r\nk=22\r\n", 60, 22},
        {"the same size made later", "[s]\r\nk=2\r\n", 30, 2},
    };
    for (const auto& edit : kEdits) {
        SCOPED_TRACE(edit.what);
        testing::TempDir dir;
        const std::string path = dir / "PELIRON.INI";
        testing::writeFile(path, "[s]\r\nk=1\r\n");
        setModificationTime(path, 60);
        Store store(path);
        EXPECT_EQ(store.getInt("s", "k", 0), 1);
        testing::writeFile(path, edit.edited);
        setModificationTime(path, edit.secondsAgo);
        EXPECT_EQ(store.getInt("s", "k", 0), edit.value);
    }
}

TEST(ReadCacheTest, AFileReplacedByAnotherIsSeen) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, "[s]\r\nk=1\r\n");
    setModificationTime(path, 60);
    Store store(path);
    EXPECT_EQ(store.getInt("s", "k", 0), 1);
    testing::writeFile(dir / "other.ini", "[s]\r\nk=3\r\n");
    setModificationTime(dir / "other.ini", 60);
    ASSERT_EQ(::rename((dir / "other.ini").c_str(), path.c_str()), 0);
    EXPECT_EQ(store.getInt("s", "k", 0), 3);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(store.getInt("s", "k", 0), 0);
}

TEST(ReadCacheTest, TheStoresOwnCommitIsSeenByTheNextRead) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, "[s]\r\nk=1\r\n");
    setModificationTime(path, 60);
    Store store(path);
    EXPECT_EQ(store.getInt("s", "k", 0), 1);
    ASSERT_TRUE(store.writeString("s", "k", "2"));
    EXPECT_EQ(store.getInt("s", "k", 0), 2);
}

}  // namespace
}  // namespace peliron::settings
