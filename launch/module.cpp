#include "launch/module.h"

#include <dlfcn.h>
#include <unistd.h>

namespace peliron::launch {

void* loadModule(const char* file, std::string& why) {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "";
    const std::string path =
        exe.substr(0, exe.rfind('/') + 1) + "../" PELIRON_MODULE_DIR "/" + file;
    // Its symbols bind when first called, as the program's own libraries do. A module is never
    // unloaded: Qt keeps state of its own until the process ends.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) why = ::dlerror();
    return handle;
}

}  // namespace peliron::launch
