// The commands of `peliron` that act without a window: nets, connect and patrol. They need no
// display, read the settings file when they act, keep nothing and never touch a running
// PELIRON window.
#pragma once

namespace peliron::cli {

// Whether the arguments are the command line's: a word first (a command, or a usage error),
// or --help, -h, --version. Otherwise (nothing, or options) `peliron` is the window program.
bool isCommandLine(int argc, char** argv);

// Runs the command: 0 done, 1 a started program failed, 2 refused input or an unusable
// settings file, 64 usage.
int runCommandLine(int argc, char** argv);

// The window program's refusal of an argument that its toolkit did not take: 64.
int windowArgumentRefused(const char* argument);

}  // namespace peliron::cli
