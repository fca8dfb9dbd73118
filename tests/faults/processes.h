// Programs started by the fault tests as real processes: peliron-ini with an environment of the
// test's own, waited for with a time limit, and what /proc/locks says of a lock file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace peliron::settings::faults {

using Args = std::vector<std::string>;

// Polls the condition until it holds or the limit has passed; whether it held.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Starts peliron-ini with exactly these arguments and this environment, its output into the
// files given; `inChild` runs in the new process before the program (dropping privileges, say)
// and ends it with status 125 when it fails.
inline pid_t startTool(const Args& args, const Args& env, const std::string& out,
                       const std::string& err, const std::function<bool()>& inChild = {}) {
    const std::string bin = PELIRON_BIN_DIR "/peliron-ini";
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(125);
        if (inChild && !inChild()) ::_exit(125);
        ::execve(bin.c_str(), argv.data(), envp.data());
        ::_exit(126);
    }
    return pid;
}

// The exit status of the process once it has ended, or nullopt when it did not end within the
// limit (it is then killed). A process ended by a signal gives 128 + the signal.
inline std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether /proc/locks shows the process waiting for an flock of the file.
inline bool waitsForLock(pid_t pid, const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino);
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, arrow, kind, advisory, mode, holder, where;
        words >> number >> arrow >> kind >> advisory >> mode >> holder >> where;
        if (arrow == "->" && kind == "FLOCK" && holder == std::to_string(pid) &&
            where.size() > inode.size() &&
            where.compare(where.size() - inode.size(), inode.size(), inode) == 0)
            return true;
    }
    return false;
}

}  // namespace peliron::settings::faults
