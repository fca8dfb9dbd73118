// Shared libraries loaded when a check first needs them, so that the commands that check no
// display and no font (nets, the keeper, connect and patrol with a native terminal) load none
// of X's or the fonts' libraries.
#pragma once

#include <string>

namespace peliron::launch {

// The library of that soname, loaded once and kept for the process; nullptr, with the
// loader's reason in `why`, when it cannot be loaded.
void* libraryOnDemand(const char* soname, std::string& why);

// The address of the library's symbol; nullptr, with the reason in `why`, when it has none.
void* symbolOf(void* library, const char* name, std::string& why);

// Sets `fn` to the library's function of that name: false, with the reason, when it has none.
template <class F>
bool functionOf(void* library, const char* name, F*& fn, std::string& why) {
    fn = reinterpret_cast<F*>(symbolOf(library, name, why));
    return fn != nullptr;
}

}  // namespace peliron::launch
