// A writer killed at any point leaves the settings file whole: always one of the complete
// contents it alternates between, and readable by the store; the history (on, in the test
// program's own state directory) holds whole versions only. Temporary files of killed
// writers go at a later commit once they are older than a minute.
//
// The normal suite kills 50 writers; scripts/crash-loop runs the same test for a minute or
// more through PELIRON_CRASH_KILLS, PELIRON_CRASH_SECONDS and PELIRON_CRASH_MIN_KILLS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "faults_support.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/paths.h"
#include "settings/store.h"
#include "tests/settings/history_support.h"

namespace peliron::settings::faults {
namespace {

using testing::escaped;

// Net lists of different sizes, so that every content differs in length too.
std::vector<std::vector<std::string>> netLists() {
    std::vector<std::vector<std::string>> lists(3);
    for (int i = 1; i <= 2; ++i) lists[0].push_back("net" + std::to_string(i));
    for (int i = 1; i <= 40; ++i)
        lists[1].push_back("\x83\x6C\x83\x62\x83\x67 " + std::to_string(i));
    for (int i = 1; i <= kMaxNets; ++i)
        lists[2].push_back(std::string(40, 'n') + std::to_string(i));
    return lists;
}

const std::string kBase = "; kept\r\n[PELIRON]\r\nPrompt=50\r\n[net1]\r\nPassword=secret\r\n";

// The writers' history is capped small, so that its pruning runs at every commit and the
// folder stays at the newest hundred however many commits a long loop makes.
constexpr Keeping kSmallHistory{.maxBytes = 64 << 10};

Store storeWithSmallHistory(const std::string& path) {
    Store store(path);
    store.setHistory(History(History::defaultRoot(), FileSystem::real(), kSmallHistory));
    return store;
}

Status commitList(Store& store, const std::vector<std::string>& names) {
    Transaction e = store.transaction();
    if (Status s = rewriteNetList(e, names); !s) return s;
    return e.commit();
}

long envOr(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

std::vector<std::string> temporariesIn(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& n : testing::listDir(dir))
        if (isTemporaryName(n, "PELIRON.INI")) found.push_back(n);
    return found;
}

// Ages the leftovers of killed writers past a minute; one commit then removes every one.
long cleanUpStale(const std::string& dir, const std::vector<std::vector<std::string>>& lists) {
    const auto stale = temporariesIn(dir);
    for (const std::string& t : stale) EXPECT_TRUE(age(dir + "/" + t, 120));
    Store store = storeWithSmallHistory(dir + "/PELIRON.INI");
    EXPECT_TRUE(commitList(store, lists[0]));
    EXPECT_TRUE(commitList(store, lists[1]));
    EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
    return static_cast<long>(stale.size());
}

TEST(CrashTest, AWriterKilledAtRandomPointsLeavesAWholeFile) {
    const long wantKills = envOr("PELIRON_CRASH_KILLS", 50);
    const long seconds = envOr("PELIRON_CRASH_SECONDS", 30);
    const long minKills = envOr("PELIRON_CRASH_MIN_KILLS", wantKills);
    const auto lists = netLists();

    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    // The complete contents, from commits that nothing interrupts.
    std::vector<std::string> contents;
    for (const auto& names : lists) {
        testing::writeFile(path, kBase);
        Store store(path);
        ASSERT_TRUE(commitList(store, names));
        contents.push_back(*testing::readFile(path));
    }
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    // Up to a few commits' time, so that kills land everywhere in a commit. On a loaded machine
    // a writer may not get through one commit in that time: the window then grows.
    int maxDelayUs = 4000;
    std::string last = *testing::readFile(path);
    std::vector<long> seen(contents.size(), 0);
    long kills = 0, leftBehind = 0, removedStale = 0;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };

    while (kills < wantKills && elapsed() < std::chrono::seconds(seconds)) {
        const std::size_t before = temporariesIn(dir.path()).size();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Store store = storeWithSmallHistory(path);
            for (std::size_t i = static_cast<std::size_t>(kills);; ++i)
                if (!commitList(store, lists[i % lists.size()])) ::_exit(2);
        }
        ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, maxDelayUs)(rng)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself, status " << status;
        ++kills;

        const std::string now = testing::readFile(path).value_or("<none>");
        const auto which = std::find(contents.begin(), contents.end(), now);
        ASSERT_NE(which, contents.end())
            << "kill " << kills << " (seed " << seed << ") left a torn file: " << escaped(now);
        const std::size_t k = static_cast<std::size_t>(which - contents.begin());
        ++seen[k];
        maxDelayUs = now == last ? std::min(maxDelayUs * 2, 200000) : 4000;
        last = now;
        Store reader(path);
        Transaction e = reader.transaction();
        ASSERT_TRUE(e.status()) << e.status().message();
        ASSERT_EQ(readNetList(reader), lists[k]);
        ASSERT_EQ(factsOf(path).mode, 0640u);
        // The history holds whole versions only, the newest 100 at most, and one more when the
        // kill fell between a commit's new version and its removal of the oldest.
        const auto versions = testing::keptVersions(History::defaultRoot(), path);
        ASSERT_LE(versions.size(), History::kKept + 1);
        for (const auto& v : versions)
            ASSERT_TRUE(v.bytes == kBase ||
                        std::find(contents.begin(), contents.end(), v.bytes) != contents.end())
                << "kill " << kills << " (seed " << seed << ") left a torn version " << v.path
                << ": " << escaped(v.bytes);
        const std::size_t after = temporariesIn(dir.path()).size();
        if (after > before) leftBehind += static_cast<long>(after - before);

        // Now and then the leftovers grow old: the next commit takes them away.
        if (kills % 100 == 0) {
            ASSERT_NO_FATAL_FAILURE(removedStale += cleanUpStale(dir.path(), lists));
        }
    }
    ASSERT_NO_FATAL_FAILURE(removedStale += cleanUpStale(dir.path(), lists));
    const double took = std::chrono::duration<double>(elapsed()).count();
    std::printf("crash loop: %ld kills in %.1f s (seed %u); contents seen:", kills, took, seed);
    for (long n : seen) std::printf(" %ld", n);
    std::printf("; temporary files left by killed writers: %ld, removed as stale: %ld\n",
                leftBehind, removedStale);
    RecordProperty("kills", static_cast<int>(kills));
    EXPECT_GE(kills, minKills) << "too few kills in " << seconds << " s";
    // The kills landed both between commits and inside them: the writers got commits through.
    const auto distinct = std::count_if(seen.begin(), seen.end(), [](long n) { return n > 0; });
    EXPECT_GE(distinct, 2) << "the file never changed: the writers made no progress";
    if (kills >= 50) {
        EXPECT_GT(leftBehind, 0) << "no kill landed between open and rename";
    }
}

// Ends the process where a commit flushes the directory: after its rename, before the
// history takes the oldest version away.
class EndsAtTheDirectoryFlush : public FileSystem {
  public:
    int fsync(int fd) override {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) ::_exit(0);
        return FileSystem::fsync(fd);
    }
};

// A settings file in a directory of its own, and a history root_ beside it.
class CrashHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::writeFile(path_, kBase); }
    // A store on the file that keeps its history under the root, through the real calls.
    Store storeKeepingHistory(FileSystem& fs = FileSystem::real()) const {
        Store store(path_, fs);
        store.setHistory(History(root_, FileSystem::real()));
        return store;
    }

    testing::TempDir dir_;
    const std::string path_ = dir_ / "PELIRON.INI";
    const std::string root_ = dir_ / "history";
};

TEST_F(CrashHistoryTest, KillsInARowAfterTheRenameLeaveOneVersionOverAtMost) {
    {
        Store store = storeKeepingHistory();
        for (std::size_t i = 0; i < History::kKept; ++i)
            ASSERT_TRUE(store.writeString("PELIRON", "Prompt", std::to_string(i)));
    }
    // Years old: each new version pushes the oldest past what the rule keeps.
    for (const auto& v : testing::keptVersions(root_, path_))
        ASSERT_TRUE(age(v.path, 3 * 365 * 24 * 3600));
    ASSERT_EQ(testing::keptVersions(root_, path_).size(), History::kKept);
    for (int kill = 1; kill <= 3; ++kill) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            EndsAtTheDirectoryFlush fs;
            Store store = storeKeepingHistory(fs);
            (void)store.writeString("PELIRON", "Prompt", "killed " + std::to_string(kill));
            ::_exit(3);  // the commit ended before its flush
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(testing::readFile(path_).value_or(""), "; kept\r\n[PELIRON]\r\nPrompt=killed " +
                                                             std::to_string(kill) +
                                                             "\r\n[net1]\r\nPassword=secret\r\n");
        EXPECT_LE(testing::keptVersions(root_, path_).size(), History::kKept + 1)
            << "after kill " << kill;
    }
    Store store = storeKeepingHistory();
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "done"));
    EXPECT_EQ(testing::keptVersions(root_, path_).size(), History::kKept);
}

// A file that a killed or a running writer may leave, how old it is, and whether a commit
// takes it away.
struct Leftover {
    const char* name;
    time_t age;
    bool goes;
};

void plant(const std::string& dir, std::span<const Leftover> leftovers) {
    for (const Leftover& l : leftovers) {
        testing::writeFile(dir + "/" + l.name, "[half", 0600);
        ASSERT_TRUE(age(dir + "/" + l.name, l.age));
    }
}

void expectGoneAsTheySay(const std::string& dir, std::span<const Leftover> leftovers) {
    for (const Leftover& l : leftovers)
        EXPECT_EQ(!testing::readFile(dir + "/" + l.name), l.goes) << l.name;
}

TEST(CrashTest, OnlyTemporaryFilesOlderThanAMinuteGo) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kBase);
    const Leftover leftovers[] = {
        {".PELIRON.INI.Zz09aB.tmp", 120, true},
        {".PELIRON.INI.zz09ab.tmp", 24 * 3600, true},
        {".PELIRON.INI.Zz09aC.tmp", 30, false},  // a commit may still be writing it
        {".PELIRON.INI.Zz09aD.tmp", 0, false},
        {".PELIRON.INI.Zz09a.tmp", 120, false},     // five letters
        {".PELIRON.INI.Zz09aB12.tmp", 120, false},  // eight
        {".PELIRON.INI.Zz09_6.tmp", 120, false},
        {".peliron.ini.Zz09aE.tmp", 120, false},  // another file's
        {"PELIRON.INI.Zz09aF.tmp", 120, false},
        {".PELIRON.INI.Zz09aG.tmp.bak", 120, false},
    };
    ASSERT_NO_FATAL_FAILURE(plant(dir.path(), leftovers));
    // Neither a link nor a directory of that name is the store's.
    ASSERT_EQ(::symlink("PELIRON.INI", (dir / ".PELIRON.INI.LinkLink.tmp").c_str()), 0);
    ASSERT_TRUE(age(dir / ".PELIRON.INI.LinkLink.tmp", 120));
    ASSERT_EQ(::mkdir((dir / ".PELIRON.INI.DirDirDi.tmp").c_str(), 0700), 0);
    ASSERT_TRUE(age(dir / ".PELIRON.INI.DirDirDi.tmp", 120));

    // A commit that changes nothing writes nothing and cleans nothing.
    Store store(path);
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "50"));
    EXPECT_TRUE(testing::readFile(dir / leftovers[0].name));

    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "100"));
    expectGoneAsTheySay(dir.path(), leftovers);
    EXPECT_TRUE(isLink(dir / ".PELIRON.INI.LinkLink.tmp"));
    EXPECT_EQ(testing::readFile(path),
              "; kept\r\n[PELIRON]\r\nPrompt=100\r\n[net1]\r\nPassword=secret\r\n");
    EXPECT_TRUE(factsOf(dir / ".PELIRON.INI.DirDirDi.tmp").exists);
}

// In the history's folder a young temporary file is another commit's record or copy in
// progress: a commit leaves it, and takes away only what a killed commit left a minute ago.
TEST_F(CrashHistoryTest, InTheFolderOnlyTemporaryFilesOlderThanAMinuteGo) {
    Store store = storeKeepingHistory();
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "1"));
    const std::string folder = testing::folderOf(root_, path_);
    const Leftover leftovers[] = {
        {".000007-1a2b.ini.tmp", 0, false},   // a copy being written
        {".000008-1a2b.ini.tmp", 30, false},  // a copy written less than a minute ago
        {".path.tmp", 0, false},              // a record being written
        {".000005-1a2b.ini.tmp", 120, true},  // what killed commits left
        {".000006-1a2b.ini.tmp", 24 * 3600, true},
    };
    ASSERT_NO_FATAL_FAILURE(plant(folder, leftovers));
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "2"));
    expectGoneAsTheySay(folder, leftovers);
    EXPECT_EQ(testing::keptVersions(root_, path_).size(), 2u);
}

// A store on a file in a directory of its own, its calls traced for the looks for leftovers.
class LeftoverLookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::writeFile(path_, kBase);
        keepHistoryThroughRealCalls(store_);
    }
    // How often a commit of the store reads the directory.
    int looksOfACommit(Store& store, const std::string& value) {
        fs_.startTrace();
        EXPECT_TRUE(store.writeString("PELIRON", "Prompt", value));
        const std::vector<Call> trace = fs_.stopTrace();
        return static_cast<int>(std::count(trace.begin(), trace.end(), Call::ReadDirectory));
    }

    testing::TempDir dir_;
    const std::string path_ = dir_ / "PELIRON.INI";
    FaultyFileSystem fs_;
    Store store_{path_, fs_};
};

TEST_F(LeftoverLookTest, ALeftoverSeenYoungGoesAtTheFirstCommitAfterItGrowsStale) {
    const std::string leftover = dir_ / ".PELIRON.INI.Zz09aB.tmp";
    testing::writeFile(leftover, "[half", 0600);
    ASSERT_TRUE(age(leftover, 30));
    EXPECT_EQ(looksOfACommit(store_, "60"), 1);
    EXPECT_TRUE(testing::readFile(leftover)) << "a commit in progress may still write it";
    // The same store looks again while a temporary file stands, and then takes it away.
    ASSERT_TRUE(age(leftover, 120));
    EXPECT_EQ(looksOfACommit(store_, "70"), 1);
    EXPECT_FALSE(testing::readFile(leftover));
}

TEST_F(LeftoverLookTest, AfterALookThatFoundNoneTheNextIsAMinuteLater) {
    EXPECT_EQ(looksOfACommit(store_, "60"), 1);
    // Whatever a killed writer leaves from now on is younger than a minute for a minute.
    EXPECT_EQ(looksOfACommit(store_, "70"), 0);
    EXPECT_EQ(looksOfACommit(store_, "80"), 0);
    // Each store makes its own first look.
    Store other(path_, fs_);
    keepHistoryThroughRealCalls(other);
    EXPECT_EQ(looksOfACommit(other, "90"), 1);
}

TEST_F(LeftoverLookTest, ALookThatCouldNotReadTheDirectoryIsMadeAgain) {
    fs_.arm(Fault{Call::ReadDirectory, 1, false, EMFILE});
    EXPECT_EQ(looksOfACommit(store_, "60"), 1);
    fs_.disarm();
    EXPECT_EQ(looksOfACommit(store_, "70"), 1);
    EXPECT_EQ(looksOfACommit(store_, "80"), 0);
}

TEST(CrashTest, LeftoversBesideALinksTargetGoToo) {
    testing::TempDir dir;
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
    testing::writeFile(dir / "real/target.ini", kBase);
    ASSERT_EQ(::symlink("real/target.ini", (dir / "PELIRON.INI").c_str()), 0);
    const std::string beside = dir / "real/.target.ini.AbCdEf.tmp";
    testing::writeFile(beside, "[half", 0600);
    ASSERT_TRUE(age(beside, 120));
    ASSERT_TRUE(Store(dir / "PELIRON.INI").writeString("PELIRON", "Prompt", "100"));
    EXPECT_FALSE(testing::readFile(beside));
    EXPECT_EQ(testing::listDir(dir / "real"),
              (std::vector<std::string>{baseName(commitLockPath(dir / "real/target.ini")),
                                        "target.ini"}));
}

}  // namespace
}  // namespace peliron::settings::faults
