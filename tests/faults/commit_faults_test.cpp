// Every system call of a commit fails in turn, once and from then on: the settings file is
// then the old one or the whole new one, no temporary file stays, the caller hears of it,
// and a commit once the fault is gone goes through. The history is kept meanwhile, through
// calls of its own (history_faults_test.cpp fails those).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "faults_support.h"
#include "settings/store.h"

namespace peliron::settings::faults {
namespace {

using testing::escaped;

const std::string kOld =
    "; kept by hand\r\n[PELIRON]\r\nPrompt=50\r\nHideTerm=C:\\HT\\HIDETERM.EXE\r\n"
    "[Entry]\r\n1=net\r\n[net]\r\nLoginID=guest\r\nPassword=old\r\n";

// The one user action of every case: a few writes and a removal.
void applyAction(Transaction& e) {
    ASSERT_TRUE(e.writeInt("PELIRON", "Prompt", 100));
    ASSERT_TRUE(e.writeString("net", "Password", "secret"));
    ASSERT_TRUE(e.writeString("net2", "LoginID", std::string(300, 'g')));
    ASSERT_TRUE(e.removeKey("PELIRON", "HideTerm"));
}

// What the directory holds and where the settings file is.
struct Layout {
    std::string path;    // the store's path
    std::string target;  // the file the commit replaces (the link's target for a link)
    std::optional<std::string> old;
    std::optional<std::string> link;  // the link's text, for a symlinked path
    mode_t mode = 0600;
    // A file made by the commit, or one left with its owner, belongs to whoever runs the test.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    std::vector<std::string> keptTemporaries;   // temporary files that must stay
    std::vector<std::string> staleTemporaries;  // temporary files a commit removes
};

using Setup = std::function<Layout(const testing::TempDir&)>;

struct Scenario {
    const char* what;
    Setup setup;
    std::vector<Call> mustSee;  // calls the commit must make here
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << testing::nameSafe(s.what);
}

void writeOld(const std::string& path, mode_t mode) {
    testing::writeFile(path, kOld);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Root here gives the file to a user first, as when PELIRON runs as root on a user's file.
void giveAway(Layout& l, const std::string& file) {
    if (::geteuid() != 0) return;
    ASSERT_EQ(::chown(file.c_str(), 1234, 1234), 0);
    l.uid = l.gid = 1234;
}

// Only root gives a replaced file back to its owner; anyone else owns what it replaces.
std::vector<Call> ownerCall() {
    if (::geteuid() == 0) return {Call::Fchown};
    return {};
}

const std::vector<Call> kEveryCommitCall = {
    Call::Lstat,   Call::Stat,     Call::OpenLock,  Call::Flock,         Call::OpenTemp,
    Call::Write,   Call::Fstat,    Call::FsyncTemp, Call::CloseTemp,     Call::Rename,
    Call::OpenDir, Call::FsyncDir, Call::CloseDir,  Call::ReadDirectory, Call::CloseLock};

// A file that stands is checked for this user's right to write it, and, just written, read
// again before the rename: another writer may have changed it within the tick of its times.
const std::vector<Call> kExistingFileCalls = {Call::Access, Call::OpenRead, Call::Read,
                                              Call::CloseRead};

// A new file is made owner-only; a file of another mode gives the new one its mode.
const std::vector<Call> kModeCall = {Call::Fchmod};

const Scenario kScenarios[] = {
    {"an existing file of a user, mode 0640",
     [](const testing::TempDir& d) {
         Layout l;
         l.path = l.target = d / "PELIRON.INI";
         writeOld(l.path, 0640);
         l.old = kOld;
         l.mode = 0640;
         giveAway(l, l.path);
         return l;
     },
     with(with(with(kEveryCommitCall, kExistingFileCalls), kModeCall), ownerCall())},
    {"no file yet",
     [](const testing::TempDir& d) {
         Layout l;
         l.path = l.target = d / "PELIRON.INI";
         return l;
     },
     kEveryCommitCall},
    {"the Wine prefix not made yet",
     [](const testing::TempDir& d) {
         Layout l;
         l.path = l.target = d / "prefix/drive_c/windows/PELIRON.INI";
         return l;
     },
     with(kEveryCommitCall, {Call::Mkdir})},
    {"a relative link to an existing file",
     [](const testing::TempDir& d) {
         Layout l;
         l.path = d / "PELIRON.INI";
         l.target = d / "real/target.ini";
         EXPECT_EQ(::mkdir((d / "real").c_str(), 0755), 0);
         writeOld(l.target, 0604);
         l.old = kOld;
         l.mode = 0604;
         giveAway(l, l.target);
         l.link = "real/target.ini";
         EXPECT_EQ(::symlink(l.link->c_str(), l.path.c_str()), 0);
         return l;
     },
     with(with(with(kEveryCommitCall, {Call::Readlink}), kModeCall), ownerCall())},
    {"a dangling absolute link into a missing directory",
     [](const testing::TempDir& d) {
         Layout l;
         l.path = d / "PELIRON.INI";
         l.target = d / "elsewhere/windows/PELIRON.INI";
         l.link = l.target;
         EXPECT_EQ(::symlink(l.link->c_str(), l.path.c_str()), 0);
         return l;
     },
     with(kEveryCommitCall, {Call::Readlink, Call::Mkdir})},
    {"temporary files left by a killed writer",
     [](const testing::TempDir& d) {
         Layout l;
         l.path = l.target = d / "PELIRON.INI";
         writeOld(l.path, 0600);
         l.old = kOld;
         for (const char* name : {".PELIRON.INI.aB3dE6.tmp", ".PELIRON.INI.000000.tmp"}) {
             testing::writeFile(d / name, "[half", 0600);
             EXPECT_TRUE(age(d / name, 120));
             l.staleTemporaries.push_back(name);
         }
         // A commit in progress elsewhere, and names that only look alike.
         testing::writeFile(d / ".PELIRON.INI.fresh1.tmp", "[PELIRON]\r\n", 0600);
         for (const char* name :
              {".PELIRON.INI.short.tmp", ".OTHER.INI.aB3dE6.tmp", ".PELIRON.INI.aB3d-6.tmp",
               "PELIRON.INI.aB3dE6.tmp", ".PELIRON.INI.aB3dE6gH.tmp"}) {
             testing::writeFile(d / name, "x", 0600);
             EXPECT_TRUE(age(d / name, 120));
         }
         l.keptTemporaries = {".OTHER.INI.aB3dE6.tmp",     ".PELIRON.INI.aB3d-6.tmp",
                              ".PELIRON.INI.aB3dE6gH.tmp", ".PELIRON.INI.fresh1.tmp",
                              ".PELIRON.INI.short.tmp",    "PELIRON.INI.aB3dE6.tmp"};
         return l;
     },
     with(kEveryCommitCall, {Call::Unlink})},
};

int errnoFor(Call c) {
    switch (c) {
        case Call::OpenTemp:
            return ENOSPC;
        case Call::OpenDir:
            return EMFILE;
        case Call::Write:
            return ENOSPC;
        case Call::Fchmod:
            return EPERM;
        case Call::Fchown:
            return EPERM;
        case Call::Rename:
            return EBUSY;
        case Call::Mkdir:
            return EROFS;
        case Call::Stat:
            return EACCES;
        case Call::ReadDirectory:
            return EMFILE;
        case Call::Unlink:
            return EBUSY;
        default:
            return EIO;
    }
}

// The bytes the action gives on the scenario's file, from a run without faults.
std::string expectedNewContent(const Scenario& sc) {
    testing::TempDir dir;
    Layout l = sc.setup(dir);
    Store store(l.path);
    Transaction e = store.transaction();
    applyAction(e);
    EXPECT_TRUE(e.commit());
    return testing::readFile(l.target).value_or("<none>");
}

class CommitFaultTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(CommitFaultTest, EveryCallOfTheCommitFailsInTurn) {
    const Scenario& sc = GetParam();
    const std::string newContent = expectedNewContent(sc);

    // The calls of one commit, in order.
    std::vector<Call> trace;
    {
        testing::TempDir dir;
        Layout l = sc.setup(dir);
        FaultyFileSystem fs;
        Store store(l.path, fs);
        keepHistoryThroughRealCalls(store);
        Transaction e = store.transaction();
        applyAction(e);
        fs.startTrace();
        ASSERT_TRUE(e.commit());
        trace = fs.stopTrace();
    }
    for (Call c : sc.mustSee)
        EXPECT_NE(std::find(trace.begin(), trace.end(), c), trace.end())
            << sc.what << ": the commit makes no " << callName(c);
    const auto renameAt = std::find(trace.begin(), trace.end(), Call::Rename) - trace.begin();

    struct Case {
        Fault fault;
        std::ptrdiff_t at;  // where in the trace the first failing call stands
    };
    std::vector<Case> cases;
    std::map<Call, int> seen;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const Call c = trace[i];
        const int nth = ++seen[c];
        for (bool fromThenOn : {false, true}) {
            cases.push_back(
                {Fault{c, nth, fromThenOn, errnoFor(c)}, static_cast<std::ptrdiff_t>(i)});
            if (c == Call::Write)
                cases.push_back(
                    {Fault{c, nth, fromThenOn, EDQUOT, true}, static_cast<std::ptrdiff_t>(i)});
        }
    }

    for (const Case& k : cases) {
        const Fault& f = k.fault;
        SCOPED_TRACE(std::string(sc.what) + ": " + callName(f.call) + " #" + std::to_string(f.nth) +
                     (f.shortWriteFirst ? " (after a short write)" : "") +
                     (f.fromThenOn ? " fails from then on" : " fails once") + " with " +
                     std::strerror(f.err));
        testing::TempDir dir;
        Layout l = sc.setup(dir);
        FaultyFileSystem fs;
        Store store(l.path, fs);
        keepHistoryThroughRealCalls(store);
        Transaction e = store.transaction();
        applyAction(e);
        ASSERT_TRUE(e.status());

        fs.arm(f);
        const Status s = e.commit();
        ASSERT_GT(fs.fired(), 0) << "the fault was not reached";
        // Cleaning up after killed writers is best effort, and comes after the rename; so does
        // the close of the commit lock, which goes with its descriptor whatever close says.
        const bool bestEffort =
            k.at > renameAt && (f.call == Call::ReadDirectory || f.call == Call::Lstat ||
                                f.call == Call::Unlink || f.call == Call::CloseLock);
        const bool replaced = k.at > renameAt;
        if (bestEffort) {
            EXPECT_TRUE(s) << s.message();
        } else {
            EXPECT_EQ(s.code(), Code::WriteFailed) << s.message();
            EXPECT_TRUE(s.message().find(l.target) != std::string::npos ||
                        s.message().find(l.path) != std::string::npos)
                << "the message names no file: " << s.message();
            EXPECT_NE(s.message().find(std::strerror(f.err)), std::string::npos)
                << "the message gives no reason: " << s.message();
        }

        const std::optional<std::string> now = testing::readFile(l.target);
        if (replaced) {
            EXPECT_EQ(escaped(now.value_or("<none>")), escaped(newContent));
        } else if (l.old) {
            EXPECT_EQ(escaped(now.value_or("<none>")), escaped(*l.old));
        } else {
            EXPECT_FALSE(now) << "a file appeared: " << escaped(*now);
        }
        std::vector<std::string> allowed = l.keptTemporaries;
        if (!replaced || bestEffort)  // a failed or incomplete clean-up leaves the old ones
            allowed.insert(allowed.end(), l.staleTemporaries.begin(), l.staleTemporaries.end());
        for (const std::string& t : temporaryFilesUnder(dir.path())) {
            const bool ok = std::find(allowed.begin(), allowed.end(), t) != allowed.end();
            EXPECT_TRUE(ok) << "temporary file left: " << t;
        }
        for (const std::string& t : l.keptTemporaries)
            EXPECT_TRUE(testing::readFile(dir / t)) << "removed: " << t;
        if (now) {
            const FileFacts facts = factsOf(l.target);
            EXPECT_EQ(facts.mode, l.mode) << std::oct << facts.mode;
            EXPECT_EQ(facts.uid, l.uid);
            EXPECT_EQ(facts.gid, l.gid);
        }
        if (l.link) {
            EXPECT_TRUE(isLink(l.path)) << "the link was replaced";
            EXPECT_EQ(linkText(l.path), *l.link);
        }
        // Reads see the file as it is.
        if (now) {
            EXPECT_EQ(Store(l.path).getInt("PELIRON", "Prompt", -1), replaced ? 100 : 50);
        }

        // With the fault gone, the same action goes through. After a commit that went through
        // despite a failed clean-up, the next commit that changes something cleans up.
        fs.disarm();
        if (s) {
            Transaction change = store.transaction();
            ASSERT_TRUE(change.writeString("PELIRON", "PosX", "1"));
            ASSERT_TRUE(change.commit());
            Transaction back = store.transaction();
            ASSERT_TRUE(back.removeKey("PELIRON", "PosX"));
            ASSERT_TRUE(back.commit());
        }
        const Status again = e.commit();
        ASSERT_TRUE(again) << again.message();
        EXPECT_EQ(escaped(testing::readFile(l.target).value_or("<none>")), escaped(newContent));
        EXPECT_EQ(temporaryFilesUnder(dir.path()), l.keptTemporaries);
        EXPECT_EQ(factsOf(l.target).mode, l.mode);
        EXPECT_EQ(factsOf(l.target).uid, l.uid);
        EXPECT_EQ(store.getInt("PELIRON", "Prompt", -1), 100);
        EXPECT_EQ(store.getString("net", "Password", "", 9), "secret");
        if (l.link) {
            EXPECT_EQ(linkText(l.path), *l.link);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CommitFaultTest, ::testing::ValuesIn(kScenarios));

// A temporary name already taken is tried again under another; only when every try meets a
// taken name is the commit refused.
TEST(CommitFaultTest, ATakenTemporaryNameIsRetriedUnderAnother) {
    for (int taken : {1, 15, 16}) {
        SCOPED_TRACE(std::to_string(taken) + " names taken");
        testing::TempDir dir;
        const std::string path = dir / "PELIRON.INI";
        testing::writeFile(path, kOld);
        FaultyFileSystem fs;
        Store store(path, fs);
        Transaction e = store.transaction();
        applyAction(e);
        fs.arm({Call::OpenTemp, 1, true, EEXIST});
        fs.limitFailures(taken);
        const Status s = e.commit();
        EXPECT_EQ(fs.fired(), taken);
        if (taken < 16) {
            EXPECT_TRUE(s) << s.message();
            EXPECT_EQ(Store(path).getInt("PELIRON", "Prompt", -1), 100);
        } else {
            EXPECT_EQ(s.code(), Code::WriteFailed);
            EXPECT_NE(s.message().find(std::strerror(EEXIST)), std::string::npos) << s.message();
            EXPECT_EQ(testing::readFile(path), kOld);
        }
        EXPECT_EQ(temporaryFilesUnder(dir.path()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace peliron::settings::faults
