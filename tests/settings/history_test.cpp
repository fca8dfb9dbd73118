// The history of the settings file: a version for each commit that replaces it, none for a
// transaction that changes nothing, the newest 100, owner-only folders and files, a link's
// target, one folder per file, and a save that never depends on it.
#include "settings/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "history_support.h"
#include "settings/paths.h"
#include "settings/store.h"
#include "test_support.h"

namespace peliron::settings {
namespace {

using testing::escaped;
using testing::keptVersions;
using testing::numbersOf;

const std::string kOld = "[PELIRON]\r\nPrompt=50\r\n[Entry]\r\n1=net\r\n[net]\r\nPassword=old\r\n";

// A hand-edited file: comments, blanks around names and values, a quoted value, bytes that are
// no Shift-JIS (a lone lead byte, 0xFF), LF and CR line ends mixed, no line end at the end.
const std::string kHandMade =
    "; my nets\r\n\r\n[PELIRON]\r\n  Prompt =  50  \r\nHideTerm=\"C:\\HT\\HIDETERM.EXE\"\n"
    "Memo=\x81\r[Entry]\r\n1=\x82\xb3\x82\xad\x82\xe7\r\n;; old: 2=gone\r\n"
    "[\x82\xb3\x82\xad\x82\xe7]\r\nPassword=\xff\xfe pw\r\nLoginID=guest";

class HistoryTest : public ::testing::Test {
  protected:
    std::string root() const { return dir_ / "state/peliron/history"; }
    std::string file() const { return dir_ / "PELIRON.INI"; }
    std::vector<testing::KeptVersion> kept(const std::string& f) const {
        return keptVersions(root(), f);
    }

    testing::TempDir dir_;
    testing::EnvVar state_{"XDG_STATE_HOME", (dir_ / "state").c_str()};
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(HistoryTest, EachCommitThatReplacesTheFileKeepsTheReplacedVersion) {
    Store store(file());
    // Making the file replaces nothing.
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "50"));
    EXPECT_TRUE(kept(file()).empty());
    const std::string first = *testing::readFile(file());

    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "100"));
    const std::string second = *testing::readFile(file());
    // A transaction that changes no byte writes nothing and keeps nothing.
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "100"));
    Transaction none = store.transaction();
    ASSERT_TRUE(none.writeString("PELIRON", "Prompt", "100"));
    ASSERT_TRUE(none.commit());
    ASSERT_TRUE(store.removeSection("no such section"));
    EXPECT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{1}));

    // One user action of many writes is one commit, one version.
    Transaction action = store.transaction();
    ASSERT_TRUE(action.writeString("net", "LoginID", "guest"));
    ASSERT_TRUE(action.writeString("net", "Password", "secret"));
    ASSERT_TRUE(action.writeString("Entry", "1", "net"));
    ASSERT_TRUE(action.commit());

    const auto vs = kept(file());
    ASSERT_EQ(numbersOf(vs), (std::vector<unsigned long>{2, 1}));
    EXPECT_EQ(escaped(vs[0].bytes), escaped(second));
    EXPECT_EQ(escaped(vs[1].bytes), escaped(first));

    // They hold passwords: owner-only, whatever the settings file's own mode.
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    ASSERT_TRUE(store.writeString("net", "Password", "other"));
    EXPECT_EQ(modeOf(file()), 0644u);
    for (const auto& v : kept(file())) EXPECT_EQ(modeOf(v.path), 0600u) << v.path;
    for (std::string d = testing::folderOf(root(), file()); d != dir_.path();
         d = d.substr(0, d.rfind('/')))
        EXPECT_EQ(modeOf(d), 0700u) << d;
    // The folder says which file it belongs to.
    EXPECT_EQ(testing::readFile(testing::folderOf(root(), file()) + "/path"), file() + "\n");
}

TEST_F(HistoryTest, AVersionIsAHardLinkOfTheReplacedFile) {
    testing::writeFile(file(), kOld);
    const ino_t old = testing::inodeOf(file());
    ASSERT_TRUE(Store(file()).writeString("PELIRON", "Prompt", "100"));
    const auto vs = kept(file());
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(testing::inodeOf(vs[0].path), old);
    EXPECT_NE(testing::inodeOf(file()), old);
}

TEST_F(HistoryTest, AFileWithAnotherNameIsCopiedWithItsTime) {
    // A link would tie the version to the other name, and the new mode would reach it too.
    testing::writeFile(file(), kOld, 0640);
    const std::string other = dir_ / "other-name.ini";
    ASSERT_EQ(::link(file().c_str(), other.c_str()), 0);
    timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    ASSERT_TRUE(Store(file()).writeString("PELIRON", "Prompt", "100"));
    const auto vs = kept(file());
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(escaped(vs[0].bytes), escaped(kOld));
    EXPECT_NE(testing::inodeOf(vs[0].path), testing::inodeOf(other));
    EXPECT_EQ(modeOf(vs[0].path), 0600u);
    EXPECT_EQ(modeOf(other), 0640u);
    struct stat st {};
    ASSERT_EQ(::stat(vs[0].path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
}

TEST_F(HistoryTest, TheNewestHundredStay) {
    testing::writeFile(file(), kOld);
    Store store(file());
    for (int i = 1; i <= 105; ++i)
        ASSERT_TRUE(store.writeString("PELIRON", "Prompt", std::to_string(i)));
    const auto vs = kept(file());
    ASSERT_EQ(vs.size(), History::kKept);
    EXPECT_EQ(vs.front().number, 105u);
    EXPECT_EQ(vs.back().number, 6u);
    // Version n is the file as commit n found it: Prompt as commit n - 1 left it.
    EXPECT_NE(vs.front().bytes.find("Prompt=104\r\n"), std::string::npos);
    EXPECT_NE(vs.back().bytes.find("Prompt=5\r\n"), std::string::npos);
    std::vector<std::string> names = testing::listDir(testing::folderOf(root(), file()));
    EXPECT_EQ(names.size(), History::kKept + 1) << "versions and the path record, nothing else";
}

TEST_F(HistoryTest, AHandEditedFileIsKeptAndPutBackByteForByte) {
    testing::writeFile(file(), kHandMade);
    Store store(file());
    ASSERT_TRUE(store.removeSection("\x82\xb3\x82\xad\x82\xe7"));
    const std::string changed = *testing::readFile(file());
    auto vs = kept(file());
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(escaped(vs[0].bytes), escaped(kHandMade));

    Transaction back = store.transaction();
    ASSERT_TRUE(back.replaceAll(vs[0].bytes));
    ASSERT_TRUE(back.commit());
    EXPECT_EQ(escaped(*testing::readFile(file())), escaped(kHandMade));
    // The restore is a commit like any other: the file it replaced is kept too.
    vs = kept(file());
    ASSERT_EQ(vs.size(), 2u);
    EXPECT_EQ(escaped(vs[0].bytes), escaped(changed));
}

TEST_F(HistoryTest, ALinkedSettingsFileKeepsItsLinkAndItsTargetsContent) {
    ASSERT_EQ(::mkdir((dir_ / "real").c_str(), 0755), 0);
    const std::string target = dir_ / "real/target.ini";
    testing::writeFile(target, kOld, 0640);
    ASSERT_EQ(::symlink("real/target.ini", file().c_str()), 0);
    // Two names of one file share one history: it follows the file, not the name.
    const std::string second = dir_ / "again.ini";
    ASSERT_EQ(::symlink(target.c_str(), second.c_str()), 0);

    ASSERT_TRUE(Store(file()).writeString("PELIRON", "Prompt", "100"));
    ASSERT_TRUE(Store(second).writeString("PELIRON", "Prompt", "200"));
    struct stat st {};
    ASSERT_EQ(::lstat(file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(modeOf(target), 0640u);
    const auto vs = kept(target);
    ASSERT_EQ(vs.size(), 2u);
    EXPECT_EQ(escaped(vs[1].bytes), escaped(kOld));
    EXPECT_NE(vs[0].bytes.find("Prompt=100"), std::string::npos);
    EXPECT_EQ(testing::readFile(testing::folderOf(root(), target) + "/path"), target + "\n");
    EXPECT_NE(testing::folderOf(root(), target).find("/target.ini-"), std::string::npos);
}

TEST_F(HistoryTest, TwoSettingsFilesAreKeptApart) {
    // Two Wine prefixes, one settings file each, of the same name.
    const std::string a = dir_ / "wine-a/drive_c/windows/PELIRON.INI";
    const std::string b = dir_ / "wine-b/drive_c/windows/PELIRON.INI";
    for (const std::string& f : {a, b}) {
        ASSERT_TRUE(Store(f).writeString("PELIRON", "Prompt", "1"));
        ASSERT_TRUE(Store(f).writeString("PELIRON", "Prompt", "2"));
    }
    ASSERT_TRUE(Store(a).writeString("PELIRON", "Prompt", "3"));
    EXPECT_EQ(numbersOf(kept(a)), (std::vector<unsigned long>{2, 1}));
    EXPECT_EQ(numbersOf(kept(b)), (std::vector<unsigned long>{1}));
    EXPECT_NE(testing::folderOf(root(), a), testing::folderOf(root(), b));
    EXPECT_EQ(testing::readFile(testing::folderOf(root(), a) + "/path"), a + "\n");
    EXPECT_EQ(testing::readFile(testing::folderOf(root(), b) + "/path"), b + "\n");
    // A relative name of the same file finds the same folder.
    ASSERT_EQ(::chdir((dir_ / "wine-a/drive_c").c_str()), 0);
    EXPECT_EQ(testing::folderOf(root(), "windows/../windows/PELIRON.INI"),
              testing::folderOf(root(), a));
    ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(HistoryTest, AFolderThatRecordsAnotherPathIsNotTakenForThisFilesHistory) {
    testing::writeFile(file(), kOld);
    ASSERT_TRUE(Store(file()).writeString("PELIRON", "Prompt", "1"));
    const std::string folder = testing::folderOf(root(), file());
    testing::writeFile(folder + "/path", "/somewhere/else/PELIRON.INI\n", 0600);
    std::vector<History::Version> vs;
    const Status s = History(root(), FileSystem::real()).versions(file(), vs);
    EXPECT_EQ(s.code(), Code::ReadFailed);
    EXPECT_NE(s.message().find("another file"), std::string::npos) << s.message();
    EXPECT_TRUE(vs.empty());
}

TEST_F(HistoryTest, AFileReplacedWithoutAVersionLeavesAGapInTheNumbers) {
    testing::writeFile(file(), kOld);
    Store store(file());
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "1"));
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "2"));
    // Another program replaces the file; what it replaced is not in the history.
    testing::writeFile(dir_ / "new.ini", kOld);
    ASSERT_EQ(::rename((dir_ / "new.ini").c_str(), file().c_str()), 0);
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "3"));
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "4"));
    EXPECT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{5, 4, 2, 1}));
}

TEST_F(HistoryTest, AVersionThatIsTheLiveFileItselfIsALeftoverAndGoes) {
    // A commit killed between its link and its rename leaves the live file as a version.
    testing::writeFile(file(), kOld);
    Store store(file());
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "1"));
    const std::string folder = testing::folderOf(root(), file());
    char name[64];
    std::snprintf(name, sizeof name, "/000002-%llx.ini", 12345ull);
    ASSERT_EQ(::link(file().c_str(), (folder + name).c_str()), 0);

    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "2"));
    const auto vs = kept(file());
    ASSERT_EQ(numbersOf(vs), (std::vector<unsigned long>{2, 1}));
    EXPECT_NE(vs[0].bytes.find("Prompt=1\r\n"), std::string::npos);
    EXPECT_EQ(modeOf(vs[0].path), 0600u);
}

struct Unwritable {
    const char* what;
    bool needsNonRoot;
    void (*make)(const std::string& state);
};

const Unwritable kUnwritable[] = {
    {"the state directory is a file", false,
     [](const std::string& state) { testing::writeFile(state, "x"); }},
    {"the history folder is a file", false,
     [](const std::string& state) {
         ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
         ASSERT_EQ(::mkdir((state + "/peliron").c_str(), 0700), 0);
         testing::writeFile(state + "/peliron/history", "x");
     }},
    {"the state directory is read-only", true,
     [](const std::string& state) { ASSERT_EQ(::mkdir(state.c_str(), 0500), 0); }},
};

TEST_F(HistoryTest, AHistoryThatCannotBeWrittenLetsTheSaveThroughAndSaysSoOnce) {
    for (const Unwritable& u : kUnwritable) {
        SCOPED_TRACE(u.what);
        if (u.needsNonRoot && ::geteuid() == 0) continue;  // root writes anyway
        testing::TempDir dir;
        const std::string state = dir / "state";
        testing::EnvVar env("XDG_STATE_HOME", state.c_str());
        const std::string path = dir / "PELIRON.INI";
        testing::writeFile(path, kOld);
        ASSERT_NO_FATAL_FAILURE(u.make(state));

        Store store(path);
        ::testing::internal::CaptureStderr();
        const Status first = store.writeString("PELIRON", "Prompt", "100");
        const Status second = store.writeString("PELIRON", "Prompt", "200");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(first) << first.message();
        EXPECT_TRUE(second) << second.message();
        EXPECT_NE(testing::readFile(path)->find("Prompt=200\r\n"), std::string::npos);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("not kept in the history"), std::string::npos) << err;
        EXPECT_NE(err.find(state), std::string::npos) << "the message names no place: " << err;
        EXPECT_EQ(
            testing::listDir(dir.path()),
            (std::vector<std::string>{baseName(commitLockPath(path)), "PELIRON.INI", "state"}));
        ::chmod(state.c_str(), 0700);
    }
}

TEST(HistoryRoot, TheStateDirectoryOfTheUser) {
    testing::EnvVar home("HOME", "/home/someone");
    {
        testing::EnvVar state("XDG_STATE_HOME", "/var/state/");
        EXPECT_EQ(History::defaultRoot(), "/var/state/peliron/history");
    }
    for (const char* unusable : {"", "relative/state"}) {
        testing::EnvVar state("XDG_STATE_HOME", unusable);
        EXPECT_EQ(History::defaultRoot(), "/home/someone/.local/state/peliron/history");
    }
    testing::EnvVar state("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(History::defaultRoot(), "/home/someone/.local/state/peliron/history");
}

TEST_F(HistoryTest, AStoreWithoutAHistoryKeepsNothing) {
    testing::writeFile(file(), kOld);
    Store store(file());
    store.setHistory(std::nullopt);
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "100"));
    EXPECT_TRUE(kept(file()).empty());
    EXPECT_FALSE(testing::readFile(dir_ / "state"));
}

}  // namespace
}  // namespace peliron::settings
