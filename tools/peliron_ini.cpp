// peliron-ini: command-line access to the settings file for scripts.
//
// Names and values cross the command line as UTF-8 and are stored as code page 932, the
// encoding the macro reads; --bytes passes them through unchanged for scripts that already
// speak code page 932. A UTF-8 settings file's values are printed as it stores them.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/codepage.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/place.h"
#include "settings/profile.h"
#include "settings/status.h"
#include "settings/store.h"
#include "tools/ini_command.h"
#include "tools/ini_history.h"

namespace peliron::ini {

namespace st = settings;

// ---- the shared answers

std::optional<std::string> Call::in(std::string_view arg) const {
    // With --bytes nothing is converted, so this path cannot fail; an empty result only ever comes
    // from the conversion below.
    if (bytes) return std::string(arg);
    return st::utf8ToCp932(arg);
}

// The way back from in(). An empty result means the stored bytes could not be converted, and get
// reports that instead of printing part of a value.
std::optional<std::string> Call::out(std::string_view stored) const {
    if (bytes) return std::string(stored);
    return st::cp932ToUtf8(stored);
}

namespace {

// One byte of the capacity is not available for text, as the usage text says: 256 prints at most
// 255 bytes.
constexpr std::size_t kDefaultCapacity = 256;

// A command: its name and arguments as the usage text shows them, and what it does.
struct Command {
    std::string_view name;
    std::string_view arguments;
    std::string_view what;
    // Returns the exit code of the process, after the command has printed its own output or error.
    int (*run)(const Call&);
};

std::string usageText();

// Converts one argument of the call; on failure reports it and sets the exit code.
std::optional<std::string> convert(const Call& call, std::string_view arg, const char* what,
                                   int& exitCode) {
    // exitCode is written only on failure. Callers start it at kExitOk and return it only when the
    // result is empty.
    auto v = call.in(arg);
    if (!v) {
        exitCode = failure(std::string("the ") + what +
                           " cannot be written in code page 932: " + std::string(arg));
    }
    return v;
}

// The section and key of a call, converted and checked as the store checks them.
struct Name {
    std::string section, key;
};
// Both parts are converted before either is checked, and the first problem ends the call, so one
// run reports one error. The result holds converted bytes, ready for the store.
std::optional<Name> convertName(const Call& call, std::string_view section, std::string_view key,
                                int& exitCode) {
    auto s = convert(call, section, "section name", exitCode);
    if (!s) return std::nullopt;
    auto k = convert(call, key, "key name", exitCode);
    if (!k) return std::nullopt;
    // A Status tests true on success, so the branch is entered only when the check refused the
    // name.
    if (st::Status bad = st::checkSection(*s); !bad) {
        exitCode = failure(bad);
        return std::nullopt;
    }
    if (st::Status bad = st::checkKey(*k); !bad) {
        exitCode = failure(bad);
        return std::nullopt;
    }
    return Name{std::move(*s), std::move(*k)};
}

// The whole argument must be digits: "12x" stops before the end and is refused, as are an empty
// string, a sign, 0 and a number too large for size_t. On failure out keeps its value.
bool parseCapacity(std::string_view s, std::size_t& out) {
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || n == 0) return false;
    out = n;
    return true;
}

// Takes a leading minus but no plus or blanks. The range is that of int, not the 16 bits of the
// usage text, so 70000 passes and reaches getInt unchanged.
bool parseInt(std::string_view s, int& out) {
    int n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return false;
    out = n;
    return true;
}

// ---- the commands

int where(const Call& call) {
    if (!call.args.empty()) return usage("where takes no arguments");
    return printLine(call.path);
}

int get(const Call& call) {
    std::size_t capacity = kDefaultCapacity;
    std::vector<std::string_view> pos;
    // Options may stand anywhere among the arguments until a "--"; after it even "--capacity" is
    // an ordinary argument, for example a DEFAULT.
    bool options = true;
    const std::vector<std::string_view>& rest = call.args;
    for (std::size_t j = 0; j < rest.size(); ++j) {
        std::string_view a = rest[j];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--capacity") {
            // The bounds test comes first, so a trailing --capacity never reads past the end of
            // the list.
            if (j + 1 >= rest.size() || !parseCapacity(rest[j + 1], capacity))
                return usage("--capacity needs a whole number of at least 1");
            // Steps over the number, which would otherwise be counted as SECTION, KEY or DEFAULT.
            ++j;
        } else if (options && a.starts_with("--capacity=")) {
            // 11 is the length of "--capacity="; with nothing after the sign the number is empty
            // and refused.
            if (!parseCapacity(a.substr(11), capacity))
                return usage("--capacity needs a whole number of at least 1");
        } else {
            // Other arguments starting with dashes land here too and count as positional.
            pos.push_back(a);
        }
    }
    if (pos.size() < 2 || pos.size() > 3) return usage("get needs SECTION KEY [DEFAULT]");
    int code = kExitOk;
    auto name = convertName(call, pos[0], pos[1], code);
    if (!name) return code;
    st::Store store(call.path);
    // Unlike a plain read, a transaction reports a file that cannot be read.
    st::Transaction tx = store.transaction();
    if (!tx.status()) return failure(tx.status());
    // A UTF-8 file's text is what the terminal speaks: printed as stored, like --bytes.
    const bool utf8 = tx.utf8();
    // Leaving DEFAULT out is the same as giving an empty one: a missing key then prints an empty
    // line with exit code kExitOk.
    const std::string_view given = pos.size() == 3 ? pos[2] : "";
    const std::optional<st::Value> v = tx.lookup(name->section, name->key);
    std::optional<std::string> shown;
    if (!v && (utf8 || call.bytes)) {
        shown = std::string(st::cutToCapacity(given, capacity, utf8));
    } else if (!v) {
        // The default makes the round trip through code page 932 so that the capacity counts the
        // same bytes as for a stored value. 100 kanji take 300 bytes in UTF-8 but 200 in code page
        // 932, so they fit the default limit of 255 uncut.
        auto def = convert(call, given, "default", code);
        if (!def) return code;
        shown = call.out(st::cutToCapacity(*def, capacity));
    } else if (utf8 || call.bytes) {
        shown = std::string(st::cutToCapacity(v->stored, capacity, utf8));
    } else if (v->whole) {
        shown = call.out(st::cutToCapacity(v->text, capacity));
    }
    // Reached empty in two ways: the value was not whole, so no branch above set it, or out()
    // could not convert the text.
    if (!shown)
        return failure("the value is not valid code page 932 text; --bytes prints it as stored");
    return printLine(*shown);
}

int getint(const Call& call) {
    if (call.args.size() != 3) return usage("getint needs SECTION KEY DEFAULT");
    int def = 0;
    // DEFAULT is parsed before the names are converted, so a malformed number is answered with the
    // usage text whatever the names are.
    if (!parseInt(call.args[2], def)) return usage("getint needs a whole number as DEFAULT");
    int code = kExitOk;
    auto name = convertName(call, call.args[0], call.args[1], code);
    if (!name) return code;
    st::Store store(call.path);
    st::Transaction tx = store.transaction();
    // getInt gives back a plain number with no room for an error, so a failed read has to be
    // caught before it is called.
    if (!tx.status()) return failure(tx.status());
    return printLine(std::to_string(tx.getInt(name->section, name->key, def)));
}

int set(const Call& call) {
    if (call.args.size() != 3) return usage("set needs SECTION KEY VALUE");
    int code = kExitOk;
    auto name = convertName(call, call.args[0], call.args[1], code);
    if (!name) return code;
    auto value = convert(call, call.args[2], "value", code);
    if (!value) return code;
    // An entry of the net list names the section of its net.
    if (st::namesMatch(name->section, st::kEntrySection) && st::isProgramSection(*value))
        return failure(st::checkNetName(*value));
    st::Store store(call.path);
    if (st::Status s = store.writeString(name->section, name->key, *value); !s) return failure(s);
    return kExitOk;
}

int deleteKey(const Call& call) {
    if (call.args.size() != 2) return usage("delete-key needs SECTION KEY");
    int code = kExitOk;
    auto name = convertName(call, call.args[0], call.args[1], code);
    if (!name) return code;
    st::Store store(call.path);
    st::Transaction tx = store.transaction();
    if (st::Status s = tx.removeKey(name->section, name->key); !s) return failure(s);
    // Removing and committing report separately; success is returned only after both.
    if (st::Status s = tx.commit(); !s) return failure(s);
    return kExitOk;
}

// Only the encoding is checked here; a refusal by removeSection comes back as its Status.
int deleteSection(const Call& call) {
    if (call.args.size() != 1) return usage("delete-section needs SECTION");
    int code = kExitOk;
    auto section = convert(call, call.args[0], "section name", code);
    if (!section) return code;
    st::Store store(call.path);
    if (st::Status s = store.removeSection(*section); !s) return failure(s);
    return kExitOk;
}

// Both run() and usageText() read this table, so one entry makes a command callable and
// documented. It stands below the functions whose addresses it takes.
constexpr std::array kCommands{
    Command{"get", "SECTION KEY [DEFAULT] [--capacity N]",
            "print the value, at most N-1 bytes (N: 256)", get},
    Command{"getint", "SECTION KEY DEFAULT", "print the value as a 16-bit integer", getint},
    Command{"set", "SECTION KEY VALUE", "store the value", set},
    Command{"delete-key", "SECTION KEY", "remove the key", deleteKey},
    Command{"delete-section", "SECTION", "remove the section with all its keys", deleteSection},
    Command{"where", "", "print the path of the settings file", where},
    Command{"history", "[show N [--show-passwords] | restore N]",
            "list the versions kept; compare N with the file; put N back", history},
};

std::string usageText() {
    // The descriptions stand in one column after the longest call.
    constexpr std::size_t kColumn = 44;
    std::string s = "usage: peliron-ini [--file PATH] [--bytes] COMMAND ARGUMENTS\n";
    for (const Command& c : kCommands) {
        std::string line = "  " + std::string(c.name);
        if (!c.arguments.empty()) line += " " + std::string(c.arguments);
        // Pads to the column but always leaves two blanks. The get call is 42 characters with its
        // indent and ends exactly at 44; a longer call pushes its own description to the right.
        line.resize(std::max(kColumn, line.size() + 2), ' ');
        s += line + std::string(c.what) + "\n";
    }
    s += "Without --file the file is $WINEPREFIX/drive_c/windows/PELIRON.INI (WINEPREFIX: "
         "~/.wine).\n"
         "Arguments and output are UTF-8, stored as code page 932; --bytes passes them "
         "unchanged.\n"
         "In a UTF-8 settings file (one that starts with a byte-order mark) get prints the "
         "stored text;\n"
         "--bytes prints the stored bytes, whatever the file.\n";
    return s;
}

// Global options count only before the command name. Whatever follows the name is handed over
// untouched, so "set S K --bytes" stores the text "--bytes".
int run(const std::vector<std::string_view>& args) {
    std::size_t i = 0;
    std::optional<std::string> file;
    Call call;
    while (i < args.size() && args[i].starts_with("--")) {
        std::string_view a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        // Acts at once, ignoring later arguments, and writes to stdout with kExitOk, while usage()
        // writes the same text to stderr as an error.
        if (a == "--help") {
            std::fputs(usageText().c_str(), stdout);
            return kExitOk;
        }
        if (a == "--bytes") {
            call.bytes = true;
            ++i;
        } else if (a == "--file" || a.starts_with("--file=")) {
            std::string_view p;
            if (a == "--file") {
                if (i + 1 >= args.size()) return usage("--file needs a path");
                p = args[i + 1];
                i += 2;
            } else {
                p = a.substr(7);
                ++i;
            }
            // Both spellings meet here. An empty path is an error and does not fall back to the
            // default file; if --file is repeated, the last one wins.
            if (p.empty()) return usage("--file needs a path");
            file = std::string(p);
        } else {
            return usage("unknown option " + std::string(a));
        }
    }
    if (i >= args.size()) return usage("no command given");
    const std::string_view name = args[i++];
    // i already points past the command name, so args holds only the command's own arguments,
    // possibly none.
    call.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    call.path = file ? *file : st::settingsFilePath();
    for (const Command& c : kCommands)
        if (c.name == name) return c.run(call);
    return usage("unknown command " + std::string(name));
}

}  // namespace

// The precision in %.*s bounds the output because a string_view need not end in a null byte. The
// code is returned so that callers can report and leave in one statement.
int usage(std::string_view why) {
    std::fprintf(stderr, "peliron-ini: %.*s\n%s", static_cast<int>(why.size()), why.data(),
                 usageText().c_str());
    return kExitUsage;
}

int failure(std::string_view why) {
    std::fprintf(stderr, "peliron-ini: %.*s\n", static_cast<int>(why.size()), why.data());
    return kExitRefused;
}

// Read and write failures are printed as they are, other codes with "refused: " in front; the exit
// code is kExitRefused either way.
int failure(const st::Status& s) {
    switch (s.code()) {
        case st::Code::ReadFailed:
        case st::Code::WriteFailed:
            return failure(s.message());  // the message names the file
        default:
            return failure("refused: " + s.message());
    }
}

int printLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // stdout is buffered, so a full disk may show only at the flush; ferror also catches an
    // earlier failure of the two writes, whose results are not tested.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return failure("cannot write the output");
    return kExitOk;
}

}  // namespace peliron::ini

int main(int argc, char** argv) {
    std::vector<std::string_view> args;
    // The views point into argv, which lasts until the process ends, so the Call may keep them
    // without copying.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return peliron::ini::run(args);
}
