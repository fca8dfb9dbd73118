// peliron patrol: a queue of nets, each patrolled by one run of 秀Term that is waited for.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "launch/watch.h"

namespace peliron::cli {

constexpr double kDefaultTimeoutMinutes = 60;

struct PatrolRequest {
    struct Net {
        std::string given;  // UTF-8, as typed
        std::string cp932;
    };
    std::vector<Net> nets;
    bool all = false;
    RunChoice choice;
    std::chrono::milliseconds timeout{};
    std::optional<std::string> display;  // --display
    int retries = 0;                     // --retry: rounds for the nets that failed
};

// Runs the queue under the run lock; the exit status of the command. The signaller is the
// seam through which an end signal goes on to the keeper of the running net, which ends it.
int runPatrol(const PatrolRequest& request,
              launch::Signaller& signaller = launch::Signaller::real());

}  // namespace peliron::cli
