#include "launch/prefixsetup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "launch/capture.h"
#include "launch/cmdline.h"
#include "launch/startlog.h"
#include "launch/winecheck.h"
#include "settings/place.h"

extern char** environ;

namespace peliron::launch {

namespace {

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool prefixReady(const std::string& dir) {
    struct stat st;
    return isDirectory(dir + "/dosdevices") && ::stat((dir + "/system.reg").c_str(), &st) == 0;
}

bool prefixToMake(std::string_view hideTerm) {
    const std::vector<std::string> args = splitCommandLine(hideTerm);
    return !args.empty() && isWindowsProgram(args[0]) && !prefixReady(settings::winePrefix());
}

std::string prefixProblem(bool mustExist) {
    const char* set = std::getenv("WINEPREFIX");
    if (set != nullptr && *set != '\0' && *set != '/')
        return "WINEPREFIX=" + std::string(set) +
               " is not an absolute path; Wine refuses it too (give the whole path)";
    const std::string dir = settings::winePrefix();
    if (mustExist && !isDirectory(dir))
        return "the Wine prefix " + dir + (set != nullptr && *set != '\0' ? " (WINEPREFIX)" : "") +
               " does not exist, so it holds no settings file; check WINEPREFIX, or register "
               "the nets in the window first";
    return {};
}

namespace {

// Runs a program of Wine's with this environment to its end, at most until `until`; what it
// printed goes to the log of started programs. Empty when it ended with 0, else why not.
std::string runToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    const Captured c = runCaptured(args, env, std::max(left, std::chrono::milliseconds(0)));
    if (const int log = openStartLog(args); log >= 0) {
        const std::string said = c.out + c.err;
        [[maybe_unused]] const ssize_t n = ::write(log, said.data(), said.size());
        ::close(log);
    }
    const std::string name = args[0] == "wine" && args.size() > 1 ? args[1] : args[0];
    if (!c.started) return "cannot run " + name;
    if (c.timedOut) return name + " did not finish in time";
    if (c.status != 0)
        return name +
               (c.status < 0 ? " ended by a signal"
                             : " ended with status " + std::to_string(c.status)) +
               " (its output: " + startLogPath() + ")";
    return {};
}

}  // namespace

std::string makePrefix(const std::string& dir, std::chrono::seconds limit) {
    std::vector<std::string> env = wineEnvironment(environ);
    std::erase_if(env, [](const std::string& e) { return e.starts_with("WINEPREFIX="); });
    env.push_back("WINEPREFIX=" + dir);
    // Without a choice of the user's, no offer to download Mono or Gecko: a window that waits
    // for an answer would hold up a patrol that nobody watches.
    if (std::getenv("WINEDLLOVERRIDES") == nullptr)
        env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    const auto until = std::chrono::steady_clock::now() + limit;
    if (std::string why = runToEnd({"wine", "wineboot", "--init"}, env, until); !why.empty())
        return why;
    // The server writes the new registry out when it ends: until then the prefix is not whole.
    if (std::string why = runToEnd({"wineserver", "-w"}, env, until); !why.empty()) return why;
    if (!prefixReady(dir)) return "wineboot ended, but the prefix has no registry";
    return {};
}

}  // namespace peliron::launch
