// Many writers of one settings file at once. PELIRON's own (peliron-ini processes here) take
// turns on the commit lock and none undoes another's change; one killed while it holds the lock
// holds up nobody; and a writer that takes no lock and changes the file between a commit's read
// and its rename keeps its change: the commit reads the file again and runs its operations
// again on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "faults_support.h"
#include "processes.h"
#include "settings/history.h"
#include "settings/paths.h"
#include "settings/store.h"

namespace peliron::settings::faults {
namespace {

using namespace std::chrono_literals;
using testing::escaped;

const std::string kBase = "[PELIRON]\r\nPrompt=50\r\nPosX=11\r\nSaves=1\r\n";

// A settings file in a folder of its own, and the environment of the programs run on it.
class WritersTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::writeFile(file_, kBase, 0600); }
    Args env() const {
        return {"HOME=" + dir_.path(), "XDG_STATE_HOME=" + (dir_ / "state"), "LC_ALL=C.UTF-8",
                "PATH=/usr/bin:/bin"};
    }
    pid_t set(const std::string& key, const std::string& value, const std::string& tag) const {
        return startTool({"--file", file_, "set", "TEST", key, value}, env(), dir_ / (tag + ".out"),
                         dir_ / (tag + ".err"));
    }
    std::string said(const std::string& tag) const {
        return testing::readFile(dir_ / (tag + ".err")).value_or("");
    }
    // The versions of the file in the history: every regular file in its folders.
    std::size_t keptVersions() const {
        std::size_t n = 0;
        const std::filesystem::path history = dir_ / "state/peliron/history";
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(history, ec))
            if (e.is_regular_file() && e.path().extension() == ".ini") ++n;
        return n;
    }

    testing::TempDir dir_;
    const std::string file_ = dir_ / "PELIRON.INI";
};

struct WritersCase {
    const char* what;
    int writers;
    int sets;  // each of its own key, one after the other, 1 to sets
};

void PrintTo(const WritersCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

// Forks `count` writers that wait at a gate until all are made, so that they start at once;
// each runs `work(w)` and exits with what it returns. Their pids.
std::vector<pid_t> writersAtOnce(int count, const std::function<int(int w)>& work) {
    int gate[2];
    EXPECT_EQ(::pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < count; ++w) {
        const pid_t pid = ::fork();
        EXPECT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char x;
            if (::read(gate[0], &x, 1) != 0) ::_exit(3);
            ::_exit(work(w));
        }
        if (pid > 0) writers.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    return writers;
}

class ConcurrentWritersTest : public WritersTest,
                              public ::testing::WithParamInterface<WritersCase> {};

TEST_P(ConcurrentWritersTest, EveryWritersLastValueStands) {
    const WritersCase& c = GetParam();
    const std::vector<pid_t> writers = writersAtOnce(c.writers, [&](int w) {
        for (int i = 1; i <= c.sets; ++i) {
            const std::string tag = "w" + std::to_string(w) + "-" + std::to_string(i);
            const auto code =
                waitForExit(set("KEY_" + std::to_string(w), std::to_string(i), tag), 120s);
            if (code != 0) return code ? 1 : 2;
        }
        return 0;
    });
    ASSERT_EQ(writers.size(), static_cast<std::size_t>(c.writers));
    for (int w = 0; w < c.writers; ++w) {
        const auto code = waitForExit(writers[static_cast<std::size_t>(w)], 240s);
        EXPECT_EQ(code, 0) << "writer " << w;
    }
    // No writer had anything to say: the history kept every replaced file, one at a time.
    for (int w = 0; w < c.writers; ++w)
        for (int i = 1; i <= c.sets; ++i) {
            const std::string tag = "w" + std::to_string(w) + "-" + std::to_string(i);
            EXPECT_EQ(said(tag), "") << tag;
        }
    EXPECT_EQ(keptVersions(), static_cast<std::size_t>(c.writers * c.sets));

    Store store(file_);
    ASSERT_TRUE(store.readStatus()) << store.readStatus().message();
    int lost = 0;
    for (int w = 0; w < c.writers; ++w) {
        const std::string key = "KEY_" + std::to_string(w);
        const std::string value = store.getString("TEST", key, "<missing>", 16);
        if (value != std::to_string(c.sets)) ++lost;
        EXPECT_EQ(value, std::to_string(c.sets)) << key;
    }
    EXPECT_EQ(lost, 0) << "of " << c.writers << " writers";
    // What stood before stands.
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 50);
    EXPECT_EQ(store.getInt("PELIRON", "Saves", 0), 1);
    EXPECT_EQ(temporaryFilesUnder(dir_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConcurrentWritersTest,
    ::testing::Values(WritersCase{"twenty writers of one key each", 20, 1},
                      WritersCase{"eight writers setting their key twenty times", 8, 20}));

// Windows open on one file side by side, each committing again and again through its own
// store, half of them tidying after each commit as the window does once its events are done:
// each one's view of the history folder, kept from its last commit, must take in the others'
// versions, so that the newest ones kept are the newest of all.
TEST_F(WritersTest, StoresThatCommitAgainAndAgainKeepTheNewestVersionsOfAll) {
    constexpr int kWriters = 4;
    constexpr int kSets = 25;
    constexpr std::size_t kKept = 5;
    const std::vector<pid_t> writers = writersAtOnce(kWriters, [&](int w) {
        Store store(file_);
        store.setHistory(
            History(dir_ / "state/peliron/history", FileSystem::real(),
                    Keeping{.newest = kKept, .allDays = 0, .dailyDays = 0, .weeklyDays = 0}));
        const bool later = w % 2 == 1;
        if (later) store.setTidyLater([] {});
        for (int i = 1; i <= kSets; ++i) {
            if (!store.writeString("TEST", "KEY_" + std::to_string(w), std::to_string(i))) return 1;
            if (later && !store.tidy()) return 2;
        }
        return 0;
    });
    ASSERT_EQ(writers.size(), static_cast<std::size_t>(kWriters));
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(waitForExit(writers[static_cast<std::size_t>(w)], 120s), 0) << "writer " << w;

    // The newest versions, by number, are the ones kept, and each is a whole earlier file.
    std::vector<std::string> versions;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(dir_ / "state/peliron/history", ec))
        if (e.is_regular_file() && e.path().extension() == ".ini")
            versions.push_back(e.path().filename());
    std::sort(versions.begin(), versions.end());
    ASSERT_EQ(versions.size(), kKept);
    EXPECT_EQ(std::stoul(versions.back().substr(0, 6)) - std::stoul(versions.front().substr(0, 6)),
              kKept - 1)
        << versions.front() << " .. " << versions.back();
    EXPECT_GE(std::stoul(versions.back().substr(0, 6)),
              static_cast<unsigned long>(kWriters * kSets - 1));
    Store store(file_);
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(store.getString("TEST", "KEY_" + std::to_string(w), "<missing>", 16),
                  std::to_string(kSets));
    EXPECT_EQ(temporaryFilesUnder(dir_.path()), std::vector<std::string>{});
}

// Stops a commit at its rename over the settings file, the commit lock held: says so on the
// pipe, then waits for ever.
class StopsAtTheRename : public FileSystem {
  public:
    StopsAtTheRename(std::string target, int ready) : target_(std::move(target)), ready_(ready) {}
    int rename(const char* from, const char* to) override {
        if (to == target_) {
            [[maybe_unused]] const ssize_t n = ::write(ready_, "r", 1);
            for (;;) ::pause();
        }
        return FileSystem::rename(from, to);
    }

  private:
    std::string target_;
    int ready_;
};

TEST_F(WritersTest, AWriterKilledHoldingTheCommitLockHoldsUpNobody) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        StopsAtTheRename fs(file_, ready[1]);
        Store store(file_, fs);
        (void)store.writeString("TEST", "KILLED", "1");
        ::_exit(3);
    }
    ::close(ready[1]);
    // Whatever check fails, the holder does not outlive the test.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } reaper{holder};
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the commit did not reach its rename";
    ::close(ready[0]);

    // The commit holds its lock at the rename.
    const std::string lock = commitLockPath(file_);
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << lock << ": " << std::strerror(errno);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(fd);
    // A writer started meanwhile waits for it...
    const pid_t waiting = set("WAITED", "1", "waiting");
    EXPECT_TRUE(waitUntil([&] { return waitsForLock(waiting, lock); }, 60s))
        << "the second writer did not wait for the lock";
    // ... and goes on once the holder is killed; so does every later one.
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    EXPECT_EQ(waitForExit(holder, 60s), 128 + SIGKILL);
    reaper.pid = -1;
    EXPECT_EQ(waitForExit(waiting, 60s), 0) << said("waiting");
    EXPECT_EQ(waitForExit(set("AFTER", "1", "after"), 60s), 0) << said("after");

    Store store(file_);
    EXPECT_EQ(store.getString("TEST", "WAITED", "", 8), "1");
    EXPECT_EQ(store.getString("TEST", "AFTER", "", 8), "1");
    EXPECT_EQ(store.getString("TEST", "KILLED", "<none>", 8), "<none>");
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 50);
    // The lock file stays, holding nothing; it is the only thing the commits add here.
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
}

// ---- a writer that takes no lock, between a commit's read and its rename

// Runs the outside writer when the commit flushes its temporary file: after the commit has
// read the file it applies its writes to, before its rename. `times` flushes in all.
class OutsideWriter : public FileSystem {
  public:
    OutsideWriter(std::function<void()> write, int times)
        : write_(std::move(write)), left_(times) {}
    int fsync(int fd) override {
        struct stat st {};
        if (left_ > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            --left_;
            write_();
        }
        return FileSystem::fsync(fd);
    }
    int runs(int times) const { return times - left_; }

  private:
    std::function<void()> write_;
    int left_;
};

// The file replaced as an editor saves: a new file renamed over it.
void saveAsAnEditor(const std::string& file, const std::string& bytes) {
    const std::string aside = file + ".editor";
    testing::writeFile(aside, bytes, 0600);
    ASSERT_EQ(::rename(aside.c_str(), file.c_str()), 0);
}

// The file written in place, as the profile functions under Wine write it.
void writeInPlace(const std::string& file, const std::string& bytes) {
    testing::writeFile(file, bytes, 0600);
}

// Counts the saves: a step that reads what the file holds and writes through the transaction.
Status countASave(Transaction& t) {
    return t.writeInt("PELIRON", "Saves", t.getInt("PELIRON", "Saves", 0) + 1);
}

// The one user action of each case: a write, a key removed, and a count taken up from what the
// file holds at the commit.
Status action(Transaction& t) {
    if (Status s = t.writeInt("PELIRON", "Prompt", 100); !s) return s;
    if (Status s = t.removeKey("PELIRON", "PosX"); !s) return s;
    return t.change(countASave);
}

struct OutsideCase {
    const char* what;
    std::function<void(const std::string& file)> outside;
    int times;          // how many of the commit's flushes it comes before
    Code code;          // of the commit
    std::string after;  // the file once the commit returned
};

void PrintTo(const OutsideCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

const std::string kTooLarge(Store::kMaxFileBytes + 1, ';');

const OutsideCase kOutsideCases[] = {
    {"an editor's save counts and adds a section",
     [](const std::string& f) {
         saveAsAnEditor(f,
                        "[PELIRON]\r\nPrompt=50\r\nPosX=11\r\nSaves=7\r\n"
                        "[Other]\r\nKey=outside\r\n");
     },
     1, Code::Ok, "[PELIRON]\r\nPrompt=100\r\nSaves=8\r\n[Other]\r\nKey=outside\r\n"},
    {"a write in place of the same size",
     [](const std::string& f) {
         writeInPlace(f, "[PELIRON]\r\nPrompt=50\r\nPosX=11\r\nSaves=4\r\n");
     },
     1, Code::Ok, "[PELIRON]\r\nPrompt=100\r\nSaves=5\r\n"},
    {"the file removed", [](const std::string& f) { ASSERT_EQ(::unlink(f.c_str()), 0); }, 1,
     Code::Ok, "[PELIRON]\r\nPrompt=100\r\nSaves=1\r\n"},
    {"a file too large to be a settings file",
     [](const std::string& f) { saveAsAnEditor(f, kTooLarge); }, 1, Code::ReadFailed, kTooLarge},
    {"a change before every try",
     [](const std::string& f) {
         const std::string now = testing::readFile(f).value_or("");
         writeInPlace(f, now + ";\r\n");
     },
     Store::kCommitTries, Code::WriteFailed, ""},
};

class OutsideWriterTest : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(OutsideWriterTest, TheCommitRunsItsOperationsAgainOnTheOutsideWritersFile) {
    const OutsideCase& c = GetParam();
    testing::TempDir dir;
    const std::string file = dir / "PELIRON.INI";
    testing::writeFile(file, kBase, 0600);
    OutsideWriter fs([&] { c.outside(file); }, c.times);
    Store store(file, fs);
    keepHistoryThroughRealCalls(store);
    Transaction t = store.transaction();
    ASSERT_TRUE(action(t));
    const Status s = t.commit();
    EXPECT_EQ(fs.runs(c.times), c.times);
    EXPECT_EQ(s.code(), c.code) << s.message();
    std::string expected = c.after;
    if (c.code == Code::WriteFailed) {
        // Nothing of the commit's: the file as the outside writer left it, every try.
        std::string left = kBase;
        for (int i = 0; i < c.times; ++i) left += ";\r\n";
        expected = left;
        EXPECT_NE(s.message().find("kept changing"), std::string::npos) << s.message();
    }
    if (c.code == Code::ReadFailed) {
        EXPECT_NE(s.message().find("too large"), std::string::npos) << s.message();
    }
    const std::string now = testing::readFile(file).value_or("<none>");
    EXPECT_EQ(now.size(), expected.size());
    EXPECT_TRUE(now == expected) << escaped(now.substr(0, 200));
    EXPECT_EQ(temporaryFilesUnder(dir.path()), std::vector<std::string>{});
    // Once committed, the transaction has nothing left to write.
    if (c.code == Code::Ok) {
        EXPECT_TRUE(t.commit());
        EXPECT_EQ(escaped(testing::readFile(file).value_or("")), escaped(expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OutsideWriterTest, ::testing::ValuesIn(kOutsideCases));

// Writes in place as the profile functions do: empties the file when the commit flushes its
// temporary file, and writes the new content once 20 ms have passed (seen at the commit's next
// look at the file after that), as a writer held up between the two steps.
class EmptiesThenWrites : public FileSystem {
  public:
    EmptiesThenWrites(std::string target, std::string content)
        : target_(std::move(target)), content_(std::move(content)) {}
    int fsync(int fd) override {
        struct stat st {};
        if (!emptied_ && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            writeInPlace(target_, "");
            ::clock_gettime(CLOCK_MONOTONIC, &emptiedAt_);
            emptied_ = true;
        }
        return FileSystem::fsync(fd);
    }
    int stat(const char* path, struct stat* st) override {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long ms = (now.tv_sec - emptiedAt_.tv_sec) * 1000 +
                        (now.tv_nsec - emptiedAt_.tv_nsec) / 1'000'000;
        if (emptied_ && !written_ && path == target_ && ms >= 20) {
            writeInPlace(target_, content_);
            written_ = true;
        }
        return FileSystem::stat(path, st);
    }
    bool written() const { return written_; }

  private:
    std::string target_, content_;
    bool emptied_ = false, written_ = false;
    timespec emptiedAt_{};
};

TEST(OutsideWriterTest, AFileFoundEmptyJustAfterItChangedIsWaitedFor) {
    testing::TempDir dir;
    const std::string file = dir / "PELIRON.INI";
    testing::writeFile(file, kBase, 0600);
    EmptiesThenWrites fs(file, kBase + "[Other]\r\nKey=outside\r\n");
    Store store(file, fs);
    keepHistoryThroughRealCalls(store);
    Transaction t = store.transaction();
    ASSERT_TRUE(action(t));
    ASSERT_TRUE(t.commit());
    EXPECT_TRUE(fs.written());
    EXPECT_EQ(escaped(testing::readFile(file).value_or("")),
              escaped("[PELIRON]\r\nPrompt=100\r\nSaves=2\r\n[Other]\r\nKey=outside\r\n"));
}

// A settings file of its own, holding the base, and a store on it.
class ReplayTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::writeFile(file_, kBase, 0600); }
    std::string bytes() const { return escaped(testing::readFile(file_).value_or("<none>")); }

    testing::TempDir dir_;
    const std::string file_ = dir_ / "PELIRON.INI";
    Store store_{file_};
};

// Another of PELIRON's commits between a transaction's read and its commit: the later commit
// runs its operations on the file as the earlier one left it.
TEST_F(ReplayTest, ACommitBetweenAReadAndItsCommitStands) {
    Transaction t = store_.transaction();
    ASSERT_TRUE(action(t));
    // Its reads see the file as it read it, with its own writes.
    EXPECT_EQ(t.getInt("PELIRON", "Saves", 0), 2);
    EXPECT_EQ(t.getInt("PELIRON", "PosX", -1), -1);

    Store other(file_);
    Transaction u = other.transaction();
    ASSERT_TRUE(u.writeString("PELIRON", "AccNet", "first"));
    ASSERT_TRUE(u.change(countASave));
    ASSERT_TRUE(u.commit());

    ASSERT_TRUE(t.commit());
    EXPECT_EQ(bytes(), escaped("[PELIRON]\r\nPrompt=100\r\nSaves=3\r\nAccNet=first\r\n"));
    // A restore puts its version back whole, over whatever was written since it was read.
    Transaction r = store_.transaction();
    ASSERT_TRUE(r.replaceAll(kBase));
    ASSERT_TRUE(other.writeString("PELIRON", "PosY", "5"));
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(bytes(), escaped(kBase));
}

// A transaction that changes nothing against the file it read writes nothing: a change made
// meanwhile to the key it wrote stands.
TEST_F(ReplayTest, ATransactionThatChangesNothingLeavesAChangeMadeMeanwhile) {
    Transaction t = store_.transaction();
    ASSERT_TRUE(t.writeInt("PELIRON", "Prompt", 50));
    ASSERT_TRUE(Store(file_).writeString("PELIRON", "Prompt", "70"));
    ASSERT_TRUE(t.commit());
    EXPECT_EQ(Store(file_).getInt("PELIRON", "Prompt", 0), 70);
}

// A step that fails is a refusal: the commit writes nothing, neither the step's writes nor the
// others.
TEST_F(ReplayTest, AStepThatFailsIsARefusal) {
    Transaction t = store_.transaction();
    ASSERT_TRUE(t.writeInt("PELIRON", "Prompt", 100));
    const Status s = t.change([](Transaction& x) -> Status {
        if (Status w = x.writeInt("PELIRON", "Saves", 9); !w) return w;
        return {Code::NetListFull, "no room"};
    });
    EXPECT_EQ(s.code(), Code::NetListFull);
    EXPECT_EQ(t.commit().code(), Code::NetListFull);
    EXPECT_EQ(bytes(), escaped(kBase));
}

}  // namespace
}  // namespace peliron::settings::faults
