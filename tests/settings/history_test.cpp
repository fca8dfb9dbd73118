// The history of the settings file: a version for each commit that replaces it, none for a
// transaction that changes nothing, the newest 100, owner-only folders and files, a link's
// target, one folder per file, and a save that never depends on it.
#include "settings/history.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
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

TEST_F(HistoryTest, EveryVersionOfTheLastWeekStaysBeyondTheNewestHundred) {
    // A morning of routine saves (patrols, a moved bar) pushes no slip out.
    testing::writeFile(file(), kOld);
    Store store(file());
    for (int i = 1; i <= 105; ++i)
        ASSERT_TRUE(store.writeString("PELIRON", "Prompt", std::to_string(i)));
    const auto vs = kept(file());
    ASSERT_EQ(vs.size(), 105u);
    EXPECT_EQ(vs.front().number, 105u);
    EXPECT_EQ(vs.back().number, 1u);
    // Version n is the file as commit n found it: Prompt as commit n - 1 left it.
    EXPECT_NE(vs.front().bytes.find("Prompt=104\r\n"), std::string::npos);
    EXPECT_EQ(escaped(vs.back().bytes), escaped(kOld));
    std::vector<std::string> names = testing::listDir(testing::folderOf(root(), file()));
    EXPECT_EQ(names.size(), 105u + 1) << "versions and the path record, nothing else";
}

// The local time that many calendar days before today, at that hour.
time_t daysAgo(int days, int hour) {
    const time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_mday -= days;
    tm.tm_hour = hour;
    tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Monday (plus `weekday` days) of the week that holds the day that many days ago, at 10:00.
time_t inWeekOf(int days, int weekday) {
    const time_t t = daysAgo(days, 10);
    std::tm tm{};
    localtime_r(&t, &tm);
    return daysAgo(days + (tm.tm_wday + 6) % 7 - weekday, 10);
}

TEST_F(HistoryTest, ACommitThinsOldVersionsByAge) {
    testing::writeFile(file(), kOld);
    const std::string folder = testing::folderOf(root(), file());
    std::filesystem::create_directories(folder);
    testing::writeFile(folder + "/path", file() + "\n", 0600);
    std::vector<time_t> saved;                                           // of version n at n - 1
    for (int d = 0; d < 10; ++d) saved.push_back(daysAgo(809 - d, 12));  // past two years
    for (int w = 23; w >= 20; --w)  // a Monday and a Wednesday of four weeks
        for (int day : {0, 2}) saved.push_back(inWeekOf(7 * w, day));
    for (int d = 60; d >= 10; d -= 10)  // a morning and an evening of six days
        for (int hour : {9, 18}) saved.push_back(daysAgo(d, hour));
    const time_t now = std::time(nullptr);
    for (int h = 100; h >= 1; --h) saved.push_back(now - h * 3600);  // the last few days
    for (std::size_t i = 0; i < saved.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/%06zu-1.ini", i + 1);
        testing::writeFile(folder + name, "[v]\r\nn=" + std::to_string(i + 1) + "\r\n", 0600);
        const timespec times[2] = {{0, UTIME_OMIT}, {saved[i], 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder + name).c_str(), times, 0), 0);
    }

    ASSERT_TRUE(Store(file()).writeString("PELIRON", "Prompt", "100"));
    std::vector<unsigned long> expected;
    for (unsigned long n : {12, 14, 16, 18}) expected.push_back(n);     // the last of each week
    for (unsigned long n = 20; n <= 30; n += 2) expected.push_back(n);  // the last of each day
    for (unsigned long n = 31; n <= 130; ++n) expected.push_back(n);    // the last week
    std::vector<unsigned long> numbers = numbersOf(kept(file()));
    ASSERT_FALSE(numbers.empty());
    EXPECT_GT(numbers.front(), 130u) << "the replaced file was not kept";
    numbers.erase(numbers.begin());
    std::reverse(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, expected);
}

// One row of the keeping rule: versions 1, 2, ... saved at these times, oldest first, and the
// numbers the rule drops.
struct Planted {
    time_t saved;
    std::uint64_t size = 1;
};
struct RuleCase {
    const char* what;
    Keeping keeping;
    std::vector<Planted> versions;
    std::vector<unsigned long> dropped;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

constexpr Keeping kNewestTwo{.newest = 2};
const time_t kNow = std::time(nullptr);
time_t hoursAgo(int h) {
    return kNow - h * 3600;
}

// Twenty patrols a night for `nights` nights, after a slip saved at 21:00 the day before them.
std::vector<Planted> nightsAfterASlip(int nights) {
    std::vector<Planted> v{{daysAgo(nights, 21)}};
    for (int n = nights - 1; n >= 0; --n)
        for (int net = 0; net < 20; ++net) v.push_back({daysAgo(n, 3) + net * 60});
    return v;
}

const RuleCase kRuleCases[] = {
    {"no more than the newest: none goes, however old",
     kNewestTwo,
     {{daysAgo(1000, 12)}, {daysAgo(999, 12)}},
     {}},
    {"the newest stay whatever their age",
     kNewestTwo,
     {{daysAgo(1000, 12)}, {daysAgo(999, 12)}, {daysAgo(998, 12)}},
     {1}},
    {"every version of the last seven days",
     kNewestTwo,
     {{hoursAgo(150)}, {hoursAgo(149)}, {hoursAgo(30)}, {hoursAgo(29)}, {hoursAgo(1)}},
     {}},
    {"the last of each day for ninety days",
     kNewestTwo,
     {{daysAgo(80, 9)},
      {daysAgo(80, 18)},
      {daysAgo(10, 9)},
      {daysAgo(10, 18)},
      {hoursAgo(2)},
      {hoursAgo(1)}},
     {1, 3}},
    {"the last of each week for two years",
     kNewestTwo,
     {{inWeekOf(600, 0)},
      {inWeekOf(600, 2)},
      {inWeekOf(140, 0)},
      {inWeekOf(140, 4)},
      {hoursAgo(2)},
      {hoursAgo(1)}},
     {1, 3}},
    {"nothing older than two years past the newest",
     kNewestTwo,
     {{daysAgo(800, 12)}, {daysAgo(740, 12)}, {daysAgo(700, 12)}, {hoursAgo(2)}, {hoursAgo(1)}},
     {1, 2}},
    {"days of the local calendar",
     kNewestTwo,
     {{daysAgo(20, 23) + 1800}, {daysAgo(19, 0) + 1800}, {hoursAgo(2)}, {hoursAgo(1)}},
     {}},
    {"past the size, the oldest go first",
     {.newest = 2, .maxBytes = 10},
     {{hoursAgo(5), 4}, {hoursAgo(4), 4}, {hoursAgo(3), 4}, {hoursAgo(2), 4}, {hoursAgo(1), 4}},
     {1, 2, 3}},
    {"past the size, the newest stay all the same",
     {.newest = 2, .maxBytes = 1},
     {{hoursAgo(3), 5}, {hoursAgo(2), 5}, {hoursAgo(1), 5}},
     {1}},
    {"the size counts only what the ages keep",
     {.newest = 2, .maxBytes = 10},
     {{daysAgo(800, 12), 100}, {hoursAgo(3), 3}, {hoursAgo(2), 3}, {hoursAgo(1), 3}},
     {1}},
    {"a slip stays after five nights of twenty patrols", {}, nightsAfterASlip(5), {}},
};

class KeepingRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(KeepingRuleTest, DropsWhatTheAgesAndTheSizeDoNotKeep) {
    const RuleCase& c = GetParam();
    std::vector<History::Facts> facts;
    for (std::size_t i = 0; i < c.versions.size(); ++i)
        facts.push_back({i + 1, c.versions[i].saved, c.versions[i].size});
    EXPECT_EQ(History::toDrop(facts, kNow, c.keeping), c.dropped);
    // The order the versions come in does not matter.
    std::reverse(facts.begin(), facts.end());
    EXPECT_EQ(History::toDrop(facts, kNow, c.keeping), c.dropped);
}

INSTANTIATE_TEST_SUITE_P(Table, KeepingRuleTest, ::testing::ValuesIn(kRuleCases));

TEST(KeepingRuleTest, ASlipThatWasTheDaysLastSaveStaysForMonthsOfPatrols) {
    const std::vector<Planted> planted = nightsAfterASlip(60);
    std::vector<History::Facts> facts;
    for (std::size_t i = 0; i < planted.size(); ++i) facts.push_back({i + 1, planted[i].saved, 1});
    const std::vector<unsigned long> dropped = History::toDrop(facts, kNow, Keeping{});
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), 1ul), 0) << "the slip went";
    // The nights past a week keep their last patrol only: 19 of 20 go from each of nights 8
    // to 59, and from night 7 once the hour of its patrols is a week ago.
    EXPECT_GE(dropped.size(), 52u * 19);
    EXPECT_LE(dropped.size(), 53u * 19);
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

TEST_F(HistoryTest, AYoungTemporaryCopyIsAnotherCommitsAndStaysAnOldOneGoes) {
    testing::writeFile(file(), kOld);
    Store store(file());
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "1"));
    const std::string folder = testing::folderOf(root(), file());
    // Another commit's copy in progress, and one a killed commit left two minutes ago.
    const std::string young = folder + "/.000007-3039.ini.tmp";
    const std::string old = folder + "/.000008-303a.ini.tmp";
    testing::writeFile(young, "[PELIRON]\r\nPrompt=half");
    testing::writeFile(old, "[PELIRON]\r\nPrompt=dead");
    timespec times[2]{};
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 120;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);

    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "2"));
    EXPECT_EQ(testing::readFile(young), "[PELIRON]\r\nPrompt=half") << "a copy in progress went";
    EXPECT_FALSE(testing::readFile(old)) << "a killed commit's copy stays";
    EXPECT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{2, 1}));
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

// The newest two only: each commit past them drops the oldest.
History twoKept(const std::string& root) {
    return History(root, FileSystem::real(),
                   Keeping{.newest = 2, .allDays = 0, .dailyDays = 0, .weeklyDays = 0});
}

TEST_F(HistoryTest, AStoreThatCommitsAgainSeesWhatOthersDidToTheFolderMeanwhile) {
    testing::writeFile(file(), kOld);
    Store mine(file());
    mine.setHistory(twoKept(root()));
    Store other(file());  // a second window on the file
    other.setHistory(twoKept(root()));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(mine.writeString("PELIRON", "Prompt", "1" + std::to_string(i)));
    ASSERT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{3, 2}));

    // Another commit's version, and then one taken out by hand: both are seen by the next
    // commits, which keep the newest two of what is there.
    ASSERT_TRUE(other.writeString("PELIRON", "Prompt", "20"));
    ASSERT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{4, 3}));
    ASSERT_TRUE(mine.writeString("PELIRON", "Prompt", "21"));
    EXPECT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{5, 4}));
    ASSERT_TRUE(mine.writeString("PELIRON", "Prompt", "22"));
    ASSERT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{6, 5}));
    ASSERT_EQ(::unlink(kept(file())[1].path.c_str()), 0);
    ASSERT_TRUE(mine.writeString("PELIRON", "Prompt", "23"));
    ASSERT_TRUE(mine.writeString("PELIRON", "Prompt", "24"));
    EXPECT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{8, 7}));

    // A killed commit's copy, put there meanwhile, goes at the next commit once it is stale.
    const std::string left = testing::folderOf(root(), file()) + "/.000009-1.ini.tmp";
    testing::writeFile(left, "cut", 0600);
    const timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), old, 0), 0);
    ASSERT_TRUE(mine.writeString("PELIRON", "Prompt", "25"));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{9, 8}));
}

TEST_F(HistoryTest, TidyingLeftForLaterIsDoneByTidyOrFirstByTheNextCommit) {
    testing::writeFile(file(), kOld);
    Store store(file());
    store.setHistory(twoKept(root()));
    int due = 0;
    store.setTidyLater([&due] { ++due; });
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "1"));
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "2"));
    EXPECT_EQ(due, 0) << "nothing was left to tidy";
    // The third version makes the first one go: the commit returns before it has gone.
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "3"));
    EXPECT_EQ(due, 1);
    EXPECT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{3, 2, 1}));
    EXPECT_TRUE(store.tidy());
    EXPECT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{3, 2}));
    EXPECT_TRUE(store.tidy());  // nothing more
    EXPECT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{3, 2}));

    // Untidied, it goes first at the next commit, which leaves its own for later.
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "4"));
    ASSERT_TRUE(store.writeString("PELIRON", "Prompt", "5"));
    EXPECT_EQ(due, 3);
    EXPECT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{5, 4, 3}));
    // A store that ends untidied (its process killed) leaves it to the next one's commit.
    Store next(file());
    next.setHistory(twoKept(root()));
    ASSERT_TRUE(next.writeString("PELIRON", "Prompt", "6"));
    EXPECT_EQ(numbersOf(kept(file())), (std::vector<unsigned long>{6, 5}));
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
