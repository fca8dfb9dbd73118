// `peliron doctor [--fix]`: whether the system around 秀Term is ready, one line per part, and
// the mending of what can be mended without the network.
#pragma once

#include <span>

namespace peliron::cli {

// 0 when every check passes, 1 when something is missing, 64 usage.
int doctorCommand(std::span<char*> args);

}  // namespace peliron::cli
