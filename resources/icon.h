// The program's own icon, as XPM data (Qt reads it without any image plug-in).
#pragma once

namespace peliron::resources {
const char* const* pelironIcon();
}
