// Modes, owners and links across a commit: a new file is 0600 whatever the umask, an existing
// one keeps its mode and (when the store runs as root) its owner, and a symlinked settings
// file keeps its link while its target is replaced or, for a dangling link, created. A file
// that the user may not write, or that is another user's, is not replaced.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "faults_support.h"
#include "processes.h"
#include "settings/store.h"

namespace peliron::settings::faults {
namespace {

using testing::escaped;

// Both texts differ only in the Prompt value, so a whole-file comparison with kNew also shows that
// the commit left the [net] section and the CR LF line ends as they were.
const std::string kOld = "[PELIRON]\r\nPrompt=50\r\n[net]\r\nPassword=old\r\n";
const std::string kNew = "[PELIRON]\r\nPrompt=100\r\n[net]\r\nPassword=old\r\n";

// How PELIRON.INI leads to the file under test: None makes it the file itself, the others make it
// a symlink. The two dangling kinds go with mode 0 in the table, so their target does not exist
// before the commit.
enum class Link { None, Relative, Absolute, Chain, DanglingRelative, DanglingIntoMissingDir };

struct PermCase {
    const char* what;
    Link link;
    mode_t mode;  // of the existing file; 0: no file yet
    uid_t uid;    // given to the existing file (as root)
    gid_t gid;
    mode_t umask;
    bool setgidDir = false;  // the file's directory is set-group-ID, group 1234
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of PermCase.
void PrintTo(const PermCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

class PermissionTest : public ::testing::TestWithParam<PermCase> {};

TEST_P(PermissionTest, ModeOwnerAndLinkAreKept) {
    const PermCase& c = GetParam();
    const bool root = ::geteuid() == 0;
    // Each row with an existing file needs root, through its uid, its gid or setgidDir. A new row
    // with a mode must do so too, since the owner check below expects c.uid, not the uid of
    // whoever runs the test.
    if ((c.uid || c.gid || c.setgidDir) && !root) GTEST_SKIP() << "needs root to give files away";
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
    // Files made in a set-group-ID directory get its group, here 1234. The two rows that use it
    // expect the groups 0 and 1235, so a commit that left the inherited group in place would fail
    // the gid check.
    if (c.setgidDir) {
        ASSERT_EQ(::chown((dir / "real").c_str(), 0, 1234), 0);
        ASSERT_EQ(::chmod((dir / "real").c_str(), 02775), 0);
    }
    std::string target = dir / "real/target.ini";
    std::string linkTo;
    // Sets two things: target, the file that must hold the result, and linkTo, the exact text of
    // the link. An empty linkTo means that no link is made.
    switch (c.link) {
        case Link::None:
            target = path;
            break;
        case Link::Relative:
            linkTo = "real/target.ini";
            break;
        case Link::Absolute:
            linkTo = target;
            break;
        case Link::Chain:
            // A relative link is resolved from the directory that holds it, so "target.ini" inside
            // real/ means real/target.ini. The path then takes two hops: PELIRON.INI,
            // real/middle.ini, real/target.ini.
            ASSERT_EQ(::symlink("target.ini", (dir / "real/middle.ini").c_str()), 0);
            linkTo = "real/middle.ini";
            break;
        case Link::DanglingRelative:
            linkTo = "real/target.ini";
            break;
        case Link::DanglingIntoMissingDir:
            // Neither missing nor windows exists at this point, so the commit has to create the
            // directories as well as the file.
            target = dir / "missing/windows/PELIRON.INI";
            linkTo = target;
            break;
    }
    if (!linkTo.empty()) {
        ASSERT_EQ(::symlink(linkTo.c_str(), path.c_str()), 0);
    }
    // Replaces the target chosen for Link::None, because PELIRON.INI in the temporary directory
    // itself would lie outside the set-group-ID directory. The store is then opened on this file
    // directly.
    if (c.setgidDir) target = dir / "real/PELIRON.INI";
    const std::string written = c.setgidDir ? target : path;
    if (c.mode) {
        testing::writeFile(target, kOld);
        // chmod ignores the umask, so the file starts with exactly the mode of the row, whatever
        // mask the test program was started with.
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        if (root) {
            ASSERT_EQ(::chown(target.c_str(), c.uid, c.gid), 0);
        }
    }

    // The umask belongs to the whole process. It is changed only after the files are laid out and
    // put back before the first assertion that could leave the test, so a failing case does not
    // pass its mask on to the next.
    const mode_t oldMask = ::umask(c.umask);
    Store store(written);
    const Status s = c.mode ? store.writeString("PELIRON", "Prompt", "100")
                            : store.writeString("net", "Password", "new");
    ::umask(oldMask);
    ASSERT_TRUE(s) << s.message();

    EXPECT_EQ(escaped(testing::readFile(target).value_or("<none>")),
              escaped(c.mode ? kNew : "[net]\r\nPassword=new\r\n"));
    const FileFacts facts = factsOf(target);
    // Umask 077 alone would turn a plain 0666 creation into 0600, so the row with umask 000 is the
    // one that shows the mode does not come from the mask. For existing files, 0604 under 077
    // would shrink to 0600 if the mask were applied.
    EXPECT_EQ(facts.mode, c.mode ? c.mode : 0600u) << std::oct << facts.mode;
    if (c.mode) {
        EXPECT_EQ(facts.uid, c.uid);
        EXPECT_EQ(facts.gid, c.gid);
    }
    if (!linkTo.empty()) {
        EXPECT_TRUE(isLink(path)) << "the link became a file";
        // Comparing the text also catches a link that was made anew with another spelling, such as
        // an absolute path in place of a relative one.
        EXPECT_EQ(linkText(path), linkTo);
    }
    if (c.link == Link::Chain) {
        EXPECT_TRUE(isLink(dir / "real/middle.ini"));
    }
    if (c.link == Link::DanglingIntoMissingDir) {
        // This row runs under umask 000, so 0700 must have been asked for and is not what a mask
        // left over.
        EXPECT_EQ(factsOf(dir / "missing/windows").mode, 0700u);
    }
    EXPECT_EQ(temporaryFilesUnder(dir.path()), std::vector<std::string>{});
    // A new Store reads the file afresh. Password was not touched by the Prompt write, so it is
    // still "old" in an existing file.
    EXPECT_EQ(Store(written).getString("net", "Password", "", 9), c.mode ? "old" : "new");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PermissionTest,
    ::testing::Values(
        PermCase{"new file under umask 000", Link::None, 0, 0, 0, 0},
        PermCase{"new file under umask 077", Link::None, 0, 0, 0, 077},
        PermCase{"a user's file 0640 under umask 000", Link::None, 0640, 1234, 1234, 0},
        PermCase{"a user's file 0604 under umask 077", Link::None, 0604, 1234, 1234, 077},
        PermCase{"a file of root with a user's group", Link::None, 0640, 0, 1234, 022},
        PermCase{"a user's file with root's group", Link::None, 0600, 1234, 0, 022},
        PermCase{"relative link to a user's file", Link::Relative, 0640, 1234, 1234, 022},
        PermCase{"absolute link to a user's file", Link::Absolute, 0604, 1234, 1234, 000},
        PermCase{"chain of links to a user's file", Link::Chain, 0640, 1234, 1234, 022},
        PermCase{"dangling relative link", Link::DanglingRelative, 0, 0, 0, 000},
        PermCase{"dangling link into a missing directory", Link::DanglingIntoMissingDir, 0, 0, 0,
                 000},
        // A new file there takes the directory's group; the commit gives it back.
        PermCase{"root's file in a set-group-ID directory", Link::None, 0640, 0, 0, 022, true},
        PermCase{"a user's file in a set-group-ID directory", Link::None, 0604, 1234, 1235, 022,
                 true}));

// A file whose owner took away the write permission is not replaced, also through a link, and
// also by root, for whom the permission itself would not stop the write.
TEST(ReadOnlyFileTest, TheCommitIsRefusedAndTheFileStaysAsItWas) {
    // In 0464 the group may write but the owner may not, so a check for just any write bit would
    // let that row through.
    const struct {
        const char* what;
        mode_t mode;
        bool throughLink;
    } cases[] = {
        {"0444", 0444, false},
        {"0400", 0400, false},
        {"0555", 0555, false},
        {"0464, writable by its group only", 0464, false},
        {"0444 behind a link", 0444, true},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const std::string path = dir / "PELIRON.INI";
        const std::string target = c.throughLink ? dir / "target.ini" : path;
        testing::writeFile(target, kOld);
        if (c.throughLink) {
            ASSERT_EQ(::symlink("target.ini", path.c_str()), 0);
        }
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        // Replacing a file by renaming another over it changes the inode number even when the
        // bytes are equal, so the number shows more than the contents do.
        const ino_t inode = testing::inodeOf(target);
        Store store(path);
        const Status s = store.writeString("PELIRON", "Prompt", "100");
        EXPECT_EQ(s.code(), Code::ReadOnly) << c.what << ": " << s.message();
        // The message must name the file that is read-only. Behind a link that is target.ini, not
        // the PELIRON.INI given to the store.
        EXPECT_NE(s.message().find(target), std::string::npos) << s.message();
        EXPECT_EQ(testing::readFile(target), kOld) << c.what;
        EXPECT_EQ(testing::inodeOf(target), inode) << c.what;
        EXPECT_EQ(factsOf(target).mode, c.mode) << c.what;
        EXPECT_EQ(temporaryFilesUnder(dir.path()), std::vector<std::string>{}) << c.what;
        // Reads go on as before.
        EXPECT_EQ(store.getInt("PELIRON", "Prompt", 0), 50) << c.what;
    }
}

// Who owns the settings file, and who runs the commit (peliron-ini).
enum class Who { Self, Nobody, Root };

struct OwnerCase {
    const char* what;
    Who owner;
    mode_t mode;
    Who writer;
    bool throughLink;
    const char* refusal;  // what the refusal says; nullptr: the commit goes through
};

void PrintTo(const OwnerCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

// Used purely as a number by chown, setgid and setuid, so no account of that name has to exist.
constexpr uid_t kNobody = 65534;

// Also serves as the group id where the file is given away. When the test runs as root, Self and
// Root are both 0.
uid_t uidOf(Who w) {
    return w == Who::Self ? ::geteuid() : w == Who::Nobody ? kNobody : 0;
}

class OtherUsersFileTest : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(OtherUsersFileTest, OnlyAFileTheUserMayWriteIsReplaced) {
    const OwnerCase& c = GetParam();
    const bool root = ::geteuid() == 0;
    // Files of other users, and commits as another user, need root to set up.
    if (!root && (c.owner != Who::Self || c.writer != Who::Self))
        GTEST_SKIP() << "needs root to give files away or to run as another user";
    testing::TempDir dir;
    // A writer running as kNobody needs search permission here to reach the shared folder below.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // A folder the writer may write.
    const std::string shared = dir / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    // The umask cuts the mode given to mkdir, for example 0777 to 0755 under 022, and kNobody
    // could then create nothing in the folder.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string path = shared + "/PELIRON.INI";
    const std::string target = c.throughLink ? shared + "/target.ini" : path;
    testing::writeFile(target, kOld);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), uidOf(c.owner), uidOf(c.owner)), 0);
    }
    if (c.throughLink) {
        ASSERT_EQ(::symlink("target.ini", path.c_str()), 0);
    }
    // Made before the folder is listed, so that it appears in both listings compared after a
    // refusal.
    const std::string state = shared + "/state";
    ASSERT_EQ(::mkdir(state.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(state.c_str(), 0777), 0);
    const ino_t inode = testing::inodeOf(target);
    const std::vector<std::string> before = testing::listDir(shared);

    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Clearing the supplementary groups keeps those of root from granting access that the
    // writer should not have.
    const auto dropTo = [&]() -> bool {
        if (c.writer != Who::Nobody) return true;
        return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
    };
    // The output files lie outside the shared folder, so they do not disturb the comparison of its
    // listings.
    const pid_t pid = startTool(
        {"--file", path, "set", "PELIRON", "Prompt", "100"},
        {"HOME=" + state, "XDG_STATE_HOME=" + state, "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"},
        dir / "out", dir / "err", dropTo);
    // A tool that hangs is killed after 60 seconds and gives nullopt, which passes the check for
    // 125 but equals neither 2 nor 0, so the case still fails below.
    const auto code = waitForExit(pid, std::chrono::seconds(60));
    const std::string err = testing::readFile(dir / "err").value_or("");
    ASSERT_NE(code, 125) << "cannot run as the writer";
    const FileFacts facts = factsOf(target);
    if (c.refusal) {
        EXPECT_EQ(code, 2) << err;
        // As with the store, the refusal must name the file behind the link.
        EXPECT_NE(err.find(target), std::string::npos) << err;
        EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
        EXPECT_EQ(testing::readFile(target), kOld);
        EXPECT_EQ(testing::inodeOf(target), inode);
        EXPECT_EQ(facts.uid, uidOf(c.owner));
        EXPECT_EQ(facts.mode, c.mode);
        // Nothing written: no temporary file, no lock file either.
        EXPECT_EQ(testing::listDir(shared), before);
    } else {
        // In the row where root writes the file of kNobody, the owner must still be 65534
        // afterwards, not the writer's 0.
        EXPECT_EQ(code, 0) << err;
        EXPECT_EQ(testing::readFile(target), kNew);
        // The file stays its owner's, with its mode.
        EXPECT_EQ(facts.uid, uidOf(c.owner));
        EXPECT_EQ(facts.mode, c.mode);
    }
    if (c.throughLink) {
        EXPECT_TRUE(isLink(path));
    }
}

// The folder is 0777, so the system itself would let kNobody rename a new file over root's; the
// refusals have to come from the tool. With 0666 even a direct write would be permitted, and
// ownership alone decides. Root is exempt from that rule. Without root only the two Self rows run.
INSTANTIATE_TEST_SUITE_P(
    Table, OtherUsersFileTest,
    ::testing::Values(
        OwnerCase{"root's 0644 file, by a user who may write the folder", Who::Root, 0644,
                  Who::Nobody, false, "may not be written by this user"},
        OwnerCase{"root's 0644 file behind a link, by a user", Who::Root, 0644, Who::Nobody, true,
                  "may not be written by this user"},
        OwnerCase{"root's 0666 file, by a user: writable, but not the user's", Who::Root, 0666,
                  Who::Nobody, false, "belongs to another user"},
        OwnerCase{"the user's own 0644 file", Who::Nobody, 0644, Who::Nobody, false, nullptr},
        OwnerCase{"the user's own 0444 file", Who::Nobody, 0444, Who::Nobody, false, "read-only"},
        OwnerCase{"a user's 0644 file, by root", Who::Nobody, 0644, Who::Root, false, nullptr},
        OwnerCase{"one's own 0644 file", Who::Self, 0644, Who::Self, false, nullptr},
        OwnerCase{"one's own 0444 file", Who::Self, 0444, Who::Self, false, "read-only"}));

}  // namespace
}  // namespace peliron::settings::faults
