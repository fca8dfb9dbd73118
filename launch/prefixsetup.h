// The Wine prefix before a run: a WINEPREFIX that Wine would refuse, or that names no folder,
// is said at once; a prefix that Wine has not made yet is made before the first net, since
// that takes Wine half a minute, which must not count against a net's time limit.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace peliron::launch {

// Whether Wine has made the prefix whole: its drive mapping and its registry.
bool prefixReady(const std::string& dir);

// Why the prefix that WINEPREFIX names cannot be used, empty when it can: a relative path,
// which Wine refuses too, or (with mustExist) a folder that does not exist, where no settings
// file can be either.
std::string prefixProblem(bool mustExist);

// Makes the prefix as Wine's first start would (wineboot --init, in the Japanese locale, so
// that it is made for code page 932) and waits for it, at most `limit`; Wine's output goes to
// the log of started programs. Empty when it is made, else why not.
std::string makePrefix(const std::string& dir, std::chrono::seconds limit);

// Whether the run's terminal goes through Wine and its prefix is still to be made; then
// makePrefix first. `hideTerm` is the terminal's command line as the settings file holds it.
bool prefixToMake(std::string_view hideTerm);

// How long wineboot may take to make a prefix on a loaded machine; never cut short below this.
inline constexpr std::chrono::seconds kPrefixLimit{600};

}  // namespace peliron::launch
