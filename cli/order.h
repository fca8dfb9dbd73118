// `peliron move NET POSITION` and `peliron rename OLD NEW`: the patrol order, which is the
// order of the net list, and a net's name, each changed in one save.
#pragma once

#include <span>

namespace peliron::cli {

// 0 done, 2 refused with nothing written, 64 usage.
int moveCommand(std::span<char*> args);
int renameCommand(std::span<char*> args);

}  // namespace peliron::cli
