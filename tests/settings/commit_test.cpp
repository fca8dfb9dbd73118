// The atomic commit: temporary file beside the target, every call checked, rename over the
// target; modes, owners and symlinks kept; on failure the old file stands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "directory_flushes.h"
#include "settings/paths.h"
#include "settings/store.h"
#include "test_support.h"

namespace peliron::settings {
namespace {

using testing::escaped;

// Writing Prompt=100 over kOld must give kNew, and so must the same write to a file that does not
// exist yet: both ways end in one section with one key. The bytes are compared whole, so the CR LF
// line ends count.
const std::string kOld = "[PELIRON]\r\nPrompt=50\r\n";
const std::string kNew = "[PELIRON]\r\nPrompt=100\r\n";

// The name of the commit lock that a commit leaves beside the file it replaces.
std::string lockOf(const std::string& file) {
    // Only the base name, since the result is compared with directory listings. Where the settings
    // file is a symlink, pass the target: the lock lies beside the file that is really replaced.
    return baseName(commitLockPath(file));
}

// stat follows symlinks, so for a link this is the mode of its target. The mask keeps the setuid,
// setgid and sticky bits as well as the permissions. A file that is missing gives 0, which matches
// none of the modes expected here.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Makes one kind of system call fail, or misbehave, the way a full or broken disk would.
class FaultyFileSystem : public FileSystem {
  public:
    // One fault is chosen per object and stays on for its whole life. A commit must get through
    // ShortWrites and Interrupted; the other faults must reach the caller as an error.
    enum class Fault {
        None,
        CreateTemp,
        Write,
        WriteZero,
        ShortWrites,
        Interrupted,
        Fchmod,
        Fsync,
        CloseTemp,
        Rename,
        Mkdir,
        OpenRead,
        Read,
        FsyncDir
    };
    explicit FaultyFileSystem(Fault f) : fault_(f) {}

    // Besides failing on demand, open notes which descriptor is the created file's and which is
    // the directory's, so that fsync and close can fail for one of them and work for the rest.
    int open(const char* path, int flags, mode_t mode) override {
        // The commit lock is made with O_CREAT too; these faults are of the temporary file.
        const bool creating = (flags & O_CREAT) != 0 && !std::string_view(path).ends_with(".lock");
        if (fault_ == Fault::CreateTemp && creating) return fail(ENOSPC);
        // Directories are let through, so this fault hits the reading of files. A ".lock" file
        // does not count as creating and is therefore refused here too.
        if (fault_ == Fault::OpenRead && !creating && !(flags & O_DIRECTORY)) return fail(EACCES);
        int fd = FileSystem::open(path, flags, mode);
        if (creating) tempFd_ = fd;
        if (flags & O_DIRECTORY) dirFd_ = fd;
        return fd;
    }
    // A temporary file may be made through this call or through open with O_CREAT. Both honour
    // CreateTemp and both set tempFd_, so the faults work whichever way is taken.
    int createTemporary(char* pathTemplate, int suffixLength, int flags) override {
        if (fault_ == Fault::CreateTemp) return fail(ENOSPC);
        tempFd_ = FileSystem::createTemporary(pathTemplate, suffixLength, flags);
        return tempFd_;
    }
    ssize_t read(int fd, void* buf, std::size_t n) override {
        if (fault_ == Fault::Read) return fail(EIO);
        return FileSystem::read(fd, buf, n);
    }
    // Calls are counted before any fault applies, so failed ones count too. Interrupted relies on
    // that: call 1 fails with EINTR, call 2 writes, call 3 fails again, and a caller that retries
    // always moves on.
    ssize_t write(int fd, const void* buf, std::size_t n) override {
        ++writes_;
        if (fault_ == Fault::Write) return fail(ENOSPC);
        // A return of 0 is neither an error nor progress. A loop that just repeats until
        // everything is written would never end on it.
        if (fault_ == Fault::WriteZero) return 0;
        if (fault_ == Fault::ShortWrites) n = std::min<std::size_t>(n, 3);
        if (fault_ == Fault::Interrupted && writes_ % 2 == 1) return fail(EINTR);
        return FileSystem::write(fd, buf, n);
    }
    int fchmod(int fd, mode_t mode) override {
        if (fault_ == Fault::Fchmod) return fail(EPERM);
        return FileSystem::fchmod(fd, mode);
    }
    // The temporary file and its directory are told apart by descriptor, because their failures
    // mean different things: the first comes before the rename, when the old file can still stand,
    // the second after it.
    int fsync(int fd) override {
        if (fault_ == Fault::Fsync && fd == tempFd_) return fail(EIO);
        if (fault_ == Fault::FsyncDir && fd == dirFd_) return fail(EIO);
        return FileSystem::fsync(fd);
    }
    int close(int fd) override {
        // The descriptor is really closed before the failure is reported, so the tests leak none.
        // Linux likewise releases a descriptor when close returns an error, which is why a caller
        // must not close it again.
        int r = FileSystem::close(fd);
        if (fault_ == Fault::CloseTemp && fd == tempFd_) return fail(EIO);
        return r;
    }
    int rename(const char* from, const char* to) override {
        if (fault_ == Fault::Rename) return fail(EXDEV);
        return FileSystem::rename(from, to);
    }
    // A path that exists gets EEXIST, as from the real call, so code that goes through the parents
    // one by one can pass those already there and fails at the first missing one.
    int mkdir(const char* path, mode_t mode) override {
        if (fault_ == Fault::Mkdir) {
            struct stat st {};
            return fail(::stat(path, &st) == 0 ? EEXIST : EROFS);
        }
        return FileSystem::mkdir(path, mode);
    }
    int writes() const { return writes_; }

  private:
    static int fail(int err) {
        errno = err;
        return -1;
    }
    Fault fault_;
    // No descriptor is -1, so the fsync and close faults match nothing until a file or directory
    // has been opened.
    int tempFd_ = -1, dirFd_ = -1;
    int writes_ = 0;
};
using Fault = FaultyFileSystem::Fault;

// The masks cover both directions. Under 0 a file created with 0666 would stay open to everybody;
// under 0277 even one created with 0600 comes out as 0400. The result is 0600 for all of them only
// if the mode does not depend on the mask.
TEST(CommitModeTest, ANewFileIsOwnerOnlyWhateverTheUmask) {
    for (mode_t mask : {022, 0, 077, 002, 0277, 0177}) {
        testing::TempDir dir;
        const std::string path = dir / "PELIRON.INI";
        // The umask belongs to the whole process, so it is put back before the ASSERT, which would
        // leave the test at once and let the mask leak into later tests.
        const mode_t old = ::umask(mask);
        Status s = Store(path).writeString("net", "Password", "secret");
        ::umask(old);
        ASSERT_TRUE(s) << s.message();
        EXPECT_EQ(modeOf(path), 0600u) << "umask " << std::oct << mask;
    }
}

TEST(CommitModeTest, AnExistingFileKeepsItsMode) {
    // 0600 is also what a new file gets, so the other modes are the ones that tell a kept mode
    // from a fresh one.
    for (mode_t mode : {0640, 0644, 0604, 0660, 0600}) {
        testing::TempDir dir;
        const std::string path = dir / "PELIRON.INI";
        testing::writeFile(path, kOld);
        // chmod sets these bits exactly, whatever the umask took away when the file was created.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(Store(path).writeString("PELIRON", "Prompt", "100"));
        EXPECT_EQ(testing::readFile(path), kNew);
        EXPECT_EQ(modeOf(path), mode) << std::oct << mode;
    }
}

TEST(CommitModeTest, AnExistingFileKeepsItsOwner) {
    // Only a privileged process may give a file to another user; elsewhere the test is skipped,
    // not failed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kOld);
    // The two ids differ so that a user and group passed in the wrong order would show. They are
    // plain numbers and need no account on the machine.
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    ASSERT_TRUE(Store(path).writeString("PELIRON", "Prompt", "100"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
}

// targetExists also decides the mode to expect: an existing target keeps its 0640, a new one gets
// 0600.
struct LinkCase {
    const char* what;
    bool absolute;
    bool targetExists;
};

// GoogleTest finds this by argument type. Without it the parameter would be printed as raw bytes,
// among them a pointer that can differ from run to run.
void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

class CommitSymlinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(CommitSymlinkTest, TheLinkStaysAndItsTargetGetsTheContent) {
    const LinkCase& c = GetParam();
    testing::TempDir dir;
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
    const std::string target = dir / "real/target.ini";
    const std::string link = dir / "PELIRON.INI";
    // A relative link text is resolved against the directory of the link, not the working
    // directory of the process. A commit that opened the text as it stands would look in the wrong
    // place.
    const std::string linkText = c.absolute ? target : "real/target.ini";
    if (c.targetExists) {
        testing::writeFile(target, kOld);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    }
    // symlink does not check its target, so the link may dangle here; the commit then has to
    // create the file the link names.
    ASSERT_EQ(::symlink(linkText.c_str(), link.c_str()), 0);

    Store store(link);
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "100")) << c.what;

    struct stat st {};
    // lstat looks at the link itself. stat would follow it and report a regular file either way.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": the link was replaced by a file";
    char buf[4096];
    // readlink adds no terminating null, so the string is built from the returned length.
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), linkText);
    EXPECT_EQ(testing::readFile(target), c.targetExists ? kNew : "[PELIRON]\r\nPrompt=100\r\n");
    EXPECT_EQ(modeOf(target), c.targetExists ? 0640u : 0600u);
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 100);
    // The directory of the link gains nothing: the lock goes beside the target, and a temporary
    // file must be gone from both places.
    EXPECT_EQ(testing::listDir(dir.path()), (std::vector<std::string>{"PELIRON.INI", "real"}));
    EXPECT_EQ(testing::listDir(dir / "real"),
              (std::vector<std::string>{lockOf(target), "target.ini"}));
}

INSTANTIATE_TEST_SUITE_P(Table, CommitSymlinkTest,
                         ::testing::Values(LinkCase{"relative link", false, true},
                                           LinkCase{"absolute link", true, true},
                                           LinkCase{"relative link, no target yet", false, false},
                                           LinkCase{"absolute link, no target yet", true, false}));

// The first hop is absolute and the second relative, so both kinds are resolved in one chain.
// Following one hop only would put a regular file in place of middle.ini, which the lstat below
// would show.
TEST(CommitSymlinkTest, AChainOfLinksIsFollowedToTheFile) {
    testing::TempDir dir;
    testing::writeFile(dir / "target.ini", kOld);
    ASSERT_EQ(::symlink("target.ini", (dir / "middle.ini").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "middle.ini").c_str(), (dir / "PELIRON.INI").c_str()), 0);
    ASSERT_TRUE(Store(dir / "PELIRON.INI").writeString("PELIRON", "Prompt", "100"));
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "middle.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(testing::readFile(dir / "target.ini"), kNew);
}

TEST(CommitPlaceTest, MissingDirectoriesAreCreated) {
    testing::TempDir dir;
    // Three levels are missing. The lock lies in the last of them, so the directories have to
    // exist before the lock can be taken.
    const std::string path = dir / "prefix/drive_c/windows/PELIRON.INI";
    ASSERT_TRUE(Store(path).writeString("PELIRON", "Prompt", "100"));
    EXPECT_EQ(testing::readFile(path), kNew);
    EXPECT_EQ(testing::listDir(dir / "prefix/drive_c/windows"),
              (std::vector<std::string>{lockOf(path), "PELIRON.INI"}));
}

// Twenty commits through one store share a single lock file, so the listing is as short as after
// one commit. The last value, 19, shows that the later commits took effect.
TEST(CommitPlaceTest, NoTemporaryFileIsLeftAfterManyCommits) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    Store store(path);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(store.writeString("PELIRON", "PosX", std::to_string(i)));
    EXPECT_EQ(testing::listDir(dir.path()),
              (std::vector<std::string>{lockOf(path), "PELIRON.INI"}));
    EXPECT_EQ(store.getInt("PELIRON", "PosX", -1), 19);
}

struct FaultCase {
    const char* what;
    Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

class CommitFailureTest : public ::testing::TestWithParam<FaultCase> {};

// Each of these faults strikes before the new file is in place, so content and mode must be the
// old ones. The lock stays by design; a temporary file must not.
TEST_P(CommitFailureTest, TheOldFileStandsAndTheCallerGetsTheError) {
    const FaultCase& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kOld);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    FaultyFileSystem fs(c.fault);
    Store store(path, fs);
    Status s = store.writeString("PELIRON", "Prompt", "100");
    EXPECT_EQ(s.code(), Code::WriteFailed) << c.what << ": " << s.message();
    EXPECT_NE(s.message().find(path), std::string::npos) << s.message();
    EXPECT_EQ(testing::readFile(path), kOld) << c.what;
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(testing::listDir(dir.path()), (std::vector<std::string>{lockOf(path), "PELIRON.INI"}))
        << c.what << ": a temporary file was left behind";
    // The same store is asked, so this also shows that the refused 100 does not linger in memory:
    // it answers 50, and not the default 0 either.
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 50);
}

TEST_P(CommitFailureTest, NoFileAppearsWhenTheFirstWriteFails) {
    const FaultCase& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    FaultyFileSystem fs(c.fault);
    // This umask leaves the owner no write bit: the new file is made read-only, so its mode
    // is set too.
    const mode_t mask = ::umask(0277);
    // The status is held until the umask is back, so a failed check cannot leave the mask behind.
    Status s = Store(path, fs).writeString("PELIRON", "Prompt", "100");
    ::umask(mask);
    EXPECT_EQ(s.code(), Code::WriteFailed) << c.what << ": " << s.message();
    EXPECT_EQ(testing::listDir(dir.path()), std::vector<std::string>{lockOf(path)}) << c.what;
}

// FsyncDir is not in this table, because by then the rename is done and the old file no longer
// stands; it has a test of its own below.
INSTANTIATE_TEST_SUITE_P(Table, CommitFailureTest,
                         ::testing::Values(FaultCase{"temporary file not created",
                                                     Fault::CreateTemp},
                                           FaultCase{"write fails", Fault::Write},
                                           FaultCase{"write makes no progress", Fault::WriteZero},
                                           FaultCase{"mode not set", Fault::Fchmod},
                                           FaultCase{"flush fails", Fault::Fsync},
                                           FaultCase{"close fails", Fault::CloseTemp},
                                           FaultCase{"rename fails", Fault::Rename}));

TEST(CommitFailureTest, ADirectoryThatCannotBeCreatedIsReported) {
    testing::TempDir dir;
    const std::string path = dir / "prefix/drive_c/windows/PELIRON.INI";
    FaultyFileSystem fs(Fault::Mkdir);
    Status s = Store(path, fs).writeString("PELIRON", "Prompt", "100");
    EXPECT_EQ(s.code(), Code::WriteFailed);
    EXPECT_NE(s.message().find(dir / "prefix"), std::string::npos) << s.message();
    // Not even a lock is left, since the directory it would lie in was never made.
    EXPECT_TRUE(testing::listDir(dir.path()).empty());
}

// The rename has happened when the directory flush fails: the caller still hears of it,
// since the new file may not survive a crash.
TEST(CommitFailureTest, AFailedDirectoryFlushIsReported) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kOld);
    FaultyFileSystem fs(Fault::FsyncDir);
    Status s = Store(path, fs).writeString("PELIRON", "Prompt", "100");
    EXPECT_EQ(s.code(), Code::WriteFailed);
    EXPECT_NE(s.message().find(dir.path()), std::string::npos) << s.message();
    EXPECT_EQ(testing::listDir(dir.path()),
              (std::vector<std::string>{lockOf(path), "PELIRON.INI"}));
}

// A run's record is read by its terminal at once and made durable once the terminal is on its
// way: in place at the commit, flushed at tidy() or first at the next commit, and a failed
// flush is told by tidy().
TEST(CommitDurabilityTest, ARecordIsInPlaceAtTheCommitAndFlushedAtTidyOrTheNextCommit) {
    testing::TempDir dir;
    // The versions of replaced files are looked for under this directory further down, so it is
    // pointed into the test's own temporary directory.
    testing::EnvVar state("XDG_STATE_HOME", (dir / "state").c_str());
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kOld, 0644);
    testing::DirectoryFlushes fs;
    Store store(path, fs);
    // The lambda returns the commit's status, so it uses EXPECT: an ASSERT returns without a value
    // and would not compile here.
    auto record = [&](const std::string& value) {
        Transaction t = store.transaction();
        EXPECT_TRUE(t.writeString("PELIRON", "AccNet", value));
        return t.commit(Transaction::Durable::AtTidy);
    };
    // The counter is a running total, so the checks below are made relative to this point.
    const int before = fs.flushes();
    ASSERT_TRUE(record("NET1"));
    EXPECT_NE(testing::readFile(path)->find("AccNet=NET1"), std::string::npos);
    EXPECT_EQ(fs.flushes(), before);
    // The replaced file's version becomes owner-only once the rename is durable: until then a
    // power cut may bring that file back as the settings file, with its own mode.
    std::vector<std::string> versions;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "state"))
        if (e.path().extension() == ".ini") versions.push_back(e.path());
    // One commit has replaced one file, so there is exactly one version, still with the 0644 of
    // the file it came from.
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(modeOf(versions[0]), 0644u);
    EXPECT_TRUE(store.tidy());
    EXPECT_EQ(fs.flushes(), before + 1);
    EXPECT_EQ(modeOf(versions[0]), 0600u);
    EXPECT_TRUE(store.tidy());
    EXPECT_EQ(fs.flushes(), before + 1) << "flushed twice";

    // Untidied, the next commit flushes it before its own.
    ASSERT_TRUE(record("NET2"));
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "60"));
    // One flush came from the first tidy, one for the pending NET2 record and one for the write of
    // Prompt itself, which makes three. The tidy that follows finds nothing pending and adds none.
    EXPECT_EQ(fs.flushes(), before + 3);
    EXPECT_TRUE(store.tidy());
    EXPECT_EQ(fs.flushes(), before + 3);

    // A store that ends before its tidy (its process killed) leaves the file whole and in
    // place, and the next store's commit goes through.
    {
        Store killed(path, fs);
        Transaction t = killed.transaction();
        ASSERT_TRUE(t.writeString("PELIRON", "AccNet", "NET9"));
        ASSERT_TRUE(t.commit(Transaction::Durable::AtTidy));
    }
    // A fresh store with the ordinary file system knows nothing of the pending flush. It must
    // build on the file as it finds it, so both the record and the new Prompt are in the result.
    ASSERT_TRUE(Store(path).writeString("PELIRON", "Prompt", "70"));
    const std::string after = *testing::readFile(path);
    EXPECT_NE(after.find("AccNet=NET9"), std::string::npos) << after;
    EXPECT_NE(after.find("Prompt=70"), std::string::npos) << after;

    testing::DirectoryFlushes failing(true);
    Store broken(path, failing);
    Transaction t = broken.transaction();
    ASSERT_TRUE(t.writeString("PELIRON", "AccNet", "NET3"));
    // Directory flushes fail in this file system, yet the commit succeeds, because it leaves the
    // flush to tidy(). The error comes out there, in the check below.
    ASSERT_TRUE(t.commit(Transaction::Durable::AtTidy));
    EXPECT_NE(testing::readFile(path)->find("AccNet=NET3"), std::string::npos);
    const Status flushed = broken.tidy();
    EXPECT_EQ(flushed.code(), Code::WriteFailed);
    EXPECT_NE(flushed.message().find(dir.path()), std::string::npos) << flushed.message();
}

// A flush that finds the commit lock out of reach is a failure of tidy(), not a success, and
// stays for the next try.
TEST(CommitDurabilityTest, ATidyThatCannotTakeTheCommitLockTellsItAndFlushesLater) {
    // Only names ending in ".commit.lock" are refused, and only once refuse is set, so the commit
    // before it can take the lock as usual.
    class LockOutOfReach : public testing::DirectoryFlushes {
      public:
        bool refuse = false;
        int open(const char* path, int flags, mode_t mode) override {
            if (refuse && std::string_view(path).ends_with(".commit.lock")) {
                errno = EMFILE;
                return -1;
            }
            return DirectoryFlushes::open(path, flags, mode);
        }
    };
    testing::TempDir dir;
    testing::EnvVar state("XDG_STATE_HOME", (dir / "state").c_str());
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kOld, 0644);
    LockOutOfReach fs;
    Store store(path, fs);
    Transaction t = store.transaction();
    ASSERT_TRUE(t.writeString("PELIRON", "AccNet", "NET1"));
    ASSERT_TRUE(t.commit(Transaction::Durable::AtTidy));
    const int before = fs.flushes();
    fs.refuse = true;
    const Status refused = store.tidy();
    EXPECT_EQ(refused.code(), Code::WriteFailed);
    EXPECT_NE(refused.message().find("commit lock"), std::string::npos) << refused.message();
    // Without the lock nothing may be flushed, so the count stands still. The pending flush is
    // kept, and the tidy after refuse is cleared makes it exactly once.
    EXPECT_EQ(fs.flushes(), before);
    fs.refuse = false;
    EXPECT_TRUE(store.tidy());
    EXPECT_EQ(fs.flushes(), before + 1);
}

TEST(CommitWriteTest, ShortAndInterruptedWritesStillWriteEverything) {
    for (Fault f : {Fault::ShortWrites, Fault::Interrupted}) {
        testing::TempDir dir;
        const std::string path = dir / "PELIRON.INI";
        testing::writeFile(path, kOld);
        FaultyFileSystem fs(f);
        ASSERT_TRUE(Store(path, fs).writeString("PELIRON", "DefMemo", std::string(100, 'm')));
        // The new key goes to the end of its section and the old lines stay as they were: 22 bytes
        // of kOld and 110 of the new line make 132, at least 44 calls when each writes 3 bytes at
        // most.
        EXPECT_EQ(testing::readFile(path), kOld + "DefMemo=" + std::string(100, 'm') + "\r\n");
        // More than one call shows that the fault really came into play; a single write that did
        // the whole job would prove nothing.
        EXPECT_GT(fs.writes(), 1);
    }
}

struct ReadFaultCase {
    const char* what;
    Fault fault;
};

void PrintTo(const ReadFaultCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

class UnreadableFileTest : public ::testing::TestWithParam<ReadFaultCase> {};

TEST_P(UnreadableFileTest, TransactionsRefuseInsteadOfReplacingTheFile) {
    const ReadFaultCase& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kOld);
    FaultyFileSystem fs(c.fault);
    Store store(path, fs);
    // The file is read when the transaction begins, so the failure is known before any change. The
    // transaction then answers each later call with the same ReadFailed, and the store's one-step
    // writes do so too.
    Transaction e = store.transaction();
    EXPECT_EQ(e.status().code(), Code::ReadFailed) << c.what;
    EXPECT_NE(e.status().message().find(path), std::string::npos) << e.status().message();
    EXPECT_EQ(e.writeString("PELIRON", "Prompt", "100").code(), Code::ReadFailed);
    EXPECT_EQ(e.commit().code(), Code::ReadFailed);
    EXPECT_EQ(store.writeString("PELIRON", "Prompt", "100").code(), Code::ReadFailed);
    EXPECT_EQ(store.removeSection("PELIRON").code(), Code::ReadFailed);
    EXPECT_EQ(testing::readFile(path), kOld);
    // No lock file either: the refusal comes before a commit begins to leave anything on disk.
    EXPECT_EQ(testing::listDir(dir.path()), std::vector<std::string>{"PELIRON.INI"});
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadableFileTest,
                         ::testing::Values(ReadFaultCase{"open refused", Fault::OpenRead},
                                           ReadFaultCase{"read fails", Fault::Read}));

TEST(UnreadableFileTest, AnOversizedFileIsNotReplaced) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    testing::writeFile(path, kOld);
    // truncate lengthens the file with zero bytes, one past the limit, without the test having to
    // write them all.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(Store::kMaxFileBytes) + 1), 0);
    // A commit renames a new file into place, which would change the inode, so an equal inode
    // shows that the file was not replaced even by one of the same content.
    const ino_t inode = testing::inodeOf(path);
    Store store(path);
    Status s = store.writeString("PELIRON", "Prompt", "100");
    EXPECT_EQ(s.code(), Code::ReadFailed) << s.message();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(Store::kMaxFileBytes) + 1);
    EXPECT_EQ(testing::inodeOf(path), inode);
    EXPECT_EQ(testing::readFile(path)->substr(0, kOld.size()), kOld);
}

// The store reads files up to its size limit: a commit may make one of exactly that size, and
// not one byte more.
struct SizeCase {
    const char* what;
    std::size_t size;  // of the file the commit makes
    bool goes;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

class CommitSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CommitSizeTest, ACommitMakesAFileUpToTheLimitAndNotOneByteMore) {
    const SizeCase& c = GetParam();
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    Store store(path);
    // The frame around the value takes 9 bytes: 3 for "[s]", 2 for "k=" and 2 for each of the two
    // line ends. A value of size - 9 therefore makes a file of exactly the wanted size.
    Transaction t = store.transaction();
    // "[s]" CR LF "k=" value CR LF
    ASSERT_TRUE(t.writeString("s", "k", std::string(c.size - 9, 'x')));
    const Status s = t.commit();
    if (!c.goes) {
        // The write into the transaction was accepted; the size is judged at the commit. The code
        // is BadValue, since the content is at fault and not the disk, and the empty listing shows
        // that not even a lock was made.
        EXPECT_EQ(s.code(), Code::BadValue) << s.message();
        EXPECT_NE(s.message().find(path), std::string::npos) << s.message();
        EXPECT_EQ(testing::listDir(dir.path()), std::vector<std::string>{});
        return;
    }
    ASSERT_TRUE(s) << s.message();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), c.size);
    // Another store reads it, and writes to it that keep it within the limit go through.
    Store other(path);
    EXPECT_TRUE(other.readStatus()) << other.readStatus().message();
    // The size of 51 counts the terminating null, so 50 characters of the long value come back.
    EXPECT_EQ(other.getString("s", "k", "", 51), std::string(50, 'x'));
    EXPECT_TRUE(other.writeString("s", "k", "short"));
    // The short value leaves a file of 14 bytes, with nothing of the long one behind it.
    EXPECT_EQ(testing::readFile(path), "[s]\r\nk=short\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommitSizeTest,
    ::testing::Values(SizeCase{"one byte under the limit", Store::kMaxFileBytes - 1, true},
                      SizeCase{"the limit", Store::kMaxFileBytes, true},
                      SizeCase{"one byte over the limit", Store::kMaxFileBytes + 1, false}));

TEST(UnreadableFileTest, ADirectoryInThePlaceOfTheFileIsNotReplaced) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    Store store(path);
    // The error is ReadFailed, not WriteFailed: the store gives up on reading the directory and
    // does not get as far as a rename. A read with getInt falls back to its default, here 50.
    EXPECT_EQ(store.writeString("PELIRON", "Prompt", "100").code(), Code::ReadFailed);
    EXPECT_EQ(store.getInt("PELIRON", "Prompt", 50), 50);
    EXPECT_TRUE(testing::listDir(path).empty());
}

}  // namespace
}  // namespace peliron::settings
