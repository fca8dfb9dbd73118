// The keeper of a run: the process that holds the run lock while the terminal that a connect,
// 実行 or a patrol's net started lives. It starts in place of the terminal, as a copy of the
// command's process or, from the window, as peliron executed in this mode: the keeper gets the
// lock's open file (the lock belongs to the open file, so it stays held while any holder lives),
// becomes the reaper of its start's orphans, starts the terminal as its child and ends when every
// process of that start has ended, leaving alone what Wine runs for the whole prefix. A patrol's
// keeper also ends its start at the net's time limit, at an end signal, and when the patrol dies,
// and tells the patrol how it ended.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch/watch.h"

namespace peliron::launch {

// The name under which peliron runs as a keeper (its argv[0]); it shows in the process list.
inline constexpr std::string_view kKeeperName = "peliron-keeper";
// Where a keeper finds what it was given: the pipe to its starter and the lock file.
inline constexpr int kKeeperReportFd = 3;
inline constexpr int kKeeperLockFd = 4;

struct KeeperArgs {
    int reportFd = kKeeperReportFd;
    int lockFd = -1;  // -1: no lock file
    int parent = 0;   // a patrol's keeper: the patrol, whose end ends the start; else 0
    std::chrono::milliseconds limit{0};  // the time limit; 0: none
    std::vector<std::string> argv;       // the program (UTF-8)
};

// The arguments that start a keeper of this program.
std::vector<std::string> keeperArgv(int parent, std::chrono::milliseconds limit, bool lock,
                                    const std::vector<std::string>& program);

// The keeper's arguments read back from such an argv; nullopt when it is not one.
std::optional<KeeperArgs> keeperArgs(int argc, char** argv);

// True when this process was started as a keeper.
bool isKeeper(int argc, char** argv);

// The keeper's whole life; the exit status of the process. Usage errors say so on stderr.
int keeperMain(int argc, char** argv);

// The keeper's work with its arguments parsed; the signaller ends the start.
int keep(const KeeperArgs& args, Signaller& signaller = Signaller::real());

// A command line's process, which runs no thread of its own, runs its keepers as copies of
// itself: no program is loaded for them. Other processes (the window) execute the keeper,
// since a copy of a process with threads may do little more than execute a program.
void setKeeperInProcess(bool inProcess);
// True when set and this process now runs one thread.
bool keeperInProcess();
// Names a copy of this process as the keeper in the process list: its command name and, as
// far as the room of its arguments goes, its command line.
void nameAsKeeper();

// The program executed as the keeper: the one set, or else peliron beside the running
// program. The peliron program sets itself.
std::string keeperProgram();
void setKeeperProgram(std::string path);

}  // namespace peliron::launch
