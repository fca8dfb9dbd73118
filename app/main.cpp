// PELIRON: prepares and starts the patrols of 秀Term.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/windowmain.h"
#include "cli/cli.h"
#include "cli/exitcodes.h"
#include "launch/keeper.h"

namespace {

// The window's module, beside the program as installed and as built; nullptr, with the
// reason told, when it cannot be loaded.
void* loadWindow() {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "";
    const std::string module =
        exe.substr(0, exe.rfind('/') + 1) + "../" PELIRON_WINDOW_MODULE_DIR "/peliron-window.so";
    // Its symbols bind when first called, as the program's own libraries do.
    void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) std::fprintf(stderr, "peliron: cannot load the window program: %s\n", ::dlerror());
    return handle;
}

}  // namespace

int main(int argc, char** argv) {
    // The keeper of a started terminal is this program in another mode (argv[0] says which).
    peliron::launch::setKeeperProgram("/proc/self/exe");
    if (peliron::launch::isKeeper(argc, argv)) return peliron::launch::keeperMain(argc, argv);
    // nets, connect and patrol need no display: they run without any of Qt, and the window's
    // libraries load only for the window.
    if (peliron::cli::isCommandLine(argc, argv)) return peliron::cli::runCommandLine(argc, argv);
    void* window = loadWindow();
    if (!window) return peliron::kExitFailed;
    const auto run = reinterpret_cast<int (*)(int, char**)>(::dlsym(window, PELIRON_WINDOW_ENTRY));
    if (!run) {
        std::fprintf(stderr, "peliron: cannot load the window program: %s\n", ::dlerror());
        return peliron::kExitFailed;
    }
    return run(argc, argv);
}
