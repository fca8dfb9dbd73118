// What a Windows program needs before it is started through Wine: the program itself where
// Wine will look for it, a 32-bit Wine for a 16- or 32-bit program, and a Japanese locale so
// that its arguments reach it in code page 932. Every text is UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch/wineprefix.h"

namespace peliron::launch {

// The locale that Windows programs run in: with it Wine uses code page 932.
inline constexpr std::string_view kWineLocale = "ja_JP.UTF-8";

// Where Wine finds a program.
struct ProgramLookup {
    bool found = false;
    // The file that Wine would run; empty when found among Wine's own programs of a prefix
    // not made yet, or when Wine's own programs could not be told.
    std::string file;
};

// Finds the program as "wine PROGRAM" does: a Unix path (with a '/' first) as it is; a
// Windows path through the prefix's drives, relative to the current directory when it has
// no drive; a bare name in the current directory, the prefix's Windows directories and
// WINEPATH (';' between Windows directories), and in a prefix not made yet among Wine's own
// programs. Names are matched without regard to case; no ".EXE" is added.
ProgramLookup findWindowsProgram(std::string_view program, const WinePrefix& prefix,
                                 const std::string& currentDirectory, std::string_view winePath);

// Whether the image takes a 32-bit Wine: a 16- or 32-bit Windows program. A 64-bit program,
// and a file that is no Windows program (a batch file), do not.
bool needsWine32(const std::string& file);

// The 32-bit loader that this wine needs and lacks: Debian's wine is a script that runs its
// 32-bit loader when it is installed (the package wine32:i386) and otherwise the 64-bit one,
// which runs no 16- or 32-bit program. nullopt when the loader is there or wine is no such
// script.
std::optional<std::string> missingWine32Loader(const std::string& wineFile);

// Whether the system has the locale kWineLocale (the package locales, with it generated).
bool wineLocaleAvailable();

// The environment of a Windows program: this one, with LC_ALL set to kWineLocale unless it
// already names a Japanese UTF-8 locale. Entries are "NAME=value".
std::vector<std::string> wineEnvironment(char** environment);

}  // namespace peliron::launch
