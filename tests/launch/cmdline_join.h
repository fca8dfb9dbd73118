// The inverse of splitCommandLine, for the tests only: a command line that splits back into
// exactly these arguments, quoting and escaping only where needed. Two inputs have no such
// line and come back changed: a program that holds a '"' and also a blank or a leading '"'
// (Windows file names hold no '"', so its quotes are left out), and an argument ending in a
// lone lead byte (not code page 932 text) unless it is the last and needs no quotes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/codepage.h"

namespace peliron::launch::test {

using settings::charLength;

inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Scans by characters, so that a trail byte is never taken for the byte it looks like.
template <typename Pred>
bool anyChar(std::string_view s, Pred pred) {
    for (std::size_t i = 0; i < s.size(); i += charLength(s, i)) {
        if (charLength(s, i) == 1 && pred(s[i])) return true;
    }
    return false;
}

inline void joinProgram(const std::string& program, std::string& out) {
    const bool hasBlank = anyChar(program, isBlank);
    if (!program.empty() && !hasBlank && program[0] != '"') {
        out += program;
        return;
    }
    // Inside quotes the program ends at the next '"', so a quote in it cannot be kept.
    out += '"';
    for (std::size_t i = 0; i < program.size();) {
        const std::size_t len = charLength(program, i);
        if (len == 2 || program[i] != '"') out.append(program, i, len);
        i += len;
    }
    out += '"';
}

inline void joinArgument(const std::string& arg, std::string& out) {
    const bool plain = !arg.empty() && !anyChar(arg, [](char c) { return isBlank(c) || c == '"'; });
    if (plain) {
        // Backslashes stay literal: none of them stands before a quote.
        out += arg;
        return;
    }
    out += '"';
    std::size_t backslashes = 0;
    for (std::size_t i = 0; i < arg.size();) {
        const std::size_t len = charLength(arg, i);
        if (len == 1 && arg[i] == '\\') {
            ++backslashes;
        } else {
            if (len == 1 && arg[i] == '"') {
                out.append(2 * backslashes + 1, '\\');
            } else {
                out.append(backslashes, '\\');
            }
            out.append(arg, i, len);
            backslashes = 0;
        }
        i += len;
    }
    // Backslashes before the closing quote must be doubled to stay literal.
    out.append(2 * backslashes, '\\');
    out += '"';
}

inline std::string joinCommandLine(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (k == 0) {
            joinProgram(args[k], out);
        } else {
            out += ' ';
            joinArgument(args[k], out);
        }
    }
    return out;
}

}  // namespace peliron::launch::test
