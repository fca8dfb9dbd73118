#include "cli/patrol.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "launch/cmdline.h"
#include "launch/connectrun.h"
#include "launch/prefixsetup.h"
#include "launch/startlog.h"
#include "settings/netlist.h"
#include "settings/paths.h"
#include "settings/place.h"
#include "settings/quoted.h"
#include "settings/store.h"

namespace peliron::cli {

namespace {

using Clock = std::chrono::steady_clock;
using launch::Ending;

constexpr std::string_view kLogName = "patrol.log";

std::string elapsed(Clock::duration d) {
    const long s = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

std::string signalName(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? "SIG" + std::string(abbrev) : "signal " + std::to_string(sig);
}

// Each line goes to standard error at once and, with the date, to the patrol log in the
// user's state directory, so that a scheduled run can be read later.
class Progress {
  public:
    Progress() {
        const std::string dir = settings::stateDirectory();
        path_ = dir + "/" + std::string(kLogName);
        // A folder that cannot be made shows as the open's failure below.
        [[maybe_unused]] const settings::Status made =
            settings::makeDirectories(settings::FileSystem::real(), dir, path_);
        fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            report(kExitOk,
                   "warning: " + path_ + ": cannot write the patrol log: " + std::strerror(errno));
    }
    ~Progress() {
        if (fd_ >= 0) close(fd_);
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void line(const std::string& text) {
        report(kExitOk, "patrol: " + text);
        if (fd_ < 0) return;
        char date[64];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %z ", &local);
        const std::string entry = date + text + "\n";
        // One write per line: lines of runs on several settings files do not interleave.
        if (write(fd_, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()) &&
            !warned_) {
            warned_ = true;
            report(kExitOk, "warning: " + path_ + ": the patrol log is incomplete");
        }
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool warned_ = false;
};

struct Tally {
    int normal = 0;
    int notStarted = 0;
    int timedOut = 0;
    int errors = 0;
    int interrupted = 0;
    int started() const { return normal + timedOut + errors + interrupted; }
    bool allNormal() const {
        return notStarted == 0 && timedOut == 0 && errors == 0 && interrupted == 0;
    }
};

// The list's spelling of each requested net, or the refusal of the whole queue.
std::optional<std::vector<std::string>> queueOf(const PatrolRequest& request,
                                                settings::Store& store) {
    const std::optional<settings::Transaction> file = openSettings(store);
    if (!file) return std::nullopt;
    const std::vector<settings::NetEntry> entries = settings::readNetEntries(*file);
    if (request.all && entries.empty()) {
        report(kExitRefused, "the net list is empty: there is nothing to patrol");
        return std::nullopt;
    }
    const std::vector<std::string> names = settings::listedNames(entries);
    std::vector<std::size_t> picked;
    for (std::size_t i = 0; request.all && i < entries.size(); ++i) picked.push_back(i);
    for (const PatrolRequest::Net& net : request.nets) {
        const int at = settings::findNet(names, net.cp932);
        if (at < 0) {
            report(kExitRefused, notListed(net.given));
            return std::nullopt;
        }
        picked.push_back(static_cast<std::size_t>(at));
    }
    std::vector<std::string> queue;
    for (const std::size_t i : picked) {
        if (const std::string why = unusableEntry(entries[i]); !why.empty()) {
            report(kExitRefused, why);
            return std::nullopt;
        }
        queue.push_back(names[i]);
    }
    return queue;
}

}  // namespace

int runPatrol(const PatrolRequest& request, launch::Signaller& signaller) {
    if (const std::string why = launch::prefixProblem(true); !why.empty())
        return report(kExitRefused, why);
    const std::string path = settings::settingsFilePath();
    settings::Store store(path);
    // One lock for the whole queue.
    launch::ConnectRun run(store);
    if (!run.held()) return report(kExitRefused, busyMessage(run.lock()));
    const std::optional<std::vector<std::string>> queue = queueOf(request, store);
    if (!queue) return kExitRefused;
    // The display is in place before the first net, outside every net's time limit.
    launch::PrivateDisplay ownDisplay;
    if (const std::string why = useDisplay(request.display, ownDisplay); !why.empty())
        return report(kExitRefused, why);
    if (const std::string why = readyPrefix(store); !why.empty()) return report(kExitRefused, why);
    // A queue goes on only when 秀Term closes after its script and logs out unasked.
    RunChoice choice = request.choice;
    choice.closeTerminal = true;
    if (!choice.logoff) choice.logoff = launch::Logoff::Yes;

    launch::ChildWatch watch(signaller);
    Progress progress;
    const std::size_t count = queue->size();
    const double minutes = std::chrono::duration<double, std::ratio<60>>(request.timeout).count();
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", minutes);
    progress.line("patrol of " + std::to_string(count) + (count == 1 ? " net" : " nets") +
                  " with " + path + ", time limit " + limit + " min per net" +
                  (ownDisplay.ok() ? ", on the private display " + ownDisplay.display() : ""));

    const Clock::time_point begun = Clock::now();
    Tally tally;
    int exitCode = kExitOk;
    std::string stopped;  // why the queue stopped early
    std::size_t done = 0;
    for (; done < count && stopped.empty(); ++done) {
        const std::string tag = "[" + std::to_string(done + 1) + "/" + std::to_string(count) +
                                "] " + settings::quoted(shown((*queue)[done])) + ": ";
        if (const int sig = watch.takeEndSignal()) {
            stopped = "stopped by " + signalName(sig);
            break;
        }
        // Read again for every net: the file may have changed since the queue was made.
        const std::string& net = (*queue)[done];
        std::string refusal;
        const launch::Recording recorded = run.record(
            [&](const settings::Reader& file) { return listedNetRun(file, net, choice, refusal); });
        if (recorded.outcome == launch::Recording::Outcome::CannotStart) {
            const launch::StartError& why = recorded.startError;
            // Without a display no net can start: the queue stops before it waits in vain.
            if (why.kind == launch::StartFailure::NoDisplay) {
                if (tally.started() == 0 && tally.notStarted == 0)
                    return report(kExitRefused, startFailure(why));
                progress.line(tag + "not started: " + startFailure(why));
                ++tally.notStarted;
                ++done;
                stopped = "stopped: no display";
                break;
            }
            progress.line(tag + "not started: " + startFailure(why));
            ++tally.notStarted;
            continue;
        }
        if (recorded.outcome == launch::Recording::Outcome::Refused) {
            progress.line(tag + "not started: " +
                          (refusal.empty() ? std::string("no longer in the net list") : refusal));
            ++tally.notStarted;
            continue;
        }
        if (!recorded) {
            const bool unreadable = recorded.outcome == launch::Recording::Outcome::Unreadable;
            progress.line(
                tag + "not started: " + (unreadable ? "" : "the run options were not recorded: ") +
                recorded.status.message());
            stopped = unreadable ? "stopped: the settings file cannot be read"
                                 : "stopped: the settings file cannot be written";
            // Refused with nothing started, or a failure once a net has run.
            exitCode = tally.started() > 0 ? kExitFailed : kExitRefused;
            ++tally.notStarted;
            ++done;
            break;
        }

        const Clock::time_point start = Clock::now();
        const std::vector<std::string> terminal =
            launch::splitCommandLine(launch::recordedTerminalStart(store).hideTerm);
        const bool throughWine = !terminal.empty() && launch::isWindowsProgram(terminal[0]);
        // The terminal's keeper holds the lock while it runs and ends it at the time limit.
        const launch::StartResult started = run.start(launch::Wait::Yes, request.timeout);
        if (!started) {
            progress.line(tag + "not started: " + startFailure(started.error));
            ++tally.notStarted;
            continue;
        }
        // Said once it has started: a start that fails says only "not started".
        progress.line(tag + "started");
        const launch::KeptEnding kept = watch.waitKept(started.pid, started.reportFd);
        close(started.reportFd);
        const Ending& ending = kept.ending;
        const std::string after = " after " + elapsed(Clock::now() - start);
        switch (ending.kind) {
            case Ending::Kind::Exited:
                if (ending.code == 0) {
                    progress.line(tag + "ended normally" + after);
                    ++tally.normal;
                } else {
                    // Wine hands on only the low byte of a Windows exit code: a crash
                    // (0xC0000005) reads as 5, and only Wine's own words in the log tell it.
                    progress.line(tag + "ended with status " + std::to_string(ending.code) +
                                  (throughWine ? " (the low byte of its Windows exit code; "
                                                 "Wine notes a crash in " +
                                                     launch::startLogPath() + ")"
                                               : std::string()) +
                                  after);
                    ++tally.errors;
                }
                break;
            case Ending::Kind::Killed:
                progress.line(tag + "ended by " + signalName(ending.code) + after);
                ++tally.errors;
                break;
            case Ending::Kind::TimedOut:
            case Ending::Kind::Interrupted: {
                const bool timedOut = ending.kind == Ending::Kind::TimedOut;
                const std::string what = timedOut ? "timed out" + after
                                                  : "stopped by " + signalName(ending.code) + after;
                if (kept.ended) {
                    progress.line(tag + what + "; its programs were ended");
                } else {
                    progress.line(tag + what + "; its programs could not be ended (" + kept.why +
                                  ")");
                    stopped = "stopped: a program of the last net could not be ended";
                }
                if (timedOut) {
                    ++tally.timedOut;
                } else {
                    ++tally.interrupted;
                    stopped = "stopped by " + signalName(ending.code);
                }
                break;
            }
        }
        // A signal that came while the keeper ended the start for another reason stops the
        // queue all the same.
        if (kept.passedOn != 0 && stopped.empty())
            stopped = "stopped by " + signalName(kept.passedOn);
    }

    std::string summary =
        "summary: " + std::to_string(tally.normal) + " of " + std::to_string(count) +
        " ended normally, " + std::to_string(tally.timedOut) + " timed out, " +
        std::to_string(tally.notStarted) + " not started, " + std::to_string(tally.errors) +
        " ended with an error, " + std::to_string(tally.interrupted) + " interrupted; took " +
        elapsed(Clock::now() - begun);
    if (!stopped.empty())
        summary += "; " + stopped + ", " + std::to_string(count - done) + " not patrolled";
    progress.line(summary);
    if (exitCode != kExitOk) return exitCode;
    return tally.allNormal() && count == done ? kExitOk : kExitFailed;
}

}  // namespace peliron::cli
