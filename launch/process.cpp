#include "launch/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "launch/cmdline.h"
#include "launch/display.h"
#include "launch/keeper.h"
#include "launch/startlog.h"
#include "launch/winecheck.h"
#include "settings/codepage.h"
#include "settings/place.h"

extern char** environ;

namespace peliron::launch {

namespace {

// What the grandchild sends back through the error pipe before it gives up; a keeper sends
// one whatever comes of its start.
struct ChildReport {
    int stage;  // kStageSetup, kStageExec or kStageStarted
    int error;  // errno; with kStageStarted, the pid of the kept program
};
constexpr int kStageSetup = 0;
constexpr int kStageExec = 1;
constexpr int kStageStarted = 2;
constexpr int kReportFd = kKeeperReportFd;
// Where a standby keeper reads its start.
constexpr int kStandbyGoFd = kKeeperLockFd + 1;
static_assert(kKeeperLockFd == kReportFd + 1);

StartFailure kindOf(const ChildReport& report) {
    if (report.stage == kStageExec) {
        switch (report.error) {
            case ENOENT:
            case ENOTDIR:
                return StartFailure::NotFound;
            case EACCES:
            case EPERM:
                return StartFailure::NoPermission;
            case ENOEXEC:
                return StartFailure::NotExecutable;
            default:
                break;
        }
    }
    return StartFailure::System;
}

// The files execvp would try, in its order. A name with a '/' is used as it is.
std::vector<std::string> candidatesFor(const std::string& name) {
    if (name.find('/') != std::string::npos) return {name};
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/bin:/usr/bin";
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find(':', start);
        const std::string_view dir = std::string_view(path).substr(start, end - start);
        std::string file(dir.empty() ? "." : dir);  // an empty element is the current directory
        file += '/';
        file += name;
        out.push_back(std::move(file));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The first of the candidates that is an executable file, or nullopt.
std::optional<std::string> executableFile(const std::vector<std::string>& candidates) {
    for (const std::string& file : candidates) {
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
            return file;
    }
    return std::nullopt;
}

[[noreturn]] void reportAndExit(int fd, int stage, int error) {
    const ChildReport report{stage, error};
    // One write far below PIPE_BUF arrives whole or not at all.
    [[maybe_unused]] ssize_t n = write(fd, &report, sizeof report);
    _exit(127);
}

// Forks or clones (`make`) with every signal blocked, so that no handler of ours runs in the
// child before its dispositions are reset; the caller's mask and make's errno come back.
template <typename Make>
pid_t withSignalsHeld(Make make) {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = make();
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return pid;
}

void closeFrom(int first) {
    if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    // Older kernels: close every possible descriptor one by one.
    struct rlimit lim;
    rlim_t max = 65536;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) max = lim.rlim_cur;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < max; ++fd) close(static_cast<int>(fd));
}

// Errors after which the search goes on to the next directory, as execvp does.
bool notThere(int error) {
    return error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV ||
           error == ETIMEDOUT;
}

// Runs in the grandchild, which shares memory with a copy of a possibly threaded parent:
// only async-signal-safe calls on data prepared before the fork. Gives the child the log as
// its output, nothing as its input, the pipe and the lock file at their fixed numbers and no
// other descriptor, and the default handling of every signal. A keeper (lockFd >= 0 or
// keeper set) keeps the pipe and the lock file open across the exec.
void arrangeChild(int reportFd, int logFd, bool keeper, int lockFd, int standbyFd = -1) {
    // Out of the way of 1 to 5 first, so that neither the log, the pipe, the lock nor a
    // standby's socket is overwritten.
    const int report = fcntl(reportFd, F_DUPFD_CLOEXEC, kKeeperLockFd + 1);
    if (report < 0) reportAndExit(reportFd, kStageSetup, errno);
    const int lock = lockFd >= 0 ? fcntl(lockFd, F_DUPFD_CLOEXEC, kKeeperLockFd + 1) : -1;
    if (lockFd >= 0 && lock < 0) reportAndExit(report, kStageSetup, errno);
    const int go = standbyFd >= 0 ? fcntl(standbyFd, F_DUPFD_CLOEXEC, kKeeperLockFd + 1) : -1;
    if (standbyFd >= 0 && go < 0) reportAndExit(report, kStageSetup, errno);
    if (dup2(logFd, STDOUT_FILENO) < 0 || dup2(logFd, STDERR_FILENO) < 0)
        reportAndExit(report, kStageSetup, errno);
    // The pipe goes to a fixed number so that closing the rest is one range.
    if (dup3(report, kReportFd, keeper ? 0 : O_CLOEXEC) < 0)
        reportAndExit(report, kStageSetup, errno);
    if (lock >= 0 && dup3(lock, kKeeperLockFd, 0) < 0) reportAndExit(kReportFd, kStageSetup, errno);
    // Above the report's and the lock's copies, so never already at its number.
    if (go >= 0 && dup3(go, kStandbyGoFd, O_CLOEXEC) < 0)
        reportAndExit(kReportFd, kStageSetup, errno);

    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);  // some refuse: fine
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    const int nul = open("/dev/null", O_RDONLY);
    if (nul < 0) reportAndExit(kReportFd, kStageSetup, errno);
    if (nul != STDIN_FILENO) {
        if (dup2(nul, STDIN_FILENO) < 0) reportAndExit(kReportFd, kStageSetup, errno);
        close(nul);
    }
    if (go >= 0) {
        if (lock < 0) close(kKeeperLockFd);
        closeFrom(kStandbyGoFd + 1);
        return;
    }
    closeFrom(lock >= 0 ? kKeeperLockFd + 1 : kReportFd + 1);
}

// The child arranged, then the program executed from the first of its files that will run.
[[noreturn]] void execGrandchild(int reportFd, int logFd, char* const* argv, char* const* envp,
                                 const std::vector<const char*>& files, bool keeper = false,
                                 int lockFd = -1) {
    arrangeChild(reportFd, logFd, keeper, lockFd);

    // execvp's search without its fallback of running a non-executable file through /bin/sh.
    bool denied = false;
    int error = ENOENT;
    for (const char* file : files) {
        execve(file, argv, envp);
        error = errno;
        if (error == EACCES) {
            denied = true;
        } else if (!notThere(error)) {
            break;
        }
    }
    if (denied && notThere(error)) error = EACCES;
    // A keeper that cannot be executed is no fault of the program it was to start.
    reportAndExit(kReportFd, keeper ? kStageSetup : kStageExec, error);
}

// The keeper as a copy of this process: no program is loaded for it.
[[noreturn]] void keepHere(int reportFd, int logFd, const KeeperArgs& args, char** envp,
                           int lockFd) {
    arrangeChild(reportFd, logFd, true, lockFd);
    environ = envp;
    nameAsKeeper();
    _exit(keep(args));
}

// The child of a kept start, which shares the keeper's memory until it executes the program:
// like a vfork child it only makes system calls on what the keeper prepared.
struct KeptChild {
    int readFd;
    int reportFd;
    int outputFd;
    pid_t keeper;
    char* const* argv;
    const std::vector<const char*>* files;
};
constexpr std::size_t kSpawnStack = 64 * 1024;

int startKeptChild(void* arg) {
    const KeptChild& c = *static_cast<const KeptChild*>(arg);
    close(c.readFd);
    if (setsid() < 0) reportAndExit(c.reportFd, kStageSetup, errno);
    // A keeper that is killed takes its program with it rather than leave it running with the
    // lock free.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != c.keeper)
        reportAndExit(c.reportFd, kStageSetup, ESRCH);
    execGrandchild(c.reportFd, c.outputFd, c.argv, environ, *c.files);
}

StartResult failure(StartResult result, StartFailure kind, int error = 0, std::string detail = {}) {
    result.ok = false;
    result.error.kind = kind;
    result.error.error = error;
    result.error.detail = std::move(detail);
    return result;
}

StartResult failure(StartResult result, const ChildReport& report) {
    return failure(std::move(result), kindOf(report), report.error);
}

void reap(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string currentDirectory() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

// What stands in the way of starting this Windows program through the wine on PATH, if
// anything: no wine, the program not where Wine looks, no 32-bit Wine for it, no locale.
std::optional<StartError> windowsProgramProblem(const std::string& program) {
    const auto problem = [&program](StartFailure kind, std::string detail = {}) {
        return StartError{program, kind, 0, std::move(detail)};
    };
    const std::optional<std::string> wine = executableFile(candidatesFor("wine"));
    if (!wine) return problem(StartFailure::NoWine);
    const WinePrefix prefix(settings::winePrefix());
    const char* winePath = std::getenv("WINEPATH");
    const ProgramLookup found =
        findWindowsProgram(program, prefix, currentDirectory(), winePath ? winePath : "");
    if (!found.found) return problem(StartFailure::NotFound, prefix.dir());
    if (!found.file.empty() && needsWine32(found.file)) {
        if (std::optional<std::string> loader = missingWine32Loader(*wine))
            return problem(StartFailure::NoWine32, *loader);
    }
    if (!wineLocaleAvailable())
        return problem(StartFailure::NoWineLocale, std::string(kWineLocale));
    return std::nullopt;
}

// The descriptor for the program's output: the log, or else nowhere.
int outputDescriptor(const std::vector<std::string>& argv) {
    const int log = openStartLog(argv);
    return log >= 0 ? log : open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// A standby's start: the number of the keeper's arguments (as keeperArgv gives them), those
// arguments and the environment, each a field of a 32-bit length and its bytes, after the
// length of the whole.
void addField(std::string& message, std::string_view field) {
    const auto n = static_cast<std::uint32_t>(field.size());
    message.append(reinterpret_cast<const char*>(&n), sizeof n);
    message.append(field);
}

std::string standbyMessage(const std::vector<std::string>& keeper, char* const* envp) {
    std::string m(sizeof(std::uint32_t), '\0');
    addField(m, std::to_string(keeper.size()));
    for (const std::string& a : keeper) addField(m, a);
    for (char* const* e = envp; *e != nullptr; ++e) addField(m, *e);
    const auto total = static_cast<std::uint32_t>(m.size());
    std::memcpy(m.data(), &total, sizeof total);
    return m;
}

// The message whole, or nothing when the socket ends first.
std::optional<std::string> readStandbyMessage(int fd) {
    std::string m(sizeof(std::uint32_t), '\0');
    std::size_t got = 0;
    for (std::size_t want = m.size(); got < want;) {
        const ssize_t n = read(fd, m.data() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
        if (got == sizeof(std::uint32_t) && want == got) {
            std::uint32_t total = 0;
            std::memcpy(&total, m.data(), sizeof total);
            if (total < got) return std::nullopt;
            m.resize(total);
            want = total;
        }
    }
    return m;
}

struct StandbyStart {
    KeeperArgs args;
    std::vector<std::string> env;
};

std::optional<StandbyStart> parseStandbyMessage(std::string_view m) {
    std::vector<std::string> fields;
    for (std::size_t at = sizeof(std::uint32_t); at < m.size();) {
        std::uint32_t n = 0;
        if (m.size() - at < sizeof n) return std::nullopt;
        std::memcpy(&n, m.data() + at, sizeof n);
        at += sizeof n;
        if (m.size() - at < n) return std::nullopt;
        fields.emplace_back(m.substr(at, n));
        at += n;
    }
    if (fields.empty()) return std::nullopt;
    const std::size_t argc = std::strtoul(fields[0].c_str(), nullptr, 10);
    if (argc == 0 || fields.size() < 1 + argc) return std::nullopt;
    std::vector<char*> argv;
    for (std::size_t i = 1; i <= argc; ++i) argv.push_back(fields[i].data());
    argv.push_back(nullptr);
    std::optional<KeeperArgs> args = keeperArgs(static_cast<int>(argc), argv.data());
    if (!args) return std::nullopt;
    return StandbyStart{std::move(*args),
                        {fields.begin() + 1 + static_cast<std::ptrdiff_t>(argc), fields.end()}};
}

// The standby's life: set up as a keeper is, it waits for its start and then keeps it. A
// socket that ends first (the patrol went on without it, or is gone) ends it: the lock goes
// before the socket does, so that the patrol sees the lock let go once it sees the end.
[[noreturn]] void standBy(int goFd, int reportFd, int lockFd) {
    const int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nul < 0) _exit(127);
    arrangeChild(reportFd, nul, true, lockFd, goFd);
    nameAsKeeper();
    const std::optional<std::string> message = readStandbyMessage(kStandbyGoFd);
    std::optional<StandbyStart> start;
    if (message) start = parseStandbyMessage(*message);
    if (!start) {
        close(kKeeperLockFd);
        _exit(0);
    }
    close(kStandbyGoFd);
    static std::vector<std::string> env;
    static std::vector<char*> envp;
    env = std::move(start->env);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    environ = envp.data();
    const int logFd = outputDescriptor(start->args.argv);
    if (logFd < 0) reportAndExit(kReportFd, kStageSetup, errno);
    if (dup2(logFd, STDOUT_FILENO) < 0 || dup2(logFd, STDERR_FILENO) < 0)
        reportAndExit(kReportFd, kStageSetup, errno);
    close(logFd);
    _exit(keep(start->args));
}

}  // namespace

StandbyKeeper::StandbyKeeper(int lockFd) {
    if (!keeperInProcess()) return;
    int go[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) < 0) return;
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) {
        close(go[0]);
        close(go[1]);
        return;
    }
    const pid_t pid = withSignalsHeld([&] {
        const pid_t p = fork();
        if (p == 0) {
            close(go[0]);
            close(report[0]);
            if (setsid() < 0) _exit(127);
            standBy(go[1], report[1], lockFd);
        }
        return p;
    });
    close(go[1]);
    close(report[1]);
    if (pid < 0) {
        close(go[0]);
        close(report[0]);
        return;
    }
    pid_ = pid;
    goFd_ = go[0];
    reportFd_ = report[0];
    lockFd_ = lockFd;
}

StandbyKeeper::~StandbyKeeper() {
    end();
}

StandbyKeeper::StandbyKeeper(StandbyKeeper&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      goFd_(std::exchange(o.goFd_, -1)),
      reportFd_(std::exchange(o.reportFd_, -1)),
      lockFd_(std::exchange(o.lockFd_, -1)) {}

StandbyKeeper& StandbyKeeper::operator=(StandbyKeeper&& o) noexcept {
    if (this != &o) {
        end();
        pid_ = std::exchange(o.pid_, -1);
        goFd_ = std::exchange(o.goFd_, -1);
        reportFd_ = std::exchange(o.reportFd_, -1);
        lockFd_ = std::exchange(o.lockFd_, -1);
    }
    return *this;
}

void StandbyKeeper::end() {
    if (goFd_ >= 0) {
        // The copy lets go of the lock, then of the socket: its end shows here as the end of
        // the socket.
        shutdown(goFd_, SHUT_WR);
        char c;
        while (read(goFd_, &c, 1) < 0 && errno == EINTR) {
        }
        close(goFd_);
    }
    if (reportFd_ >= 0) close(reportFd_);
    pid_ = goFd_ = reportFd_ = -1;
}

bool StandbyKeeper::go(std::string_view message, int& pid, int& reportFd) {
    if (!ready()) return false;
    std::size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = send(goFd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    if (sent < message.size()) {
        end();
        return false;
    }
    close(goFd_);
    goFd_ = -1;
    pid = std::exchange(pid_, -1);
    reportFd = std::exchange(reportFd_, -1);
    return true;
}

std::optional<StartError> startProblem(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) return StartError{{}, StartFailure::NoProgram, 0, {}};
    const std::string program = settings::cp932ToUtf8Lossy(args[0]);
    auto problem = [&program](StartFailure kind, int error = 0, std::string detail = {}) {
        return StartError{program, kind, error, std::move(detail)};
    };
    if (!isWindowsProgram(args[0])) {
        const std::vector<std::string> candidates = candidatesFor(program);
        if (executableFile(candidates)) return std::nullopt;
        // A file that is there but may not be run, or nothing at all.
        for (const std::string& file : candidates) {
            struct stat st;
            if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                return problem(StartFailure::NoPermission, EACCES);
        }
        return problem(StartFailure::NotFound, ENOENT);
    }
    if (std::optional<StartError> p = windowsProgramProblem(program)) return p;
    if (std::optional<std::string> why = displayProblem(std::getenv("DISPLAY")))
        return problem(StartFailure::NoDisplay, 0, *why);
    return std::nullopt;
}

std::optional<StartError> terminalStartProblem(std::string_view hideTerm,
                                               std::string_view netName) {
    std::vector<std::string> args = splitCommandLine(hideTerm);
    if (args.empty()) return StartError{{}, StartFailure::NoProgram, 0, {}};
    args.emplace_back(netName);
    return startProblem(args);
}

std::vector<std::string> buildArgv(const std::vector<std::string>& args, Show show, Wait wait) {
    std::vector<std::string> argv;
    if (args.empty()) return argv;
    const std::string& program = args[0];
    if (isWindowsProgram(program)) {
        argv.push_back("wine");
        if (show == Show::Minimized) {
            argv.push_back("start");
            if (wait == Wait::Yes) argv.push_back("/wait");
            argv.push_back("/min");
            if (!program.empty() && program[0] == '/') argv.push_back("/unix");
        }
    }
    for (const std::string& arg : args) argv.push_back(settings::cp932ToUtf8Lossy(arg));
    return argv;
}

namespace {
// What became of a start whose child (the keeper, or the program's starter) is forked: its
// report, read from readFd.
// `child`: the middle is still the caller's child, to be reaped when the start fails (a
// waited start, or one that a keeper made ahead took).
StartResult awaitStart(StartResult result, pid_t middle, int readFd, bool kept, Wait wait,
                       bool child);
}  // namespace

StartResult startArgs(const std::vector<std::string>& args, Show show, Wait wait,
                      const Keep* keep) {
    StartResult result;
    if (args.empty() || args[0].empty()) return failure(std::move(result), StartFailure::NoProgram);
    result.error.program = settings::cp932ToUtf8Lossy(args[0]);
    result.argv = buildArgv(args, show, wait);

    const std::vector<std::string> candidates = candidatesFor(result.argv[0]);
    std::vector<std::string> environment;
    if (isWindowsProgram(args[0])) {
        if (auto problem = windowsProgramProblem(result.error.program))
            return failure(std::move(result), problem->kind, problem->error, problem->detail);
        environment = wineEnvironment(environ);
    }

    // Everything the children touch is built here, before the fork. A kept start runs the
    // keeper, as a copy of this process or executed, and the keeper searches the program's
    // files itself.
    const bool keptHere = keep != nullptr && keeperInProcess();
    const int parent = wait == Wait::Yes ? getpid() : 0;
    KeeperArgs kept;
    if (keptHere) {
        kept.lockFd = keep->lockFd >= 0 ? kKeeperLockFd : -1;
        kept.parent = parent;
        kept.limit = keep->limit;
        kept.argv = result.argv;
    }
    std::vector<std::string> executed =
        keep != nullptr && !keptHere
            ? keeperArgv(parent, keep->limit, keep->lockFd >= 0, result.argv)
            : result.argv;
    std::vector<char*> argv;
    for (std::string& arg : executed) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::vector<std::string> keeperFile{keep != nullptr && !keptHere ? keeperProgram()
                                                                           : std::string()};
    std::vector<const char*> files;
    for (const std::string& file : keep != nullptr ? keeperFile : candidates)
        files.push_back(file.c_str());
    const int lockFd = keep != nullptr ? keep->lockFd : -1;

    // A keeper made ahead takes the start: no fork for it now. One that is gone leaves the
    // start to a new one.
    if (keptHere && keep->standby != nullptr && keep->standby->ready() &&
        keep->standby->lockFd() == lockFd) {
        char* const* env = environment.empty() ? environ : envp.data();
        int standby = -1;
        int readFd = -1;
        const std::string message =
            standbyMessage(keeperArgv(parent, keep->limit, lockFd >= 0, result.argv), env);
        if (keep->standby->go(message, standby, readFd)) {
            if (keep->meanwhile) keep->meanwhile();
            return awaitStart(std::move(result), standby, readFd, true, wait, true);
        }
    }

    const int logFd = outputDescriptor(result.argv);
    if (logFd < 0) return failure(std::move(result), ChildReport{kStageSetup, errno});
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        const ChildReport report{kStageSetup, errno};
        close(logFd);
        return failure(std::move(result), report);
    }
    const int readFd = fds[0];
    const int writeFd = fds[1];

    const pid_t middle = withSignalsHeld([&] {
        const pid_t p = fork();
        if (p == 0) {
            close(readFd);
            if (setsid() < 0) reportAndExit(writeFd, kStageSetup, errno);
            char* const* env = environment.empty() ? environ : envp.data();
            if (wait == Wait::No) {
                const pid_t grandchild = fork();
                if (grandchild < 0) reportAndExit(writeFd, kStageSetup, errno);
                if (grandchild > 0) _exit(0);  // the program is reparented and never our zombie
            }
            // A waited program is the child itself, in the session just made.
            if (keptHere) keepHere(writeFd, logFd, kept, const_cast<char**>(env), lockFd);
            execGrandchild(writeFd, logFd, argv.data(), env, files, keep != nullptr, lockFd);
        }
        return p;
    });
    const int forkError = errno;
    close(writeFd);
    close(logFd);
    if (middle < 0) {
        close(readFd);
        return failure(std::move(result), ChildReport{kStageSetup, forkError});
    }

    if (keep != nullptr && keep->meanwhile) keep->meanwhile();
    if (wait == Wait::No) reap(middle);
    return awaitStart(std::move(result), middle, readFd, keep != nullptr, wait, wait == Wait::Yes);
}

namespace {

StartResult awaitStart(StartResult result, pid_t middle, int readFd, bool kept, Wait wait,
                       bool child) {
    // End of file means every copy of the write end is gone: closed by the exec. A keeper
    // reports in every case, and keeps the pipe open for the end of a waited start.
    ChildReport report{};
    std::size_t got = 0;
    while (got < sizeof report) {
        const ssize_t n = read(readFd, reinterpret_cast<char*>(&report) + got, sizeof report - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    const bool started = kept ? got == sizeof report && report.stage == kStageStarted : got == 0;
    if (started && kept && wait == Wait::Yes) {
        result.reportFd = readFd;
    } else {
        close(readFd);
    }
    if (started) {
        result.ok = true;
        result.error = {};
        if (wait == Wait::Yes) result.pid = middle;
        return result;
    }
    if (child) reap(middle);
    if (got < sizeof report) report = {kStageSetup, EIO};
    return failure(std::move(result), report);
}

}  // namespace

StartResult startKeptProgram(const std::vector<std::string>& args, int outputFd, int starterFd) {
    StartResult result;
    result.argv = args;
    if (args.empty()) return failure(std::move(result), StartFailure::NoProgram);
    result.error.program = args[0];
    const std::vector<std::string> candidates = candidatesFor(args[0]);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<const char*> files;
    for (const std::string& file : candidates) files.push_back(file.c_str());

    ChildReport report{kStageSetup, 0};
    int fds[2];
    pid_t child = -1;
    // The child borrows the keeper's memory until it executes the program (the keeper waits
    // meanwhile), so that no copy of the keeper is made for it; it runs on a stack of its own.
    void* stack = MAP_FAILED;
    if (pipe2(fds, O_CLOEXEC) < 0) {
        report.error = errno;
    } else if (stack = mmap(nullptr, kSpawnStack, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
               stack == MAP_FAILED) {
        report.error = errno;
        close(fds[0]);
        close(fds[1]);
    } else {
        KeptChild spawn{fds[0], fds[1], outputFd, getpid(), argv.data(), &files};
        child = withSignalsHeld([&] {
            return clone(startKeptChild, static_cast<char*>(stack) + kSpawnStack,
                         CLONE_VM | CLONE_VFORK | SIGCHLD, &spawn);
        });
        report.error = errno;
        munmap(stack, kSpawnStack);
        close(fds[1]);
        std::size_t got = 0;
        while (child > 0 && got < sizeof report) {
            const ssize_t n =
                read(fds[0], reinterpret_cast<char*>(&report) + got, sizeof report - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        close(fds[0]);
        if (child > 0 && got == 0) report = {kStageStarted, child};
        if (child > 0 && got > 0 && got < sizeof report) report = {kStageSetup, EIO};
    }
    // One write far below PIPE_BUF arrives whole or not at all.
    [[maybe_unused]] const ssize_t told = write(starterFd, &report, sizeof report);
    if (report.stage != kStageStarted) {
        if (child > 0) reap(child);
        return failure(std::move(result), report);
    }
    result.ok = true;
    result.error = {};
    result.pid = child;
    return result;
}

StartResult startCommandLine(std::string_view commandLine, Show show) {
    return startArgs(splitCommandLine(commandLine), show);
}

StartResult startTerminal(std::string_view hideTerm, std::string_view netName, Show show, Wait wait,
                          const Keep* keep) {
    std::vector<std::string> args = splitCommandLine(hideTerm);
    if (args.empty()) return failure(StartResult{}, StartFailure::NoProgram);
    args.emplace_back(netName);
    return startArgs(args, show, wait, keep);
}

}  // namespace peliron::launch
