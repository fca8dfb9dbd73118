// The Latin letters of the single-byte range: names match without regard to the case of
// "A"-"Z" only, never of other bytes, so neither the C locale nor <cctype> is asked.
#pragma once

#include <string_view>

namespace peliron::settings {

constexpr bool isLatinLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "a"-"z" as "A"-"Z"; every other byte as it is.
constexpr char foldLatin(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the two texts are equal but for the case of "A"-"Z", byte by byte. Only for texts
// where no trail byte can stand at a compared place, or where one side is plain ASCII.
constexpr bool equalsIgnoringLatinCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldLatin(a[i]) != foldLatin(b[i])) return false;
    return true;
}

}  // namespace peliron::settings
