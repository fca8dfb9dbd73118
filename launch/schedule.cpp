/*
 * Reads, checks and saves the times of a systemd user timer, and asks the user manager how that
 * timer stands. A Schedule becomes calendar text through onCalendar and comes back through
 * scheduleOf, which understands only a small part of systemd's syntax. writeCalendar puts the text
 * into a drop-in while keeping its other lines; enableTimer must follow before the manager uses
 * it. The unit file readers share one line scanner, so that they agree on what an OnCalendar line
 * is, and the external commands run under a time limit.
 */
#include "launch/schedule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "launch/capture.h"
#include "settings/ascii.h"
#include "settings/commitlock.h"
#include "settings/filesystem.h"
#include "settings/paths.h"
#include "settings/tempfile.h"

namespace peliron::launch {

namespace {

using settings::Status;

// The carriage return counts as a blank, so lines of a file with CRLF ends still match "[Timer]"
// after trimming.
constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kEveryDay = "*-*-*";
// What a new drop-in starts with, for whoever opens it later.
constexpr std::string_view kHeader =
    "# Written by PELIRON's 巡回 window: its 予約を保存 replaces the OnCalendar lines below\n"
    "# and keeps every other line.\n";

std::string_view trimmed(std::string_view s) {
    const std::size_t start = s.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return {};
    return s.substr(start, s.find_last_not_of(kBlanks) - start + 1);
}

// Gives at least one piece, and keeps empty ones: "" gives one empty piece, "a,,b" gives three.
// The pieces are views into the argument, so its text must outlive them.
std::vector<std::string_view> split(std::string_view s, char at) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t end = s.find(at, start);
        out.push_back(s.substr(start, end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// Runs of spaces count as one separator, since the empty pieces are dropped. A tab between two
// words does not part them.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::string_view w : split(trimmed(s), ' '))
        if (!w.empty()) out.push_back(w);
    return out;
}

bool digits(std::string_view s, std::size_t min, std::size_t max) {
    return s.size() >= min && s.size() <= max &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The caller must have checked the text with digits() first: other characters would be counted in
// as if they were digits, and only the length limit given there keeps the sum within an int.
int number(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

// Monday 0 .. Sunday 6, by the three letters or the whole name, as systemd reads them.
std::optional<int> dayOf(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kWhole = {
        "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    // The index is the result, so both name tables must run in the same order from Monday.
    for (int d = 0; d < 7; ++d)
        if (settings::equalsIgnoringLatinCase(name, kDayNames[d]) ||
            settings::equalsIgnoringLatinCase(name, kWhole[d]))
            return d;
    return std::nullopt;
}

// Takes single days and ranges, separated by commas: "Mon..Wed,Sat" sets 0, 1, 2 and 5. A range
// that runs backwards, such as "Sat..Mon", is refused, as is an empty item, because no day has an
// empty name.
std::optional<std::array<bool, 7>> daysOf(std::string_view list) {
    std::array<bool, 7> days{};
    for (std::string_view item : split(list, ',')) {
        const std::size_t dots = item.find("..");
        const std::optional<int> from = dayOf(item.substr(0, dots));
        const std::optional<int> to =
            dots == std::string_view::npos ? from : dayOf(item.substr(dots + 2));
        if (!from || !to || *to < *from) return std::nullopt;
        for (int d = *from; d <= *to; ++d) days[static_cast<std::size_t>(d)] = true;
    }
    return days;
}

// "HH:MM" or "HH:MM:00".
bool readTime(std::string_view text, Schedule& s) {
    const std::vector<std::string_view> parts = split(text, ':');
    if (parts.size() < 2 || parts.size() > 3) return false;
    if (!digits(parts[0], 1, 2) || !digits(parts[1], 2, 2)) return false;
    // Other seconds are refused because only the hour and minute are kept, and saving again would
    // silently change the time.
    if (parts.size() == 3 && parts[2] != "00") return false;
    s.hour = number(parts[0]);
    s.minute = number(parts[1]);
    // The hour and minute are already stored when this gives false, so a caller must drop the
    // Schedule then, as scheduleOf does.
    return s.hour < 24 && s.minute < 60;
}

std::string firstLine(const std::string& text) {
    return std::string(trimmed(std::string_view(text).substr(0, text.find('\n'))));
}

// The order of the tests matters: a command that never started has no status to judge, and one
// that ran out of time is reported as such whatever its status says. What is left is told apart by
// the first line of its error output.
ManagerAnswer answerOf(const Captured& c) {
    if (!c.started) return {Manager::NoSystemctl, {}};
    const std::string said = firstLine(c.err);
    if (c.timedOut) return {Manager::NoAnswer, said};
    if (c.status == 0) return {Manager::Done, {}};
    // "Failed to connect to bus: No medium found" and the like: no user manager to ask.
    if (said.find("Failed to connect to") != std::string::npos) return {Manager::NoAnswer, said};
    return {Manager::Failed, said};
}

Captured systemctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"systemctl", "--user"});
    return runCaptured(args, {}, kScheduleHelperLimit);
}

// The "Key=Value" lines of systemctl show.
std::map<std::string, std::string> propertiesOf(const std::string& out) {
    std::map<std::string, std::string> props;
    for (std::string_view line : split(out, '\n')) {
        // Only the first '=' parts key from value, so a value may hold more of them. If a key
        // comes twice, emplace keeps the first value.
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos)
            props.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return props;
}

// The whole file, or nullopt with errno set.
std::optional<std::string> readAll(settings::FileSystem& fs, const std::string& path) {
    const int fd = fs.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    const int err = settings::readWhole(fs, fd, bytes);
    fs.close(fd);
    if (err != 0) {
        // Set after the close, which may change errno itself; callers build their message from
        // errno.
        errno = err;
        return std::nullopt;
    }
    return bytes;
}

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? home : "/";
}

}  // namespace

// The day list is left out when all seven are set. With every day at 7:05 the result is "*-*-*
// 07:05:00"; with Monday and Wednesday alone it is "Mon,Wed *-*-* 07:05:00".
std::string onCalendar(const Schedule& s) {
    std::string days;
    if (!std::all_of(s.days.begin(), s.days.end(), [](bool on) { return on; })) {
        for (std::size_t d = 0; d < s.days.size(); ++d)
            if (s.days[d]) days += (days.empty() ? "" : ",") + std::string(kDayNames[d]);
        days += ' ';
    }
    char time[32];
    std::snprintf(time, sizeof time, " %02d:%02d:00", s.hour, s.minute);
    return days + std::string(kEveryDay) + time;
}

// Reads optional days, an optional "*-*-*" and a time, in that order. For "Mon..Fri *-*-* 07:30"
// the first word sets the days and moves the index to 1, the date moves it to 2, and the one word
// left is the time. Without a day word the Schedule keeps its default days. Valid systemd forms
// beyond this, such as "daily", give nullopt.
std::optional<Schedule> scheduleOf(std::string_view calendar) {
    const std::vector<std::string_view> w = words(calendar);
    if (w.empty() || w.size() > 3) return std::nullopt;
    Schedule s;
    std::size_t at = 0;
    if (w.size() >= 2 && w[0] != kEveryDay) {
        const std::optional<std::array<bool, 7>> days = daysOf(w[0]);
        if (!days) return std::nullopt;
        s.days = *days;
        at = 1;
    }
    if (w.size() - at == 2) {
        if (w[at] != kEveryDay) return std::nullopt;
        ++at;
    }
    if (w.size() - at != 1 || !readTime(w[at], s)) return std::nullopt;
    return s;
}

// Replaces the time and keeps the days. Stricter in form than readTime: "07:30:00" is refused
// here.
std::optional<Schedule> withTime(Schedule s, std::string_view typed) {
    const std::vector<std::string_view> parts = split(trimmed(typed), ':');
    if (parts.size() != 2 || !digits(parts[0], 1, 2) || !digits(parts[1], 2, 2))
        return std::nullopt;
    s.hour = number(parts[0]);
    s.minute = number(parts[1]);
    return s;
}

// A relative XDG_CONFIG_HOME is ignored, as if unset. Trailing slashes are cut, and a base of "/"
// is dropped altogether, so that the path begins "/systemd" and not "//systemd".
std::string timerDropInDirectory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base =
        config != nullptr && config[0] == '/' ? config : homeDirectory() + "/.config";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return (base == "/" ? "" : base) + "/systemd/user/" + std::string(kPatrolTimer) + ".d";
}

std::string scheduleDropInPath() {
    return timerDropInDirectory() + "/" + std::string(kScheduleDropIn);
}

// Each OnCalendar value of the [Timer] section, in order.
template <typename Take>
void eachCalendar(std::string_view unitFile, Take take) {
    bool inTimer = false;
    for (std::string_view raw : split(unitFile, '\n')) {
        const std::string_view line = trimmed(raw);
        if (line.starts_with('[')) {
            // Any other section header switches this off again, so an OnCalendar line outside
            // [Timer] is passed over.
            inTimer = line == "[Timer]";
        } else if (inTimer && line.starts_with("OnCalendar")) {
            // 10 is the length of "OnCalendar". Requiring '=' next, after blanks, accepts
            // "OnCalendar = daily" but not a longer key that merely starts the same way.
            const std::string_view rest = trimmed(line.substr(10));
            if (rest.starts_with('=')) take(trimmed(rest.substr(1)));
        }
    }
}

// The last value wins. A file whose last line is a bare "OnCalendar=" gives an empty string, not
// nullopt; nullopt means that no such line exists.
std::optional<std::string> calendarIn(std::string_view unitFile) {
    std::optional<std::string> last;
    eachCalendar(unitFile, [&](std::string_view value) { last = std::string(value); });
    return last;
}

// Follows systemd's list rule: a value adds to the list and an empty one clears it. Applied to one
// packaged entry, "OnCalendar=" and then "OnCalendar=Mon *-*-* 07:00:00" leave one entry; without
// the empty line there would be two.
void applyCalendars(std::string_view unitFile, std::vector<std::string>& calendars) {
    eachCalendar(unitFile, [&](std::string_view value) {
        if (value.empty())
            calendars.clear();
        else
            calendars.emplace_back(value);
    });
}

// Starts from the packaged calendar and applies the user's drop-ins over it. A file that cannot be
// read is skipped and the rest still count; only the first such failure is put into unreadable,
// which may be null.
std::vector<std::string> userCalendars(std::string* unreadable) {
    if (unreadable) unreadable->clear();
    std::vector<std::string> calendars{std::string(kPackagedCalendar)};
    settings::FileSystem& fs = settings::FileSystem::real();
    const std::string dir = timerDropInDirectory();
    std::vector<std::string> names;
    if (fs.readDirectory(dir.c_str(), names) != 0) return calendars;
    // The order decides the result, since an empty value in one file clears what the files before
    // it added.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!name.ends_with(".conf")) continue;
        if (const std::optional<std::string> bytes = readAll(fs, dir + "/" + name))
            applyCalendars(*bytes, calendars);
        else if (unreadable && unreadable->empty())
            *unreadable = settings::ioError(dir + "/" + name, "cannot read", errno).message();
    }
    return calendars;
}

// Returns the drop-in's text with its calendars replaced by one. The empty assignment in front
// clears the calendars read earlier, so the timer does not fire at the packaged time as well. The
// first pass sorts the lines into kinds, the second writes them out.
std::string withCalendar(std::string_view dropIn, const std::string& calendar) {
    const std::string ours = "OnCalendar=\nOnCalendar=" + calendar + "\n";
    std::vector<std::string_view> lines = split(dropIn, '\n');
    // "a\n" splits into "a" and an empty piece; keeping that piece would add a blank line at the
    // end with each save.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();  // the end of the last line
    // Ours go where the first OnCalendar of [Timer] stood, else at the head of [Timer].
    enum class Kind { Other, TimerHead, Calendar };
    // Runs parallel to lines, one kind for each, so that the same index serves both in the second
    // pass.
    std::vector<Kind> kinds;
    bool inTimer = false;
    for (std::string_view raw : lines) {
        const std::string_view line = trimmed(raw);
        Kind kind = Kind::Other;
        if (line.starts_with('[')) {
            inTimer = line == "[Timer]";
            if (inTimer) kind = Kind::TimerHead;
        } else if (inTimer && line.starts_with("OnCalendar") &&
                   trimmed(line.substr(10)).starts_with('=')) {
            kind = Kind::Calendar;
        }
        kinds.push_back(kind);
    }
    // Must be known before writing starts: at the head of [Timer] the second pass has to decide
    // whether an OnCalendar line is still to come.
    const bool hasCalendar = std::find(kinds.begin(), kinds.end(), Kind::Calendar) != kinds.end();
    std::string out;
    bool placed = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (kinds[i] == Kind::Calendar) {
            // Only the first old line is replaced; the others are dropped, or they would add their
            // times to ours.
            if (!placed) out += ours;
            placed = true;
            continue;
        }
        // The untrimmed line is copied, so indentation, comments and carriage returns stay as they
        // were.
        out.append(lines[i]).append("\n");
        if (kinds[i] == Kind::TimerHead && !hasCalendar && !placed) {
            out += ours;
            placed = true;
        }
    }
    if (!placed) {
        // The header goes only into an empty drop-in; a file with other content just gets a
        // [Timer] section at its end.
        if (dropIn.empty()) out += kHeader;
        out += "[Timer]\n" + ours;
    }
    return out;
}

// Finds the drop-ins that sort after ours and set OnCalendar themselves, since these are applied
// later and can add to or clear the saved time. A lone empty assignment counts too. Files that
// cannot be read are left out.
std::vector<std::string> laterCalendarDropIns() {
    settings::FileSystem& fs = settings::FileSystem::real();
    const std::string dir = timerDropInDirectory();
    std::vector<std::string> names, later;
    if (fs.readDirectory(dir.c_str(), names) != 0) return later;
    for (const std::string& name : names) {
        if (!name.ends_with(".conf") || name <= kScheduleDropIn) continue;
        if (const std::optional<std::string> bytes = readAll(fs, dir + "/" + name))
            if (calendarIn(*bytes)) later.push_back(name);
    }
    std::sort(later.begin(), later.end());
    return later;
}

CalendarCheck checkCalendar(const std::string& calendar) {
    CalendarCheck check;
    const Captured c =
        runCaptured({"systemd-analyze", "calendar", calendar}, {}, kScheduleHelperLimit);
    // Kept apart from ok, so that a missing systemd-analyze can be told from a calendar it
    // refused.
    check.analyzer = c.started;
    check.ok = c.ok();
    if (c.timedOut)
        check.said = "systemd-analyze did not answer in time";
    else if (!check.ok)
        check.said = firstLine(c.err.empty() ? c.out : c.err);
    for (std::string_view line : split(c.out, '\n')) {
        const std::string_view l = trimmed(line);
        // 12 is the length of "Next elapse:". Text without a date there leaves next empty.
        if (l.starts_with("Next elapse:")) check.next = timestampOf(trimmed(l.substr(12)));
    }
    return check;
}

// Reads the drop-in, changes its calendar lines and replaces the file through a temporary one. The
// status s gates each later step, so the first failure skips the rest and is what the caller gets.
Status writeCalendar(const std::string& calendar) {
    settings::FileSystem& fs = settings::FileSystem::real();
    const std::string dir = timerDropInDirectory();
    const std::string path = scheduleDropInPath();
    // A line break would end the OnCalendar line early and turn the remainder into a unit file
    // line of its own.
    if (calendar.find_first_of("\r\n") != std::string::npos)
        return {settings::Code::BadValue, path + ": the calendar holds a line break"};
    if (Status s = settings::makeDirectories(fs, dir, path); !s) return s;
    // Two windows saving at once take turns at the read-modify-write.
    settings::CommitLock lock(fs);
    if (Status s = lock.take(path); !s) return s;
    Status s;
    // A linked drop-in (a folder of dotfiles, say) keeps its link: its target is replaced.
    std::string target = path;
    struct stat st {};
    if (fs.lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        fs.realPath(path.c_str(), target) != 0)
        s = settings::ioError(path, "cannot resolve the link", errno);
    std::string current;
    bool exists = false;
    if (s) {
        if (std::optional<std::string> bytes = readAll(fs, target)) {
            current = std::move(*bytes);
            // Fills st again, this time from the resolved target: lstat above described the link,
            // whose mode must not be copied.
            exists = fs.stat(target.c_str(), &st) == 0;
        } else if (errno != ENOENT) {
            // Only a missing file may count as empty. Going on after another read error would
            // replace the user's lines with ours alone.
            s = settings::ioError(target, "cannot read", errno, settings::Code::ReadFailed);
        }
    }
    if (s) {
        settings::TemporaryFile tmp(fs, target);
        s = tmp.create(settings::Naming::Unique);
        // Done before putInPlace, so the replacement already has the old permission bits when it
        // takes the name. The mask drops the file type from st_mode.
        if (s && exists && fs.fchmod(tmp.fd(), st.st_mode & 07777) != 0)
            s = tmp.fail("cannot keep the mode", errno);
        if (s) s = tmp.write(withCalendar(current, calendar));
        if (s) s = tmp.finish();
        if (s) s = tmp.putInPlace();
        if (s)
            s = settings::syncDirectory(fs, settings::dirName(target), target,
                                        "the schedule was written, but ");
    }
    return s;
}

// The reload comes first because the manager does not see a changed drop-in until it rereads its
// units. If it fails, its answer is returned and nothing is enabled.
ManagerAnswer enableTimer() {
    const ManagerAnswer reload = answerOf(systemctl({"daemon-reload"}));
    if (reload.state != Manager::Done) return reload;
    return answerOf(systemctl({"enable", "--now", std::string(kPatrolTimer)}));
}

// Asks twice, for the timer and then for its service. If the second question fails, the timer's
// fields are still returned with a Done answer, and the service's fields keep their defaults.
TimerState timerState() {
    TimerState t;
    const Captured timer = systemctl({"show", std::string(kPatrolTimer),
                                      "--property=LoadState,UnitFileState,"
                                      "ActiveState,NextElapseUSecRealtime,"
                                      "LastTriggerUSec"});
    t.answer = answerOf(timer);
    if (t.answer.state != Manager::Done) return t;
    std::map<std::string, std::string> p = propertiesOf(timer.out);
    // Looking up a property that was not printed gives an empty string, which makes these tests
    // false and the timestamps empty.
    t.installed = p["LoadState"] == "loaded";
    t.enabled = p["UnitFileState"] == "enabled" || p["UnitFileState"] == "enabled-runtime";
    t.active = p["ActiveState"] == "active";
    t.next = timestampOf(p["NextElapseUSecRealtime"]);
    t.lastTrigger = timestampOf(p["LastTriggerUSec"]);
    const Captured service =
        systemctl({"show", std::string(kPatrolService),
                   "--property=ExecMainStartTimestamp,ExecMainExitTimestamp,ExecMainStatus,"
                   "Result"});
    if (answerOf(service).state != Manager::Done) return t;
    p = propertiesOf(service.out);
    t.lastStart = timestampOf(p["ExecMainStartTimestamp"]);
    t.lastExit = timestampOf(p["ExecMainExitTimestamp"]);
    t.result = p["Result"];
    // The status counts only once an exit time is known: systemd prints 0 for a service that has
    // never run, which would otherwise look like a success.
    if (t.lastExit && digits(p["ExecMainStatus"], 1, 3)) t.status = number(p["ExecMainStatus"]);
    return t;
}

// Accepts "@" with seconds since the epoch, or text holding a date and time. Up to 18 digits fit
// into a long long without overflow. "@0" stands for no time and gives nullopt, as does text such
// as "n/a".
std::optional<std::time_t> timestampOf(std::string_view value) {
    value = trimmed(value);
    if (value.starts_with('@') && digits(value.substr(1), 1, 18)) {
        long long seconds = 0;
        for (char c : value.substr(1)) seconds = seconds * 10 + (c - '0');
        return seconds > 0 ? std::optional<std::time_t>(seconds) : std::nullopt;
    }
    // "Wed 2026-12-23 01:30:00 UTC": the date and time, in local time.
    for (std::size_t at = 0; at + 19 <= value.size(); ++at) {
        // A window of 19 characters slides along until the separators fit, which skips the weekday
        // whatever its length: in "Wed 2026-12-23 01:30:00 UTC" it matches at offset 4. The zone
        // after it is not read.
        const std::string_view d = value.substr(at, 19);
        if (!digits(d.substr(0, 4), 4, 4) || d[4] != '-' || d[7] != '-' || d[10] != ' ' ||
            d[13] != ':' || d[16] != ':')
            continue;
        std::tm tm{};
        if (!digits(d.substr(5, 2), 2, 2) || !digits(d.substr(8, 2), 2, 2) ||
            !digits(d.substr(11, 2), 2, 2) || !digits(d.substr(14, 2), 2, 2) ||
            !digits(d.substr(17, 2), 2, 2))
            return std::nullopt;
        // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
        tm.tm_year = number(d.substr(0, 4)) - 1900;
        tm.tm_mon = number(d.substr(5, 2)) - 1;
        tm.tm_mday = number(d.substr(8, 2));
        tm.tm_hour = number(d.substr(11, 2));
        tm.tm_min = number(d.substr(14, 2));
        tm.tm_sec = number(d.substr(17, 2));
        // A negative value lets mktime work out whether summer time applies on that date; 0 would
        // put summer times an hour off.
        tm.tm_isdst = -1;
        const std::time_t t = std::mktime(&tm);
        return t == static_cast<std::time_t>(-1) ? std::nullopt : std::optional<std::time_t>(t);
    }
    return std::nullopt;
}

}  // namespace peliron::launch
