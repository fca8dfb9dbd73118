#include "launch/ondemand.h"

#include <dlfcn.h>

namespace peliron::launch {

void* libraryOnDemand(const char* soname, std::string& why) {
    // Kept open: what it gave out stays valid for the life of the process.
    void* library = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        why = error != nullptr ? error : std::string("cannot load ") + soname;
    }
    return library;
}

void* symbolOf(void* library, const char* name, std::string& why) {
    if (library == nullptr) return nullptr;
    ::dlerror();
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        const char* error = ::dlerror();
        why = error != nullptr ? error : std::string("no ") + name;
    }
    return symbol;
}

}  // namespace peliron::launch
