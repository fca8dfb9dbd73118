/*
 * Runs Wine's `reg` as a child process for each read or write and turns its answer into values or
 * an error text. queryRegistry and setRegistryString share the environment from
 * wineHelperEnvironment and the same time limit. Output passes through fromConsole first, so
 * parseRegQuery and the error texts work on UTF-8. Failures come back as text in the result.
 */
#include "launch/wineregistry.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "launch/capture.h"
#include "launch/winecheck.h"
#include "settings/codepage.h"

extern char** environ;

namespace peliron::launch {

namespace {

// The first `reg` in a prefix starts its wineserver and services: slow on a loaded machine.
constexpr std::chrono::seconds kRegLimit{120};

std::string fromConsole(const std::string& cp932) {
    return settings::cp932ToUtf8Lossy(cp932);
}

std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    return line.empty() ? std::string("no answer") : line;
}

}  // namespace

// The pointer goes into values and is valid only until that vector changes or the key is
// destroyed. An empty name finds the default value, which parseRegQuery stores without a name.
const RegistryValue* RegistryKey::find(const std::string& name) const {
    for (const RegistryValue& v : values)
        if (sameNameIgnoringCase(v.name, name)) return &v;
    return nullptr;
}

std::vector<std::string> wineHelperEnvironment() {
    std::vector<std::string> env = wineEnvironment(environ);
    bool debug = false, overrides = false;
    for (const std::string& e : env) {
        debug = debug || e.rfind("WINEDEBUG=", 0) == 0;
        overrides = overrides || e.rfind("WINEDLLOVERRIDES=", 0) == 0;
    }
    // Settings the user already has are kept; these defaults are added only where the variable is
    // absent.
    if (!debug) env.push_back("WINEDEBUG=-all");
    if (!overrides) env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    return env;
}

std::vector<RegistryValue> parseRegQuery(const std::string& utf8) {
    std::vector<RegistryValue> out;
    std::istringstream in(utf8);
    bool inKey = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            // Blank lines before the heading or right after it are passed over; only one that
            // follows a value ends the list.
            if (inKey && !out.empty()) break;
            continue;
        }
        if (line.rfind("    ", 0) != 0) {
            if (inKey) break;  // a subkey's heading: its values are not this key's
            inKey = true;
            continue;
        }
        // For "    Face    REG_SZ    Data" the match is at 8: the name is the 4 characters from 4,
        // the type runs from 12 to 18, and the data starts at 22. Searching from 4 steps over the
        // indentation.
        const std::size_t type = line.find("    REG_", 4);
        if (type == std::string::npos) continue;
        RegistryValue v;
        v.name = line.substr(4, type - 4);
        const std::size_t typeEnd = line.find("    ", type + 4);
        v.type = line.substr(type + 4,
                             typeEnd == std::string::npos ? std::string::npos : typeEnd - type - 4);
        // A value printed without data keeps an empty string here.
        if (typeEnd != std::string::npos) v.data = line.substr(typeEnd + 4);
        if (v.name == "(Default)") v.name.clear();
        out.push_back(std::move(v));
    }
    return out;
}

RegistryKey queryRegistry(const std::string& key) {
    RegistryKey k;
    const Captured c =
        runCaptured({"wine", "reg", "query", key}, wineHelperEnvironment(), kRegLimit);
    if (!c.started) {
        k.error = "wine cannot be started";
    } else if (c.timedOut) {
        k.error = "wine reg did not answer in time";
    } else if (c.status == 0) {
        k.read = k.exists = true;
        k.values = parseRegQuery(fromConsole(c.out));
    } else if (c.status == 1 && c.out.empty()) {
        k.read = true;  // "Unable to find the specified registry key"
    } else {
        // The error stream goes first, so its first line is the one reported when both streams
        // hold text.
        k.error = "wine reg query: " + firstLine(fromConsole(c.err + c.out));
    }
    return k;
}

std::string setRegistryString(const std::string& key, const std::string& name,
                              const std::string& data) {
    // /f only because the caller found no such value: without it `reg` asks, and asks again
    // for ever when nobody answers.
    const Captured c =
        runCaptured({"wine", "reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f"},
                    wineHelperEnvironment(), kRegLimit);
    // The exit status is looked at last, as it means something only for a child that started and
    // ended in time.
    if (!c.started) return "wine cannot be started";
    if (c.timedOut) return "wine reg did not answer in time";
    if (c.status != 0) return "wine reg add: " + firstLine(fromConsole(c.err + c.out));
    return {};
}

}  // namespace peliron::launch
