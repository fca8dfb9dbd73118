// Starting the editor and 秀Term as detached processes, native or through Wine.
// Arguments come in as code page 932 bytes; what is executed is UTF-8.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peliron::launch {

// The show states of the Windows start: SW_SHOW and SW_SHOWMINIMIZED.
enum class Show { Shown = 5, Minimized = 2 };

// Whether the caller waits for the program: a patrol waits for each 秀Term in turn.
enum class Wait { No, Yes };

// Why a program did not start; launch/startfailure.h has the words for the user.
enum class StartFailure {
    None,
    NoProgram,      // the command line names no program
    NotFound,       // no such file, here or on PATH, or where Wine looks (detail: the prefix)
    NoPermission,   // found, but not executable by us
    NotExecutable,  // executable, but no format the system runs (a script without "#!")
    NoWine,         // a Windows program, and no wine on PATH
    NoWine32,       // a 16- or 32-bit Windows program, and no 32-bit Wine (detail: its loader)
    NoWineLocale,   // a Windows program, and no Japanese locale for its arguments (detail: it)
    NoDisplay,      // a Windows program, and no X display that opens (detail: why)
    System,         // another failure of the start; `error` tells which
};

struct StartError {
    std::string program;  // UTF-8, the program as configured
    StartFailure kind = StartFailure::None;
    int error = 0;       // the errno behind the failure, 0 when there is none
    std::string detail;  // UTF-8, what the kind says it holds
};

struct StartResult {
    bool ok = false;
    std::vector<std::string> argv;  // UTF-8, what was (or would have been) executed
    StartError error;
    int pid = -1;  // a waited start's program, a child of the caller
    // A kept waited start: the pipe on which its keeper tells how the start ended (a line that
    // launch::ChildWatch::waitKept reads); the caller closes it. -1 otherwise.
    int reportFd = -1;
    explicit operator bool() const { return ok; }
};

// A start kept by the run's keeper (launch/keeper.h): the keeper runs in place of the program
// with the open lock file, starts the program as its child and holds the lock until every
// process of the start has ended. A waited start's keeper is the caller's child (pid), ends
// the start at its time limit or when the caller ends, and reports on reportFd.
class StandbyKeeper;
struct Keep {
    int lockFd = -1;                     // the run lock's open file, -1 when there is none
    std::chrono::milliseconds limit{0};  // a waited start's time limit; 0: none
    StandbyKeeper* standby = nullptr;    // a keeper made ahead, used instead of a new one
    // Done while the keeper starts the program, once it is on its way and before its report:
    // the caller's own work overlaps the start. Not done when nothing was handed to a keeper.
    std::function<void()> meanwhile = nullptr;
};

// A keeper made ahead of its start: a copy of this process, forked while the net before runs
// (or while the first net's record is written), that waits for the start it is to keep, so
// that the start costs no fork. Only a process that copies its keepers (keeperInProcess) makes
// one. It is the caller's child in a session of its own: a detached start that it keeps stays
// so until the caller ends, as a command does right after its start.
class StandbyKeeper {
  public:
    StandbyKeeper() = default;
    // The copy, holding the run lock's open file (-1: none); none when this process may not
    // copy itself or the fork fails.
    explicit StandbyKeeper(int lockFd);
    // An unused copy ends, and lets go of the lock, before this returns.
    ~StandbyKeeper();
    StandbyKeeper(StandbyKeeper&& o) noexcept;
    StandbyKeeper& operator=(StandbyKeeper&& o) noexcept;
    bool ready() const { return pid_ > 0; }
    int lockFd() const { return lockFd_; }
    // Hands the copy its start: its pid and the read end of its report pipe, or false when it
    // is gone. Either way this holds no copy afterwards.
    bool go(std::string_view message, int& pid, int& reportFd);

  private:
    void end();
    int pid_ = -1;
    int goFd_ = -1;
    int reportFd_ = -1;
    int lockFd_ = -1;
};

// The argv that starts these arguments (Windows rules, code page 932) with this show state,
// converted to UTF-8. A native program gets its arguments as they are; the show state has
// no meaning for it. A Windows program runs as {"wine", program, args...}, or minimised as
// {"wine", "start", "/min", program, args...}, where a Unix absolute path also needs "/unix"
// before the program. No arguments give an empty argv. A waited start runs a shown Windows
// program as {"wine", program, args...}, which becomes the program itself, and a minimised
// one with "start /wait /min", whose launcher lasts as long as the program.
std::vector<std::string> buildArgv(const std::vector<std::string>& args, Show show,
                                   Wait wait = Wait::No);

// Starts the program detached (own session, reparented, no descriptors but 0-2, default
// signals, stdin from /dev/null, stdout and stderr to the log of started programs) and returns
// once it has been executed, never waiting for it. The program is searched on PATH when its
// name holds no '/'; no shell is involved, so a file that is no executable is reported rather
// than run as a script. A Windows program is first found as Wine will find it, and runs with
// the Japanese locale for Wine; when it cannot run (not there, no 32-bit Wine for it, no such
// locale), nothing is started.
// With Wait::Yes the program stays a child of the caller in a session of its own (so that
// it can be ended with what it starts), its pid in the result; the caller reaps it.
// With a Keep, the keeper is what is executed, and the result tells whether the keeper could
// start the program.
StartResult startArgs(const std::vector<std::string>& args, Show show, Wait wait = Wait::No,
                      const Keep* keep = nullptr);

// What would stop startArgs from starting these arguments, checked as it checks them and
// without starting anything: no program, a native program not found or not executable, no
// wine, a Windows program that Wine cannot find or run, no Japanese locale; and, since a
// Windows program without a display hangs or ends at once, an X display (DISPLAY) that
// cannot be opened. nullopt when nothing is known to stop it.
std::optional<StartError> startProblem(const std::vector<std::string>& args);

// startProblem of 秀Term's start for the net, as startTerminal would start it.
std::optional<StartError> terminalStartProblem(std::string_view hideTerm, std::string_view netName);

// The editor: the whole command line split by the Windows rules, nothing added.
StartResult startCommandLine(std::string_view commandLine, Show show);

// 秀Term: the program's command line split by the Windows rules, then the net name as exactly
// one more argument, whatever it holds.
StartResult startTerminal(std::string_view hideTerm, std::string_view netName, Show show,
                          Wait wait = Wait::No, const Keep* keep = nullptr);

// The keeper's start of its program: argv (UTF-8, searched on PATH as a start does) as its
// child in a session of its own, which dies with the keeper, its output on outputFd. The
// outcome also goes to starterFd, where startArgs waits for it.
StartResult startKeptProgram(const std::vector<std::string>& argv, int outputFd, int starterFd);

}  // namespace peliron::launch
