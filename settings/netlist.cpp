/*
 * Edits the numbered net list in [Entry] through a transaction and holds the rules for net names.
 * A step reads the list with readNetEntries, builds the wanted list and hands both to writeList,
 * which writes or removes just the keys that must change. Entries copied from the list keep the
 * key they were read from, and by that key writeList tells an entry that moved from one that
 * stayed. The steps on the list do nothing once the transaction has failed, and removing, moving
 * or renaming an entry that is not listed succeeds without a change to the list.
 */
#include "netlist.h"

#include <algorithm>

#include "codepage.h"
#include "names.h"

namespace peliron::settings {

namespace {

// Positions count from 0 and keys from 1. Given the size of a list, it names the first key after
// that list.
std::string entryKey(std::size_t position) {
    return std::to_string(position + 1);
}

// The entry that a list hands back: the one spelt alike, else the first by the name rule.
int findEntry(const std::vector<NetEntry>& entries, std::string_view name) {
    // The exact pass comes first because the name rule ignores letter case: with "ABC" and "abc"
    // both listed, findNet alone would give position 0 for "abc", and the wrong entry would
    // change.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].listed() == name) return static_cast<int>(i);
    return findNet(listedNames(entries), name);
}

// Key 0 marks a name that was not read from the file. Keys that were read start at 1, so writeList
// can match such an entry by its text alone.
NetEntry newEntry(std::string_view name) {
    return {0, std::string(name), true};
}

// Why an entry cannot be written under another key, or an empty text.
std::string unmovable(const NetEntry& e) {
    // `whole` is in code page 932 and cannot carry these characters, so such an entry can only
    // stay on its own line.
    if (!e.readable) return "holds characters that code page 932 lacks";
    if (!checkValue(e.whole)) return "ends in half a double-byte character";
    return {};
}

// Turns the list `now` (as the transaction holds it) into `wanted`: an entry goes under its
// position's key unless that key holds it already, and the keys after the last go, so that
// the list ends there.
Status writeList(Transaction& tx, const std::vector<NetEntry>& now,
                 const std::vector<NetEntry>& wanted) {
    if (wanted.size() > static_cast<std::size_t>(kMaxNets)) {
        return tx.refuse({Code::NetListFull,
                          "the net list holds at most " + std::to_string(kMaxNets) + " nets"});
    }
    // The key of the position holds the entry already, or the same name.
    const auto stays = [&](std::size_t i) {
        // Equal text counts only when both entries are readable: two unreadable ones may look
        // alike in `whole` and still differ in the file.
        const NetEntry& w = wanted[i];
        return i < now.size() &&
               (w.key == now[i].key || (w.readable && now[i].readable && w.whole == now[i].whole));
    };
    // Checked before anything is written: the step is refused whole.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const NetEntry& w = wanted[i];
        if (stays(i) || w.key == 0) continue;
        if (const std::string why = unmovable(w); !why.empty())
            return tx.refuse({Code::BadValue, "entry " + std::to_string(w.key) +
                                                  " of the net list, " + quotedNetName(w.whole) +
                                                  ", " + why + " and cannot move to key " +
                                                  entryKey(i)});
    }
    // Taking A out of A, B, C leaves B (key 2) and C (key 3) at positions 0 and 1: key "1" becomes
    // B, key "2" becomes C, and the last loop removes key "3".
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (!stays(i))
            if (Status s = tx.writeString(kEntrySection, entryKey(i), wanted[i].whole); !s)
                return s;
    // Starts one past the end key, which the last loop clears: going from 5 entries to 3, this
    // loop removes key "5" and that one key "4".
    for (std::size_t i = wanted.size() + 1; i < now.size(); ++i)
        if (Status s = tx.removeKey(kEntrySection, entryKey(i)); !s) return s;
    // The key after the last must read empty; a key line of the same name further down, or an
    // entry after a gap, comes to light as the one before it goes.
    const std::string end = entryKey(wanted.size());
    while (auto v = tx.lookup(kEntrySection, end)) {
        if (v->text.empty()) break;
        if (Status s = tx.removeKey(kEntrySection, end); !s) return s;
    }
    return Status::ok();
}

}  // namespace

std::string NetEntry::listed() const {
    return std::string(cutToCapacity(whole, kNetNameCapacity));
}

std::vector<NetEntry> readNetEntries(const Reader& r) {
    std::vector<NetEntry> entries;
    std::vector<Value> values = r.lookupNumbered(kEntrySection, kNetListReadLimit);
    entries.reserve(values.size());
    for (Value& v : values) {
        if (v.text.empty()) break;
        // The key is counted, not read, which relies on lookupNumbered giving the values from "1"
        // on without a gap.
        entries.push_back({static_cast<int>(entries.size()) + 1, std::move(v.text), v.whole});
    }
    return entries;
}

std::vector<std::string> listedNames(const std::vector<NetEntry>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const NetEntry& e : entries) names.push_back(e.listed());
    return names;
}

std::vector<std::string> readNetList(const Reader& r) {
    return listedNames(readNetEntries(r));
}

std::vector<std::string> readNetList(const Store& store) {
    return readNetList(store.snapshot());
}

Status addNet(Transaction& tx, std::string_view name) {
    if (!tx.status()) return tx.status();
    const std::vector<NetEntry> now = readNetEntries(tx);
    // Tested on the listed names, so a long entry also stands for the name it is cut to. This
    // comes before the size test in writeList: a name already listed succeeds even in a full list.
    if (findNet(listedNames(now), name) >= 0) return Status::ok();
    std::vector<NetEntry> wanted = now;
    wanted.push_back(newEntry(name));
    return writeList(tx, now, wanted);
}

Status removeNet(Transaction& tx, std::string_view name) {
    if (!tx.status()) return tx.status();
    const std::vector<NetEntry> now = readNetEntries(tx);
    const int at = findEntry(now, name);
    if (at < 0) return Status::ok();
    std::vector<NetEntry> wanted = now;
    wanted.erase(wanted.begin() + at);
    return writeList(tx, now, wanted);
}

Status moveNet(Transaction& tx, std::string_view name, int position) {
    if (!tx.status()) return tx.status();
    const std::vector<NetEntry> now = readNetEntries(tx);
    const int at = findEntry(now, name);
    if (at < 0) return Status::ok();
    std::vector<NetEntry> wanted = now;
    // Copied before the erase shifts the entries. It keeps its old key, so writeList sees that it
    // moved.
    const NetEntry moved = wanted[static_cast<std::size_t>(at)];
    wanted.erase(wanted.begin() + at);
    // The position counts in the list without the moved entry: moving A to 2 in A, B, C, D gives
    // B, C, D and then B, C, A, D, so D is not written again. A negative position becomes 0.
    const auto to = static_cast<std::size_t>(std::max(position, 0));
    wanted.insert(wanted.begin() + static_cast<std::ptrdiff_t>(std::min(to, wanted.size())), moved);
    return writeList(tx, now, wanted);
}

Status renameNet(Transaction& tx, std::string_view from, std::string_view to) {
    if (!tx.status()) return tx.status();
    const std::vector<NetEntry> now = readNetEntries(tx);
    const int at = findEntry(now, from);
    if (at < 0) return Status::ok();
    std::vector<NetEntry> wanted = now;
    // With key 0 the new name skips the test for unmovable entries, so an entry that could not
    // move can still be renamed.
    wanted[static_cast<std::size_t>(at)] = newEntry(to);
    return writeList(tx, now, wanted);
}

Status renameNetAndSection(Transaction& tx, std::string_view from, std::string_view to) {
    // This also succeeds when `from` is not listed, and the section step then runs all the same.
    if (Status s = renameNet(tx, from, to); !s) return s;
    return tx.renameSection(from, to);
}

Status rewriteNetList(Transaction& e, const std::vector<std::string>& names) {
    if (!e.status()) return e.status();
    std::vector<NetEntry> wanted;
    wanted.reserve(names.size());
    // Without keys, an entry stays only where the stored whole name equals the given one. Given
    // the listed form of a cut entry, the step writes that shorter form.
    for (const std::string& n : names) wanted.push_back(newEntry(n));
    return writeList(e, readNetEntries(e), wanted);
}

Status writeInitialValues(Transaction& e, std::string_view net) {
    for (const auto& [key, value] : kInitialNetValues)
        if (Status s = e.writeString(net, key, value); !s) return s;
    return Status::ok();
}

Status deleteNetSection(Transaction& e, std::string_view net) {
    // A name that fails the check is no error here: the transaction's own status goes back, not
    // the failure of the check.
    if (!checkNetName(net)) return e.status();
    return e.removeSection(net);
}

int findNet(const std::vector<std::string>& names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (namesMatch(names[i], name)) return static_cast<int>(i);
    return -1;
}

bool isProgramSection(std::string_view name) {
    return namesMatch(name, kProgramSection) || namesMatch(name, kEntrySection);
}

Status checkNetName(std::string_view net) {
    if (Status s = checkSection(net); !s) return s;
    if (isProgramSection(net))
        return {Code::BadSection, "the net name " + quotedNetName(net) +
                                      " names a section of PELIRON's own settings ([PELIRON], "
                                      "[Entry]), not a net"};
    return Status::ok();
}

// Expects an entry for which cut() is true and does not test it. The limit it names is the
// capacity less one, since a name as long as the capacity is already cut.
std::string cutEntryWarning(const NetEntry& entry) {
    return "entry " + std::to_string(entry.key) + " of the net list, " +
           quotedNetName(entry.whole) + ", is longer than " + std::to_string(kNetNameCapacity - 1) +
           " bytes: the list holds it cut, as " + quotedNetName(entry.listed()) +
           ", which is not its name";
}

std::string quotedNetName(std::string_view cp932) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : cp932ToUtf8Lossy(cp932)) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
        // control bytes, so that Japanese text came out as escapes.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '\\') {
            out += c == '\\' ? std::string("\\\\")
                             : std::string{'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace peliron::settings
