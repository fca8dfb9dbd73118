// Command lines as Windows programs see them: splitting, and telling a Windows
// program from a native one. Every text is code page 932 bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace peliron::launch {

// Splits a command line into arguments the way CommandLineToArgvW does.
// The program (first argument): a leading '"' runs to the next '"', otherwise it runs to the
// first blank (space or tab); backslashes are plain there.
// Later arguments: blanks separate, double quotes group; 2n backslashes before '"' give n
// backslashes and the quote opens or closes quoting, 2n+1 give n backslashes and a literal '"';
// other backslashes are literal; "" inside quotes gives a literal '"' and quoting goes on.
// Leading and trailing blanks make no argument; an empty or all-blank line gives none.
// A lead byte and the byte after it are one character, so a trail byte 0x5C is no backslash.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// A program that runs through Wine: its name ends in .EXE, .COM or .BAT in any case, or it
// is a Windows path (a drive letter and ':' at the start, or a backslash anywhere).
bool isWindowsProgram(std::string_view program);

}  // namespace peliron::launch
