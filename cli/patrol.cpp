#include "cli/patrol.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "launch/cmdline.h"
#include "launch/connectrun.h"
#include "launch/notify.h"
#include "launch/prefixsetup.h"
#include "launch/results.h"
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
using launch::NetResult;
using launch::Outcome;
using launch::outcomeText;

constexpr std::string_view kLogName = "patrol.log";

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
    const std::string& path() const { return path_; }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void line(const std::string& text) {
        report(kExitOk, "patrol: " + text);
        if (fd_ < 0) return;
        const std::string entry = launch::dateText(std::time(nullptr)) + " " + text + "\n";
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

// One net's turn in the queue.
struct Turn {
    NetResult result;
    std::string stopped;      // why the queue stops after it; empty when it goes on
    bool fileFailed = false;  // the settings file cannot be read or written any more
    bool noDisplay = false;   // no net can start without a display
};

class Queue {
  public:
    Queue(launch::ConnectRun& run, settings::Store& store, launch::ChildWatch& watch,
          Progress& progress, const RunChoice& choice, std::chrono::milliseconds timeout)
        : run_(run),
          watch_(watch),
          progress_(progress),
          choice_(choice),
          timeout_(timeout),
          results_(store.path()) {}

    // `more`: another net may follow, whose keeper is made while this one runs.
    Turn patrol(const std::string& net, const std::string& tag, bool first, bool more) {
        Turn t;
        t.result.net = net;
        t.result.started = std::time(nullptr);
        const Clock::time_point begun = Clock::now();
        auto notStarted = [&](std::string why) {
            t.result.outcome = Outcome::NotStarted;
            t.result.why = std::move(why);
            progress_.line(tag + outcomeText(t.result));
        };
        // Read again for every net: the file may have changed since the queue was made.
        std::string refusal;
        const launch::Recording recorded = run_.record([&](const settings::Reader& file) {
            return listedNetRun(file, net, choice_, refusal);
        });
        if (recorded.outcome == launch::Recording::Outcome::CannotStart) {
            const launch::StartError& why = recorded.startError;
            // Without a display no net can start: the queue stops before it waits in vain.
            if (why.kind == launch::StartFailure::NoDisplay) {
                t.noDisplay = true;
                t.stopped = "stopped: no display";
                // Before any net, the whole patrol is refused instead.
                if (first) {
                    t.result.outcome = Outcome::NotStarted;
                    t.result.why = startFailure(why);
                    return t;
                }
            }
            notStarted(startFailure(why));
            return keep(t);
        }
        if (recorded.outcome == launch::Recording::Outcome::Refused) {
            notStarted(refusal.empty() ? std::string("no longer in the net list") : refusal);
            return keep(t);
        }
        if (!recorded) {
            const bool unreadable = recorded.outcome == launch::Recording::Outcome::Unreadable;
            notStarted((unreadable ? "" : "the run options were not recorded: ") +
                       recorded.status.message());
            t.stopped = unreadable ? "stopped: the settings file cannot be read"
                                   : "stopped: the settings file cannot be written";
            t.fileFailed = true;
            return keep(t);
        }

        const std::vector<std::string> terminal =
            launch::splitCommandLine(run_.recorded().hideTerm);
        const bool throughWine = !terminal.empty() && launch::isWindowsProgram(terminal[0]);
        // The terminal's keeper holds the lock while it runs and ends it at the time limit.
        const launch::StartResult started = run_.start(launch::Wait::Yes, timeout_);
        if (!started) {
            notStarted(startFailure(started.error));
            return keep(t);
        }
        // Said once it has started: a start that fails says only "not started".
        progress_.line(tag + "started");
        if (!run_.flushed()) progress_.line(tag + "warning: " + notFlushedMessage(run_.flushed()));
        // The results of the nets before it are written while it runs, and the next net's
        // keeper is made.
        flush();
        if (more) run_.prepareNextStart();
        const launch::KeptEnding kept = watch_.waitKept(started.pid, started.reportFd);
        close(started.reportFd);
        const Ending& ending = kept.ending;
        t.result.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
        t.result.code = ending.code;
        const std::string after = " after " + launch::elapsedText(t.result.took);
        switch (ending.kind) {
            case Ending::Kind::Exited:
                t.result.outcome = ending.code == 0 ? Outcome::Normal : Outcome::ErrorStatus;
                // Wine hands on only the low byte of a Windows exit code: a crash (0xC0000005)
                // reads as 5, and only Wine's own words in the log tell it.
                progress_.line(tag + outcomeText(t.result) +
                               (ending.code != 0 && throughWine
                                    ? " (the low byte of its Windows exit code; Wine notes a "
                                      "crash in " +
                                          launch::startLogPath() + ")"
                                    : std::string()) +
                               after);
                break;
            case Ending::Kind::Killed:
                t.result.outcome = Outcome::Crashed;
                progress_.line(tag + outcomeText(t.result) + after);
                break;
            case Ending::Kind::TimedOut:
            case Ending::Kind::Interrupted: {
                const bool timedOut = ending.kind == Ending::Kind::TimedOut;
                t.result.outcome = timedOut ? Outcome::TimedOut : Outcome::Interrupted;
                const std::string what = outcomeText(t.result) + after;
                if (kept.ended) {
                    progress_.line(tag + what + "; its programs were ended");
                } else {
                    progress_.line(tag + what + "; its programs could not be ended (" + kept.why +
                                   ")");
                    t.stopped = "stopped: a program of the last net could not be ended";
                }
                if (!timedOut) t.stopped = "stopped by " + launch::signalName(ending.code);
                break;
            }
        }
        // A signal that came while the keeper ended the start for another reason stops the
        // queue all the same.
        if (kept.passedOn != 0 && t.stopped.empty())
            t.stopped = "stopped by " + launch::signalName(kept.passedOn);
        return keep(t);
    }

    // The results not yet written go to the results file; the patrol does not depend on it.
    void flush() {
        if (const settings::Status s = results_.record(pending_); !s && !warned_) {
            warned_ = true;
            progress_.line("warning: the results were not kept: " + s.message());
        }
        pending_.clear();
    }

  private:
    // A result is written with the next start, or at the end of the queue: its durable write
    // then costs the patrol no time of its own.
    Turn& keep(Turn& t) {
        pending_.push_back(t.result);
        return t;
    }

    launch::ConnectRun& run_;
    launch::ChildWatch& watch_;
    Progress& progress_;
    const RunChoice& choice_;
    std::chrono::milliseconds timeout_;
    launch::Results results_;
    std::vector<NetResult> pending_;
    bool warned_ = false;
};

}  // namespace

int runPatrol(const PatrolRequest& request, launch::Signaller& signaller) {
    if (const std::string why = launch::prefixProblem(true); !why.empty())
        return report(kExitRefused, why);
    const std::string path = settings::settingsFilePath();
    settings::Store store(path);
    // Each net's commit leaves the history's tidying for the time its terminal runs.
    store.setTidyLater([] {});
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
    // The first net's keeper is made while its record is written.
    run.prepareNextStart();
    Progress progress;
    const std::size_t count = queue->size();
    const double minutes = std::chrono::duration<double, std::ratio<60>>(request.timeout).count();
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", minutes);
    progress.line("patrol of " + std::to_string(count) + (count == 1 ? " net" : " nets") +
                  " with " + path + ", time limit " + limit + " min per net" +
                  (ownDisplay.ok() ? ", on the private display " + ownDisplay.display() : ""));

    const Clock::time_point begun = Clock::now();
    Queue nets(run, store, watch, progress, choice, request.timeout);
    // Each net's last result, in queue order; a net not reached has none.
    std::vector<std::optional<NetResult>> finals(count);
    int exitCode = kExitOk;
    std::string stopped;  // why the queue stopped early
    bool signalled = false;
    std::string refusedAtOnce;  // no display before the first net
    std::size_t done = 0;
    int retries = 0;
    // Runs the net at that place of the queue; false when the queue stops after it.
    auto take = [&](std::size_t at, const std::string& tag, bool more) {
        if (const int sig = watch.takeEndSignal()) {
            stopped = "stopped by " + launch::signalName(sig);
            signalled = true;
            return false;
        }
        const bool first = done == 0;
        Turn t = nets.patrol((*queue)[at], tag, first, more);
        if (t.noDisplay && first) {
            refusedAtOnce = t.result.why;
            return false;
        }
        const bool anyStarted = std::any_of(finals.begin(), finals.end(), [](const auto& r) {
            return r && r->outcome != Outcome::NotStarted;
        });
        // Refused with nothing started, or a failure once a net has run.
        if (t.fileFailed) exitCode = anyStarted ? kExitFailed : kExitRefused;
        signalled = signalled || t.stopped.starts_with("stopped by ");
        finals[at] = std::move(t.result);
        stopped = std::move(t.stopped);
        return stopped.empty();
    };
    while (done < count) {
        const std::string tag = "[" + std::to_string(done + 1) + "/" + std::to_string(count) +
                                "] " + settings::quoted(shown((*queue)[done])) + ": ";
        const bool goOn = take(done, tag, done + 1 < count || request.retries > 0);
        if (finals[done]) ++done;
        if (!goOn) break;
    }
    if (!refusedAtOnce.empty()) return report(kExitRefused, refusedAtOnce);
    // The nets that failed or ran out of time go again after the queue, each round in queue
    // order.
    for (int round = 1; round <= request.retries && stopped.empty(); ++round) {
        std::vector<std::size_t> again;
        for (std::size_t i = 0; i < done; ++i)
            if (finals[i] && launch::retried(finals[i]->outcome)) again.push_back(i);
        if (again.empty()) break;
        for (std::size_t k = 0; k < again.size() && stopped.empty(); ++k) {
            const std::string tag = "[retry " + std::to_string(round) + ": " +
                                    std::to_string(k + 1) + "/" + std::to_string(again.size()) +
                                    "] " + settings::quoted(shown((*queue)[again[k]])) + ": ";
            const bool more = k + 1 < again.size() || round < request.retries;
            if (take(again[k], tag, more) || !stopped.empty()) ++retries;
        }
    }

    nets.flush();

    std::array<int, std::size(launch::kOutcomes)> tally{};
    for (const std::optional<NetResult>& r : finals)
        if (r) ++tally[static_cast<std::size_t>(r->outcome)];
    auto n = [&](Outcome o) { return tally[static_cast<std::size_t>(o)]; };
    std::string summary =
        "summary: " + std::to_string(n(Outcome::Normal)) + " of " + std::to_string(count) +
        " ended normally, " + std::to_string(n(Outcome::TimedOut)) + " timed out, " +
        std::to_string(n(Outcome::NotStarted)) + " not started, " +
        std::to_string(n(Outcome::ErrorStatus) + n(Outcome::Crashed)) + " ended with an error, " +
        std::to_string(n(Outcome::Interrupted)) + " interrupted; took " +
        launch::elapsedText(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun));
    if (retries > 0)
        summary += "; " + std::to_string(retries) + (retries == 1 ? " retry" : " retries");
    if (!stopped.empty())
        summary += "; " + stopped + ", " + std::to_string(count - done) + " not patrolled";
    progress.line(summary);

    // The notification tells the end; the patrol's status does not depend on it.
    launch::PatrolEnd end;
    end.nets = count;
    for (const std::optional<NetResult>& r : finals)
        if (r) end.results.push_back(*r);
    end.interrupted = signalled;
    end.faulted = !stopped.empty() && !signalled;
    end.log = progress.path();
    if (const std::string why = launch::notify(launch::patrolNotification(end)); !why.empty())
        progress.line("the notification was not shown: " + why);
    const bool allNormal = done == count && n(Outcome::Normal) == static_cast<int>(count);
    if (exitCode != kExitOk) return exitCode;
    return allNormal ? kExitOk : kExitFailed;
}

}  // namespace peliron::cli
