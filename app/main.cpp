// PELIRON: prepares and starts the patrols of 秀Term.
#include <cstdio>
#include <string>

#include "app/windowmain.h"
#include "cli/cli.h"
#include "cli/exitcodes.h"
#include "launch/keeper.h"
#include "launch/module.h"
#include "launch/ondemand.h"

int main(int argc, char** argv) {
    // The keeper of a started terminal is this program in another mode (argv[0] says which).
    peliron::launch::setKeeperProgram("/proc/self/exe");
    if (peliron::launch::isKeeper(argc, argv)) return peliron::launch::keeperMain(argc, argv);
    // nets, connect and patrol need no display: they run without any of Qt, and the window's
    // libraries load only for the window.
    if (peliron::cli::isCommandLine(argc, argv)) {
        // A command runs no thread of its own: its keepers are copies of it.
        peliron::launch::setKeeperInProcess(true);
        return peliron::cli::runCommandLine(argc, argv);
    }
    std::string why;
    void* window = peliron::launch::loadModule("peliron-window.so", why);
    if (!window) {
        std::fprintf(stderr, "peliron: cannot load the window program: %s\n", why.c_str());
        return peliron::kExitFailed;
    }
    int (*run)(int, char**) = nullptr;
    if (!peliron::launch::functionOf(window, PELIRON_WINDOW_ENTRY, run, why)) {
        std::fprintf(stderr, "peliron: cannot load the window program: %s\n", why.c_str());
        return peliron::kExitFailed;
    }
    return run(argc, argv);
}
