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

#include "tests/tools/run_tool.h"

namespace peliron::settings::faults {

using testing::Args;

// Polls the condition until it holds or the limit has passed; whether it held.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

using testing::startTool;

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
