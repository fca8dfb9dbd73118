/*
 * Returns a pointer to the XPM data included from peliron.xpm.
 */
#include "icon.h"

#include "peliron.xpm"

namespace peliron::resources {
const char* const* pelironIcon() {
    return peliron_xpm;
}
}  // namespace peliron::resources
