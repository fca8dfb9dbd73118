// What the tests against real Wine share: the prefix of the run, our Win32 stand-ins in it,
// the records they leave, and Wine run to its end for the tests' own checks.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/place.h"
#include "tests/settings/test_support.h"
#include "tests/support/display.h"

extern char** environ;

namespace peliron::wine {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kPrefix = PELIRON_WINEPREFIX;
const std::string kStandins = PELIRON_STANDINS;
// A start under Wine on a loaded machine: the first one after the prefix was made is slow.
constexpr std::chrono::seconds kWineLimit{90};

// Wine quiet, in the prefix of the run, on the test program's own X server for everything a
// test starts (a Windows start is refused where no display opens), never on the desktop's.
class WineEnvironment {
  public:
    WineEnvironment()
        : prefix_("WINEPREFIX", kPrefix.c_str()),
          debug_("WINEDEBUG", "-all"),
          overrides_("WINEDLLOVERRIDES", "mscoree,mshtml="),
          display_("DISPLAY", test::testDisplay().display().c_str()),
          authority_("XAUTHORITY", test::testDisplay().authority().c_str()),
          wayland_("WAYLAND_DISPLAY", nullptr) {}

  private:
    settings::testing::EnvVar prefix_, debug_, overrides_, display_, authority_, wayland_;
};

inline std::string hex(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out.empty() ? "-" : out;
}

inline std::string unhex(std::string_view text) {
    std::string out;
    if (text == "-") return out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    return out;
}

inline std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a file that a stand-in writes whole (by rename), once it is there.
inline std::optional<std::vector<std::string>> waitForLines(const fs::path& file,
                                                            std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!fs::exists(file)) {
        if (Clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::string> lines;
    std::istringstream in(readAll(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.empty() || lines.back() != "end") return std::nullopt;
    return lines;
}

// A folder of its own on drive C: of the prefix for one test, removed at its end.
class PrefixFolder {
  public:
    explicit PrefixFolder(const std::string& name) : name_(name) {
        dir_ = fs::path(kPrefix) / "drive_c" / name;
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        fs::create_directories(dir_);
    }
    ~PrefixFolder() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const fs::path& dir() const { return dir_; }
    // "C:\NAME\file"
    std::string windows(const std::string& file) const { return "C:\\" + name_ + "\\" + file; }
    // Puts a copy of the stand-in here under this name.
    fs::path install(const std::string& standin, const std::string& name) const {
        const fs::path to = dir_ / name;
        fs::copy_file(fs::path(kStandins) / standin, to, fs::copy_options::overwrite_existing);
        return to;
    }

  private:
    std::string name_;
    fs::path dir_;
};

// What the terminal stand-in recorded of its start.
struct StartRecord {
    unsigned acp = 0;
    int show = -1;  // -1: no show state given, the program's own default
    std::string commandLine;
    std::vector<std::string> args;
};

inline std::optional<StartRecord> waitForStart(const fs::path& folder,
                                               std::chrono::seconds limit = kWineLimit) {
    const auto lines = waitForLines(folder / "START.LOG", limit);
    if (!lines) return std::nullopt;
    StartRecord r;
    for (const std::string& line : *lines) {
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "acp") r.acp = static_cast<unsigned>(std::stoul(value));
        if (key == "show") r.show = std::stoi(value);
        if (key == "cmdline") r.commandLine = unhex(value);
        if (key == "arg") r.args.push_back(unhex(value));
    }
    return r;
}

// Runs wine with these arguments to its end, with this environment added, for a test's own
// check; the exit status, or -1 when it did not end in time.
inline int runWine(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   std::chrono::seconds limit = kWineLimit) {
    std::vector<std::string> argv{"wine"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> cenv;
    for (std::string& e : envStore) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "wine", &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    const auto end = Clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) return -1;  // left to end by itself: Wine is never killed here
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace peliron::wine
