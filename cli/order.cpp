/*
 * Carries out the two commands that change the net list, moving a net and renaming one. Each sorts
 * its arguments into words, turns the net names into the file's encoding and hands a step to
 * commitChange, which runs it inside one transaction. A step returns an empty string when its
 * change may be saved and the reason otherwise, and any reason ends in exit status 2. Checks that
 * depend on the file's contents sit inside the step, those on the arguments alone mostly before
 * it. Rename also holds the run lock across its save; move takes none.
 */
#include "cli/order.h"

#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "launch/prefixsetup.h"
#include "launch/runlock.h"
#include "settings/netlist.h"
#include "settings/place.h"
#include "settings/quoted.h"
#include "settings/store.h"

namespace peliron::cli {

namespace {

constexpr const char kMoveUsage[] =
    "usage: peliron move NET POSITION\n"
    "Moves NET to POSITION of the net list ([Entry]; 1 is the first), which is the order of\n"
    "patrol --all and of the window's lists; the nets between move by one. Only the entries\n"
    "that change are written, in one save; every other byte of the file stays.\n"
    "Refused with nothing written (exit 2): a net not in the list, a position that is not a\n"
    "number from 1 to the number of nets, a settings file that cannot be read or written.\n";

constexpr const char kRenameUsage[] =
    "usage: peliron rename OLD NEW\n"
    "Renames the net OLD to NEW in one save: its entry in the net list, in its place, and the\n"
    "name of its section, whose keys, comments and lines all stay; every other byte of the\n"
    "file stays. NEW may differ from OLD in letter case only.\n"
    "Refused with nothing written (exit 2): OLD not in the list; NEW not a net name (empty,\n"
    "blank, not Shift-JIS, longer than 50 bytes in it, PELIRON or Entry), in the list\n"
    "already, or the name of another section of the file; a patrol, or the 秀Term of a\n"
    "connect, running on the settings file (its macro reads the net by its name); a settings\n"
    "file that cannot be read or written.\n";

// The arguments but --help and "--": the words, or a usage error.
struct Words {
    std::vector<std::string_view> words;
    bool help = false;
    std::string error;
};
// After "--" everything is a word, so "rename -- --a b" can name a net that starts with dashes. A
// single dash starts a word as well: "-1" gets through to the position check. Callers test the
// error before the help flag, so "--help --x" is a usage error.
Words wordsOf(std::span<char*> args) {
    Words w;
    bool optionsEnd = false;
    for (const std::string_view a : args) {
        if (!optionsEnd && a == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && a == "--help") {
            w.help = true;
        } else if (!optionsEnd && a.starts_with("--")) {
            w.error = "unknown option " + std::string(a);
            return w;
        } else {
            w.words.push_back(a);
        }
    }
    return w;
}

// The one save of a change to the net list: checked in the step, on the file as it stands at
// the commit, so that a refusal writes nothing.
int commitChange(settings::Store& store,
                 const std::function<std::string(settings::Transaction&)>& step) {
    std::optional<settings::Transaction> tx = openSettings(store);
    if (!tx) return kExitRefused;
    std::string refusal;
    // The refusal is assigned at each run of the step, not added to, so it holds what the latest
    // run said. Returning it as a failed status is what keeps the commit from saving; with no
    // refusal, the transaction's own status decides.
    tx->change([&](settings::Transaction& t) {
        refusal = step(t);
        if (!refusal.empty()) return settings::Status(settings::Code::BadValue, refusal);
        return t.status();
    });
    const settings::Status s = tx->commit();
    // The step's own reason goes first and is printed as the step worded it; the commit's message
    // serves for failures that the step did not name, such as a failed write.
    if (!refusal.empty()) return report(kExitRefused, refusal);
    if (!s) return report(kExitRefused, s.message());
    return kExitOk;
}

// The listed spelling of the net, or the refusal.
std::string listedNet(const settings::Reader& file, std::string_view cp932, std::string_view given,
                      std::string& listed) {
    const std::vector<settings::NetEntry> entries = settings::readNetEntries(file);
    const int at = settings::findNet(settings::listedNames(entries), cp932);
    // Must come before the cast below: a negative index would turn into a huge one.
    if (at < 0) return notListed(given);
    const settings::NetEntry& entry = entries[static_cast<std::size_t>(at)];
    if (const std::string why = unusableEntry(entry); !why.empty()) return why;
    listed = entry.whole;
    return {};
}

}  // namespace

int moveCommand(std::span<char*> args) {
    const Words w = wordsOf(args);
    if (!w.error.empty()) return usage(w.error, kMoveUsage);
    if (w.help) return printHelp(kMoveUsage);
    if (w.words.size() != 2) return usage("move takes a net and a position", kMoveUsage);
    const NetArg net = netFromArgument(w.words[0]);
    if (!net.error.empty()) return report(kExitRefused, net.error);
    const std::string_view given = w.words[1];
    int position = 0;
    const auto [end, ec] = std::from_chars(given.data(), given.data() + given.size(), position);
    // The whole word must be the number: "3x" parses as 3 but leaves `end` at the x, "+3" fails
    // because from_chars takes no plus sign, and a value too large for int sets `ec`. The result
    // is only judged in the step, because the message names the number of nets; a net that is not
    // listed is therefore reported before a bad position.
    const bool number = ec == std::errc() && end == given.data() + given.size() && !given.empty();
    if (const std::string why = launch::prefixProblem(false); !why.empty())
        return report(kExitRefused, why);
    settings::Store store(settings::settingsFilePath());
    return commitChange(store, [&](settings::Transaction& t) -> std::string {
        std::string listed;
        if (std::string why = listedNet(t, net.cp932, w.words[0], listed); !why.empty()) return why;
        // Counted in the same transaction that makes the move, so the upper limit fits the list
        // being changed.
        const int count = static_cast<int>(settings::readNetList(t).size());
        if (!number || position < 1 || position > count)
            return "the position " + settings::quoted(given) + " is not a number from 1 to " +
                   std::to_string(count) + ", the number of nets";
        // Positions count from 1 on the command line and from 0 in moveNet: position 3 becomes
        // index 2. The range check above keeps the index between 0 and count - 1.
        if (settings::Status s = settings::moveNet(t, listed, position - 1); !s) return s.message();
        return {};
    });
}

int renameCommand(std::span<char*> args) {
    const Words w = wordsOf(args);
    if (!w.error.empty()) return usage(w.error, kRenameUsage);
    if (w.help) return printHelp(kRenameUsage);
    if (w.words.size() != 2) return usage("rename takes the old name and the new", kRenameUsage);
    const NetArg from = netFromArgument(w.words[0]);
    if (!from.error.empty()) return report(kExitRefused, from.error);
    const NetArg to = netFromArgument(w.words[1]);
    if (!to.error.empty()) return report(kExitRefused, to.error);
    if (const std::string why = launch::prefixProblem(false); !why.empty())
        return report(kExitRefused, why);
    const std::string path = settings::settingsFilePath();
    // A running macro reads its net's section by name: no rename under it.
    const launch::RunLock lock = launch::RunLock::take(path);
    // The lock is a local of this function and so lasts until the commit below has returned;
    // taking it in a narrower scope would let a run start between the check and the save.
    if (!lock.held()) return report(kExitRefused, busyMessage(lock));
    settings::Store store(path);
    return commitChange(store, [&](settings::Transaction& t) -> std::string {
        std::string listed;
        if (std::string why = listedNet(t, from.cp932, w.words[0], listed); !why.empty())
            return why;
        // Compares the new name with the old entry alone, by the list's own matching. When they
        // match, as for a change of letter case from "Abc" to "ABC", the test below is skipped,
        // since it would find the net itself and refuse the rename as a duplicate.
        const bool sameNet = settings::findNet({listed}, to.cp932) == 0;
        if (!sameNet && settings::findNet(settings::readNetList(t), to.cp932) >= 0)
            return "the net " + settings::quoted(w.words[1]) + " is in the net list already";
        if (settings::Status s = settings::renameNetAndSection(t, listed, to.cp932); !s) {
            // Only a clash with another section gets its own wording, with the name as the user
            // typed it; other failures pass on their message. Either way the returned text makes
            // commitChange drop the whole change, list entry and section name together.
            if (s.code() != settings::Code::BadSection) return s.message();
            return "the settings file holds a section " + settings::quoted(w.words[1]) +
                   " already; rename or remove it first";
        }
        return {};
    });
}

}  // namespace peliron::cli
