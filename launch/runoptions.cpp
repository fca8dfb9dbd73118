/*
 * Moves the options of one run between memory and the program section of the settings file. They
 * are read for the dialog, written through a transaction, and the start then takes its own values
 * from the file rather than from the dialog. That is why IconRun has two defaults, one for each
 * read that may find it missing.
 */
#include "launch/runoptions.h"

#include "settings/names.h"
#include "settings/store.h"

namespace peliron::launch {

namespace key = settings::key;
using settings::kCommandCapacity;
using settings::kProgramSection;

namespace {

// The dialog opens its three check boxes ticked when their keys are missing.
constexpr int kFlagDefault = 1;
constexpr int kLogoffDefault = static_cast<int>(Logoff::Ask);
constexpr int kIconRunAtStart = 0;  // the start reads IconRun with a default of its own
constexpr std::string_view kDefaultTerminal = "HIDETERM.EXE";

// A number out of range becomes Ask, not the nearest choice: 3 and -1 both give 0.
int recordedLogoff(int stored) {
    return stored >= static_cast<int>(Logoff::Ask) && stored <= static_cast<int>(Logoff::Stay)
               ? stored
               : kLogoffDefault;
}

}  // namespace

RunOptions storedRunOptions(const settings::Reader& file) {
    RunOptions o;
    o.quitAfterStart = file.getInt(kProgramSection, key::PLRExit, kFlagDefault) != 0;
    o.iconRun = file.getInt(kProgramSection, key::IconRun, kFlagDefault) != 0;
    o.closeTerminal = file.getInt(kProgramSection, key::CloseHT, kFlagDefault) != 0;
    o.pattern = Pattern::Normal;
    // Kept as stored, even out of range: a 7 stays 7 here, and only recordRunOptions turns it into
    // 0.
    o.logoff = file.getInt(kProgramSection, key::Logoff, kLogoffDefault);
    return o;
}

settings::Status recordRunOptions(settings::Transaction& edit, const RunOptions& o) {
    const std::pair<std::string_view, int> numbers[] = {
        {key::PLRExit, o.quitAfterStart ? 1 : 0}, {key::IconRun, o.iconRun ? 1 : 0},
        {key::CloseHT, o.closeTerminal ? 1 : 0},  {key::AccMode, static_cast<int>(o.pattern)},
        {key::Logoff, recordedLogoff(o.logoff)},
    };
    // A refused net ends the function before a number is written.
    if (settings::Status s = edit.writeString(kProgramSection, key::AccNet, o.net); !s) return s;
    for (const auto& [name, value] : numbers)
        if (settings::Status s = edit.writeInt(kProgramSection, name, value); !s) return s;
    return settings::Status::ok();
}

TerminalStart recordedTerminalStart(const settings::Reader& file) {
    TerminalStart t;
    // With the key missing the terminal starts shown, although storedRunOptions sets iconRun for
    // the same file.
    const int iconRun = file.getInt(kProgramSection, key::IconRun, kIconRunAtStart);
    t.show = iconRun != 0 ? Show::Minimized : Show::Shown;
    t.hideTerm = file.getString(kProgramSection, key::HideTerm, kDefaultTerminal, kCommandCapacity);
    t.net = file.getString(kProgramSection, key::AccNet, "", settings::kNetNameCapacity);
    return t;
}

}  // namespace peliron::launch
