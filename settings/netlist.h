// The shared steps on the net list [Entry] and the net sections.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "names.h"
#include "store.h"

namespace peliron::settings {

// One entry of the net list as the file holds it.
struct NetEntry {
    int key = 0;           // "1" upward
    std::string whole;     // the stored name in code page 932, however long
    bool readable = true;  // false: a UTF-8 file holds characters that code page 932 lacks
    // The name as a net name buffer holds it: at most 50 bytes.
    std::string listed() const;
    // The buffer holds less than the stored name, so the listed name names another section.
    bool cut() const { return whole.size() >= kNetNameCapacity; }
};

// Keys "1" upward until the first empty or missing value, after key "127" at the latest.
std::vector<NetEntry> readNetEntries(const Reader& r);
// The listed names of the entries, in their order.
std::vector<std::string> listedNames(const std::vector<NetEntry>& entries);
std::vector<std::string> readNetList(const Reader& r);
// The same from one version of the file: read key by key from the store, a list could take
// its first names from one version and the rest from the next.
std::vector<std::string> readNetList(const Store& store);

// The steps on the list. Each reads the list from the transaction as it stands when the step
// runs (so that a step run again on a newer version of the file changes the newer list, not
// an old copy), and rewrites it in place: [Entry] keeps its place, its comments and blank lines,
// and an entry line whose value stays keeps its bytes. An entry that would have to move but cannot
// be written again (it ends in half a double-byte character) refuses the step, naming the entry.

// Appends the name after the last entry; a name already listed (by the name rule) stays
// where it is and nothing changes. Refused when the list is full.
Status addNet(Transaction& tx, std::string_view name);
// Takes the entry of that name out (the one spelt byte for byte alike, else the first that
// matches by the name rule); the entries after it move up. A name not listed changes nothing.
Status removeNet(Transaction& tx, std::string_view name);
// Moves the listed name to the position (0 is the first; past the end means the last); the
// entries between move by one.
Status moveNet(Transaction& tx, std::string_view name, int position);
// Gives the entry of `from` the name `to`, in its place.
Status renameNet(Transaction& tx, std::string_view from, std::string_view to);
// Renames the listed net `from` (its list spelling) to `to`: its entry in place and its
// section with every line of it kept. Refused (BadSection) when another section is named `to`.
Status renameNetAndSection(Transaction& tx, std::string_view from, std::string_view to);
// Makes the list these names in this order, changing only the entries that differ. A list
// longer than the net list can number is refused, so no key past "126" is ever written.
Status rewriteNetList(Transaction& e, const std::vector<std::string>& names);

// The fourteen initial values of a new net, in their order.
Status writeInitialValues(Transaction& e, std::string_view net);

// Removes the net's section. A name that can name no net's section (checkNetName) has none:
// nothing is removed, so a program section listed by hand never goes with it.
Status deleteNetSection(Transaction& e, std::string_view net);

// The position of the listed name that matches by the name matching rule, or -1.
int findNet(const std::vector<std::string>& names, std::string_view name);

// Whether the name can name a net's section: the store takes it as a section name, and it is
// not a section of the program's own.
Status checkNetName(std::string_view net);
// [PELIRON] or [Entry], in any letter case, with any blanks around the name: a net of that
// name would write into the program's settings or the net list.
bool isProgramSection(std::string_view name);

// What to say of an entry that the list holds cut: its key, its whole name, the cut one.
std::string cutEntryWarning(const NetEntry& entry);

// A net name for a message: UTF-8 in double quotes, undecodable bytes as U+FFFD, control
// bytes as \xNN and a backslash doubled.
std::string quotedNetName(std::string_view cp932);

}  // namespace peliron::settings
