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

#include "launch/cmdline.h"
#include "settings/codepage.h"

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

bool anyExecutableFile(const std::vector<std::string>& candidates) {
    for (const std::string& file : candidates) {
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
            return true;
    }
    return false;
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
[[noreturn]] void execGrandchild(int reportFd, char* const* argv,
                                 const std::vector<const char*>& files) {
    // The pipe goes to a fixed number so that closing the rest is one range.
    if (reportFd != kReportFd && dup3(reportFd, kReportFd, O_CLOEXEC) < 0)
        reportAndExit(reportFd, kStageSetup, errno);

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
        execv(file, argv);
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

StartResult failure(StartResult result, StartFailure kind, int error = 0) {
    result.ok = false;
    result.error.kind = kind;
    result.error.error = error;
    return result;
}

StartResult failure(StartResult result, const ChildReport& report) {
    return failure(std::move(result), kindOf(report), report.error);
}

}  // namespace

std::vector<std::string> buildArgv(const std::vector<std::string>& args, Show show) {
    std::vector<std::string> argv;
    if (args.empty()) return argv;
    const std::string& program = args[0];
    if (isWindowsProgram(program)) {
        argv.push_back("wine");
        if (show == Show::Minimized) {
            argv.push_back("start");
            argv.push_back("/min");
            if (!program.empty() && program[0] == '/') argv.push_back("/unix");
        }
    }
    for (const std::string& arg : args) argv.push_back(settings::cp932ToUtf8Lossy(arg));
    return argv;
}

StartResult startArgs(const std::vector<std::string>& args, Show show) {
    StartResult result;
    if (args.empty() || args[0].empty()) return failure(std::move(result), StartFailure::NoProgram);
    result.error.program = settings::cp932ToUtf8Lossy(args[0]);
    result.argv = buildArgv(args, show);

    const std::vector<std::string> candidates = candidatesFor(result.argv[0]);
    if (isWindowsProgram(args[0]) && !anyExecutableFile(candidates))
        return failure(std::move(result), StartFailure::NoWine);

    // Everything the children touch is built here, before the fork.
    std::vector<char*> argv;
    for (std::string& arg : result.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<const char*> files;
    for (const std::string& file : candidates) files.push_back(file.c_str());

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) return failure(std::move(result), {kStageSetup, errno});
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
        const pid_t grandchild = fork();
        if (grandchild < 0) reportAndExit(writeFd, kStageSetup, errno);
        if (grandchild > 0) _exit(0);  // the program is reparented and never our zombie
        execGrandchild(writeFd, argv.data(), files);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(writeFd);
    if (middle < 0) {
        close(readFd);
        return failure(std::move(result), {kStageSetup, forkError});
    }

    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }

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
        return result;
    }
    if (got < sizeof report) report = {kStageSetup, EIO};
    return failure(std::move(result), report);
}

StartResult startCommandLine(std::string_view commandLine, Show show) {
    return startArgs(splitCommandLine(commandLine), show);
}

StartResult startTerminal(std::string_view hideTerm, std::string_view netName, Show show) {
    std::vector<std::string> args = splitCommandLine(hideTerm);
    if (args.empty()) return failure(StartResult{}, StartFailure::NoProgram);
    args.emplace_back(netName);
    return startArgs(args, show);
}

}  // namespace peliron::launch
