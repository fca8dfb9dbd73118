// Conversion between the code page 932 bytes that cross the kit and the QString of Qt.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace peliron::kit {

// Bytes to display text; undecodable bytes become replacement marks.
QString fromCp932(std::string_view bytes);
// UTF-8 source text (templates, messages) to QString.
QString fromUtf8(std::string_view utf8);
// Display text to bytes; nullopt when a character cannot be held by code page 932.
// A replacement mark stands for one byte that was undecodable and becomes '?'.
std::optional<std::string> toCp932(const QString& text);
// Bytes that toCp932 would give, or -1 when a character cannot be held.
int cp932Length(const QString& text);

}  // namespace peliron::kit
