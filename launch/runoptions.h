// The options of one run as the program section records them for the macro, and the start of
// 秀Term that follows: the steps of the connect run.
#pragma once

#include <string>

#include "launch/process.h"
#include "settings/status.h"

namespace peliron::settings {
class Transaction;
class Reader;
}  // namespace peliron::settings

namespace peliron::launch {

// Patrol pattern (AccMode) and logout choice (Logoff), as the macro reads them.
enum class Pattern { Normal = 0, LoginOnly = 1, PadOnly = 2 };
enum class Logoff { Ask = 0, Yes = 1, Stay = 2 };

struct RunOptions {
    std::string net;             // AccNet, code page 932
    bool quitAfterStart = true;  // PLRExit
    bool iconRun = true;         // IconRun
    bool closeTerminal = true;   // CloseHT
    Pattern pattern = Pattern::Normal;
    // Logoff as stored; a value outside 0 to 2 ticks no button and is recorded as Ask.
    int logoff = static_cast<int>(Logoff::Ask);
};

// The options as the connect dialog opens them: the three flags read with default 1 (any
// value but 0 is set), Logoff with default 0, the pattern always normal; the net is left empty.
RunOptions storedRunOptions(const settings::Reader& file);

// Writes AccNet, PLRExit, IconRun, CloseHT, AccMode and Logoff, in this order, each as the
// dialog writes it; the first refused write is returned (and kept by the edit).
settings::Status recordRunOptions(settings::Transaction& file, const RunOptions& options);

// What starts 秀Term for the recorded run, read from the file at the moment of the start:
// IconRun (default 0) gives the show state, HideTerm (at most 255 bytes, default
// "HIDETERM.EXE") the program, AccNet (at most 50 bytes) the one argument added to it.
struct TerminalStart {
    std::string hideTerm;
    std::string net;
    Show show = Show::Shown;
};
TerminalStart recordedTerminalStart(const settings::Reader& file);

}  // namespace peliron::launch
