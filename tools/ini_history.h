// peliron-ini history: lists the kept versions of the settings file, shows one against the
// current file, and puts one back.
#pragma once

#include "tools/ini_command.h"

namespace peliron::ini {

// "history", "history show N [--show-passwords]", "history restore N".
int history(const Call& call);

}  // namespace peliron::ini
