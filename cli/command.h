// What the commands share: the run options that the command line chooses, the net names it
// gives, and the messages of their refusals and failures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/exitcodes.h"
#include "launch/privatedisplay.h"
#include "launch/process.h"
#include "launch/runlock.h"
#include "launch/runoptions.h"

namespace peliron::settings {
struct NetEntry;
class Reader;
class Store;
class Transaction;
}  // namespace peliron::settings

namespace peliron::cli {

// What the command line asks of one run, before it is laid over the stored options.
struct RunChoice {
    std::optional<launch::Pattern> pattern;
    std::optional<launch::Logoff> logoff;
    std::optional<bool> iconRun;
    std::optional<bool> closeTerminal;
};

// --display: the X display of the run's Windows programs. Unset, DISPLAY as it is; "auto",
// DISPLAY when it opens and else a private one.
inline constexpr std::string_view kPrivateDisplay = "private";
inline constexpr std::string_view kAutoDisplay = "auto";

// Puts the display that --display chose in place for the programs this process starts: a
// display name as given, or with "private" (and with "auto" where DISPLAY does not open) an
// X server of the run's own, which `own` then holds until the run ends. The reason on failure,
// empty on success.
std::string useDisplay(const std::optional<std::string>& choice, launch::PrivateDisplay& own);

// Makes the Wine prefix when the file's terminal goes through Wine and Wine has not made it
// yet, saying so on standard error, before any net's time limit runs. The reason on failure.
std::string readyPrefix(const settings::Reader& file);

// The options of a run for the net (code page 932) as the file stands: the stored ones with
// what the command line chose laid over them (the pattern is normal unless chosen, as the
// dialog always opens), AccNet spelt as the net list has it. Nullopt when the net is not in
// the list, or when its entry cannot be run: then `refusal` says why (unusableEntry).
std::optional<launch::RunOptions> listedNetRun(const settings::Reader& file, std::string_view net,
                                               const RunChoice& choice, std::string& refusal);

// Why a listed net cannot be connected or patrolled, naming its entry; empty when it can.
std::string unusableEntry(const settings::NetEntry& entry);

// Messages on standard error, each line starting with "peliron: ".
int report(int exitCode, std::string_view message);
// A usage error: the reason and the command's usage on standard error; 64.
int usage(std::string_view why, const char* text);
// --help: the command's usage on standard output; 0.
int printHelp(const char* text);

// The file read once for a command; a file that cannot be read refuses the command, and
// says why on standard error.
std::optional<settings::Transaction> openSettings(settings::Store& store);

// A net name from the command line (UTF-8) as the file holds it, or the reason it cannot be one.
struct NetArg {
    std::string cp932;
    std::string error;
};
NetArg netFromArgument(std::string_view utf8);

// UTF-8 for the terminal; undecodable bytes become U+FFFD.
std::string shown(std::string_view cp932);

// The texts of the refusals and failures that connect and patrol share.
std::string notListed(std::string_view utf8);
std::string busyMessage(const launch::RunLock& lock);
std::string startFailure(const launch::StartError& error);
// A start made on a record whose flush to the disk failed (ConnectRun::flushed).
std::string notFlushedMessage(const settings::Status& flushed);

}  // namespace peliron::cli
