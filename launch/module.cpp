#include "launch/module.h"

#include <unistd.h>

#include "launch/ondemand.h"

namespace peliron::launch {

std::string programDirectory() {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "";
    return exe.substr(0, exe.rfind('/') + 1);
}

void* loadModule(const char* file, std::string& why) {
    const std::string path = programDirectory() + "../" PELIRON_MODULE_DIR "/" + file;
    // A module is never unloaded: Qt keeps state of its own until the process ends.
    return libraryOnDemand(path.c_str(), why);
}

}  // namespace peliron::launch
