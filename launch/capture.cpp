/*
 * Finds an executable on PATH, and runs one with both its output streams collected through pipes
 * under a time limit. runCaptured resolves the name with onPath, spawns the child, then alternates
 * between asking whether it has ended and emptying the pipes. A child past the limit is killed and
 * reaped. What is still in the pipes is taken at the end, and early failures return a result with
 * started false.
 */
#include "launch/capture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace peliron::launch {

namespace {

using Clock = std::chrono::steady_clock;

void closeBoth(int fds[2]) {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
}

}  // namespace

std::string onPath(const std::string& name) {
    const auto executable = [](const std::string& file) {
        struct stat st;
        // Directories usually carry the execute bit too, so a regular file is asked for as well.
        return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::access(file.c_str(), X_OK) == 0;
    };
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/bin:/usr/bin";
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find(':', start);
        // An empty entry means the current directory: "/a::/b" tries /a, then ".", then /b. For
        // the last entry end is npos, and substr cuts the overlong length at the string's end.
        const std::string dir = path.substr(start, end - start);
        const std::string file = (dir.empty() ? "." : dir) + "/" + name;
        if (executable(file)) return file;
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

Captured runCaptured(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::chrono::milliseconds limit) {
    Captured c;
    if (argv.empty()) return c;
    const std::string program = onPath(argv[0]);
    if (program.empty()) return c;

    // The spawn call wants pointers to writable characters, so it gets copies. The pointers hold
    // only while these vectors stay unchanged.
    std::vector<std::string> args = argv, envStore = env;
    std::vector<char*> cargv, cenv;
    for (std::string& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (std::string& e : envStore) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies on 1 and 2 do
    // not carry the flag.
    if (::pipe2(out, O_CLOEXEC) < 0) return c;
    if (::pipe2(err, O_CLOEXEC) < 0) {
        closeBoth(out);
        return c;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The helper keeps no signal mask or handler of ours.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // The error comes back as the return value, not through errno.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(),
                                      env.empty() ? environ : cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    // Our write ends are closed by now; while they were open, the pipes could never reach their
    // end.
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return c;
    }
    c.started = true;

    // Read until the helper has ended; what it left to its own children (wineserver keeps
    // the descriptors it was started with) is not waited for.
    const auto deadline = Clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&c.out, &c.err};
    // Takes at most one buffer from each ready pipe and tells whether any bytes came. A pipe at
    // its end is closed and set to -1, which poll passes over.
    const auto drain = [&](int timeoutMs) {
        if (::poll(fds, 2, timeoutMs) <= 0) return false;
        bool any = false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
                any = true;
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        return any;
    };
    int status = 0;
    bool ended = false;
    while (!ended) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            ended = true;
            break;
        }
        if (Clock::now() > deadline) break;
        // Emptying the pipes while waiting keeps a talkative child from blocking on a full one.
        // With both pipes closed, this is a plain 20 ms sleep between two looks at the child.
        drain(20);
    }
    if (!ended) {
        c.timedOut = true;
        ::kill(pid, SIGKILL);
        // The killed child still has to be reaped, or it would stay a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Bytes written just before the end are still in the pipes. The zero timeout keeps a
    // grandchild that holds them open from delaying the return.
    while (drain(0)) {
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    if (c.timedOut) return c;
    // A child ended by a signal keeps the status -1, so ok() is false for it.
    if (WIFEXITED(status)) c.status = WEXITSTATUS(status);
    return c;
}

}  // namespace peliron::launch
