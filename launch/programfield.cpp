#include "launch/programfield.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "launch/cmdline.h"
#include "launch/winecheck.h"
#include "launch/wineprefix.h"
#include "settings/codepage.h"
#include "settings/place.h"

namespace peliron::launch {

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string currentDirectory() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

}  // namespace

std::string browseDirectory(std::string_view commandLine) {
    const WinePrefix prefix(settings::winePrefix());
    const std::string cwd = currentDirectory();
    const std::vector<std::string> args = splitCommandLine(commandLine);
    const std::string program = args.empty() ? std::string() : settings::cp932ToUtf8Lossy(args[0]);
    if (!program.empty() && isWindowsProgram(args[0])) {
        const char* winePath = std::getenv("WINEPATH");
        const ProgramLookup found =
            findWindowsProgram(program, prefix, cwd, winePath ? winePath : "");
        if (found.found && !found.file.empty()) return parentOf(found.file);
        // The nearest folder of the path that is there.
        for (std::string dir = parentOf(program); !dir.empty(); dir = parentOf(dir)) {
            if (program.front() == '/') {
                if (isDirectory(dir)) return dir;
            } else if (std::optional<std::string> there = prefix.findWindowsPath(dir, cwd)) {
                if (isDirectory(*there)) return *there;
            }
            if (dir.size() <= 3) break;  // "C:" or "/" itself
        }
    } else if (program.find('/') != std::string::npos) {
        for (std::string dir = parentOf(program); !dir.empty() && dir != "/"; dir = parentOf(dir))
            if (isDirectory(dir)) return dir;
    }
    const std::string driveC = prefix.driveDirectory('c').value_or(prefix.dir() + "/drive_c");
    if (isDirectory(driveC)) return driveC;
    // No prefix yet: its drive C: is where 秀Term will go; where it cannot be made, the home
    // folder.
    std::error_code ec;
    std::filesystem::create_directories(driveC, ec);
    if (!ec && isDirectory(driveC)) return driveC;
    const char* home = std::getenv("HOME");
    return home && *home && isDirectory(home) ? std::string(home) : cwd;
}

std::string programFieldText(const std::string& chosen) {
    const WinePrefix prefix(settings::winePrefix());
    const std::string text = prefix.windowsPathOf(chosen).value_or(chosen);
    // The program of a command line runs to the first blank unless quoted; a file name holds
    // no '"', and in UTF-8 no byte of another character is taken for a blank.
    if (text.find_first_of(" \t") == std::string::npos) return text;
    return '"' + text + '"';
}

}  // namespace peliron::launch
