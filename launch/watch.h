// Waiting for a program that a patrol started, and ending it together with what it started.
// With Wine the Windows program may run in a session of its own, apart from Wine's launcher;
// as the reaper of its children's orphans the watching process still finds every process of
// the start, and leaves alone what Wine runs for the whole prefix (wineserver, the services
// and the desktop in the Windows system folder).
#pragma once

#include <signal.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace peliron::launch {

// How a waited program ended.
struct Ending {
    enum class Kind {
        Exited,       // code: its exit status
        Killed,       // code: the signal that ended it
        TimedOut,     // the deadline passed first; it is still running
        Interrupted,  // code: the end signal (SIGINT, SIGTERM, SIGHUP) that came first
    };
    Kind kind = Kind::Exited;
    int code = 0;
};

// How a kept start ended, as its keeper (launch/keeper.h) tells it: the program's ending, and
// whether what had to be ended (at the time limit, at an end signal) could be; why names what
// stayed.
struct KeptEnding {
    Ending ending;
    bool ended = true;
    std::string why;
    // An end signal that came while the start was waited for and was passed on to its keeper,
    // or 0: it stops a queue even when the keeper had ended the start for another reason.
    int passedOn = 0;
    // Nothing of the start ran any more when the keeper reported: the keeper only ends.
    bool over = false;
};

// The keeper's report as one line, and back.
std::string keptEndingLine(const KeptEnding& kept);
std::optional<KeptEnding> parseKeptEnding(std::string_view line);

// The system calls of ending, one seam for tests that make them fail.
class Signaller {
  public:
    virtual ~Signaller() = default;
    virtual int kill(int pid, int sig);
    static Signaller& real();
};

class ChildWatch {
  public:
    // Blocks SIGCHLD and the end signals in the calling thread, which must be the process's
    // only one, and makes the process the reaper of its descendants' orphans. The started
    // programs get the signals back (the start resets its child's mask).
    explicit ChildWatch(Signaller& signaller = Signaller::real());
    ~ChildWatch();
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    // The live processes that descend from this one now: taken before a start, they mark
    // what earlier starts left running, which the end of this start does not touch.
    std::set<int> descendants() const;

    // Waits until the child pid ends, the deadline passes or an end signal comes. Other
    // children that end meanwhile are reaped.
    Ending wait(int pid, std::chrono::steady_clock::time_point deadline);

    // Waits for the report of a kept waited start whose keeper is the child pid, on the
    // start's reportFd (launch::StartResult), and then for the keeper's end, which comes when
    // no process of the start is left; a start that could not be ended is not waited for. A
    // keeper that found nothing of its start left is only ending: the watch waits for it at
    // its own end, so that the caller goes on meanwhile and still leaves the lock free. An
    // end signal goes on to the keeper, which ends the start. A keeper that ends without a
    // report counts as a start whose programs could not be ended.
    KeptEnding waitKept(int pid, int reportFd);

    // Once the child pid has ended: waits until no process of its start is left but what Wine
    // runs for the prefix. With endLeft, they are ended when the deadline passes or an end
    // signal comes; what cannot be ended is waited for all the same.
    void waitForRest(int pid, std::chrono::steady_clock::time_point deadline, bool endLeft);

    // True while a process of this one's starts runs that is not Wine's own for the prefix.
    bool restRuns() const;

    // An end signal that came while no program was waited for (taken, so it counts once),
    // or 0.
    int takeEndSignal();

    // Ends the start whose child is pid: every process of its session and every descendant
    // not in `before`, except Wine's own. SIGTERM first, SIGKILL after a grace time. True when
    // none of them is left; otherwise `why` names what stayed.
    bool end(int pid, const std::set<int>& before, std::string& why);

    // How long a started process has, after SIGTERM, before SIGKILL; and after SIGKILL before
    // it counts as one that cannot be ended.
    static constexpr std::chrono::milliseconds kTermGrace{2000};
    static constexpr std::chrono::milliseconds kKillGrace{5000};

  private:
    void reapOthers(int pid, bool& mainEnded, int& status);

    Signaller& signaller_;
    sigset_t old_{};
    int oldSubreaper_ = 0;
    std::vector<int> ending_;  // keepers that reported their start over, not yet waited for
};

}  // namespace peliron::launch
