// Whether a Windows program started now could open its windows: Wine needs an X display, and
// without one the program hangs or ends at once, long before any time limit tells.
#pragma once

#include <optional>
#include <string>

namespace peliron::launch {

// Why the X display named `display` (as DISPLAY holds it; null or empty for none) cannot be
// opened, in words for a message; nullopt when it opens. It is opened and closed again, with
// the authority that any X program of this user would use.
std::optional<std::string> displayProblem(const char* display);

}  // namespace peliron::launch
