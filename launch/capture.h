// Running a helper program to its end and keeping what it printed: Wine's `reg`, `wineboot`,
// `systemctl`. Unlike the starts of process.h the caller waits, and the helper is no patrol.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace peliron::launch {

struct Captured {
    bool started = false;   // false: not found on PATH, or not executable
    bool timedOut = false;  // the limit passed; the helper was ended
    int status = -1;        // its exit status, -1 when it did not exit by itself
    std::string out, err;   // what it wrote, as it wrote it
    bool ok() const { return started && !timedOut && status == 0; }
};

// Runs argv (searched on PATH) with this environment ("NAME=value"; empty: this process's),
// stdin from /dev/null, until it ends or the limit passes (then SIGKILL). Safe in any thread.
Captured runCaptured(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::chrono::milliseconds limit);

// The file that PATH gives for the name (a name with '/' as it is), when it is an executable
// file; empty when there is none.
std::string onPath(const std::string& name);

}  // namespace peliron::launch
