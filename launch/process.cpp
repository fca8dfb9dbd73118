#include "launch/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "launch/cmdline.h"
#include "launch/display.h"
#include "launch/startlog.h"
#include "launch/winecheck.h"
#include "settings/codepage.h"
#include "settings/place.h"

extern char** environ;

namespace peliron::launch {

namespace {

// What the grandchild sends back through the error pipe before it gives up.
struct ChildReport {
    int stage;  // kStageSetup or kStageExec
    int error;  // errno
};
constexpr int kStageSetup = 0;
constexpr int kStageExec = 1;
constexpr int kReportFd = 3;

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
// only async-signal-safe calls on data prepared before the fork.
[[noreturn]] void execGrandchild(int reportFd, int logFd, char* const* argv, char* const* envp,
                                 const std::vector<const char*>& files) {
    // Out of the way of 1 to 3 first, so that neither the log nor the pipe is overwritten.
    const int report = fcntl(reportFd, F_DUPFD_CLOEXEC, kReportFd + 1);
    if (report < 0) reportAndExit(reportFd, kStageSetup, errno);
    if (dup2(logFd, STDOUT_FILENO) < 0 || dup2(logFd, STDERR_FILENO) < 0)
        reportAndExit(report, kStageSetup, errno);
    // The pipe goes to a fixed number so that closing the rest is one range.
    if (dup3(report, kReportFd, O_CLOEXEC) < 0) reportAndExit(report, kStageSetup, errno);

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
    closeFrom(kReportFd + 1);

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
    reportAndExit(kReportFd, kStageExec, error);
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

// What stands in the way of starting this Windows program through this wine, if anything.
std::optional<StartError> windowsProgramProblem(const std::string& program,
                                                const std::string& wineFile) {
    const WinePrefix prefix(settings::winePrefix());
    const char* winePath = std::getenv("WINEPATH");
    const ProgramLookup found =
        findWindowsProgram(program, prefix, currentDirectory(), winePath ? winePath : "");
    if (!found.found) return StartError{{}, StartFailure::NotFound, 0, prefix.dir()};
    if (!found.file.empty() && needsWine32(found.file)) {
        if (std::optional<std::string> loader = missingWine32Loader(wineFile))
            return StartError{{}, StartFailure::NoWine32, 0, *loader};
    }
    if (!wineLocaleAvailable())
        return StartError{{}, StartFailure::NoWineLocale, 0, std::string(kWineLocale)};
    return std::nullopt;
}

// The descriptor for the program's output: the log, or else nowhere.
int outputDescriptor(const std::vector<std::string>& argv) {
    const int log = openStartLog(argv);
    return log >= 0 ? log : open("/dev/null", O_WRONLY | O_CLOEXEC);
}

}  // namespace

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
    const std::optional<std::string> wine = executableFile(candidatesFor("wine"));
    if (!wine) return problem(StartFailure::NoWine);
    if (std::optional<StartError> p = windowsProgramProblem(program, *wine)) {
        p->program = program;
        return p;
    }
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

StartResult startArgs(const std::vector<std::string>& args, Show show, Wait wait) {
    StartResult result;
    if (args.empty() || args[0].empty()) return failure(std::move(result), StartFailure::NoProgram);
    result.error.program = settings::cp932ToUtf8Lossy(args[0]);
    result.argv = buildArgv(args, show, wait);

    const std::vector<std::string> candidates = candidatesFor(result.argv[0]);
    std::vector<std::string> environment;
    if (isWindowsProgram(args[0])) {
        const std::optional<std::string> wine = executableFile(candidates);
        if (!wine) return failure(std::move(result), StartFailure::NoWine);
        if (auto problem = windowsProgramProblem(result.error.program, *wine))
            return failure(std::move(result), problem->kind, problem->error, problem->detail);
        environment = wineEnvironment(environ);
    }

    // Everything the children touch is built here, before the fork.
    std::vector<char*> argv;
    for (std::string& arg : result.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<const char*> files;
    for (const std::string& file : candidates) files.push_back(file.c_str());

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

    // No handler of ours may run in the children before their dispositions are reset.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t middle = fork();
    if (middle == 0) {
        close(readFd);
        if (setsid() < 0) reportAndExit(writeFd, kStageSetup, errno);
        char* const* env = environment.empty() ? environ : envp.data();
        if (wait == Wait::No) {
            const pid_t grandchild = fork();
            if (grandchild < 0) reportAndExit(writeFd, kStageSetup, errno);
            if (grandchild > 0) _exit(0);  // the program is reparented and never our zombie
        }
        // A waited program is the child itself, in the session just made.
        execGrandchild(writeFd, logFd, argv.data(), env, files);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(writeFd);
    close(logFd);
    if (middle < 0) {
        close(readFd);
        return failure(std::move(result), ChildReport{kStageSetup, forkError});
    }

    if (wait == Wait::No) reap(middle);

    // End of file means every copy of the write end is gone: closed by the exec.
    ChildReport report{};
    std::size_t got = 0;
    while (got < sizeof report) {
        const ssize_t n = read(readFd, reinterpret_cast<char*>(&report) + got, sizeof report - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(readFd);
    if (got == 0) {
        result.ok = true;
        result.error = {};
        if (wait == Wait::Yes) result.pid = middle;
        return result;
    }
    if (wait == Wait::Yes) reap(middle);
    if (got < sizeof report) report = {kStageSetup, EIO};
    return failure(std::move(result), report);
}

StartResult startCommandLine(std::string_view commandLine, Show show) {
    return startArgs(splitCommandLine(commandLine), show);
}

StartResult startTerminal(std::string_view hideTerm, std::string_view netName, Show show,
                          Wait wait) {
    std::vector<std::string> args = splitCommandLine(hideTerm);
    if (args.empty()) return failure(StartResult{}, StartFailure::NoProgram);
    args.emplace_back(netName);
    return startArgs(args, show, wait);
}

}  // namespace peliron::launch
