#include "launch/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "settings/ascii.h"
#include "settings/filesystem.h"

namespace peliron::launch {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::chrono::milliseconds kPoll{20};
// How often a keeper looks for the rest of its start, and a patrol for its keeper's signals.
constexpr std::chrono::milliseconds kRestPoll{250};
constexpr std::chrono::milliseconds kReportPoll{50};

// Wine starts these for the whole prefix from the Windows system folder; other programs of
// the prefix need them, so ending one start leaves them running.
constexpr std::string_view kWineSystemFolders[] = {"c:\\windows\\system32\\",
                                                   "c:\\windows\\syswow64\\"};
constexpr std::string_view kWineServer = "wineserver";

struct Process {
    int pid = 0;
    int ppid = 0;
    int session = 0;
    bool zombie = false;
};

// What the file holds, or what was read of it before an error: a process that ends between
// the open and the read of its /proc file answers ESRCH, which a stream would throw.
std::string readWhole(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    settings::readWhole(settings::FileSystem::real(), fd, out);
    ::close(fd);
    return out;
}

// The process from its /proc/<pid>/stat; nullopt once it is gone.
std::optional<Process> processOf(int pid) {
    const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may hold anything, ')' too: the fields follow the last.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    Process p;
    char state = 0;
    int group = 0;
    if (!(fields >> state >> p.ppid >> group >> p.session)) return std::nullopt;
    p.pid = pid;
    p.zombie = state == 'Z' || state == 'X';
    return p;
}

// Every process of the system; one that ends meanwhile is skipped.
std::vector<Process> processes() {
    std::vector<Process> out;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return out;
    while (const dirent* entry = readdir(dir)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        if (std::optional<Process> p = processOf(pid)) out.push_back(*p);
    }
    closedir(dir);
    return out;
}

// The live processes whose chain of parents leads to this process, found among all.
std::vector<Process> descendantsAmongAll() {
    const std::vector<Process> all = processes();
    std::map<int, int> parent;
    for (const Process& p : all) parent[p.pid] = p.ppid;
    const int self = getpid();
    std::vector<Process> out;
    for (const Process& p : all) {
        if (p.zombie || p.pid == self) continue;
        int up = p.ppid;
        for (int hops = 0; up > 1 && up != self && hops < 4096; ++hops) {
            auto it = parent.find(up);
            up = it == parent.end() ? 0 : it->second;
        }
        if (up == self) out.push_back(p);
    }
    return out;
}

// The children of the process, from the lists that each of its threads keeps (a child is
// listed under the thread that made it). False when the system keeps no such lists.
bool childrenOf(int pid, std::vector<int>& out) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(task.c_str());
    if (dir == nullptr) return false;
    bool listed = false;
    while (const dirent* entry = readdir(dir)) {
        if (std::atoi(entry->d_name) <= 0) continue;
        const std::string path = task + "/" + entry->d_name + "/children";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string list;
        settings::readWhole(settings::FileSystem::real(), fd, list);
        ::close(fd);
        listed = true;
        std::istringstream in(list);
        for (int child = 0; in >> child;) out.push_back(child);
    }
    closedir(dir);
    return listed;
}

// The tree below this process, walked from it; nullopt when the system keeps no lists of
// children. A watching process is the reaper of its descendants' orphans, so each of them
// stands in that tree, however it left its parent.
std::optional<std::vector<Process>> walkedDescendants() {
    std::vector<int> next;
    if (!childrenOf(getpid(), next)) return std::nullopt;
    std::vector<Process> out;
    std::set<int> seen;
    while (!next.empty()) {
        const int pid = next.back();
        next.pop_back();
        if (!seen.insert(pid).second) continue;
        const std::optional<Process> p = processOf(pid);
        if (!p) continue;
        if (!p->zombie) out.push_back(*p);
        childrenOf(pid, next);
    }
    return out;
}

bool samePids(const std::vector<Process>& a, const std::vector<Process>& b) {
    std::set<int> x, y;
    for (const Process& p : a) x.insert(p.pid);
    for (const Process& p : b) y.insert(p.pid);
    return x == y;
}

// The live processes whose chain of parents leads to this process. The walk costs as much as
// the tree is large, not the machine. An orphan handed up to this process while the tree was
// walked can fall between two reads: the walk goes again until two agree.
std::vector<Process> liveDescendants() {
    // Without a child, living or not yet waited for, there is no descendant: an orphan is
    // handed on before its parent's end can be waited for. The common case after a start has
    // ended, answered without /proc.
    siginfo_t child{};
    if (waitid(P_ALL, 0, &child, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0 && errno == ECHILD)
        return {};
    std::optional<std::vector<Process>> last = walkedDescendants();
    if (!last) return descendantsAmongAll();
    for (int tries = 0; tries < 8; ++tries) {
        std::optional<std::vector<Process>> again = walkedDescendants();
        if (!again) return descendantsAmongAll();
        if (samePids(*again, *last)) return *again;
        last = std::move(again);
    }
    return descendantsAmongAll();
}

bool isWineOwn(const Process& p) {
    const std::string proc = "/proc/" + std::to_string(p.pid);
    char exe[4096] = {};
    const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    if (n > 0) {
        const std::string_view path(exe, static_cast<std::size_t>(n));
        const std::string_view base = path.substr(path.rfind('/') + 1);
        if (base.starts_with(kWineServer)) return true;
    }
    std::string program = readWhole(proc + "/cmdline");
    program.resize(std::strlen(program.c_str()));
    return std::any_of(std::begin(kWineSystemFolders), std::end(kWineSystemFolders),
                       [&](std::string_view folder) {
                           return settings::equalsIgnoringLatinCase(
                               std::string_view(program).substr(0, folder.size()), folder);
                       });
}

timespec toTimespec(Clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

sigset_t endSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndSignals) sigaddset(&set, sig);
    return set;
}

sigset_t watchedSignals() {
    sigset_t set = endSignals();
    sigaddset(&set, SIGCHLD);
    return set;
}

}  // namespace

std::string keptEndingLine(const KeptEnding& kept) {
    std::string why = kept.why;
    std::replace(why.begin(), why.end(), '\n', ' ');
    return std::to_string(static_cast<int>(kept.ending.kind)) + " " +
           std::to_string(kept.ending.code) + " " + (kept.ended ? "1" : "0") + " " +
           (kept.over ? "1" : "0") + " " + why + "\n";
}

std::optional<KeptEnding> parseKeptEnding(std::string_view line) {
    std::istringstream in{std::string(line)};
    int kind = 0;
    KeptEnding out;
    int ended = 0;
    int over = 0;
    if (!(in >> kind >> out.ending.code >> ended >> over)) return std::nullopt;
    if (kind < static_cast<int>(Ending::Kind::Exited) ||
        kind > static_cast<int>(Ending::Kind::Interrupted))
        return std::nullopt;
    out.ending.kind = static_cast<Ending::Kind>(kind);
    out.ended = ended != 0;
    out.over = over != 0;
    std::getline(in >> std::ws, out.why);
    return out;
}

int Signaller::kill(int pid, int sig) {
    return ::kill(pid, sig);
}

Signaller& Signaller::real() {
    static Signaller s;
    return s;
}

ChildWatch::ChildWatch(Signaller& signaller) : signaller_(signaller) {
    const sigset_t set = watchedSignals();
    sigprocmask(SIG_BLOCK, &set, &old_);
    prctl(PR_GET_CHILD_SUBREAPER, &oldSubreaper_);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

ChildWatch::~ChildWatch() {
    // A keeper that had nothing left to keep holds no lock any more; one not yet ended goes to
    // the reaper of orphans once this process ends.
    for (const int pid : ending_) {
        int status = 0;
        waitpid(pid, &status, WNOHANG);
    }
    prctl(PR_SET_CHILD_SUBREAPER, oldSubreaper_);
    sigprocmask(SIG_SETMASK, &old_, nullptr);
}

std::set<int> ChildWatch::descendants() const {
    std::set<int> out;
    for (const Process& p : liveDescendants()) out.insert(p.pid);
    return out;
}

void ChildWatch::reapOthers(int pid, bool& mainEnded, int& status) {
    for (;;) {
        int s = 0;
        const pid_t got = waitpid(-1, &s, WNOHANG);
        if (got <= 0) return;
        // Reaped here, it is waited for no more: its pid may come again.
        std::erase(ending_, got);
        if (got == pid) {
            mainEnded = true;
            status = s;
        }
    }
}

Ending ChildWatch::wait(int pid, Clock::time_point deadline) {
    const sigset_t set = watchedSignals();
    for (;;) {
        bool ended = false;
        int status = 0;
        reapOthers(pid, ended, status);
        if (ended) {
            if (WIFSIGNALED(status)) return {Ending::Kind::Killed, WTERMSIG(status)};
            return {Ending::Kind::Exited, WEXITSTATUS(status)};
        }
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return {Ending::Kind::TimedOut, 0};
        const timespec limit = toTimespec(left);
        siginfo_t info{};
        const int sig = sigtimedwait(&set, &info, &limit);
        if (sig > 0 && sig != SIGCHLD) return {Ending::Kind::Interrupted, sig};
    }
}

KeptEnding ChildWatch::waitKept(int pid, int reportFd) {
    const sigset_t childSignal = [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        return set;
    }();
    std::string line;
    std::optional<KeptEnding> kept;
    bool silent = false;  // the pipe ended without a report
    bool keeperEnded = false;
    int keeperStatus = 0;
    int passedOn = 0;
    const auto with = [&passedOn](KeptEnding k) {
        if (passedOn != 0) k.passedOn = passedOn;
        return k;
    };
    for (;;) {
        reapOthers(pid, keeperEnded, keeperStatus);
        // What could not be ended keeps its keeper, and the lock, after the report; otherwise
        // the keeper ends with the last process of the start, and the next start waits for it.
        if (kept && (keeperEnded || !kept->ended)) return with(*kept);
        // The keeper let go of the lock before it reported: the patrol goes on without
        // waiting for its end.
        if (kept && kept->over) {
            ending_.push_back(pid);
            return with(*kept);
        }
        if (silent && keeperEnded) {
            if (WIFSIGNALED(keeperStatus))
                return with({{Ending::Kind::Killed, WTERMSIG(keeperStatus)},
                             false,
                             "its keeper ended by signal " + std::to_string(WTERMSIG(keeperStatus)),
                             0});
            return with({{Ending::Kind::Exited, 0}, false, "its keeper ended without a report", 0});
        }
        if (!kept && !silent) {
            pollfd report{reportFd, POLLIN, 0};
            if (poll(&report, 1, static_cast<int>(kReportPoll.count())) > 0) {
                char buf[512];
                const ssize_t n = read(reportFd, buf, sizeof buf);
                if (n > 0) line.append(buf, static_cast<std::size_t>(n));
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) silent = true;
                if (const std::size_t end = line.find('\n'); end != std::string::npos) {
                    kept = parseKeptEnding(line.substr(0, end));
                    if (!kept) kept = KeptEnding{{}, false, "the keeper's report cannot be read"};
                }
            }
        } else {
            const timespec pause = toTimespec(kReportPoll);
            sigtimedwait(&childSignal, nullptr, &pause);
        }
        if (const int sig = takeEndSignal()) {
            signaller_.kill(pid, sig);
            passedOn = sig;
        }
    }
}

void ChildWatch::waitForRest(int pid, Clock::time_point deadline, bool endLeft) {
    const sigset_t set = watchedSignals();
    bool endNow = false;
    for (;;) {
        bool ended = false;
        int status = 0;
        reapOthers(pid, ended, status);
        if (!restRuns()) return;
        const Clock::time_point now = Clock::now();
        if (endLeft && (endNow || now >= deadline)) {
            endLeft = false;
            std::string why;
            [[maybe_unused]] const bool all = end(pid, {}, why);
            continue;
        }
        Clock::duration wait = kRestPoll;
        if (endLeft) wait = std::min(wait, deadline - now);
        const timespec limit = toTimespec(wait);
        const int sig = sigtimedwait(&set, nullptr, &limit);
        if (sig > 0 && sig != SIGCHLD) endNow = true;
    }
}

bool ChildWatch::restRuns() const {
    const std::vector<Process> live = liveDescendants();
    return std::any_of(live.begin(), live.end(), [](const Process& p) { return !isWineOwn(p); });
}

int ChildWatch::takeEndSignal() {
    const sigset_t set = endSignals();
    const timespec now{0, 0};
    const int sig = sigtimedwait(&set, nullptr, &now);
    return sig > 0 ? sig : 0;
}

bool ChildWatch::end(int pid, const std::set<int>& before, std::string& why) {
    const sigset_t childSignal = [] {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGCHLD);
        return s;
    }();
    const Clock::time_point killAt = Clock::now() + kTermGrace;
    const Clock::time_point giveUpAt = killAt + kKillGrace;
    std::set<int> warned;
    for (;;) {
        bool ended = false;
        int status = 0;
        reapOthers(pid, ended, status);
        std::vector<int> targets;
        for (const Process& p : liveDescendants()) {
            // Of Wine's own programs only the started one: the others serve the prefix, and
            // one ended halfway (wineboot, run in the session of a fresh server's first start)
            // leaves the next start waiting for an event that nobody sets.
            const bool ofThisStart = p.pid == pid || (!before.contains(p.pid) && !isWineOwn(p));
            if (ofThisStart) targets.push_back(p.pid);
        }
        if (targets.empty()) return true;
        const Clock::time_point now = Clock::now();
        if (now >= giveUpAt) {
            why = "still running:";
            for (int t : targets) why += " " + std::to_string(t);
            return false;
        }
        for (int t : targets) {
            // Where SIGTERM cannot be sent, SIGKILL goes at once.
            if (now < killAt && !warned.contains(t) && signaller_.kill(t, SIGTERM) == 0) {
                warned.insert(t);
                continue;
            }
            if (now < killAt && warned.contains(t)) continue;
            if (signaller_.kill(t, SIGKILL) != 0 && errno != ESRCH) {
                why = "process " + std::to_string(t) + ": " + std::strerror(errno);
                return false;
            }
        }
        const timespec poll = toTimespec(kPoll);
        sigtimedwait(&childSignal, nullptr, &poll);
    }
}

}  // namespace peliron::launch
