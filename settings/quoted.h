// Names as logs and messages show them. A name may hold blanks, commas and quotes, and, in a
// hand-edited file, control characters: shown bare, a blank would run into the next word and
// an escape sequence would move the terminal's cursor or end the log's line.
#pragma once

#include <string>
#include <string_view>

namespace peliron::settings {

// UTF-8 text as one word of a line: in double quotes when it is empty or holds a blank
// (ASCII or ideographic), a comma or a quote (or always, with `always`), a quote in it then
// escaped with a backslash (a Windows path keeps its backslashes as they are); control characters
// (C0, DEL, C1) as \xHH of their code point, quoted or not. Bytes that are no UTF-8 are kept as
// they are.
std::string quoted(std::string_view utf8, bool always = false);

}  // namespace peliron::settings
