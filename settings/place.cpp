#include "place.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "names.h"

namespace peliron::settings {

namespace {
std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}
}  // namespace

std::string winePrefix() {
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) {
        std::string p = prefix;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        return p;
    }
    std::string home = homeDirectory();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return (home == "/" ? "" : home) + "/.wine";
}

std::string stateDirectory() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        std::string p = state;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        return (p == "/" ? "" : p) + "/peliron";
    }
    std::string home = homeDirectory();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return (home == "/" ? "" : home) + "/.local/state/peliron";
}

std::string settingsFilePath() {
    return winePrefix() + "/drive_c/windows/" + std::string(kFileName);
}

}  // namespace peliron::settings
