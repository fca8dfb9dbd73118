// The entry of the window program, which `peliron` loads from its module when no command of
// the command line is asked for.
#pragma once

// The name main looks the entry up by.
#define PELIRON_WINDOW_ENTRY "peliron_window_main"

extern "C" __attribute__((visibility("default"))) int peliron_window_main(int argc, char** argv);
