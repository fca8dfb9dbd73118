// peliron-ini history: lists the kept versions of the settings file, shows one against the
// current file, and puts one back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace peliron::tools {

// The lines of the usage text that describe the history commands.
extern const char kHistoryUsage[];

// Runs "history ARGS" on the settings file at path; returns the exit code.
int historyCommand(const std::string& path, const std::vector<std::string_view>& args);

}  // namespace peliron::tools
