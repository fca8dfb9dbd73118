// A commit survives a power cut at any point: for every point in its sequence of system calls,
// every state the disk may hold after a cut there holds the old settings file or the whole
// new one, never a missing, empty or mixed one; once the commit has returned success, only
// the new one; and the next commit on that state goes through and removes what the cut left.
// With the history on, every version it holds after a cut is a whole earlier file.
// Commits written out call by call that are known to lose data show that the checks find it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "disk_model.h"
#include "settings/history.h"
#include "settings/profile.h"
#include "settings/store.h"
#include "settings/tempfile.h"
#include "tests/faults/faults_support.h"

namespace peliron::settings::powercut {
namespace {

using faults::isTemporaryName;
using settings::testing::escaped;

std::string dirOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}
std::string baseOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// What every state after a cut must hold.
struct Expect {
    std::string path;                // the store's path
    std::string target;              // the file replaced: the link's target for a link
    std::optional<std::string> old;  // its bytes before the commit; nullopt: no file
    std::string now;                 // its bytes once the commit returned
    mode_t oldMode = 0600, newMode = 0600;
    std::optional<std::string> link;  // the text of the link at the path, which stays
    // With the history on: its root, and every content the file had before the commit.
    std::optional<std::string> history;
    std::vector<std::string> earlier;
};

// A store on the file system with the history as the commit had it.
Store storeOf(const Expect& x, FileSystem& fs) {
    Store store(x.path, fs);
    store.setHistory(x.history ? std::optional<History>(std::in_place, *x.history, fs)
                               : std::nullopt);
    return store;
}

// The kept versions of the file, newest first, with their bytes.
std::vector<std::pair<History::Version, std::string>> versionsOf(const Expect& x, FileSystem& fs) {
    std::vector<std::pair<History::Version, std::string>> out;
    const History h(*x.history, fs);
    std::vector<History::Version> versions;
    if (!h.versions(x.target, versions)) return out;
    for (const History::Version& v : versions) {
        std::string bytes;
        if (h.read(v.path, bytes)) out.emplace_back(v, bytes);
    }
    return out;
}

// What is wrong with the history after a cut, and once nextDone, after the next commit on
// that state, which replaced the bytes `before` (nullopt: no file): every version is a whole
// earlier file, the newest is `before`, none past the limit, no temporary file, and the
// record of the file's path is whole.
void checkHistory(const Expect& x, ModelFileSystem& fs, bool nextDone,
                  const std::optional<std::string>& before, std::vector<std::string>& problems) {
    const auto versions = versionsOf(x, fs);
    for (const auto& [v, bytes] : versions)
        if (std::find(x.earlier.begin(), x.earlier.end(), bytes) == x.earlier.end() &&
            bytes != before)
            problems.push_back("the history holds a version that the file never was: " + v.path +
                               " \"" + escaped(bytes) + "\"");
    if (!nextDone) return;
    if (before && (versions.empty() || versions.front().second != *before))
        problems.push_back("the next commit did not keep the file it replaced");
    // Nothing is left that the keeping rule drops.
    std::vector<History::Facts> facts;
    for (const auto& [v, bytes] : versions)
        facts.push_back({v.number, v.saved.tv_sec, static_cast<std::uint64_t>(v.size)});
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (const auto left = History::toDrop(facts, now.tv_sec, Keeping{}); !left.empty())
        problems.push_back(std::to_string(left.size()) + " of " + std::to_string(versions.size()) +
                           " versions kept that the rule drops");
    std::string folder;
    if (!History(*x.history, fs).folderOf(x.target, folder)) return;
    for (const std::string& name : fs.disk().namesIn(folder))
        if (name.front() == '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            problems.push_back("the next commit left in the history " + name);
    // The record of the file the folder belongs to: whole, or not there.
    std::string dir;
    fs.realPath(dirOf(x.target).c_str(), dir);
    const auto record = fs.disk().contentAt(folder + "/path");
    if (record && *record != dir + "/" + baseOf(x.target) + "\n")
        problems.push_back("the history's record of the path is \"" + escaped(*record) + "\"");
}

// The key every commit here changes, as the store reads it from either version.
int promptOf(const std::optional<std::string>& bytes) {
    ModelFileSystem fs;
    if (bytes) fs.disk().putFile("/f", *bytes, 0600);
    return Store("/f", fs).getInt("PELIRON", "Prompt", -1);
}

// The bytes of the file after the next commit sets PosX on that version.
std::string withPosX(const std::optional<std::string>& bytes) {
    Document doc = Document::parse(bytes.value_or(""));
    doc.set("PELIRON", "PosX", "1");
    return doc.serialize();
}

// What the disk holds before the commit: the file, its mode, the link.
Expect expectOf(ModelFileSystem& fs, const std::string& path, const std::string& target) {
    Expect x;
    x.path = path;
    x.target = target;
    x.old = fs.disk().contentAt(path);
    struct stat st {};
    if (fs.stat(path.c_str(), &st) == 0) x.oldMode = x.newMode = st.st_mode & 07777;
    char text[4096];
    if (const ssize_t n = fs.readlink(path.c_str(), text, sizeof text); n > 0)
        x.link = std::string(text, static_cast<std::size_t>(n));
    return x;
}

// A test's name from the words of its case.
std::string testName(const char* what) {
    std::string name;
    for (const char* c = what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

struct Tally {
    std::size_t cuts = 0, states = 0, withLeftovers = 0, bad = 0;
};

// What is wrong with one state after a cut, empty when nothing is. The next commit runs on it.
std::vector<std::string> problemsOf(const Disk& cut, const Expect& x, bool returned, Tally& tally) {
    std::vector<std::string> problems;
    ModelFileSystem fs(cut);
    // The next start comes later than the store's limit for a commit in progress.
    fs.disk().age(2 * kStaleTemporarySeconds);
    const Disk& disk = fs.disk();

    auto checkLink = [&](const char* when) {
        if (!x.link) return;
        struct stat st {};
        char text[4096];
        const ssize_t n = fs.readlink(x.path.c_str(), text, sizeof text);
        if (fs.lstat(x.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
            std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0) != *x.link)
            problems.push_back(std::string("the link is not kept ") + when);
    };
    auto modeOf = [&]() -> mode_t {
        struct stat st {};
        return fs.stat(x.path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    };

    const std::optional<std::string> bytes = disk.contentAt(x.path);
    const bool isNew = bytes == x.now;
    const bool isOld = !isNew && bytes == x.old;
    if (returned && !isNew)
        problems.push_back("after the commit returned, not the new file but " +
                           (bytes ? "\"" + escaped(*bytes) + "\"" : std::string("no file")));
    else if (!isNew && !isOld)
        problems.push_back(!bytes ? std::string("the file is missing")
                           : bytes->empty()
                               ? std::string("the file is empty")
                               : "neither the old nor the new file: \"" + escaped(*bytes) + "\"");
    checkLink("after the cut");
    if (!problems.empty()) return problems;

    // The file parses, as either version, with its mode.
    const std::optional<std::string>& version = isNew ? x.now : x.old;
    if (storeOf(x, fs).getInt("PELIRON", "Prompt", -1) != promptOf(version))
        problems.push_back("the store does not read the version the file holds");
    if (bytes && modeOf() != (isNew ? x.newMode : x.oldMode))
        problems.push_back("mode " + std::to_string(modeOf()) + " after the cut");

    for (const std::string& name : disk.namesIn(dirOf(x.target)))
        if (isTemporaryName(name, baseOf(x.target))) {
            ++tally.withLeftovers;
            break;
        }

    if (x.history) checkHistory(x, fs, false, std::nullopt, problems);

    // The next commit goes through, on that version, and leaves no temporary file.
    Store next = storeOf(x, fs);
    if (Status s = next.writeString("PELIRON", "PosX", "1"); !s) {
        problems.push_back("the next commit fails: " + s.message());
        return problems;
    }
    if (disk.contentAt(x.path) != withPosX(version))
        problems.push_back("after the next commit: \"" +
                           escaped(disk.contentAt(x.path).value_or("<none>")) + "\"");
    if (modeOf() != (bytes ? (isNew ? x.newMode : x.oldMode) : 0600))
        problems.push_back("mode " + std::to_string(modeOf()) + " after the next commit");
    for (const std::string& name : disk.namesIn(dirOf(x.target)))
        if (isTemporaryName(name, baseOf(x.target)))
            problems.push_back("the next commit left the temporary file " + name);
    checkLink("after the next commit");
    if (x.history) checkHistory(x, fs, true, bytes, problems);
    return problems;
}

// Checks every state after every cut; the last cut is the disk when the commit returned.
// Reports the first few bad states.
Tally checkCuts(const std::vector<Cut>& cuts, const Expect& x, bool report = true) {
    Tally tally;
    int reported = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const bool returned = i + 1 == cuts.size();
        const std::vector<Disk> states = cuts[i].disk.statesAfterCut();
        ++tally.cuts;
        for (const Disk& state : states) {
            ++tally.states;
            const std::vector<std::string> problems = problemsOf(state, x, returned, tally);
            if (problems.empty()) continue;
            ++tally.bad;
            if (!report || reported++ >= 3) continue;
            std::string what;
            for (const std::string& p : problems) what += "  " + p + "\n";
            ADD_FAILURE() << "a cut after " << cuts[i].after << " (point " << i << " of "
                          << cuts.size() - 1 << ") may leave:\n"
                          << state.describe() << "where\n"
                          << what;
        }
    }
    if (report && tally.bad > 0)
        ADD_FAILURE() << tally.bad << " of " << tally.states << " states after a cut are wrong";
    return tally;
}

// ---- the store's commits

const std::string kPlain = "[PELIRON]\r\nPrompt=50\r\nHideTerm=C:\\HT\\HIDETERM.EXE\r\n";

// By hand: comments, blank lines, odd spacing, bare LF and CR ends, Shift-JIS names and a
// key of a section that is not ours.
const std::string kHandEdited =
    "; 秀Term の設定\r\n\r\n[PELIRON]  \n  Prompt =  50 \r"
    "HideTerm=C:\\HT\\HIDETERM.EXE\r\n;kept\r\n[Entry]\r\n1=\x82\xb3\x82\xad\x82\xe7\r\n"
    "[\x82\xb3\x82\xad\x82\xe7]\r\nLoginID=guest\r\nPassword=old\r\n[Other]\r\nx\r\n";

void applyAction(Transaction& e) {
    ASSERT_TRUE(e.writeInt("PELIRON", "Prompt", 100));
    ASSERT_TRUE(e.writeString("net", "Password", "secret"));
    ASSERT_TRUE(e.removeKey("PELIRON", "HideTerm"));
}

struct Scenario {
    const char* what;
    std::string path;
    std::string target;                // the file replaced: the link's target for a link
    std::function<void(Disk&)> setup;  // the disk before the commit; all of it is synced
    std::size_t maxWrite = std::numeric_limits<std::size_t>::max();
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.what;
}

const char* const kWine = "/home/user/.wine/drive_c/windows/PELIRON.INI";
const char* const kHistory = "/home/user/.local/state/peliron/history";

const Scenario kScenarios[] = {
    {"a new file in directories not made yet", kWine, kWine,
     [](Disk& d) { d.makeDirectories("/home/user"); }},
    {"no file yet in an existing directory", kWine, kWine,
     [](Disk& d) { d.makeDirectories(dirOf(kWine)); }},
    {"an existing file replaced", kWine, kWine, [](Disk& d) { d.putFile(kWine, kPlain, 0640); }},
    {"a file with hand edits", kWine, kWine, [](Disk& d) { d.putFile(kWine, kHandEdited, 0600); }},
    {"a UTF-8 file", kWine, kWine,
     [](Disk& d) { d.putFile(kWine, "\xEF\xBB\xBF" + kPlain, 0644); }},
    {"a relative link to a file in another directory", kWine, "/home/user/ini/peliron.ini",
     [](Disk& d) {
         d.putFile("/home/user/ini/peliron.ini", kPlain, 0604);
         d.putSymlink(kWine, "../../../ini/peliron.ini");
     }},
    {"a dangling link into a directory not made yet", kWine, "/home/user/elsewhere/a/PELIRON.INI",
     [](Disk& d) { d.putSymlink(kWine, "/home/user/elsewhere/a/PELIRON.INI"); }},
    {"temporary files left by killed writers", kWine, kWine,
     [](Disk& d) {
         d.putFile(kWine, kPlain, 0600);
         d.putFile(dirOf(kWine) + "/.PELIRON.INI.aB3dE6.tmp", "[half", 0600);
         d.putFile(dirOf(kWine) + "/.PELIRON.INI.000000.tmp", "", 0600);
         d.putFile(dirOf(kWine) + "/.PELIRON.INI.Qx7k2M.tmp", "[PELIRON]\r\nPro", 0600);
         d.age(600);
     }},
    {"a large file written in pieces", kWine, kWine,
     [](Disk& d) {
         std::string big = kPlain + "[Memo]\r\n";
         for (int i = 0; i < 300; ++i) big += "Line" + std::to_string(i) + "=text of memo\r\n";
         d.putFile(kWine, big, 0600);
     },
     1500},
    {"a file with a second name, kept in the history by a copy", kWine, kWine,
     [](Disk& d) {
         d.putFile(kWine, kPlain, 0600);
         d.putHardLink(kWine, "/home/user/PELIRON.INI.mine");
     }},
    {"a history past the newest hundred, years old", kWine, kWine,
     [](Disk& d) {
         d.putFile(kWine, kPlain, 0600);
         ModelFileSystem fs(d);
         Store store(kWine, fs);
         store.setHistory(History(kHistory, fs));
         for (std::size_t i = 0; i <= History::kKept; ++i)
             ASSERT_TRUE(store.writeString("PELIRON", "Count", std::to_string(i)));
         d = fs.disk();
         // Each new version pushes the oldest past what the keeping rule keeps: before the
         // rename one goes that the rule drops already, after it one more.
         d.age(3 * 365 * 24 * 3600);
     }},
};

// Each scenario without and with the history of replaced versions.
class PowerCut : public ::testing::TestWithParam<std::tuple<Scenario, bool>> {};

// A commit durable before it returns, or a run's record, durable once the store's tidy() has
// returned: the cuts of both calls are checked, and the state once tidy() returned.
void checkCommit(const Scenario& sc, bool history, Transaction::Durable when) {
    Disk start;
    sc.setup(start);
    start.syncAll();
    ModelFileSystem fs(start);
    Expect x0 = expectOf(fs, sc.path, sc.target);
    if (history) {
        x0.history = kHistory;
        for (const auto& [v, bytes] : versionsOf(x0, fs)) x0.earlier.push_back(bytes);
        if (x0.old) x0.earlier.push_back(*x0.old);
    }
    fs.limitWrites(sc.maxWrite);
    Store store = storeOf(x0, fs);
    Transaction e = store.transaction();
    applyAction(e);
    fs.startRecording();
    const Status s = e.commit(when);
    const Status tidied = store.tidy();
    const std::vector<Cut> cuts = fs.stopRecording();
    ASSERT_TRUE(s) << s.message();
    ASSERT_TRUE(tidied) << tidied.message();
    Expect x = x0;
    x.now = fs.disk().contentAt(sc.path).value_or("");
    ASSERT_EQ(promptOf(x.now), 100);
    ASSERT_NE(x.old, x.now);

    const Tally t = checkCuts(cuts, x);
    // Some cuts leave the commit's temporary file behind: the next commit's clean-up is tried.
    EXPECT_GT(t.withLeftovers, 0u);
    ::testing::Test::RecordProperty("cut_points", static_cast<int>(t.cuts));
    ::testing::Test::RecordProperty("states", static_cast<int>(t.states));
    std::printf("%s%s%s: %zu cut points, %zu states, %zu with a temporary file left\n", sc.what,
                history ? ", with the history" : "",
                when == Transaction::Durable::AtTidy ? ", flushed at tidy" : "", t.cuts, t.states,
                t.withLeftovers);
}

TEST_P(PowerCut, EveryStateAfterACutHoldsTheOldOrTheWholeNewFile) {
    const auto& [sc, history] = GetParam();
    checkCommit(sc, history, Transaction::Durable::Now);
}

TEST_P(PowerCut, SoDoesEveryStateOfARunsRecordFlushedAtTidy) {
    const auto& [sc, history] = GetParam();
    checkCommit(sc, history, Transaction::Durable::AtTidy);
}

INSTANTIATE_TEST_SUITE_P(Commits, PowerCut,
                         ::testing::Combine(::testing::ValuesIn(kScenarios), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Scenario, bool>>& i) {
                             return testName(std::get<0>(i.param).what) +
                                    (std::get<1>(i.param) ? "__with_the_history" : "");
                         });

// ---- commits that lose data, written out call by call: the cut states must show it

struct Broken {
    const char* what;
    bool fileExists;
    std::function<void(FileSystem&, const std::string& path, const std::string& bytes)> commit;
};

std::string temporaryOf(const std::string& path) {
    return dirOf(path) + "/." + baseOf(path) + ".abcdefgh.tmp";
}
int createTemporary(FileSystem& fs, const std::string& path) {
    return fs.open(temporaryOf(path).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
}
void syncDirectory(FileSystem& fs, const std::string& dir) {
    const int d = fs.open(dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
    fs.fsync(d);
    fs.close(d);
}

const Broken kBroken[] = {
    {"no fsync of the file", true,
     [](FileSystem& fs, const std::string& path, const std::string& bytes) {
         const int fd = createTemporary(fs, path);
         fs.write(fd, bytes.data(), bytes.size());
         fs.close(fd);
         fs.rename(temporaryOf(path).c_str(), path.c_str());
         syncDirectory(fs, dirOf(path));
     }},
    {"fsync of the file after the rename", true,
     [](FileSystem& fs, const std::string& path, const std::string& bytes) {
         const int fd = createTemporary(fs, path);
         fs.write(fd, bytes.data(), bytes.size());
         fs.rename(temporaryOf(path).c_str(), path.c_str());
         fs.fsync(fd);
         fs.close(fd);
         syncDirectory(fs, dirOf(path));
     }},
    {"no fsync of the directory", true,
     [](FileSystem& fs, const std::string& path, const std::string& bytes) {
         const int fd = createTemporary(fs, path);
         fs.write(fd, bytes.data(), bytes.size());
         fs.fsync(fd);
         fs.close(fd);
         fs.rename(temporaryOf(path).c_str(), path.c_str());
     }},
    {"a new directory whose parent is not synced", false,
     [](FileSystem& fs, const std::string& path, const std::string& bytes) {
         fs.mkdir(dirOf(path).c_str(), 0700);
         const int fd = createTemporary(fs, path);
         fs.write(fd, bytes.data(), bytes.size());
         fs.fsync(fd);
         fs.close(fd);
         fs.rename(temporaryOf(path).c_str(), path.c_str());
         syncDirectory(fs, dirOf(path));
     }},
    {"the file written in place", true,
     [](FileSystem& fs, const std::string& path, const std::string& bytes) {
         const int fd = fs.open(path.c_str(), O_WRONLY | O_TRUNC, 0);
         fs.write(fd, bytes.data(), bytes.size());
         fs.fsync(fd);
         fs.close(fd);
     }},
};

class PowerCutOfABrokenCommit : public ::testing::TestWithParam<Broken> {};

TEST_P(PowerCutOfABrokenCommit, LeavesAStateTheChecksFind) {
    const Broken& b = GetParam();
    const std::string path = "/home/user/new/PELIRON.INI";
    Disk start;
    start.makeDirectories("/home/user");
    if (b.fileExists) start.putFile(path, kPlain, 0600);
    start.syncAll();
    const std::string bytes = "[PELIRON]\r\nPrompt=100\r\n";

    ModelFileSystem fs(start);
    Expect x = expectOf(fs, path, path);
    x.now = bytes;
    fs.startRecording();
    b.commit(fs, path, bytes);
    const std::vector<Cut> cuts = fs.stopRecording();
    ASSERT_EQ(fs.disk().contentAt(path), bytes) << "the commit did not even work without a cut";

    const Tally t = checkCuts(cuts, x, false);
    EXPECT_GT(t.bad, 0u) << b.what << ": " << t.states << " states, none found wrong";
}

INSTANTIATE_TEST_SUITE_P(Sequences, PowerCutOfABrokenCommit, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<Broken>& i) {
                             return testName(i.param.what);
                         });

}  // namespace
}  // namespace peliron::settings::powercut
