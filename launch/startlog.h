// The log of the started programs: what 秀Term, the editor and Wine print goes to one file in
// the user's state directory, never to PELIRON's own output.
#pragma once

#include <string>
#include <vector>

namespace peliron::launch {

// $XDG_STATE_HOME/peliron/programs.log (~/.local/state/peliron/programs.log by default).
std::string startLogPath();

// Opens the log for appending, making its folders (0700) and the file (0600) when missing,
// and writes a line with the time and the command of this start. A log past kStartLogBytes
// is first moved aside to programs.log.old, so that it stays bounded. The descriptor is
// close-on-exec; -1 when the log cannot be opened.
int openStartLog(const std::vector<std::string>& argv);

inline constexpr long kStartLogBytes = 1L << 20;

}  // namespace peliron::launch
