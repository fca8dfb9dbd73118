// The schedule of peliron-patrol.timer: the OnCalendar of a time and days and back, the
// drop-in written beside the user's others and accepted by the real `systemd-analyze --user
// verify` together with the installed units, the real systemd-analyze's judgement of a time,
// and systemctl --user as a recording stand-in (a manager that answers) and as the real one
// without a user manager.
#include "launch/schedule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "launch/capture.h"
#include "tests/launch/schedule_support.h"
#include "tests/launch/start_support.h"
#include "tests/settings/test_support.h"

namespace peliron::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using settings::testing::EnvVar;
using test::fileExists;
using test::readFile;
using test::writeFile;

// Each array runs from Monday to Sunday, so kMonWedSun's indexes 0, 2 and 6 are written as Mon,
// Wed and Sun. That differs from tm_wday, which counts from Sunday as 0.
constexpr std::array<bool, 7> kEveryDay{true, true, true, true, true, true, true};
constexpr std::array<bool, 7> kWeekdays{true, true, true, true, true, false, false};
constexpr std::array<bool, 7> kMonWedSun{true, false, true, false, false, false, true};

// Each row goes both ways, so the writer and the reader cannot drift apart unseen. The weekday
// list is left out when all seven days are set, and hours and minutes are padded to two digits.
TEST(ScheduleCalendar, ATimeAndDaysReadBackFromTheirOnCalendar) {
    const struct Case {
        Schedule schedule;
        std::string calendar;
    } cases[] = {
        {{3, 0, kEveryDay}, "*-*-* 03:00:00"},
        {{1, 30, kWeekdays}, "Mon,Tue,Wed,Thu,Fri *-*-* 01:30:00"},
        {{23, 5, kMonWedSun}, "Mon,Wed,Sun *-*-* 23:05:00"},
        {{0, 0, {false, false, false, false, false, true, false}}, "Sat *-*-* 00:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(onCalendar(c.schedule), c.calendar);
        EXPECT_EQ(scheduleOf(c.calendar), c.schedule) << c.calendar;
    }
    // Ties the constant for the installed time to a Schedule that can be shown: 03:00 on every
    // day.
    EXPECT_EQ(scheduleOf(kPackagedCalendar), (Schedule{3, 0, kEveryDay}));
}

// Reading is wider than writing: ranges, full names in any case, a missing date or missing seconds
// and spare blanks all pass. What a Schedule's hour, minute and days cannot hold gives nullopt
// instead of a rounded answer; 03:00:30 would otherwise lose its 30 seconds.
TEST(ScheduleCalendar, HandWrittenFormsOfATimeAndDaysReadAndOthersDoNot) {
    const struct Case {
        std::string calendar;
        std::optional<Schedule> schedule;
    } cases[] = {
        {"Mon..Fri *-*-* 01:30", Schedule{1, 30, kWeekdays}},
        {"monday,Wednesday,SUN 23:05:00", Schedule{23, 5, kMonWedSun}},
        {"  *-*-*   4:00  ", Schedule{4, 0, kEveryDay}},
        {"07:15", Schedule{7, 15, kEveryDay}},
        {"*-*-* 03:00:30", std::nullopt},
        {"*-*-* 03:00/2", std::nullopt},
        {"*-*-01 03:00:00", std::nullopt},
        {"daily", std::nullopt},
        {"Fri..Mon 03:00", std::nullopt},
        {"Mon *-*-* 25:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(scheduleOf(c.calendar), c.schedule) << c.calendar;
}

// Only the form is judged here: 25:00 comes back as hour 25 and is left for systemd-analyze to
// refuse. The hour may have one digit but the minute needs two, so 1:30 reads and 1:3 does not;
// full-width digits do not count as digits.
TEST(ScheduleCalendar, ATypedTimeIsHoursAndMinutesInDigitsWhateverTheirRange) {
    // Starts from 00:00 on weekdays, so that a result shows both the replaced time and the days
    // carried over unchanged.
    const Schedule days{0, 0, kWeekdays};
    const struct Case {
        std::string typed;
        std::optional<std::pair<int, int>> time;
    } cases[] = {
        {"01:30", std::pair{1, 30}}, {"1:30", std::pair{1, 30}},   {" 23:59 ", std::pair{23, 59}},
        {"25:00", std::pair{25, 0}}, {"12:60", std::pair{12, 60}}, {"1:3", std::nullopt},
        {"ab", std::nullopt},        {"", std::nullopt},           {"01:30:00", std::nullopt},
        {"3", std::nullopt},         {"03:00/2", std::nullopt},    {"-1:00", std::nullopt},
        {"０１:３０", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Schedule> s = withTime(days, c.typed);
        // Ends the test on a mismatch, so that past the next line both optionals hold a value and
        // may be dereferenced.
        ASSERT_EQ(s.has_value(), c.time.has_value()) << c.typed;
        if (!s) continue;
        EXPECT_EQ(std::pair(s->hour, s->minute), *c.time) << c.typed;
        EXPECT_EQ(s->days, kWeekdays);
    }
}

// The new pair goes where the first OnCalendar of [Timer] stood, and later ones are dropped.
// Without one it goes straight below the [Timer] header, and without that header a new section is
// added at the end, after a line break if the last line lacks it.
TEST(ScheduleDropIn, OurOnCalendarLinesTakeThePlaceOfTheOldOnesAndEveryOtherLineStays) {
    const std::string cal = "Mon *-*-* 01:30:00";
    // The empty assignment clears the times systemd has read so far; without it the new time would
    // be added to the installed 03:00 and the timer would fire at both.
    const std::string ours = "OnCalendar=\nOnCalendar=" + cal + "\n";
    const struct Case {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"a new file", "",
         std::string() +
             "# Written by PELIRON's 巡回 window: its 予約を保存 "
             "replaces the OnCalendar lines below\n"
             "# and keeps every other line.\n[Timer]\n" +
             ours},
        {"ours again", "# note\n[Timer]\nOnCalendar=\nOnCalendar=*-*-* 03:00:00\n",
         "# note\n[Timer]\n" + ours},
        {"the user's lines around them",
         "[Unit]\nDescription=mine\n\n[Timer]\nRandomizedDelaySec=10m\n  OnCalendar = x\n"
         "# why\nOnCalendar=y\nPersistent=false\n",
         "[Unit]\nDescription=mine\n\n[Timer]\nRandomizedDelaySec=10m\n" + ours +
             "# why\nPersistent=false\n"},
        {"a [Timer] without a calendar", "[Timer]\r\nAccuracySec=1m\r\n",
         "[Timer]\r\n" + ours + "AccuracySec=1m\r\n"},
        {"no [Timer]; an OnCalendar elsewhere is no timer's", "[Unit]\nOnCalendar=z",
         "[Unit]\nOnCalendar=z\n[Timer]\n" + ours},
    };
    // The result is also read back, so the text written is known to be text that calendarIn
    // understands.
    for (const Case& c : cases) {
        EXPECT_EQ(withCalendar(c.before, cal), c.after) << c.what;
        EXPECT_EQ(calendarIn(c.after), cal) << c.what;
    }
    // The last assignment decides. An empty string means that the file clears the times, while
    // nullopt means that its [Timer] says nothing of them.
    EXPECT_EQ(calendarIn("[Timer]\nOnCalendar=a\nOnCalendar=\n"), "");
    EXPECT_EQ(calendarIn("[Unit]\nOnCalendar=a\n"), std::nullopt);
}

// The trailing slash of /x/conf/ must not turn into a double one in the path.
TEST(ScheduleDropIn, LivesUnderXdgConfigHomeWhenItIsAnAbsolutePath) {
    {
        EnvVar config("XDG_CONFIG_HOME", "/x/conf/");
        EXPECT_EQ(scheduleDropInPath(),
                  "/x/conf/systemd/user/peliron-patrol.timer.d/peliron-schedule.conf");
    }
    EnvVar home("HOME", "/home/u");
    // The cast is needed: a bare nullptr beside string literals would leave the loop's list
    // without a single element type. A relative or empty value falls back to .config under HOME.
    for (const char* config : {"relative/conf", "", static_cast<const char*>(nullptr)}) {
        EnvVar c("XDG_CONFIG_HOME", config);
        EXPECT_EQ(timerDropInDirectory(), "/home/u/.config/systemd/user/peliron-patrol.timer.d");
    }
}

TEST(ScheduleTimestamp, ReadsSystemctlsFormsAndNothingElse) {
    // The expected value is built with mktime in the zone the test runs in, so the date's fields
    // must be read as local time and the JST at its end must not shift them. Months count from 0,
    // so 11 is December; tm_isdst of -1 lets mktime work out summer time.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 23;
    tm.tm_hour = 1;
    tm.tm_min = 30;
    tm.tm_isdst = -1;
    const std::time_t local = std::mktime(&tm);
    EXPECT_EQ(timestampOf("Wed 2026-12-23 01:30:00 JST"), local);
    EXPECT_EQ(timestampOf("@1766453400"), std::time_t{1766453400});
    // A zero stamp stands for no time, not for 1970. A number without the @, a date without a
    // clock time and digits with a letter after them are refused whole, not read in part.
    for (const char* none : {"", "n/a", "@0", "0", "Wed 2026-12-23", "@12x"})
        EXPECT_EQ(timestampOf(none), std::nullopt) << none;
}

// A user's systemd folder in a scratch place, with stand-ins first on PATH.
class ScheduleFiles : public ::testing::Test {
  protected:
    // The PATH argument is worked out before path_ is constructed, so oldPath() still sees the
    // inherited value here. The config folder is not made, which lets a test begin without any
    // drop-in folder.
    ScheduleFiles()
        : config_("XDG_CONFIG_HOME", (dir_ / "config").c_str()),
          home_("HOME", (dir_ / "home").c_str()),
          path_("PATH", (dir_ / "bin:" + oldPath()).c_str()) {
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "home");
    }
    // Reads PATH at the moment of the call: the inherited one in the constructor, but in verify()
    // the one with the scratch bin folder in front.
    static std::string oldPath() {
        const char* p = std::getenv("PATH");
        return p ? p : "/usr/bin:/bin";
    }
    std::string dropIns() const { return dir_ / "config/systemd/user/peliron-patrol.timer.d"; }
    void script(const std::string& name, const std::string& body) const {
        const std::string file = dir_ / ("bin/" + name);
        writeFile(file, "#!/bin/sh\n" + body);
        ::chmod(file.c_str(), 0755);
    }
    // Passes on the same home and config folders that the fixture sets in the environment, so
    // systemd-analyze looks for drop-ins where writeCalendar puts them.
    Captured verify() const {
        return test::verifyTimer(dir_ / "verify", dir_ / "home", dir_ / "config", oldPath());
    }

    // Must stay declared before the EnvVar members: members are initialised in order of
    // declaration, and their values are built from this path. It is also destroyed after them.
    settings::testing::TempDir dir_;
    EnvVar config_, home_, path_;
};

TEST_F(ScheduleFiles, TheWrittenDropInIsOneThatSystemdAcceptsAndTheOthersStayAsTheyWere) {
    ASSERT_FALSE(onPath("systemd-analyze").empty())
        << "systemd-analyze is missing (Debian package systemd; scripts/deps.sh installs it)";
    // The user's own drop-in, read before ours; its time gives way to ours.
    fs::create_directories(dropIns());
    const std::string override = "[Timer]\nOnCalendar=*-*-* 05:00:00\nRandomizedDelaySec=5m\n";
    writeFile(dropIns() + "/override.conf", override);
    // A new drop-in is its owner's only.
    ASSERT_TRUE(writeCalendar(onCalendar(Schedule{4, 0, kEveryDay})).isOk());
    struct stat st {};
    ASSERT_EQ(::stat(scheduleDropInPath().c_str(), &st), 0);
    // The mask removes the file type bits, leaving the permissions alone to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The same file is rewritten each round, so these rounds cover replacing our own lines, after
    // the first write covered a new file.
    for (const Schedule& s :
         {Schedule{1, 30, kEveryDay}, Schedule{23, 5, kMonWedSun}, Schedule{0, 0, kWeekdays}}) {
        const std::string cal = onCalendar(s);
        SCOPED_TRACE(cal);
        ASSERT_TRUE(writeCalendar(cal).isOk());
        EXPECT_EQ(calendarIn(readFile(scheduleDropInPath())), cal);
        const Captured v = verify();
        EXPECT_TRUE(v.ok()) << v.out << v.err;
        // systemd can warn and still exit with 0, so silence is checked besides the status.
        EXPECT_EQ(v.out + v.err, "") << "systemd said something of the units";
        EXPECT_EQ(readFile(dropIns() + "/override.conf"), override);
    }
    // Nothing is left beside it but the lock.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dropIns()))
        names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared;
    // the leading dot puts the lock first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".peliron-schedule.conf.commit.lock",
                                               "override.conf", "peliron-schedule.conf"}));
    // The verdict reads our file: a bad time in it makes a timer that systemd refuses.
    writeFile(scheduleDropInPath(), "[Timer]\nOnCalendar=\nOnCalendar=Mon *-*-* 25:00:00\n");
    const Captured bad = verify();
    // A status tells of the units only if the program ran at all.
    ASSERT_TRUE(bad.started);
    EXPECT_NE(bad.status, 0) << bad.out << bad.err;
    // The file's name in the message shows that the refusal comes from this drop-in. If verify()
    // missed the folder, the successes above would be the installed timer's alone.
    EXPECT_NE(bad.err.find("peliron-schedule.conf"), std::string::npos) << bad.err;
}

TEST_F(ScheduleFiles, AHandEditedDropInKeepsItsOtherLinesItsModeAndItsLink) {
    // The user keeps the file elsewhere, linked into the folder, readable by all.
    const std::string kept = dir_ / "dotfiles/schedule.conf";
    fs::create_directories(dir_ / "dotfiles");
    fs::create_directories(dropIns());
    writeFile(kept, "# mine\n[Timer]\nOnCalendar=*-*-* 03:00:00\nAccuracySec=1m\n");
    ::chmod(kept.c_str(), 0644);
    // The write must reach the link's target. Renaming a new file over the link would leave
    // dotfiles/schedule.conf with the old time, and a new file's 0600 would shut out its other
    // readers.
    fs::create_symlink(kept, scheduleDropInPath());
    ASSERT_TRUE(writeCalendar("Tue *-*-* 02:00:00").isOk());
    EXPECT_TRUE(fs::is_symlink(scheduleDropInPath()));
    EXPECT_EQ(readFile(kept),
              "# mine\n[Timer]\nOnCalendar=\nOnCalendar=Tue *-*-* 02:00:00\nAccuracySec=1m\n");
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const Captured v = verify();
    EXPECT_TRUE(v.ok()) << v.out << v.err;
}

TEST_F(ScheduleFiles, LaterDropInsThatSetATimeAreNamed) {
    fs::create_directories(dropIns());
    writeFile(dropIns() + "/override.conf", "[Timer]\nOnCalendar=*-*-* 05:00:00\n");
    writeFile(dropIns() + "/zz-more.conf", "[Timer]\nOnCalendar=Sun 06:00\n");
    writeFile(dropIns() + "/zz-delay.conf", "[Timer]\nRandomizedDelaySec=5m\n");
    writeFile(dropIns() + "/zz-notes.txt", "[Timer]\nOnCalendar=Sun 06:00\n");
    // override.conf sorts before peliron-schedule.conf, so ours clears its time. Of the names
    // sorting after ours, zz-delay.conf sets no time and zz-notes.txt is not a .conf file, which
    // leaves zz-more.conf.
    EXPECT_EQ(laterCalendarDropIns(), (std::vector<std::string>{"zz-more.conf"}));
}

// The list starts with the installed time, and each .conf file in name order adds to it or clears
// it. In the fourth case ours clears 03:00 and sets Monday 02:00, then zz.conf adds Tuesday 04:00;
// had zz.txt been read, its empty line would have cleared both.
TEST_F(ScheduleFiles, TheTimersTimesComeFromTheUnitAndTheDropInsInNameOrder) {
    const std::string packaged(kPackagedCalendar);
    EXPECT_EQ(userCalendars(), std::vector<std::string>{packaged}) << "no folder yet";
    fs::create_directories(dropIns());
    const struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // name, bytes
        std::vector<std::string> calendars;
    } cases[] = {
        {"an edit's time in place of the installed one",
         {{"override.conf", "[Timer]\nOnCalendar=\nOnCalendar=*-*-* 01:30:00\n"}},
         {"*-*-* 01:30:00"}},
        {"a time beside the installed one",
         {{"override.conf", "[Timer]\nOnCalendar=Sun 06:00\n"}},
         {packaged, "Sun 06:00"}},
        {"ours after the edit's",
         {{"override.conf", "[Timer]\nOnCalendar=\nOnCalendar=*-*-* 01:30:00\n"},
          {"peliron-schedule.conf", "[Timer]\nOnCalendar=\nOnCalendar=Mon *-*-* 02:00:00\n"}},
         {"Mon *-*-* 02:00:00"}},
        {"one read after ours adds its own, a file of another kind none",
         {{"peliron-schedule.conf", "[Timer]\nOnCalendar=\nOnCalendar=Mon *-*-* 02:00:00\n"},
          {"zz.conf", "[Timer]\nOnCalendar=Tue 04:00\n"},
          {"zz.txt", "[Timer]\nOnCalendar=\n"}},
         {"Mon *-*-* 02:00:00", "Tue 04:00"}},
        {"cleared and none given", {{"a.conf", "[Timer]\nOnCalendar=\n"}}, {}},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty folder, or files of the case before would add their
        // times.
        fs::remove_all(dropIns());
        fs::create_directories(dropIns());
        for (const auto& [name, bytes] : c.files) writeFile(dropIns() + "/" + name, bytes);
        std::string unreadable;
        EXPECT_EQ(userCalendars(&unreadable), c.calendars) << c.what;
        EXPECT_EQ(unreadable, "") << c.what;
    }
}

TEST_F(ScheduleFiles, TheRealSystemdAnalyzeJudgesEachTime) {
    ASSERT_FALSE(onPath("systemd-analyze").empty());
    const CalendarCheck good = checkCalendar("Mon,Wed *-*-* 01:30:00");
    EXPECT_TRUE(good.analyzer);
    EXPECT_TRUE(good.ok) << good.said;
    // Guards the dereferences of next below.
    ASSERT_TRUE(good.next.has_value());
    std::tm next{};
    localtime_r(&*good.next, &next);
    EXPECT_EQ(std::pair(next.tm_hour, next.tm_min), std::pair(1, 30));
    // tm_wday counts from Sunday as 0, so Monday is 1 and Wednesday 3.
    EXPECT_TRUE(next.tm_wday == 1 || next.tm_wday == 3) << next.tm_wday;
    EXPECT_GT(*good.next, std::time(nullptr));
    // The longest gap between the two days is five, from Wednesday to Monday, so eight days leave
    // room to spare.
    EXPECT_LT(*good.next, std::time(nullptr) + 8 * 24 * 3600);
    // One bad hour, one bad minute and one bad weekday, each of which the real parser has to
    // refuse.
    for (const char* bad : {"Mon *-*-* 25:00:00", "*-*-* 12:60:00", "Mon,Xyz *-*-* 01:00:00"}) {
        const CalendarCheck c = checkCalendar(bad);
        EXPECT_TRUE(c.analyzer) << bad;
        EXPECT_FALSE(c.ok) << bad;
        EXPECT_NE(c.said.find("Failed to parse calendar"), std::string::npos) << c.said;
    }
    // PATH now holds only the empty bin folder, so no analyzer is found. Since ok is false for a
    // refused time as well, analyzer is what tells the two apart.
    EnvVar nowhere("PATH", (dir_ / "bin").c_str());
    const CalendarCheck none = checkCalendar("*-*-* 03:00:00");
    EXPECT_FALSE(none.analyzer);
    EXPECT_FALSE(none.ok);
}

// A user manager that answers: systemctl records each call and answers from files.
constexpr char kSystemctl[] = R"(echo "$*" >> "$0.calls"
case "$*" in
"--user show peliron-patrol.timer "*) cat "$0.timer" ;;
"--user show peliron-patrol.service "*) cat "$0.service" ;;
"--user enable --now peliron-patrol.timer")
  if [ -f "$0.missing" ]; then
    echo "Failed to enable unit: Unit file peliron-patrol.timer does not exist." >&2; exit 1
  fi ;;
esac
exit 0
)";

// The reload has to come first: a manager that still holds the old units would start the timer
// without the new drop-in. Comparing the whole record of calls fixes both their order and their
// number.
TEST_F(ScheduleFiles, AnAnsweringManagerIsReloadedAndTheTimerEnabled) {
    script("systemctl", kSystemctl);
    const ManagerAnswer a = enableTimer();
    EXPECT_EQ(a.state, Manager::Done) << a.said;
    EXPECT_EQ(readFile(dir_ / "bin/systemctl.calls"),
              "--user daemon-reload\n--user enable --now peliron-patrol.timer\n");
    writeFile(dir_ / "bin/systemctl.missing", "");
    const ManagerAnswer missing = enableTimer();
    EXPECT_EQ(missing.state, Manager::Failed);
    EXPECT_EQ(missing.said,
              "Failed to enable unit: Unit file peliron-patrol.timer does not exist.");
}

// The state is put together from two answers: the timer's tells whether it is installed, enabled
// and active and when it fires, the service's how the last run went.
TEST_F(ScheduleFiles, TheTimersStateIsReadFromTheManager) {
    script("systemctl", kSystemctl);
    writeFile(dir_ / "bin/systemctl.timer",
              "LoadState=loaded\nUnitFileState=enabled\nActiveState=active\n"
              "NextElapseUSecRealtime=@1766453400\nLastTriggerUSec=@1766367000\n");
    writeFile(dir_ / "bin/systemctl.service",
              "Result=exit-code\nExecMainStatus=1\nExecMainStartTimestamp=@1766367001\n"
              "ExecMainExitTimestamp=@1766367900\n");
    TimerState t = timerState();
    EXPECT_EQ(t.answer.state, Manager::Done);
    EXPECT_TRUE(t.installed);
    EXPECT_TRUE(t.enabled);
    EXPECT_TRUE(t.active);
    EXPECT_EQ(t.next, std::time_t{1766453400});
    EXPECT_EQ(t.lastTrigger, std::time_t{1766367000});
    EXPECT_EQ(t.lastStart, std::time_t{1766367001});
    EXPECT_EQ(t.lastExit, std::time_t{1766367900});
    EXPECT_EQ(t.result, "exit-code");
    EXPECT_EQ(t.status, 1);
    // Not installed, never run: nothing of a run is made up.
    writeFile(dir_ / "bin/systemctl.timer",
              "LoadState=not-found\nUnitFileState=\nActiveState=inactive\n"
              "NextElapseUSecRealtime=\nLastTriggerUSec=n/a\n");
    writeFile(dir_ / "bin/systemctl.service",
              "Result=success\nExecMainStatus=0\nExecMainStartTimestamp=\n"
              "ExecMainExitTimestamp=\n");
    t = timerState();
    // A unit that is not found is still an answer, so the state stays Done and installed carries
    // the news.
    EXPECT_EQ(t.answer.state, Manager::Done);
    EXPECT_FALSE(t.installed);
    EXPECT_FALSE(t.enabled);
    EXPECT_FALSE(t.active);
    // Empty stamps and n/a must give no time, and the service's success and 0 must not pass for a
    // run that took place.
    EXPECT_FALSE(t.next || t.lastTrigger || t.lastStart || t.lastExit || t.status);
}

TEST_F(ScheduleFiles, WithoutAUserManagerTheRealSystemctlIsToldApartFromAMissingOne) {
    ASSERT_FALSE(onPath("systemctl").empty()) << "systemctl is missing (Debian package systemd)";
    // No session bus and a runtime folder without the manager's socket.
    const std::string runtime = dir_ / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // With an empty runtime folder and no bus address, the real systemctl has no way to a manager,
    // even on a machine where one is running.
    EnvVar xdg("XDG_RUNTIME_DIR", runtime.c_str());
    EnvVar bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const ManagerAnswer a = enableTimer();
    EXPECT_EQ(a.state, Manager::NoAnswer) << a.said;
    EXPECT_NE(a.said.find("Failed to connect to"), std::string::npos) << a.said;
    EXPECT_EQ(timerState().answer.state, Manager::NoAnswer);
    // From here the search finds only the empty bin folder, so the same calls must now report a
    // missing systemctl and not a silent manager.
    EnvVar nowhere("PATH", (dir_ / "bin").c_str());
    EXPECT_EQ(enableTimer().state, Manager::NoSystemctl);
    EXPECT_EQ(timerState().answer.state, Manager::NoSystemctl);
}

}  // namespace
}  // namespace peliron::launch
