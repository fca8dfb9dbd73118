/*
 * Turns the words of a peliron command line into a net listing, one terminal start or a queued
 * patrol, and the outcome into an exit status. isCommandLine tells whether the words are a
 * command, runCommandLine picks the handler, and connect and patrol share one table-driven option
 * parser. Net names arrive in UTF-8 and become Shift-JIS before they are compared with the
 * settings file. A connect has a fixed order: check the prefix, take the run lock, ready the
 * display and the prefix, record the options, start.
 */
#include "cli/cli.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/doctor.h"
#include "cli/order.h"
#include "cli/patrol.h"
#include "launch/connectrun.h"
#include "launch/display.h"
#include "launch/prefixsetup.h"
#include "launch/process.h"
#include "launch/results.h"
#include "launch/startfailure.h"
#include "launch/watch.h"
#include "settings/codepage.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/place.h"
#include "settings/quoted.h"
#include "settings/store.h"

namespace peliron::cli {

namespace {

using launch::Logoff;
using launch::Pattern;

// Goes to standard output for --help and to standard error after a usage error, so it has to read
// well in both places.
constexpr const char kUsage[] =
    "usage: peliron [QT OPTIONS]      the window program (Qt's options such as -platform)\n"
    "       peliron nets [--long]     print the net list, one name a line (--long: with the\n"
    "                                 result of each net's last patrol)\n"
    "       peliron connect NET [OPTIONS]\n"
    "                                 record the run options and start 秀Term, as 実行 does\n"
    "       peliron patrol [NET... | --all] [--timeout MINUTES] [--retry N] [OPTIONS]\n"
    "                                 patrol the nets one after the other, waiting for 秀Term\n"
    "       peliron move NET POSITION move the net to that place of the net list (1: first)\n"
    "       peliron rename OLD NEW    rename the net, its section with every key kept\n"
    "       peliron doctor [--fix]    check what 秀Term needs around it; mend what can be\n"
    "                                 mended without the network\n"
    "       peliron COMMAND --help    the options of a command\n"
    "       peliron --help | -h       this text\n"
    "       peliron --version         the version\n"
    "The settings file is $WINEPREFIX/drive_c/windows/PELIRON.INI (WINEPREFIX: ~/.wine).\n"
    "Exit status: 0 done, 1 a started program failed, 2 refused or unusable settings file,\n"
    "64 usage.\n";

// The three "-" columns described here are written by withResult; a change of the column order
// there has to be made here too.
constexpr const char kNetsUsage[] =
    "usage: peliron nets [--long]\n"
    "Prints the nets of the net list ([Entry]) in list order, one name a line, converted from\n"
    "Shift-JIS to UTF-8. A name that is not valid Shift-JIS is printed with U+FFFD in place of\n"
    "the bytes that cannot be read, and a warning on standard error names its position; such\n"
    "a name cannot be given to connect or patrol. A name longer than 50 bytes is printed cut\n"
    "to 50, with a warning naming its entry and its whole name; connect and patrol refuse it.\n"
    "  --long   each name with the result of its last patrol, tab-separated: when it started\n"
    "           (local time), how long it took (h:mm:ss) and how it ended, as the patrol's\n"
    "           lines say it (ended normally, ended with status N, ended by SIGNAL, timed\n"
    "           out, not started: WHY, stopped by SIGNAL); \"-\" for each of the three when\n"
    "           no patrol has run it\n";

constexpr const char kConnectUsage[] =
    "usage: peliron connect NET [OPTIONS]\n"
    "Does what 実行 in ネット接続 does, without a window: records NET and the run options in\n"
    "[PELIRON] (AccNet, PLRExit, IconRun, CloseHT, AccMode, Logoff, in one save), then starts\n"
    "秀Term (HideTerm) with NET as its one argument, as an icon when IconRun is set, and\n"
    "returns at once. NET must be a net of the net list (Latin letters match in any case).\n"
    "An option not given keeps the stored value, read as the dialog reads it; the patrol\n"
    "pattern is normal unless --mode says otherwise. PLRExit is recorded as stored.\n"
    "Options:\n"
    "  --mode normal|login-only|pad-only   the patrol pattern (AccMode 0, 1, 2)\n"
    "  --logoff ask|yes|stay               log out: ask, do it, stay connected (Logoff 0, 1, 2)\n"
    "  --icon, --no-icon                   start 秀Term as an icon or shown (IconRun)\n"
    "  --close-term, --no-close-term       close 秀Term after the script (CloseHT)\n"
    "  --display private|auto|DISPLAY      the X display of 秀Term: an X server of the run's\n"
    "                                      own (Xvfb, ended after 秀Term; connect then waits\n"
    "                                      for 秀Term), DISPLAY when it opens and else one of\n"
    "                                      the run's own (auto), or a display name such as :0\n"
    "                                      (default: DISPLAY)\n"
    "Checked before anything is written: the program, wine and its 32-bit part, the Japanese\n"
    "locale and, for a Windows program, that the display opens (exit 2 when one is missing).\n"
    "Refused while a patrol, or the 秀Term of a connect, runs on the same settings file\n"
    "(exit 2): the run lock lasts as long as the 秀Term that a run started.\n";

// Limits and defaults are spelled out by hand here (1/60, 0 to 10, 60 minutes), while parse checks
// against the constants further down. Changing a constant does not change this text.
constexpr const char kPatrolUsage[] =
    "usage: peliron patrol [NET... | --all] [--timeout MINUTES] [--retry N] [OPTIONS]\n"
    "Patrols the nets given, in that order (or with --all every net of the list, in list\n"
    "order): for each it records the run options as connect does, starts 秀Term, waits until\n"
    "that program has ended and goes on with the next net. A queue needs 秀Term to close\n"
    "after its script and to log out without asking: patrol always records CloseHT=1, and\n"
    "Logoff=1 unless --logoff says otherwise.\n"
    "Options:\n"
    "  --all                               every net of the net list\n"
    "  --timeout MINUTES                   time limit per net, decimals allowed (default 60,\n"
    "                                      at least 1/60: one second);\n"
    "                                      when it runs out, the program started for the net\n"
    "                                      is ended (with Wine, only the processes of that\n"
    "                                      start), the net counts as timed out and the queue\n"
    "                                      goes on; if it cannot be ended, the queue stops\n"
    "  --retry N                           after the queue, patrol the nets that ended with\n"
    "                                      an error status or by a signal, or timed out,\n"
    "                                      again, up to N more times (0 to 10; default 0);\n"
    "                                      each round goes in queue order, and the last run\n"
    "                                      of a net is its result\n"
    "  --mode normal|login-only|pad-only   the patrol pattern (AccMode 0, 1, 2; default normal)\n"
    "  --logoff ask|yes|stay               log out: ask, do it, stay connected (default yes)\n"
    "  --icon, --no-icon                   start 秀Term as an icon or shown (IconRun;\n"
    "                                      default: as stored)\n"
    "  --display private|auto|DISPLAY      the X display of 秀Term: an X server of the run's\n"
    "                                      own (Xvfb), started before the first net and ended\n"
    "                                      after the last; DISPLAY when it opens and else one\n"
    "                                      of the run's own (auto, as the timer's patrol does);\n"
    "                                      or a display name such as :0 (default: DISPLAY);\n"
    "                                      without a display that opens, a Windows 秀Term is\n"
    "                                      refused at once (exit 2)\n"
    "SIGINT, SIGTERM or SIGHUP ends the running 秀Term the same way and stops the queue.\n"
    "Progress goes to standard error, one line per net as it starts and as it ends, and a\n"
    "summary; the same lines, with dates, are appended to\n"
    "$XDG_STATE_HOME/peliron/patrol.log (default ~/.local/state/peliron/patrol.log).\n"
    "Each net's result (when it started, how long it took, how it ended) is kept in\n"
    "$XDG_STATE_HOME/peliron/results/, per settings file; peliron nets --long shows it.\n"
    "At the end a notification goes to the desktop's notification service (critical when a\n"
    "net did not end normally); without a session bus the log says so.\n"
    "Exit status: 0 when every net ended normally (at its last run), 1 when any failed to\n"
    "start, timed out or ended with an error status, 2 refused (unknown net, a patrol or a\n"
    "connect's 秀Term still running, an unusable settings file), 64 usage. The run lock lasts\n"
    "as long as each 秀Term; if the patrol is killed, the 秀Term it started is ended.\n";

// One word of an option's value and the number it stands for. The value is a plain int so that
// lookUp can serve different enums; parse casts it back to the enum of the table it passed in.
struct Choice {
    std::string_view word;
    int value;
};
constexpr Choice kModes[] = {{"normal", static_cast<int>(Pattern::Normal)},
                             {"login-only", static_cast<int>(Pattern::LoginOnly)},
                             {"pad-only", static_cast<int>(Pattern::PadOnly)}};
constexpr Choice kLogoffs[] = {{"ask", static_cast<int>(Logoff::Ask)},
                               {"yes", static_cast<int>(Logoff::Yes)},
                               {"stay", static_cast<int>(Logoff::Stay)}};

// Where an option may be given.
enum class For { Both, Connect, Patrol };

// Identifies an option independently of its spelling. A new one needs an enumerator here, a row in
// kOptions, a case in the switch of parse and a line in the usage text.
enum class Opt {
    Mode,
    Logoff,
    Icon,
    NoIcon,
    CloseTerm,
    NoCloseTerm,
    All,
    Timeout,
    Retry,
    Display,
    Help
};

// takesValue drives the parser both ways: a missing value is an error when it is true, and "=..."
// after the name is an error when it is false.
struct OptionRow {
    std::string_view name;
    Opt opt;
    bool takesValue;
    For where;
};
// Rows marked for one command do not exist for the other: connect answers "--retry" with "unknown
// option --retry".
constexpr OptionRow kOptions[] = {
    {"--mode", Opt::Mode, true, For::Both},
    {"--logoff", Opt::Logoff, true, For::Both},
    {"--icon", Opt::Icon, false, For::Both},
    {"--no-icon", Opt::NoIcon, false, For::Both},
    {"--close-term", Opt::CloseTerm, false, For::Connect},
    {"--no-close-term", Opt::NoCloseTerm, false, For::Connect},
    {"--all", Opt::All, false, For::Patrol},
    {"--timeout", Opt::Timeout, true, For::Patrol},
    {"--retry", Opt::Retry, true, For::Patrol},
    {"--display", Opt::Display, true, For::Both},
    {"--help", Opt::Help, false, For::Both},
};

// The longest time limit: a week, far more than a patrol takes, far from any overflow.
constexpr double kMaxTimeoutMinutes = 7 * 24 * 60;
// The shortest: one second, as a program started through Wine takes longer than that anyway.
constexpr double kMinTimeoutMinutes = 1.0 / 60;
// The most rounds of --retry: each may take the time limit of every net again.
constexpr int kMaxRetries = 10;

// What parse found. When error is set, the other fields hold just what was read before the faulty
// word, so callers test error first. The fields of choice stay unset unless an option sets them,
// which later means "keep the stored value" (for the pattern: normal).
struct Parsed {
    RunChoice choice;
    std::vector<std::string> nets;  // UTF-8 as given
    bool all = false;
    double timeoutMinutes = kDefaultTimeoutMinutes;
    int retries = 0;
    std::optional<std::string> display;
    bool help = false;
    std::string error;  // a usage error
};

// The match is exact, letter case included: "Yes" is not "yes". The result is nullopt rather than
// a number for an unknown word, because 0 is itself a valid choice.
std::optional<int> lookUp(std::span<const Choice> table, std::string_view word) {
    for (const Choice& c : table)
        if (c.word == word) return c.value;
    return std::nullopt;
}

// Joins the words for an error message: kModes gives "normal|login-only|pad-only". The separator
// depends on out being empty, so none stands before the first word.
std::string words(std::span<const Choice> table) {
    std::string out;
    for (const Choice& c : table) out += (out.empty() ? "" : "|") + std::string(c.word);
    return out;
}

// Reads the whole text as one number or fails, leaving out untouched. from_chars stops at the
// first character it cannot use, so "5m" is caught by comparing end with the end of the text. It
// also accepts "inf" and "nan", hence the isfinite test. By the range, "0.016" is refused, being
// under 1/60, and "0.5" and "10080" pass.
bool parseMinutes(std::string_view s, double& out) {
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Below a millisecond the limit would be none at all: every net would time out at once.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) ||
        v < kMinTimeoutMinutes || v > kMaxTimeoutMinutes)
        return false;
    out = v;
    return true;
}

// Walks the words once, left to right, and stops at the first error. Options and nets may be
// mixed; a repeated option overwrites its earlier value, while nets are collected in the order
// given, duplicates included. --help does not end the walk, so an error in a later word still wins
// over it.
Parsed parse(std::span<char*> args, For command) {
    Parsed p;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // Two dashes make an option; a word with a single dash counts as a net name. After a bare
        // "--" everything is a net name, so "connect -- --x" names the net "--x".
        if (optionsEnd || !a.starts_with("--")) {
            p.nets.emplace_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        // "--mode=pad-only" splits into "--mode" and "pad-only". Without a "=", eq is npos and
        // substr returns the whole word, so both forms share the lookup below.
        const std::size_t eq = a.find('=');
        const std::string_view name = a.substr(0, eq);
        const OptionRow* row = nullptr;
        for (const OptionRow& o : kOptions)
            if (o.name == name && (o.where == For::Both || o.where == command)) row = &o;
        if (row == nullptr) {
            p.error = "unknown option " + std::string(name);
            // These two exist for connect, so a bare "unknown option" would puzzle someone who
            // knows them from there.
            if (command == For::Patrol && (name == "--close-term" || name == "--no-close-term"))
                p.error += " (a patrol always closes 秀Term after its script)";
            return p;
        }
        std::string_view value;
        if (row->takesValue) {
            // The "=" form is taken first and may give an empty value, which the check of the
            // option then judges. Otherwise the next word is consumed whatever it looks like: in
            // "--timeout --all" the value is "--all", and the number check refuses it.
            if (eq != std::string_view::npos) {
                value = a.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // Moving i here keeps the loop from reading the value again as a net name.
                value = args[++i];
            } else {
                p.error = std::string(name) + " needs a value";
                return p;
            }
        } else if (eq != std::string_view::npos) {
            p.error = std::string(name) + " takes no value";
            return p;
        }
        // A word of a choice table, or the usage error that lists the table's words.
        auto word = [&](std::span<const Choice> table) -> std::optional<int> {
            std::optional<int> v = lookUp(table, value);
            if (!v)
                p.error =
                    std::string(name) + " takes " + words(table) + ", not " + std::string(value);
            return v;
        };
        switch (row->opt) {
            case Opt::Mode: {
                const std::optional<int> v = word(kModes);
                if (!v) return p;
                // The cast is sound because the tables were filled from the same enum's values.
                p.choice.pattern = static_cast<Pattern>(*v);
                break;
            }
            case Opt::Logoff: {
                const std::optional<int> v = word(kLogoffs);
                if (!v) return p;
                p.choice.logoff = static_cast<Logoff>(*v);
                break;
            }
            case Opt::Icon:
            case Opt::NoIcon:
                // Each pair of options shares one field, so with "--icon --no-icon" the last one
                // counts. Giving either sets the field, which is different from leaving the stored
                // value alone.
                p.choice.iconRun = row->opt == Opt::Icon;
                break;
            case Opt::CloseTerm:
            case Opt::NoCloseTerm:
                p.choice.closeTerminal = row->opt == Opt::CloseTerm;
                break;
            case Opt::All:
                p.all = true;
                break;
            case Opt::Timeout:
                if (!parseMinutes(value, p.timeoutMinutes)) {
                    p.error = "--timeout takes minutes from 1/60 (one second) to " +
                              std::to_string(static_cast<int>(kMaxTimeoutMinutes)) + ", not " +
                              settings::quoted(value);
                    return p;
                }
                break;
            case Opt::Retry: {
                // The number is written straight into p.retries. "-1" parses as a number and falls
                // to the range test, "3x" leaves end short of the end of the value, and a number
                // too large for int is reported through ec.
                auto [end, ec] =
                    std::from_chars(value.data(), value.data() + value.size(), p.retries);
                if (ec != std::errc() || end != value.data() + value.size() || value.empty() ||
                    p.retries < 0 || p.retries > kMaxRetries) {
                    p.error = "--retry takes a number of rounds from 0 to " +
                              std::to_string(kMaxRetries) + ", not " + settings::quoted(value);
                    return p;
                }
                break;
            }
            case Opt::Display:
                // A display name as X programs take it (":0", "host:1.0"), or "private".
                if (value != kPrivateDisplay && value != kAutoDisplay &&
                    (value.find(':') == std::string_view::npos ||
                     value.find_first_of(" \t\r\n") != std::string_view::npos)) {
                    p.error =
                        "--display takes private, auto or an X display name such as :0, not " +
                        settings::quoted(value);
                    return p;
                }
                // Kept as text and not acted on here; useDisplay later tells the two reserved
                // words from a display name. An unset display means that the DISPLAY of the
                // environment stays as it is.
                p.display = std::string(value);
                break;
            case Opt::Help:
                p.help = true;
                break;
        }
    }
    return p;
}

// "NAME\tSTARTED\tTOOK\tHOW IT ENDED" of --long.
std::string withResult(std::string_view cp932, std::span<const launch::NetResult> results) {
    // The lookup uses the Shift-JIS bytes, not the converted text: two names with unreadable bytes
    // could look alike once replacement marks stand in them.
    const launch::NetResult* r = launch::Results::find(results, cp932);
    if (r == nullptr) return shown(cp932) + "\t-\t-\t-";
    return shown(cp932) + "\t" + launch::dateText(r->started) + "\t" +
           launch::elapsedText(r->took) + "\t" + launch::outcomeText(*r);
}

// Names go to standard output and warnings to standard error, so the list can be piped even when
// some entries are bad. A bad entry is still printed and does not change the exit status.
int netsCommand(std::span<char*> args) {
    bool long_ = false;
    for (const std::string_view a : args) {
        if (a == "--help") return printHelp(kNetsUsage);
        if (a == "--long") {
            long_ = true;
            continue;
        }
        return usage("nets takes no arguments but --long: " + std::string(a), kNetsUsage);
    }
    if (const std::string why = launch::prefixProblem(false); !why.empty())
        return report(kExitRefused, why);
    settings::Store store(settings::settingsFilePath());
    std::optional<settings::Transaction> file = openSettings(store);
    if (!file) return kExitRefused;
    std::vector<launch::NetResult> results;
    // The results are an extra to the list: when they cannot be read, a warning is given and the
    // names are printed all the same.
    if (long_)
        if (const settings::Status s = launch::Results(store.path()).read(results); !s)
            report(kExitOk, "warning: the results of the patrols cannot be read: " + s.message());
    for (const settings::NetEntry& e : settings::readNetEntries(*file)) {
        // The name stays in Shift-JIS for the validity check and the result lookup; it is
        // converted to UTF-8 when the line is built.
        const std::string name = e.listed();
        if (!settings::isValidCp932(name))
            report(kExitOk, "warning: net " + std::to_string(e.key) +
                                " is not valid Shift-JIS; shown with replacement marks");
        if (e.cut()) report(kExitOk, "warning: " + settings::cutEntryWarning(e));
        const std::string line = (long_ ? withResult(name, results) : shown(name)) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    // Output is buffered, so a full disk may not show until the flush. ferror also catches a write
    // that failed earlier in the loop, whose return value is not looked at.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return report(kExitRefused, "cannot write the output");
    return kExitOk;
}

// The start stands; only a power cut could undo the record it was started with.
void warnIfNotFlushed(const launch::ConnectRun& run) {
    if (!run.flushed()) report(kExitOk, "warning: " + notFlushedMessage(run.flushed()));
}

// A connect on a private display: 秀Term is waited for like a patrol's net, without a time
// limit; an end signal ends it (its keeper does). 0 when it ended normally, 1 otherwise.
int waitedConnect(launch::ConnectRun& run) {
    using launch::Ending;
    // The watch is set up before the start, so it is already in place when the child comes into
    // being.
    launch::ChildWatch watch;
    const launch::StartResult started = run.start(launch::Wait::Yes);
    // No child exists on this path, so there is nothing to wait for.
    if (!started) return report(kExitFailed, startFailure(started.error));
    warnIfNotFlushed(run);
    // The report descriptor from the start belongs to this function: it has to stay open while
    // waitKept uses it and is closed right after, before the ending is judged.
    const launch::KeptEnding kept = watch.waitKept(started.pid, started.reportFd);
    ::close(started.reportFd);
    const Ending& ending = kept.ending;
    // An ending by itself returns from inside the switch. The two cases that break out mean the
    // run was stopped from outside, and then it matters whether the program is really gone, which
    // kept.ended tells.
    switch (ending.kind) {
        case Ending::Kind::Exited:
            if (ending.code == 0) return kExitOk;
            return report(kExitFailed, "秀Term ended with status " + std::to_string(ending.code));
        case Ending::Kind::Killed:
            return report(kExitFailed, "秀Term was ended by signal " + std::to_string(ending.code));
        case Ending::Kind::TimedOut:
        case Ending::Kind::Interrupted:
            break;
    }
    if (!kept.ended)
        return report(kExitFailed, "stopped; 秀Term could not be ended (" + kept.why + ")");
    return report(kExitFailed,
                  "stopped by signal " + std::to_string(ending.code) + "; 秀Term was ended");
}

// Each step can refuse, and the ones that write come late: a mistyped option, a bad name or a held
// lock ends the command before the options are recorded. Failures up to and including the record
// give kExitRefused; a failed start after it gives kExitFailed.
int connectCommand(std::span<char*> args) {
    Parsed p = parse(args, For::Connect);
    // The error comes before help, as parse may have met both.
    if (!p.error.empty()) return usage(p.error, kConnectUsage);
    if (p.help) return printHelp(kConnectUsage);
    if (p.nets.size() != 1)
        return usage(p.nets.empty() ? "connect needs a net" : "connect takes one net",
                     kConnectUsage);
    const NetArg net = netFromArgument(p.nets[0]);
    if (!net.error.empty()) return report(kExitRefused, net.error);

    if (const std::string why = launch::prefixProblem(true); !why.empty())
        return report(kExitRefused, why);
    settings::Store store(settings::settingsFilePath());
    // The run object takes the lock, and it lives to the end of this function, so the checks, the
    // record and the start all happen under the same hold.
    launch::ConnectRun run(store);
    if (!run.held()) return report(kExitRefused, busyMessage(run.lock()));
    // Declared here rather than inside useDisplay because a private display has to outlive the
    // terminal. It is destroyed when this function returns, which is after waitedConnect.
    launch::PrivateDisplay ownDisplay;
    if (const std::string why = useDisplay(p.display, ownDisplay); !why.empty())
        return report(kExitRefused, why);
    // Done before the record, so a prefix that cannot be made leaves the run options as they were.
    if (const std::string why = readyPrefix(store); !why.empty()) return report(kExitRefused, why);
    // The keeper is made while the record is written; this process ends right after the start.
    run.prepareNextStart();
    // Carries a reason out of the callback, which can return just "no options". It stays empty
    // when the net is not in the list and is filled when the entry exists but cannot be used; the
    // Refused case below tells the two apart by that.
    std::string refusal;
    const launch::Recording recorded = run.record([&](const settings::Reader& file) {
        return listedNetRun(file, net.cp932, p.choice, refusal);
    });
    // The reason for a failure sits in a different place per outcome: the lock, the refusal text,
    // the status or the start error.
    switch (recorded.outcome) {
        case launch::Recording::Outcome::Recorded:
            break;
        case launch::Recording::Outcome::Busy:
            return report(kExitRefused, busyMessage(run.lock()));
        case launch::Recording::Outcome::Refused:
            return report(kExitRefused, refusal.empty() ? notListed(p.nets[0]) : refusal);
        case launch::Recording::Outcome::Unreadable:
        case launch::Recording::Outcome::NotRecorded:
            return report(kExitRefused, recorded.status.message());
        case launch::Recording::Outcome::CannotStart:
            return report(kExitRefused, startFailure(recorded.startError));
    }
    // ok() holds here just when useDisplay started a display of the run's own. With a display
    // name, or with auto and a DISPLAY that opens, the command returns right after the start.
    if (!ownDisplay.ok()) {
        const launch::StartResult started = run.start();
        if (!started) return report(kExitFailed, startFailure(started.error));
        warnIfNotFlushed(run);
        return kExitOk;
    }
    // On a display of its own the terminal is waited for, and the display ends after it.
    return waitedConnect(run);
}

// Checks the words and hands a complete request to runPatrol. It takes no lock and writes nothing
// itself.
int patrolCommand(std::span<char*> args) {
    Parsed p = parse(args, For::Patrol);
    if (!p.error.empty()) return usage(p.error, kPatrolUsage);
    if (p.help) return printHelp(kPatrolUsage);
    // Exactly one of the two ways of naming nets has to be used; an empty command is not read as
    // --all.
    if (p.all && !p.nets.empty()) return usage("give nets or --all, not both", kPatrolUsage);
    if (!p.all && p.nets.empty()) return usage("name the nets or give --all", kPatrolUsage);
    PatrolRequest request;
    request.choice = p.choice;
    request.all = p.all;
    // The limit is a count of minutes as a double, with ratio<60> naming the unit; the cast cuts
    // it to whole milliseconds. 1.5 minutes become 90000 ms.
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double, std::ratio<60>>(p.timeoutMinutes));
    request.display = p.display;
    request.retries = p.retries;
    // The names are converted before the patrol begins, so one bad name refuses the whole queue
    // instead of stopping it halfway. The text as typed is kept beside the Shift-JIS bytes.
    for (const std::string& n : p.nets) {
        NetArg net = netFromArgument(n);
        if (!net.error.empty()) return report(kExitRefused, net.error);
        request.nets.push_back({n, std::move(net.cp932)});
    }
    return runPatrol(request);
}

}  // namespace

// The reason comes first and the help text after it, both on standard error, so that standard
// output stays empty for a script.
int usage(std::string_view why, const char* text) {
    report(kExitUsage, why);
    std::fputs(text, stderr);
    return kExitUsage;
}

// Help that was asked for is regular output, so a failed flush counts as a failure.
int printHelp(const char* text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitRefused;
}

// The error is printed here, so a caller that gets nullopt returns kExitRefused without a message
// of its own. On success the caller owns the transaction and reads through it.
std::optional<settings::Transaction> openSettings(settings::Store& store) {
    settings::Transaction e = store.transaction();
    if (!e.status()) {
        report(kExitRefused, e.status().message());
        return std::nullopt;
    }
    return e;
}

// Builds the options of a run by laying the choices given over the stored ones. nullopt with an
// empty refusal means the net is not listed; nullopt with a text means its entry cannot be used.
std::optional<launch::RunOptions> listedNetRun(const settings::Reader& file, std::string_view net,
                                               const RunChoice& choice, std::string& refusal) {
    const std::vector<settings::NetEntry> entries = settings::readNetEntries(file);
    const std::vector<std::string> names = settings::listedNames(entries);
    // The index is used for names and entries alike, so the two lists must stay parallel: names[i]
    // has to come from entries[i].
    const int at = settings::findNet(names, net);
    if (at < 0) return std::nullopt;
    refusal = unusableEntry(entries[static_cast<std::size_t>(at)]);
    if (!refusal.empty()) return std::nullopt;
    launch::RunOptions o = launch::storedRunOptions(file);
    // Takes the spelling of the list, not of the argument, as the two may differ in letter case.
    o.net = names[static_cast<std::size_t>(at)];
    // The pattern is the one option that does not fall back to the stored value: a pad-only run
    // recorded earlier does not carry over to the next run. The three below keep the stored value
    // when not given.
    o.pattern = choice.pattern.value_or(Pattern::Normal);
    if (choice.logoff) o.logoff = static_cast<int>(*choice.logoff);
    if (choice.iconRun) o.iconRun = *choice.iconRun;
    if (choice.closeTerminal) o.closeTerminal = *choice.closeTerminal;
    return o;
}

// Returns the reason why a listed entry cannot be run, or an empty string when it can. The cut
// test comes first, so a name that is too long is reported as such whatever else is wrong with it.
std::string unusableEntry(const settings::NetEntry& entry) {
    const std::string which = "entry " + std::to_string(entry.key) + " of the net list: ";
    if (entry.cut()) return settings::cutEntryWarning(entry) + "; shorten it in [Entry]";
    if (settings::isProgramSection(entry.whole))
        return which + settings::checkNetName(entry.whole).message();
    return {};
}

// Hands exitCode back so that callers can print and return in one statement. Warnings and progress
// notes pass kExitOk and ignore the result. The line is put together first and written in one
// call, message and line end together.
int report(int exitCode, std::string_view message) {
    std::string line = "peliron: " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return exitCode;
}

// For display alone: bytes that cannot be read are replaced, so the result must not be used to
// look a net up.
std::string shown(std::string_view cp932) {
    return settings::cp932ToUtf8Lossy(cp932);
}

// Takes the name as typed, in UTF-8, unlike shown, which takes Shift-JIS.
std::string notListed(std::string_view utf8) {
    return "no net " + settings::quoted(utf8) + " in the net list (peliron nets lists them)";
}

// A lock that could not be taken because of an error has its own message; the rest describes
// another run. Holder and net are each added when known: with process 4211 and a net the text gets
// " (process 4211, net ...)", with neither there are no brackets at all.
std::string busyMessage(const launch::RunLock& lock) {
    if (lock.state() == launch::RunLock::State::Failed) return lock.message();
    std::string who;
    if (lock.holder() > 0) who = "process " + std::to_string(lock.holder());
    if (!lock.net().empty())
        who += (who.empty() ? "" : ", ") + ("net " + settings::quoted(lock.net()));
    if (!who.empty()) who = " (" + who + ")";
    return "a patrol or connect is running on this settings file" + who +
           "; try again when it has ended";
}

// Makes the Wine prefix when the recorded terminal needs one that is not there yet. An empty
// result means ready, whether it was made now or needed no making. This can take long, so a line
// is printed before the work starts.
std::string readyPrefix(const settings::Reader& file) {
    const std::string hideTerm = launch::recordedTerminalStart(file).hideTerm;
    if (!launch::prefixToMake(hideTerm)) return {};
    const std::string dir = settings::winePrefix();
    report(kExitOk,
           "making the Wine prefix " + dir + " for 秀Term (once; Wine takes a minute or so)");
    const std::string why = launch::makePrefix(dir, launch::kPrefixLimit);
    if (!why.empty()) return "the Wine prefix " + dir + " could not be made: " + why;
    report(kExitOk, "the Wine prefix " + dir + " is ready");
    return {};
}

// Settles the display for this process and the programs it starts; empty means no objection. A
// private display is moved into own, whose lifetime the caller controls; in the other cases own is
// left untouched.
std::string useDisplay(const std::optional<std::string>& choice, launch::PrivateDisplay& own) {
    if (!choice) return {};
    // With auto, a DISPLAY that opens is used as it is; otherwise auto passes the next test as
    // well and ends up at the private display, the same as "private".
    if (*choice == kAutoDisplay && !launch::displayProblem(std::getenv("DISPLAY"))) return {};
    // What is left is a display name. It goes into the environment, where child processes inherit
    // it, and whether it opens is not tested here.
    if (*choice != kPrivateDisplay && *choice != kAutoDisplay) {
        ::setenv("DISPLAY", choice->c_str(), 1);
        return {};
    }
    own = launch::PrivateDisplay::start();
    if (!own.ok()) return "no private display: " + own.error();
    // Comes after the ok() check, so children are not pointed at a display that did not start.
    own.useForChildren();
    return {};
}

// The program is named when the error knows it; some failures come without one, and then the
// sentence does without it.
std::string startFailure(const launch::StartError& error) {
    const std::string reason = launch::startFailureReason(error, launch::Language::English);
    if (error.program.empty()) return "cannot start: " + reason;
    return "cannot start " + error.program + ": " + reason;
}

std::string notFlushedMessage(const settings::Status& flushed) {
    return "the run options were recorded, but a power cut may undo them: " + flushed.message();
}

// Turns an argument into the bytes compared with the net list. Exactly one of cp932 and error is
// filled on return, so callers need to test error alone.
NetArg netFromArgument(std::string_view utf8) {
    NetArg out;
    const std::string quoted = settings::quoted(utf8, true);
    std::optional<std::string> bytes = settings::utf8ToCp932(utf8);
    // The order of the tests matters: bytes is dereferenced from the length test on, so the failed
    // conversion has to be dealt with before it. The general name check comes last, after the
    // cases that have a more exact message.
    if (utf8.empty()) {
        out.error = "the net name is empty";
    } else if (utf8.find_first_of("\r\n") != std::string_view::npos) {
        out.error = "the net name " + quoted + " holds a line break";
    } else if (!bytes) {
        out.error = "the net name " + quoted + " cannot be written in Shift-JIS";
    } else if (bytes->size() >= settings::kNetNameCapacity) {
        out.error = "the net name " + quoted + " is longer than " +
                    std::to_string(settings::kNetNameCapacity - 1) + " bytes in Shift-JIS";
    } else if (bytes->find_first_not_of(" \t\v\f\x1a") == std::string::npos) {
        out.error = "the net name " + quoted + " is blank";
    } else if (settings::Status s = settings::checkNetName(*bytes); !s) {
        out.error = s.message();
    } else {
        out.cp932 = std::move(*bytes);
    }
    return out;
}

// Tells a command from a start of the window program. No argument, or a first one such as
// "-platform", means the window. A word without a dash counts as a command even when unknown, so a
// typing error gets a usage message instead of a window.
bool isCommandLine(int argc, char** argv) {
    if (argc < 2) return false;
    const std::string_view first = argv[1];
    return !first.starts_with('-') || first == "--help" || first == "-h" || first == "--version";
}

// Needs argc of at least 2, which isCommandLine ensures: argv[1] is read unchecked, and argc - 2
// would wrap to a huge size if it were negative. The handlers get the words after the command.
int runCommandLine(int argc, char** argv) {
    const std::string_view command = argv[1];
    std::span<char*> rest(argv + 2, static_cast<std::size_t>(argc - 2));
    if (command == "nets") return netsCommand(rest);
    if (command == "connect") return connectCommand(rest);
    if (command == "patrol") return patrolCommand(rest);
    if (command == "doctor") return doctorCommand(rest);
    if (command == "move") return moveCommand(rest);
    if (command == "rename") return renameCommand(rest);
    if (command == "--version") {
        std::fputs("peliron " PELIRON_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitRefused;
    }
    if (command == "--help" || command == "-h") return printHelp(kUsage);
    return usage("unknown command " + settings::quoted(command), kUsage);
}

// For an argument the window program does not know. It returns the same usage status as a wrong
// command, for the caller to exit with.
int windowArgumentRefused(const char* argument) {
    return usage("unknown option " + settings::quoted(argument) +
                     " (the window program takes Qt's options only)",
                 kUsage);
}

}  // namespace peliron::cli
