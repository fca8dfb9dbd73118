/*
 * Builds the printable word in one pass: quoting is settled first from the whole text, then
 * control characters are escaped and other bytes copied.
 */
#include "settings/quoted.h"

#include <cstdio>

namespace peliron::settings {

namespace {

bool needsQuotes(std::string_view s) {
    if (s.empty()) return true;
    if (s.find_first_of(" \t,\"") != std::string_view::npos) return true;
    return s.find("\xE3\x80\x80") != std::string_view::npos;  // U+3000
}

void escapeByte(std::string& out, unsigned char c) {
    // Four characters and the NUL fit: 0x1B gives \x1B.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
}

}  // namespace

std::string quoted(std::string_view utf8, bool always) {
    const bool quote = always || needsQuotes(utf8);
    std::string out;
    out.reserve(utf8.size() + 2);
    if (quote) out += '"';
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Unsigned, since where char is signed, bytes from 0x80 up would be negative and count as
        // below 0x20.
        const auto c = static_cast<unsigned char>(utf8[i]);
        // For a C1 pair the second byte equals the code point, so C2 9B gives \x9B, and ++i
        // consumes it.
        if (c < 0x20 || c == 0x7F) {
            escapeByte(out, c);
        } else if (c == 0xC2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // A C1 control, which some terminals obey as an escape: shown as its code point.
            escapeByte(out, static_cast<unsigned char>(utf8[++i]));
        } else {
            if (quote && c == '"') out += '\\';
            out += static_cast<char>(c);
        }
    }
    if (quote) out += '"';
    return out;
}

}  // namespace peliron::settings
