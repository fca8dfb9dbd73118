// The exit codes of the project's command-line programs: the commands of `peliron` and
// peliron-ini.
#pragma once

namespace peliron {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // a started program failed
inline constexpr int kExitRefused = 2;  // refused input or an unusable settings file
inline constexpr int kExitUsage = 64;   // EX_USAGE

}  // namespace peliron
