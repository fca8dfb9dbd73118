// What every command of peliron-ini shares: its view of the call, and the ways it answers.
// A command is one function in the table of peliron_ini.cpp; a new one goes there too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exitcodes.h"

namespace peliron::settings {
class Status;
}

namespace peliron::ini {

// One call: the settings file, whether names and values pass as bytes, and the arguments
// after the command's name.
struct Call {
    std::string path;
    bool bytes = false;
    std::vector<std::string_view> args;

    // The argument as the file's code page 932, or as it is with --bytes; nullopt when it
    // cannot be converted.
    std::optional<std::string> in(std::string_view arg) const;
    // A stored code page 932 text for the terminal; nullopt when it is not valid.
    std::optional<std::string> out(std::string_view stored) const;
};

// Each writes one line on stderr, starting "peliron-ini: ", and returns the exit code: kExitUsage
// for usage, kExitRefused for a refused or failed call.
int usage(std::string_view why);
int failure(std::string_view why);
int failure(const settings::Status& s);

// Writes the text and a line end on stdout; kExitOk, or a failure when it cannot be written.
int printLine(std::string_view text);

}  // namespace peliron::ini
