// peliron-ini: command-line access to the settings file for scripts.
//
// Names and values cross the command line as UTF-8 and are stored as code page 932, the
// encoding the macro reads; --bytes passes them through unchanged for scripts that already
// speak code page 932.
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/codepage.h"
#include "settings/place.h"
#include "settings/profile.h"
#include "settings/status.h"
#include "settings/store.h"
#include "tools/ini_history.h"

namespace {

namespace st = peliron::settings;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;  // EX_USAGE
constexpr std::size_t kDefaultCapacity = 256;

constexpr const char kUsageCommands[] =
    "usage: peliron-ini [--file PATH] [--bytes] COMMAND ARGUMENTS\n"
    "  get SECTION KEY [DEFAULT] [--capacity N]  print the value, at most N-1 bytes (N: 256)\n"
    "  getint SECTION KEY DEFAULT                print the value as a 16-bit integer\n"
    "  set SECTION KEY VALUE                     store the value\n"
    "  delete-key SECTION KEY                    remove the key\n"
    "  delete-section SECTION                    remove the section with all its keys\n"
    "  where                                     print the path of the settings file\n";
constexpr const char kUsageNotes[] =
    "Without --file the file is $WINEPREFIX/drive_c/windows/PELIRON.INI (WINEPREFIX: ~/.wine).\n"
    "Arguments and output are UTF-8, stored as code page 932; --bytes passes them unchanged.\n";

void printUsage(std::FILE* to) {
    std::fputs(kUsageCommands, to);
    std::fputs(peliron::tools::kHistoryUsage, to);
    std::fputs(kUsageNotes, to);
}

int usage(std::string_view why) {
    std::fprintf(stderr, "peliron-ini: %.*s\n", static_cast<int>(why.size()), why.data());
    printUsage(stderr);
    return kExitUsage;
}

int failure(std::string_view why) {
    std::fprintf(stderr, "peliron-ini: %.*s\n", static_cast<int>(why.size()), why.data());
    return kExitFailed;
}

int failure(const st::Status& s) {
    switch (s.code()) {
        case st::Code::ReadFailed:
        case st::Code::WriteFailed:
            return failure(s.message());  // the message names the file
        default:
            return failure("refused: " + s.message());
    }
}

// Converts between the command line's UTF-8 and the file's code page 932.
class Text {
  public:
    explicit Text(bool bytes) : bytes_(bytes) {}

    std::optional<std::string> in(std::string_view arg) const {
        if (bytes_) return std::string(arg);
        return st::utf8ToCp932(arg);
    }
    std::optional<std::string> out(std::string_view stored) const {
        if (bytes_) return std::string(stored);
        return st::cp932ToUtf8(stored);
    }

  private:
    bool bytes_;
};

bool parseCapacity(std::string_view s, std::size_t& out) {
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || n == 0) return false;
    out = n;
    return true;
}

bool parseInt(std::string_view s, int& out) {
    int n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return false;
    out = n;
    return true;
}

int printLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return failure("cannot write the output");
    return kExitOk;
}

// Converts one argument; on failure reports it and sets the exit code.
std::optional<std::string> convertArg(const Text& text, std::string_view arg, const char* what,
                                      int& exitCode) {
    auto v = text.in(arg);
    if (!v) {
        exitCode = failure(std::string("the ") + what +
                           " cannot be written in code page 932: " + std::string(arg));
    }
    return v;
}

int run(const std::vector<std::string_view>& args) {
    std::size_t i = 0;
    std::optional<std::string> file;
    bool bytes = false;
    while (i < args.size() && args[i].starts_with("--")) {
        std::string_view a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--help") {
            printUsage(stdout);
            return kExitOk;
        }
        if (a == "--bytes") {
            bytes = true;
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
            if (p.empty()) return usage("--file needs a path");
            file = std::string(p);
        } else {
            return usage("unknown option " + std::string(a));
        }
    }
    if (i >= args.size()) return usage("no command given");
    const std::string_view command = args[i++];
    std::vector<std::string_view> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());

    const std::string path = file ? *file : st::settingsFilePath();
    const Text text(bytes);
    int code = kExitOk;

    if (command == "where") {
        if (!rest.empty()) return usage("where takes no arguments");
        return printLine(path);
    }

    if (command == "history") {
        if (bytes) return usage("history prints UTF-8; --bytes does not go with it");
        return peliron::tools::historyCommand(path, rest);
    }

    if (command == "get") {
        std::size_t capacity = kDefaultCapacity;
        std::vector<std::string_view> pos;
        bool options = true;
        for (std::size_t j = 0; j < rest.size(); ++j) {
            std::string_view a = rest[j];
            if (options && a == "--") {
                options = false;
            } else if (options && a == "--capacity") {
                if (j + 1 >= rest.size() || !parseCapacity(rest[j + 1], capacity))
                    return usage("--capacity needs a whole number of at least 1");
                ++j;
            } else if (options && a.starts_with("--capacity=")) {
                if (!parseCapacity(a.substr(11), capacity))
                    return usage("--capacity needs a whole number of at least 1");
            } else {
                pos.push_back(a);
            }
        }
        if (pos.size() < 2 || pos.size() > 3) return usage("get needs SECTION KEY [DEFAULT]");
        auto section = convertArg(text, pos[0], "section name", code);
        if (!section) return code;
        auto key = convertArg(text, pos[1], "key name", code);
        if (!key) return code;
        auto def = convertArg(text, pos.size() == 3 ? pos[2] : "", "default", code);
        if (!def) return code;
        if (st::Status s = st::checkSection(*section); !s) return failure(s);
        if (st::Status s = st::checkKey(*key); !s) return failure(s);
        st::Store store(path);
        st::Transaction e = store.transaction();  // unlike a plain read, reports a file that cannot be read
        if (!e.status()) return failure(e.status());
        auto shown = text.out(e.getString(*section, *key, *def, capacity));
        if (!shown)
            return failure(
                "the value is not valid code page 932 text; --bytes prints it as stored");
        return printLine(*shown);
    }

    if (command == "getint") {
        if (rest.size() != 3) return usage("getint needs SECTION KEY DEFAULT");
        int def = 0;
        if (!parseInt(rest[2], def)) return usage("getint needs a whole number as DEFAULT");
        auto section = convertArg(text, rest[0], "section name", code);
        if (!section) return code;
        auto key = convertArg(text, rest[1], "key name", code);
        if (!key) return code;
        if (st::Status s = st::checkSection(*section); !s) return failure(s);
        if (st::Status s = st::checkKey(*key); !s) return failure(s);
        st::Store store(path);
        st::Transaction e = store.transaction();
        if (!e.status()) return failure(e.status());
        return printLine(std::to_string(e.getInt(*section, *key, def)));
    }

    if (command == "set") {
        if (rest.size() != 3) return usage("set needs SECTION KEY VALUE");
        auto section = convertArg(text, rest[0], "section name", code);
        if (!section) return code;
        auto key = convertArg(text, rest[1], "key name", code);
        if (!key) return code;
        auto value = convertArg(text, rest[2], "value", code);
        if (!value) return code;
        st::Store store(path);
        if (st::Status s = store.writeString(*section, *key, *value); !s) return failure(s);
        return kExitOk;
    }

    if (command == "delete-key") {
        if (rest.size() != 2) return usage("delete-key needs SECTION KEY");
        auto section = convertArg(text, rest[0], "section name", code);
        if (!section) return code;
        auto key = convertArg(text, rest[1], "key name", code);
        if (!key) return code;
        st::Store store(path);
        st::Transaction e = store.transaction();
        if (st::Status s = e.removeKey(*section, *key); !s) return failure(s);
        if (st::Status s = e.commit(); !s) return failure(s);
        return kExitOk;
    }

    if (command == "delete-section") {
        if (rest.size() != 1) return usage("delete-section needs SECTION");
        auto section = convertArg(text, rest[0], "section name", code);
        if (!section) return code;
        st::Store store(path);
        if (st::Status s = store.removeSection(*section); !s) return failure(s);
        return kExitOk;
    }

    return usage("unknown command " + std::string(command));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return run(args);
}
