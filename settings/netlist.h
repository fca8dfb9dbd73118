// The shared steps on the net list [Entry] and the net sections.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace peliron::settings {

// Keys "1" upward until the first empty or missing value, after key "127" at the latest.
std::vector<std::string> readNetList(const Reader& r);
// The same from one version of the file: read key by key from the store, a list could take
// its first names from one version and the rest from the next.
std::vector<std::string> readNetList(const Store& store);

// Replaces [Entry] with the names in list order under "1" to "N". A list longer than the
// net list can number is refused, so no key past "126" is ever written.
Status rewriteNetList(Transaction& e, const std::vector<std::string>& names);

// The fourteen initial values of a new net, in their order.
Status writeInitialValues(Transaction& e, std::string_view net);

Status deleteNetSection(Transaction& e, std::string_view net);

// The position of the listed name that matches by the name matching rule, or -1.
int findNet(const std::vector<std::string>& names, std::string_view name);

}  // namespace peliron::settings
