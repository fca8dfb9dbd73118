// The schedule of peliron-patrol.timer: the time of day and the days of the week, kept in a
// drop-in of our own under the user's systemd folder, so that the installed unit stays as the
// package left it and every other drop-in (`systemctl --user edit`'s override.conf, say) stays
// as its writer left it. systemd-analyze checks each OnCalendar before it is written, and
// systemctl --user, where a user manager answers, reloads and enables the timer.
#pragma once

#include <array>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/status.h"

namespace peliron::launch {

inline constexpr std::string_view kPatrolTimer = "peliron-patrol.timer";
inline constexpr std::string_view kPatrolService = "peliron-patrol.service";
// Our drop-in. It sorts after "override.conf", so its empty OnCalendar= resets what that one
// sets and its own time is the one that counts.
inline constexpr std::string_view kScheduleDropIn = "peliron-schedule.conf";
// The command that enables the timer in a session whose user manager runs.
inline constexpr std::string_view kEnableCommand =
    "systemctl --user enable --now peliron-patrol.timer";

// Days Monday first, as systemd counts them.
inline constexpr std::array<std::string_view, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu",
                                                              "Fri", "Sat", "Sun"};

struct Schedule {
    int hour = 3, minute = 0;
    std::array<bool, 7> days{true, true, true, true, true, true, true};
    bool operator==(const Schedule&) const = default;
};

// The installed timer's own OnCalendar: every night at 03:00.
inline constexpr std::string_view kPackagedCalendar = "*-*-* 03:00:00";

// "Mon,Wed *-*-* 01:30:00"; every day is "*-*-* 01:30:00".
std::string onCalendar(const Schedule& schedule);
// The schedule of an OnCalendar of that form (day names, three letters or whole, in any case,
// and ranges "Mon..Fri"; seconds 00 or none), nullopt for any other.
std::optional<Schedule> scheduleOf(std::string_view calendar);
// "H:MM" or "HH:MM", digits only; nullopt for other text. The range is systemd-analyze's to
// judge, so "25:00" reads as hour 25.
std::optional<Schedule> withTime(Schedule schedule, std::string_view typed);

// $XDG_CONFIG_HOME/systemd/user/peliron-patrol.timer.d (XDG_CONFIG_HOME taken when it is an
// absolute path, as systemd takes it; else ~/.config), and our drop-in in it.
std::string timerDropInDirectory();
std::string scheduleDropInPath();

// The last OnCalendar value of the [Timer] section in a unit file's bytes; "" when the last
// one resets the list, nullopt when there is none.
std::optional<std::string> calendarIn(std::string_view unitFile);
// The drop-in's bytes with the calendar: every OnCalendar line of its [Timer] section gives way
// to an empty one and ours, where the first stood; every other line stays. A file without a
// [Timer] section gets one at its end.
std::string withCalendar(std::string_view dropIn, const std::string& calendar);

// The OnCalendar values that the timer gets from the installed unit's own and the drop-ins of
// the user's folder read in name order, as systemd reads them: an empty OnCalendar= clears the
// values before it. `unreadable` names the first drop-in that could not be read.
std::vector<std::string> userCalendars(std::string* unreadable = nullptr);
// The same steps over one unit file's [Timer] section.
void applyCalendars(std::string_view unitFile, std::vector<std::string>& calendars);
// The other drop-ins of the timer in the folder that set OnCalendar and are read after ours,
// so that their times count too: their names, sorted.
std::vector<std::string> laterCalendarDropIns();

// systemd-analyze calendar's judgement of an expression.
struct CalendarCheck {
    bool analyzer = false;            // systemd-analyze ran
    bool ok = false;                  // it took the expression
    std::string said;                 // its first line of complaint when it did not
    std::optional<std::time_t> next;  // its next elapse from now
};
CalendarCheck checkCalendar(const std::string& calendar);

// The drop-in written atomically (a temporary file beside it, renamed over it; 0600 when new,
// an existing file keeps its mode, a link its target) under a lock beside it, so that two
// writers at once each apply their calendar to the file as the other left it.
[[nodiscard]] settings::Status writeCalendar(const std::string& calendar);

// What the user manager answered.
enum class Manager {
    Done,         // it took the step
    NoSystemctl,  // no systemctl on PATH
    NoAnswer,     // no user manager (no session bus), or it did not answer in time
    Failed,       // it answered no (a timer that is not installed, say): `said`
};
struct ManagerAnswer {
    Manager state = Manager::NoAnswer;
    std::string said;  // systemctl's first line on standard error
};
// systemctl --user daemon-reload, then enable --now of the timer.
ManagerAnswer enableTimer();

// The timer as the user manager knows it.
struct TimerState {
    ManagerAnswer answer;    // NoSystemctl / NoAnswer: nothing below is known
    bool installed = false;  // the manager found the unit
    bool enabled = false;    // UnitFileState enabled (or enabled-runtime)
    bool active = false;     // the timer is waiting (ActiveState active)
    std::optional<std::time_t> next, lastTrigger;
    // The last run of the service since the manager started.
    std::optional<std::time_t> lastStart, lastExit;
    std::string result;         // the service's Result ("success", "exit-code", "signal", ...)
    std::optional<int> status;  // its ExecMainStatus once it exited
};
TimerState timerState();

// A systemd timestamp as systemctl show prints it: "@SECONDS", or "Wed 2026-12-23 01:30:00
// UTC" in local time; nullopt for an empty value, "n/a" and anything else.
std::optional<std::time_t> timestampOf(std::string_view value);

// How long each helper may take before it counts as not answering.
inline constexpr std::chrono::seconds kScheduleHelperLimit{15};

}  // namespace peliron::launch
