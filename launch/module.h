// The program's loadable modules (the window program, the notification's sender), which stand
// in one folder relative to the program's own, as built and as installed: what needs Qt is
// loaded only when it is wanted.
#pragma once

#include <string>

namespace peliron::launch {

// The folder of the running program, with its last '/': empty when it cannot be told.
std::string programDirectory();

// The handle of the module with this file name, loaded once and kept for the process's life;
// nullptr with `why` said when it cannot be loaded.
void* loadModule(const char* file, std::string& why);

}  // namespace peliron::launch
