#include "launch/prefixsetup.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launch/cmdline.h"
#include "launch/startlog.h"
#include "launch/winecheck.h"
#include "settings/place.h"

extern char** environ;

namespace peliron::launch {

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool prefixReady(const std::string& dir) {
    struct stat st;
    return isDirectory(dir + "/dosdevices") && ::stat((dir + "/system.reg").c_str(), &st) == 0;
}

bool prefixToMake(std::string_view hideTerm) {
    const std::vector<std::string> args = splitCommandLine(hideTerm);
    return !args.empty() && isWindowsProgram(args[0]) && !prefixReady(settings::winePrefix());
}

std::string prefixProblem(bool mustExist) {
    const char* set = std::getenv("WINEPREFIX");
    if (set != nullptr && *set != '\0' && *set != '/')
        return "WINEPREFIX=" + std::string(set) +
               " is not an absolute path; Wine refuses it too (give the whole path)";
    const std::string dir = settings::winePrefix();
    if (mustExist && !isDirectory(dir))
        return "the Wine prefix " + dir + (set != nullptr && *set != '\0' ? " (WINEPREFIX)" : "") +
               " does not exist, so it holds no settings file; check WINEPREFIX, or register "
               "the nets in the window first";
    return {};
}

namespace {

// Runs a program of Wine's with this environment to its end, at most until `until`; Wine's
// output goes to the log of started programs. Empty when it ended with 0, else why not.
std::string runToEnd(std::vector<std::string> args, std::vector<std::string> env,
                     std::chrono::steady_clock::time_point until) {
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const int log = openStartLog(args);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (log >= 0) {
        posix_spawn_file_actions_adddup2(&files, log, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&files, log, STDERR_FILENO);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The caller may block the signals that its own waits take; Wine gets them back.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &files, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (log >= 0) ::close(log);
    const std::string name = args[0] == "wine" && args.size() > 1 ? args[1] : args[0];
    if (error != 0) return "cannot run " + name + ": " + std::strerror(error);

    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return "lost " + name + ": " + std::strerror(errno);
        if (std::chrono::steady_clock::now() > until) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return name + " did not finish in time";
        }
        // Polled: the caller's SIGCHLD may be blocked for its own waits.
        const timespec pause{0, 20'000'000L};
        ::nanosleep(&pause, nullptr);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return name + " ended with " + (WIFEXITED(status) ? "status " : "signal ") +
               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)) +
               " (its output: " + startLogPath() + ")";
    return {};
}

}  // namespace

std::string makePrefix(const std::string& dir, std::chrono::seconds limit) {
    std::vector<std::string> env = wineEnvironment(environ);
    std::erase_if(env, [](const std::string& e) { return e.starts_with("WINEPREFIX="); });
    env.push_back("WINEPREFIX=" + dir);
    // Without a choice of the user's, no offer to download Mono or Gecko: a window that waits
    // for an answer would hold up a patrol that nobody watches.
    if (std::getenv("WINEDLLOVERRIDES") == nullptr)
        env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    const auto until = std::chrono::steady_clock::now() + limit;
    if (std::string why = runToEnd({"wine", "wineboot", "--init"}, env, until); !why.empty())
        return why;
    // The server writes the new registry out when it ends: until then the prefix is not whole.
    if (std::string why = runToEnd({"wineserver", "-w"}, env, until); !why.empty()) return why;
    if (!prefixReady(dir)) return "wineboot ended, but the prefix has no registry";
    return {};
}

}  // namespace peliron::launch
