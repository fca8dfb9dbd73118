// Helpers of the tests that start programs and watch them: waiting for a condition with a time
// limit, telling a process gone, a file's bytes, and a signaller that ends nothing. No Qt.
#pragma once

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "launch/watch.h"
#include "tests/support/files.h"

namespace peliron::test {

using namespace std::chrono_literals;

// Waits up to `limit` for the condition, checking often; true when it came.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = 20000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A process that is gone: no such process, or a zombie that nobody has reaped yet.
inline bool processGone(int pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() &&
           (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

// Refuses every signal, as for a process of another user.
class RefusingSignaller : public launch::Signaller {
  public:
    int kill(int, int) override {
        errno = EPERM;
        return -1;
    }
};

}  // namespace peliron::test
