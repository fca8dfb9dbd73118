#include "launch/keeper.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "launch/module.h"
#include "launch/process.h"
#include "launch/runlock.h"

namespace peliron::launch {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kParent = "--parent=";
constexpr std::string_view kLimit = "--limit-ms=";
constexpr std::string_view kLock = "--lock";

std::string& keeperOverride() {
    static std::string path;
    return path;
}

bool& inProcessSet() {
    static bool set = false;
    return set;
}

std::optional<long long> number(std::string_view text) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
    return v;
}

}  // namespace

std::optional<KeeperArgs> keeperArgs(int argc, char** argv) {
    KeeperArgs out;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") break;
        if (a == kLock) {
            out.lockFd = kKeeperLockFd;
        } else if (a.starts_with(kParent)) {
            const std::optional<long long> v = number(a.substr(kParent.size()));
            if (!v || *v == 0 || *v > INT32_MAX) return std::nullopt;
            out.parent = static_cast<int>(*v);
        } else if (a.starts_with(kLimit)) {
            const std::optional<long long> v = number(a.substr(kLimit.size()));
            if (!v) return std::nullopt;
            out.limit = std::chrono::milliseconds(*v);
        } else {
            return std::nullopt;
        }
    }
    for (++i; i < argc; ++i) out.argv.emplace_back(argv[i]);
    if (out.argv.empty()) return std::nullopt;
    return out;
}

namespace {

void tell(int fd, const KeptEnding& kept) {
    const std::string line = keptEndingLine(kept);
    // One write below PIPE_BUF; a patrol that is gone reads nothing, and that is all.
    [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
}

}  // namespace

std::vector<std::string> keeperArgv(int parent, std::chrono::milliseconds limit, bool lock,
                                    const std::vector<std::string>& program) {
    std::vector<std::string> out{std::string(kKeeperName)};
    if (parent > 0) out.push_back(std::string(kParent) + std::to_string(parent));
    if (limit.count() > 0) out.push_back(std::string(kLimit) + std::to_string(limit.count()));
    if (lock) out.emplace_back(kLock);
    out.emplace_back("--");
    out.insert(out.end(), program.begin(), program.end());
    return out;
}

bool isKeeper(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr) return false;
    return std::string_view(argv[0]) == kKeeperName;
}

std::string keeperProgram() {
    if (!keeperOverride().empty()) return keeperOverride();
    return programDirectory() + "peliron";
}

void setKeeperProgram(std::string path) {
    keeperOverride() = std::move(path);
}

void setKeeperInProcess(bool inProcess) {
    inProcessSet() = inProcess;
}

bool keeperInProcess() {
    if (!inProcessSet()) return false;
    // The number of threads is the 20th field of the process's stat line.
    char buf[1024];
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    const std::string_view stat(buf, static_cast<std::size_t>(n));
    const std::size_t name = stat.rfind(')');
    if (name == std::string_view::npos) return false;
    // After the name: " S PPID ..." — the space before field 3, then one more per field.
    std::size_t at = name + 1;
    for (int field = 3; field < 20 && at != std::string_view::npos; ++field)
        at = stat.find(' ', at + 1);
    if (at == std::string_view::npos) return false;
    const std::string_view rest = stat.substr(at + 1);
    return rest.substr(0, rest.find(' ')) == "1";
}

void nameAsKeeper() {
    const std::string name(kKeeperName);
    prctl(PR_SET_NAME, name.c_str());
    // The command line is the room of the arguments, which starts at argv[0]: what the
    // system shows of it is overwritten in place, the rest cleared.
    char shown[4096];
    const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = read(fd, shown, sizeof shown);
    close(fd);
    char* room = program_invocation_name;
    if (n <= 1 || n == sizeof shown || room == nullptr ||
        std::memcmp(room, shown, static_cast<std::size_t>(n)) != 0)
        return;
    const std::size_t size = static_cast<std::size_t>(n);
    std::memset(room, 0, size);
    std::memcpy(room, name.data(), std::min(name.size(), size - 1));
}

int keeperMain(int argc, char** argv) {
    // The command name too, which is otherwise the name of the file executed ("exe").
    prctl(PR_SET_NAME, std::string(kKeeperName).c_str());
    const std::optional<KeeperArgs> args = keeperArgs(argc, argv);
    if (!args) {
        std::fputs(
            "peliron-keeper: started by peliron only, to keep the run lock while its "
            "terminal runs\n",
            stderr);
        return 64;
    }
    return keep(*args);
}

int keep(const KeeperArgs& args, Signaller& signaller) {
    // A report to a patrol that is gone fails rather than ends the keeper.
    std::signal(SIGPIPE, SIG_IGN);
    // Neither the pipe nor the lock goes on to the program: the lock is the keeper's alone.
    fcntl(args.reportFd, F_SETFD, FD_CLOEXEC);
    if (args.lockFd >= 0) fcntl(args.lockFd, F_SETFD, FD_CLOEXEC);
    ChildWatch watch(signaller);
    const bool waited = args.parent > 0;
    if (waited) {
        // The patrol's end, even by SIGKILL, ends the start as an end signal does.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != args.parent) return 0;  // it ended already: nothing is started
    } else if (args.lockFd >= 0) {
        // The connect has returned: the keeper answers for the run.
        RunLock::nameHolder(args.lockFd, getpid());
    }
    const StartResult started = startKeptProgram(args.argv, STDOUT_FILENO, args.reportFd);
    if (!started) return 127;
    if (!waited) close(args.reportFd);

    const Clock::time_point deadline =
        args.limit.count() > 0 ? Clock::now() + args.limit : Clock::time_point::max();
    KeptEnding kept;
    kept.ending = watch.wait(started.pid, deadline);
    const bool endIt =
        kept.ending.kind == Ending::Kind::TimedOut || kept.ending.kind == Ending::Kind::Interrupted;
    if (endIt) {
        if (waited && args.lockFd >= 0 && getppid() != args.parent)
            RunLock::nameHolder(args.lockFd, getpid());
        kept.ended = watch.end(started.pid, {}, kept.why);
    }
    if (waited) {
        // Said with the report, so that the patrol need not wait for this keeper's end.
        kept.over = !watch.restRuns();
        // Nothing of the start runs: the lock goes before the report, so that a patrol that
        // ends at once leaves it free.
        if (kept.over && args.lockFd >= 0) close(args.lockFd);
        tell(args.reportFd, kept);
        close(args.reportFd);
    }
    // The lock goes only when nothing of the start runs any more.
    watch.waitForRest(started.pid, deadline, !endIt);
    return 0;
}

}  // namespace peliron::launch
