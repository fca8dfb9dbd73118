/*
 * Derives the paths from environment variables, falling back on the home directory when one is
 * missing or empty. The paths are only put together: nothing here checks that they exist.
 */
#include "place.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "names.h"

namespace peliron::settings {

namespace {
// An empty HOME counts as unset; the user database is asked next, and "/" is the last resort.
std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// A lone slash stays: "/home/x//" becomes "/home/x", but "///" becomes "/" and not an empty path.
std::string withoutTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// `rest` (starting with a slash) under the directory, without a doubled slash at the root.
std::string under(const std::string& dir, std::string_view rest) {
    const std::string d = withoutTrailingSlashes(dir);
    return (d == "/" ? "" : d) + std::string(rest);
}
}  // namespace

std::string winePrefix() {
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix)
        return withoutTrailingSlashes(prefix);
    return under(homeDirectory(), "/.wine");
}

std::string stateDirectory() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return under(state, "/peliron");
    return under(homeDirectory(), "/.local/state/peliron");
}

std::string settingsFilePath() {
    return winePrefix() + "/drive_c/windows/" + std::string(kFileName);
}

std::string defaultSettingsFilePath() {
    return under(homeDirectory(), "/.wine") + "/drive_c/windows/" + std::string(kFileName);
}

}  // namespace peliron::settings
