#include "launch/cmdline.h"

#include <cstddef>

#include "settings/ascii.h"
#include "settings/codepage.h"

namespace peliron::launch {

namespace {

using settings::charLength;

// The blanks between the arguments of a Windows command line, not those a profile trims.
constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::size_t skipBlanks(std::string_view s, std::size_t i) {
    while (i < s.size() && isBlank(s[i])) ++i;
    return i;
}

// Scans by characters, so that a trail byte is never taken for the byte it looks like.
template <typename Pred>
bool anyChar(std::string_view s, Pred pred) {
    for (std::size_t i = 0; i < s.size(); i += charLength(s, i)) {
        if (charLength(s, i) == 1 && pred(s[i])) return true;
    }
    return false;
}

// The program: no backslash processing, quotes only at its start.
std::size_t splitProgram(std::string_view s, std::size_t i, std::string& out) {
    const std::size_t n = s.size();
    if (s[i] == '"') {
        ++i;
        while (i < n && s[i] != '"') {
            const std::size_t len = charLength(s, i);
            out.append(s.substr(i, len));
            i += len;
        }
        return i < n ? i + 1 : i;  // past the closing quote
    }
    while (i < n && !isBlank(s[i])) {
        const std::size_t len = charLength(s, i);
        out.append(s.substr(i, len));
        i += len;
    }
    return i;
}

std::size_t splitArgument(std::string_view s, std::size_t i, std::string& out) {
    const std::size_t n = s.size();
    bool quoted = false;
    while (i < n) {
        const char c = s[i];
        if (!quoted && isBlank(c)) break;
        const std::size_t len = charLength(s, i);
        if (len == 2) {
            out.append(s.substr(i, 2));
            i += 2;
        } else if (c == '\\') {
            std::size_t j = i;
            while (j < n && s[j] == '\\') ++j;
            const std::size_t count = j - i;
            if (j < n && s[j] == '"') {
                out.append(count / 2, '\\');
                if (count % 2 == 1) {
                    out += '"';
                    ++j;
                }
                // With an even count the quote is handled on the next round.
            } else {
                out.append(count, '\\');
            }
            i = j;
        } else if (c == '"') {
            if (quoted && i + 1 < n && s[i + 1] == '"') {
                out += '"';
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return i;
}

bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           settings::equalsIgnoringLatinCase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view commandLine) {
    std::vector<std::string> args;
    std::size_t i = skipBlanks(commandLine, 0);
    if (i == commandLine.size()) return args;

    std::string program;
    i = splitProgram(commandLine, i, program);
    args.push_back(std::move(program));

    while (true) {
        i = skipBlanks(commandLine, i);
        if (i == commandLine.size()) break;
        std::string arg;
        i = splitArgument(commandLine, i, arg);
        args.push_back(std::move(arg));
    }
    return args;
}

bool isWindowsProgram(std::string_view program) {
    // The suffix is safe to compare as bytes: '.' (0x2E) is never a trail byte, and the
    // letters after it are then single-byte characters.
    for (std::string_view suffix : {".EXE", ".COM", ".BAT"}) {
        if (endsWithIgnoringCase(program, suffix)) return true;
    }
    if (program.size() >= 2 && program[1] == ':' && settings::isLatinLetter(program[0]))
        return true;
    return anyChar(program, [](char c) { return c == '\\'; });
}

}  // namespace peliron::launch
