/*
 * Finds a key's table entry by linear search.
 */
#include "names.h"

#include "profile.h"

namespace peliron::settings {

const KeyInfo* findKey(std::string_view name) {
    // By reference, since a copy's address would dangle.
    for (const KeyInfo& k : kKeys)
        if (namesMatch(k.name, name)) return &k;
    return nullptr;
}

}  // namespace peliron::settings
