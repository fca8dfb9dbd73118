// Every system call of the history step fails in turn, once and from then on: the commit still
// goes through and leaves the whole new file with its mode, the history holds whole versions
// only (the one of this commit, or a gap), no temporary file of the step stays, and the
// failure is said on stderr once. A commit that fails takes its version back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "faults_support.h"
#include "settings/history.h"
#include "settings/store.h"
#include "tests/settings/history_support.h"

namespace peliron::settings::faults {
namespace {

using testing::escaped;

const std::string kOld = "; by hand\r\n[PELIRON]\r\nPrompt=50\r\n[net]\r\nPassword=old\r\n";

struct Layout {
    std::string path;  // the settings file
    std::string root;  // the history root
    mode_t mode = 0640;
};

using Setup = std::function<void(const Layout&)>;

struct Scenario {
    const char* what;
    Setup setup;  // runs on a settings file that holds kOld
    std::vector<Call> mustSee;
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << testing::nameSafe(s.what);
}

void commits(const Layout& l, int n) {
    Store store(l.path);
    store.setHistory(History(l.root, FileSystem::real()));
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(store.writeString("PELIRON", "Step", std::to_string(i)));
    // Back to the old content, so that every case's commit makes the same bytes.
    Transaction back = store.transaction();
    ASSERT_TRUE(back.replaceAll(kOld));
    ASSERT_TRUE(back.commit());
}

std::string folder(const Layout& l) {
    return testing::folderOf(l.root, l.path);
}

const std::vector<Call> kEveryKeepCall = {Call::RealPath, Call::ReadDirectory, Call::Stat,
                                          Call::Link, Call::Chmod};
const std::vector<Call> kEveryCopyCall = {Call::RealPath,  Call::ReadDirectory, Call::Stat,
                                          Call::OpenRead,  Call::OpenTemp,      Call::Read,
                                          Call::Write,     Call::Futimens,      Call::FsyncTemp,
                                          Call::CloseRead, Call::CloseTemp,     Call::Rename};

const Scenario kScenarios[] = {
    {"the first version: the folders and the path record are made", [](const Layout&) {},
     with(kEveryKeepCall,
          {Call::Mkdir, Call::OpenTemp, Call::Write, Call::CloseTemp, Call::Rename})},
    {"a version after others", [](const Layout& l) { commits(l, 3); }, kEveryKeepCall},
    {"past the newest hundred, a version years old goes",
     [](const Layout& l) {
         // Versions three years old up to the newest hundred, then two real ones.
         const std::string f = folder(l);
         std::filesystem::create_directories(f);
         testing::writeFile(f + "/path", l.path + "\n", 0600);
         for (int n = 1; n <= 98; ++n) {
             char name[32];
             std::snprintf(name, sizeof name, "/%06d-1.ini", n);
             testing::writeFile(f + name, "[old]\r\n", 0600);
             ASSERT_TRUE(age(f + name, 3 * 365 * 24 * 3600));
         }
         commits(l, 1);
         ASSERT_EQ(testing::keptVersions(l.root, l.path).size(), 100u);
     },
     with(kEveryKeepCall, {Call::Lstat, Call::Unlink})},
    {"a file with a second name is copied",
     [](const Layout& l) {
         commits(l, 1);
         ASSERT_EQ(::link(l.path.c_str(), (l.path + ".other").c_str()), 0);
     },
     kEveryCopyCall},
    {"a version left by a killed commit, and an old copy",
     [](const Layout& l) {
         commits(l, 2);
         const std::string f = folder(l);
         ASSERT_EQ(::link(l.path.c_str(), (f + "/000009-1.ini").c_str()), 0);
         testing::writeFile(f + "/.000010-2.ini.tmp", "[half", 0600);
         ASSERT_TRUE(age(f + "/.000010-2.ini.tmp", 120));
     },
     with(kEveryKeepCall, {Call::Lstat, Call::Unlink})},
};

int errnoFor(Call c) {
    switch (c) {
        case Call::Link:
            return EMLINK;
        case Call::Write:
            return ENOSPC;
        case Call::OpenTemp:
        case Call::Mkdir:
            return EACCES;
        case Call::Rename:
            return EXDEV;
        case Call::Chmod:
            return EPERM;
        default:
            return EIO;
    }
}

// The contents of the versions in the folder, and its temporary files.
std::multiset<std::string> versionContents(const std::string& root, const std::string& path) {
    std::multiset<std::string> out;
    for (const auto& v : testing::keptVersions(root, path)) out.insert(v.bytes);
    return out;
}

std::vector<std::string> temporariesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& n : testing::listDir(dir))
        if (n.front() == '.') out.push_back(n);
    return out;
}

// Whether a version that was not there before holds the file this commit replaced.
bool keptAnew(const std::vector<testing::KeptVersion>& before,
              const std::vector<testing::KeptVersion>& after) {
    for (const auto& v : after) {
        const bool old = std::any_of(before.begin(), before.end(),
                                     [&](const auto& b) { return b.path == v.path; });
        if (!old && v.bytes == kOld) return true;
    }
    return false;
}

class HistoryFaultTest : public ::testing::TestWithParam<Scenario> {
  protected:
    Layout make(const testing::TempDir& dir) const {
        Layout l{dir / "PELIRON.INI", dir / "state/history"};
        testing::writeFile(l.path, kOld);
        EXPECT_EQ(::chmod(l.path.c_str(), l.mode), 0);
        GetParam().setup(l);
        return l;
    }
};

void action(Store& store) {
    Transaction e = store.transaction();
    ASSERT_TRUE(e.writeString("PELIRON", "Prompt", "100"));
    ASSERT_TRUE(e.writeString("net", "Password", "new"));
    ASSERT_TRUE(e.commit());
}

TEST_P(HistoryFaultTest, EveryCallOfTheHistoryStepFailsInTurn) {
    const Scenario& sc = GetParam();
    std::string newContent;
    std::vector<Call> trace;
    {
        testing::TempDir dir;
        const Layout l = make(dir);
        FaultyFileSystem fs;
        Store store(l.path);
        store.setHistory(History(l.root, fs));
        const auto keptBefore = testing::keptVersions(l.root, l.path);
        fs.startTrace();
        ASSERT_NO_FATAL_FAILURE(action(store));
        trace = fs.stopTrace();
        newContent = *testing::readFile(l.path);
        // Without faults: the old file is the newest version, within the limit.
        const auto after = testing::keptVersions(l.root, l.path);
        EXPECT_TRUE(keptAnew(keptBefore, after));
        EXPECT_LE(after.size(), History::kKept);
        EXPECT_EQ(escaped(after.front().bytes), escaped(kOld));
    }
    for (Call c : sc.mustSee)
        EXPECT_NE(std::find(trace.begin(), trace.end(), c), trace.end())
            << sc.what << ": the history step makes no " << callName(c);

    std::map<Call, int> seen;
    for (const Call c : trace) {
        const int nth = ++seen[c];
        for (bool fromThenOn : {false, true}) {
            const Fault f{c, nth, fromThenOn, errnoFor(c)};
            SCOPED_TRACE(std::string(sc.what) + ": " + callName(c) + " #" + std::to_string(nth) +
                         (fromThenOn ? " fails from then on" : " fails once") + " with " +
                         std::strerror(f.err));
            testing::TempDir dir;
            const Layout l = make(dir);
            const auto before = versionContents(l.root, l.path);
            const auto keptBefore = testing::keptVersions(l.root, l.path);
            const auto temporariesBefore = temporariesIn(folder(l));
            FaultyFileSystem fs;
            Store store(l.path);
            store.setHistory(History(l.root, fs));
            fs.arm(f);
            ::testing::internal::CaptureStderr();
            Transaction e = store.transaction();
            ASSERT_TRUE(e.writeString("PELIRON", "Prompt", "100"));
            ASSERT_TRUE(e.writeString("net", "Password", "new"));
            const Status s = e.commit();
            const std::string err = ::testing::internal::GetCapturedStderr();
            ASSERT_GT(fs.fired(), 0) << "the fault was not reached";

            // The save never depends on the history.
            EXPECT_TRUE(s) << s.message();
            EXPECT_EQ(escaped(testing::readFile(l.path).value_or("<none>")), escaped(newContent));
            EXPECT_EQ(factsOf(l.path).mode, l.mode);
            EXPECT_EQ(temporaryFilesUnder(dir.path()).size(),
                      temporaryFilesUnder(dir.path() + "/state").size())
                << "a temporary file of the commit stayed";
            EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << err;
            if (!err.empty()) {
                EXPECT_NE(err.find("not kept in the history"), std::string::npos) << err;
            }

            // Whole versions only: nothing but what was there, and this commit's old file.
            const auto after = versionContents(l.root, l.path);
            for (const std::string& v : after)
                EXPECT_TRUE(v == kOld || before.count(v) > 0) << "a torn version: " << escaped(v);
            EXPECT_EQ(after.count(newContent), 0u) << "the live file became a version";
            if (!keptAnew(keptBefore, testing::keptVersions(l.root, l.path))) {
                EXPECT_FALSE(err.empty()) << "a version went missing without a word";
            }
            // No temporary file of the step stays; old ones may, when their removal failed.
            for (const std::string& t : temporariesIn(folder(l)))
                EXPECT_NE(std::find(temporariesBefore.begin(), temporariesBefore.end(), t),
                          temporariesBefore.end())
                    << "left behind: " << t;

            // With the fault gone, the next commit keeps its version again.
            fs.disarm();
            const auto count = testing::keptVersions(l.root, l.path).size();
            ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "200"));
            const auto now = testing::keptVersions(l.root, l.path);
            EXPECT_EQ(now.size(), std::min<std::size_t>(count + 1, History::kKept));
            EXPECT_EQ(escaped(now.front().bytes), escaped(newContent));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryFaultTest, ::testing::ValuesIn(kScenarios));

// A commit that cannot replace the file takes its version back: the history holds only files
// that were replaced.
TEST(HistoryFaultTest, AFailedCommitKeepsNoVersion) {
    testing::TempDir dir;
    const std::string path = dir / "PELIRON.INI";
    const std::string root = dir / "history";
    testing::writeFile(path, kOld);
    FaultyFileSystem fs;
    Store store(path, fs);
    store.setHistory(History(root, fs));
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "1"));
    ASSERT_EQ(testing::keptVersions(root, path).size(), 1u);
    fs.arm({Call::Rename, 1, false, EBUSY});
    const Status s = store.writeString("PELIRON", "Prompt", "2");
    EXPECT_EQ(fs.fired(), 1);
    EXPECT_EQ(s.code(), Code::WriteFailed);
    EXPECT_NE(testing::readFile(path)->find("Prompt=1\r\n"), std::string::npos);
    const auto kept = testing::keptVersions(root, path);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(testing::inodeOf(kept[0].path), testing::inodeOf(path));
    EXPECT_EQ(escaped(kept[0].bytes), escaped(kOld));
}

// A store that commits again and again (the window, a patrol) looks at each kept version once
// for its time and size, not at every commit; what it learnt of one that another commit removed
// meanwhile goes with it, and every version stays as the rule has it.
TEST(HistoryFaultTest, AStoreLooksAtEachVersionOnce) {
    testing::TempDir dir;
    const Layout l{dir / "PELIRON.INI", dir / "state/history"};
    testing::writeFile(l.path, kOld);
    ASSERT_NO_FATAL_FAILURE(commits(l, 120));
    const std::size_t planted = testing::keptVersions(l.root, l.path).size();
    ASSERT_GT(planted, History::kKept);
    FaultyFileSystem fs;
    Store store(l.path);
    store.setHistory(History(l.root, fs));
    const auto lstatsOf = [](const std::vector<Call>& trace) {
        return std::count(trace.begin(), trace.end(), Call::Lstat);
    };
    fs.startTrace();
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "1"));
    EXPECT_GE(lstatsOf(fs.stopTrace()), static_cast<long>(planted)) << "the first looks at all";
    // Another store's commit removes the oldest version; this one's next commits still count
    // the others right and look at none of them again.
    const auto oldest = testing::keptVersions(l.root, l.path).back();
    ASSERT_EQ(::unlink(oldest.path.c_str()), 0);
    for (int i = 2; i <= 4; ++i) {
        fs.startTrace();
        ASSERT_TRUE(store.writeString("PELIRON", "Prompt", std::to_string(i)));
        EXPECT_LE(lstatsOf(fs.stopTrace()), 1) << "commit " << i;
    }
    // The week's versions all stay: those planted, less the one removed, and the four new.
    EXPECT_EQ(testing::keptVersions(l.root, l.path).size(), planted - 1 + 4);
}

}  // namespace
}  // namespace peliron::settings::faults
