// Code page 932 (Shift-JIS as Windows has it) through glibc iconv.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace peliron::settings {

// A byte that opens a double-byte character in code page 932.
constexpr bool isLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Length of the character starting at s[i]: 2 for a lead byte with a byte after it, else 1.
inline std::size_t charLength(std::string_view s, std::size_t i) {
    return (isLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
}

// The longest prefix of at most capacity - 1 bytes that splits no double-byte character.
// With utf8 set, the text is UTF-8 and no multi-byte sequence is split.
std::string_view cutToCapacity(std::string_view s, std::size_t capacity, bool utf8 = false);

// Strict conversions: nullopt when a character cannot be converted.
std::optional<std::string> cp932ToUtf8(std::string_view cp932);
std::optional<std::string> utf8ToCp932(std::string_view utf8);

// Lossy conversions for display: undecodable bytes become U+FFFD; characters that
// code page 932 cannot hold become '?'.
std::string cp932ToUtf8Lossy(std::string_view cp932);
std::string utf8ToCp932Lossy(std::string_view utf8);

// Whether the text is valid code page 932 (every byte sequence decodes).
bool isValidCp932(std::string_view cp932);

}  // namespace peliron::settings
