/*
 * These tests start programs through the launch functions and check what reached the started
 * process, and that failed starts run nothing. The program that runs is the recorder, reached
 * directly or through a link named wine, so neither Wine nor a real editor is needed. The fixture
 * points PATH, the Wine prefix and the state folder into a temporary directory, and the recorder
 * learns its output file from the environment. A test clears the old record, starts a program,
 * polls for the new record and compares the parsed fields. Environment, signal state and
 * descriptors belong to the whole test process, so whatever a test changes must be put back before
 * the next one.
 */
#include "launch/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launch/startlog.h"
#include "tests/settings/test_support.h"

namespace peliron::launch {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::string kRecorder = PELIRON_RECORDER;
// The second byte equals an ASCII backslash, so code that scans CP932 text byte by byte would see
// a path separator or an escape in the middle of this character.
const std::string kHyo = "\x95\x5C";  // 表, trail byte 0x5C
const std::string kA = "\x82\xA0";    // あ

// What the recorder saw of itself.
struct Record {
    long pid = 0;
    long ppid = 0;
    long sid = 0;
    std::string stdinTarget;
    std::vector<int> fds;
    // All bits set is the starting value because the tests expect 0: a record that lacks the line
    // then fails instead of passing by default.
    unsigned long long blocked = ~0ULL;
    unsigned long long ignored = ~0ULL;
    std::string lcAll;
    Args argv;
};

// Reads "key value" lines up to the line "argv", then the arguments, each ended by a NUL. Without
// an "argv" line the whole text counts as header and argv stays empty. Unknown keys are ignored,
// and fields whose key is missing keep their defaults.
Record parseRecord(const std::string& text) {
    Record r;
    const std::size_t mark = text.find("argv\n");
    std::istringstream head(text.substr(0, mark));
    std::string line;
    while (std::getline(head, line)) {
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        // A line without a space gives an empty value; for "fds" that means an empty list.
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "pid") r.pid = std::stol(value);
        if (key == "ppid") r.ppid = std::stol(value);
        if (key == "sid") r.sid = std::stol(value);
        if (key == "stdin") r.stdinTarget = value;
        // The kernel prints signal masks in /proc/self/status as bare hexadecimal, hence base 16.
        if (key == "sigblk") r.blocked = std::stoull(value, nullptr, 16);
        if (key == "sigign") r.ignored = std::stoull(value, nullptr, 16);
        if (key == "lc_all") r.lcAll = value;
        if (key == "fds") {
            std::istringstream list(value);
            int fd;
            while (list >> fd) r.fds.push_back(fd);
        }
    }
    if (mark == std::string::npos) return r;
    // Five is the length of "argv" and its line break.
    std::string rest = text.substr(mark + 5);
    std::size_t start = 0;
    // Each NUL ends one argument, so empty ones survive: "wine\0\0" gives {"wine", ""}. Splitting
    // on NUL also keeps spaces, tabs and quotes inside an argument as they were.
    for (std::size_t end; (end = rest.find('\0', start)) != std::string::npos; start = end + 1)
        r.argv.push_back(rest.substr(start, end - start));
    return r;
}

// The recorder writes its file whole, by rename, so a file that exists is complete.
std::optional<Record> waitForRecord(const fs::path& file, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            return parseRecord(text.str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Whether this process has any child left, running or zombie.
bool hasChildren() {
    int status = 0;
    // With WNOHANG the call returns 0 while children still run, a pid for a zombie, and -1 with
    // ECHILD when there are none. It reaps the zombie it reports, so a second call may answer
    // differently.
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    return !(pid < 0 && errno == ECHILD);
}

void writeFile(const fs::path& file, const std::string& text, fs::perms mode) {
    fs::create_directories(file.parent_path());
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the mode changes. Setting the mode afterwards also makes it exact, whatever the umask.
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, mode);
}

// Text for failed assertions, in the form "program: kind error detail", with the failure kind as
// its number.
std::string detailOf(const StartResult& result) {
    return result.error.program + ": " + std::to_string(static_cast<int>(result.error.kind)) + " " +
           std::to_string(result.error.error) + " " + result.error.detail;
}

// Gives each test a private folder with its own PATH directory, Wine prefix and state folder, and
// restores the environment afterwards.
class StartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = tmp_.path();
        bin_ = dir_ / "bin";
        fs::create_directory(bin_);
        // wine and a native editor on PATH are both the recorder.
        fs::create_symlink(kRecorder, bin_ / "wine");
        // The recorder reports argv[0] as it was passed, not the link's target, so a start through
        // a link shows up as "wine" or "editor" in the record.
        fs::create_symlink(kRecorder, bin_ / "editor");
        record_ = dir_ / "record";
        // The prefix that Wine would make, with the Windows programs of the cases in it.
        prefix_ = dir_ / "prefix";
        // These files are never executed, since the recorder runs in Wine's place. They only have
        // to exist where a lookup in the prefix would find them.
        writeFile(prefix_ / "drive_c/windows/HIDETERM.EXE", "x", fs::perms::owner_all);
        writeFile(prefix_ / "drive_c/windows/NOTEPAD.EXE", "x", fs::perms::owner_all);
        writeFile(prefix_ / "drive_c/HT/HIDETERM.EXE", "x", fs::perms::owner_all);
        // Lies outside the prefix, for the cases that name a Windows program by its Unix path.
        unixTerminal_ = dir_ / "opt/ht/HIDETERM.EXE";
        writeFile(unixTerminal_, "x", fs::perms::owner_all);
        // Must come before the setenv calls below, or the test's own values would be saved.
        // Variables that are unset get no entry.
        for (const char* name : {"PATH", "WINEPREFIX", "XDG_STATE_HOME", "LOCPATH", "LC_ALL"})
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
        // PATH holds nothing but this folder, so a Wine installed on the machine cannot be picked
        // up by accident.
        setenv("PATH", bin_.c_str(), 1);
        setenv("WINEPREFIX", prefix_.c_str(), 1);
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        // With LOCPATH unset, glibc looks for locales in the system's own place.
        unsetenv("LOCPATH");
        // The recorder inherits this variable from the test process; without it, it exits before
        // writing anything.
        setenv("RECORD_FILE", record_.c_str(), 1);
        unsetenv("RECORD_SLEEP");
    }

    void TearDown() override {
        // Unsetting all of them first means a variable that was absent before the test is absent
        // again, and only the saved ones return.
        for (const char* name : {"PATH", "WINEPREFIX", "XDG_STATE_HOME", "LOCPATH", "LC_ALL"})
            unsetenv(name);
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
        unsetenv("RECORD_FILE");
        unsetenv("RECORD_SLEEP");
    }

    // Starts through run, then returns what the program recorded.
    template <typename Start>
    std::optional<Record> startAndRecord(Start run, StartResult& result) {
        // A record left by an earlier start would satisfy the wait at once and be taken for this
        // one.
        fs::remove(record_);
        result = run();
        // An empty return means either a failed start or a program that wrote nothing within five
        // seconds; result tells which.
        if (!result) return std::nullopt;
        return waitForRecord(record_, std::chrono::seconds(5));
    }

    settings::testing::TempDir tmp_;
    fs::path dir_;
    fs::path bin_;
    fs::path record_;
    fs::path prefix_;
    fs::path unixTerminal_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

// Checks only how the argument list is built, so it needs no fixture and starts nothing. Text goes
// in as CP932 and comes out as UTF-8, with the lone lead byte 0x81 turned into U+FFFD. The
// minimized state changes only the Wine lines: "start /min" goes in after "wine", followed by
// "/unix" when the program is a Unix path.
TEST(BuildArgv, NativeAsGivenWindowsThroughWine) {
    const struct {
        Args args;
        Show show;
        Args expected;
    } cases[] = {
        {{}, Show::Shown, {}},
        {{"/usr/bin/gedit", "a b"}, Show::Shown, {"/usr/bin/gedit", "a b"}},
        {{"/usr/bin/gedit", "a b"}, Show::Minimized, {"/usr/bin/gedit", "a b"}},
        {{"gedit", kHyo + kA}, Show::Shown, {"gedit", "表あ"}},
        {{"gedit", "\x81"}, Show::Shown, {"gedit", "\xEF\xBF\xBD"}},  // undecodable
        {{"HIDETERM.EXE", "net"}, Show::Shown, {"wine", "HIDETERM.EXE", "net"}},
        {{"HIDETERM.EXE", "net"},
         Show::Minimized,
         {"wine", "start", "/min", "HIDETERM.EXE", "net"}},
        {{"C:\\" + kHyo + "\\HT.EXE", "a b"},
         Show::Minimized,
         {"wine", "start", "/min", "C:\\表\\HT.EXE", "a b"}},
        {{"/opt/ht/HIDETERM.EXE", "net"}, Show::Shown, {"wine", "/opt/ht/HIDETERM.EXE", "net"}},
        {{"/opt/ht/HIDETERM.EXE", "net"},
         Show::Minimized,
         {"wine", "start", "/min", "/unix", "/opt/ht/HIDETERM.EXE", "net"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buildArgv(c.args, c.show), c.expected)
            << (c.args.empty() ? std::string("(none)") : c.args[0]);
    }
}

// Every name is sent both to a native program and through Wine. Quotes, backslashes, tabs and
// outer spaces must arrive untouched, and an empty name must still arrive as an argument of its
// own.
TEST_F(StartTest, NetNameReachesTheTerminalAsOneArgument) {
    const struct {
        std::string cp932;
        std::string utf8;
    } names[] = {
        {"My Net", "My Net"},
        {"a\"b\"", "a\"b\""},
        {"\"quoted\"", "\"quoted\""},
        {kHyo + kA, "表あ"},
        {"C:\\dir\\ \\\"x\\\\", "C:\\dir\\ \\\"x\\\\"},
        {"", ""},
        {"  both ends  ", "  both ends  "},
        {"a\tb", "a\tb"},
    };
    for (const auto& name : names) {
        // Built anew for each name, as the expected list ends with that name.
        const struct {
            std::string hideTerm;
            Args expected;
        } terminals[] = {
            {kRecorder, {kRecorder, name.utf8}},
            {"HIDETERM.EXE", {"wine", "HIDETERM.EXE", name.utf8}},
        };
        for (const auto& t : terminals) {
            StartResult result;
            const auto record = startAndRecord(
                [&] { return startTerminal(t.hideTerm, name.cp932, Show::Shown); }, result);
            ASSERT_TRUE(result) << name.utf8 << ": " << detailOf(result);
            // Compares what the start reports; the check on the record below compares what the
            // process received.
            EXPECT_EQ(result.argv, t.expected);
            ASSERT_TRUE(record) << "nothing recorded for " << name.utf8;
            EXPECT_EQ(record->argv, t.expected);
        }
    }
}

// The terminal setting is a command line that may carry its own arguments. It is split at spaces
// outside quotes, and the net name follows as the last argument: C:\HT\HIDETERM.EXE /m "a b" with
// net n yields /m, a b, n after the program. A native terminal gets no extra words when minimized.
TEST_F(StartTest, TerminalCommandLineAndShowState) {
    const struct {
        std::string hideTerm;
        Show show;
        Args expected;
    } cases[] = {
        {"HIDETERM.EXE", Show::Minimized, {"wine", "start", "/min", "HIDETERM.EXE", "n"}},
        {unixTerminal_.string(),
         Show::Minimized,
         {"wine", "start", "/min", "/unix", unixTerminal_.string(), "n"}},
        {"C:\\HT\\HIDETERM.EXE /m \"a b\"",
         Show::Shown,
         {"wine", "C:\\HT\\HIDETERM.EXE", "/m", "a b", "n"}},
        {"\"" + kRecorder + "\" -x", Show::Minimized, {kRecorder, "-x", "n"}},
    };
    for (const auto& c : cases) {
        StartResult result;
        const auto record =
            startAndRecord([&] { return startTerminal(c.hideTerm, "n", c.show); }, result);
        ASSERT_TRUE(result) << c.hideTerm << ": " << detailOf(result);
        ASSERT_TRUE(record) << c.hideTerm;
        EXPECT_EQ(record->argv, c.expected) << c.hideTerm;
    }
}

TEST_F(StartTest, EditorCommandLineIsPassedWhole) {
    // Long enough to show up a fixed-size buffer that cuts an argument short; "end" after it shows
    // that nothing behind it is lost either.
    const std::string longArg(300, 'x');
    const struct {
        std::string line;
        Args expected;
    } cases[] = {
        {kRecorder + " file.txt", {kRecorder, "file.txt"}},
        {"\"" + kRecorder + "\" \"two words\" " + kHyo, {kRecorder, "two words", "表"}},
        {kRecorder + " " + longArg + " end", {kRecorder, longArg, "end"}},
        {"editor a", {"editor", "a"}},  // a bare native name is found on PATH
        {"NOTEPAD.EXE C:\\PELIRON.INI", {"wine", "NOTEPAD.EXE", "C:\\PELIRON.INI"}},
    };
    for (const auto& c : cases) {
        StartResult result;
        const auto record =
            startAndRecord([&] { return startCommandLine(c.line, Show::Shown); }, result);
        ASSERT_TRUE(result) << c.line << ": " << detailOf(result);
        ASSERT_TRUE(record) << c.line;
        EXPECT_EQ(record->argv, c.expected);
    }
}

TEST_F(StartTest, ProgramRunsDetachedWithNothingInherited) {
    // Descriptors and signal state that a careless start would hand on.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // A number far above the others catches a start that closes only the first few descriptors.
    const int high = dup2(leaked, 77);
    ASSERT_EQ(high, 77);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    sigset_t usr1;
    sigset_t oldMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // A blocked mask survives both fork and exec, and so does an ignored signal, unlike a handler,
    // which exec resets. Both must therefore be cleared on the way to the program.
    sigprocmask(SIG_BLOCK, &usr1, &oldMask);
    struct sigaction ignore {};
    struct sigaction oldUsr2 {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &oldUsr2);

    // One native program and one run through Wine, so that both ways of starting are held to the
    // same rules.
    for (const std::string& program : {kRecorder, std::string("HIDETERM.EXE")}) {
        StartResult result;
        const auto record =
            startAndRecord([&] { return startArgs({program}, Show::Shown); }, result);
        EXPECT_FALSE(hasChildren()) << "a child or zombie is left";
        ASSERT_TRUE(result) << detailOf(result);
        ASSERT_TRUE(record);
        // The recorder leaves out the descriptor it uses for listing, so just the three standard
        // ones remain.
        EXPECT_EQ(record->fds, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(record->stdinTarget, "/dev/null");
        EXPECT_EQ(record->blocked, 0u);
        EXPECT_EQ(record->ignored, 0u);
        // The program's parent is some other process, which is why no zombie can pile up here.
        EXPECT_NE(record->ppid, static_cast<long>(getpid()));
        EXPECT_NE(record->sid, static_cast<long>(getsid(0)));  // a session of its own
        EXPECT_NE(record->sid, record->pid);  // but not its leader: it gets no terminal
    }

    // Later tests run in this same process and would inherit the changed signal state and the open
    // descriptors.
    sigaction(SIGUSR2, &oldUsr2, nullptr);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(high);
    close(leaked);
}

TEST_F(StartTest, ReturnsWithoutWaitingForTheProgram) {
    // The recorder sleeps before it writes its record, so the record stays absent for two seconds
    // after the program begins.
    setenv("RECORD_SLEEP", "2", 1);
    const auto before = Clock::now();
    const StartResult result = startArgs({kRecorder, "slow"}, Show::Shown);
    const auto took = Clock::now() - before;
    ASSERT_TRUE(result) << detailOf(result);
    // A start that waited for the program would need at least 2 s; 1.5 s leaves a slow machine
    // room without letting that pass.
    EXPECT_LT(took, std::chrono::milliseconds(1500));  // the program sleeps 2 s
    EXPECT_FALSE(hasChildren());
    EXPECT_FALSE(fs::exists(record_)) << "the program finished before the start returned";
    const auto record = waitForRecord(record_, std::chrono::seconds(5));
    ASSERT_TRUE(record) << "the program did not run on";
    EXPECT_EQ(record->argv, (Args{kRecorder, "slow"}));
}

// Each case sets its own PATH and expects a failure kind and the program's name in UTF-8. The
// starts must fail in the caller, with a reason, although the program would not have been its
// child.
TEST_F(StartTest, FailuresAreReportedAndStartNothing) {
    const fs::path noBin = dir_ / "nobin";
    const fs::path badBin = dir_ / "badbin";
    fs::create_directory(noBin);
    fs::create_directory(badBin);
    const auto rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::others_read;
    const auto rwx = rw | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // Copies of the recorder without execute permission: if one ran, the record would show it.
    fs::copy_file(kRecorder, dir_ / "plain");
    fs::permissions(dir_ / "plain", rw);
    fs::copy_file(kRecorder, bin_ / "noexec");
    fs::permissions(bin_ / "noexec", rw);
    fs::copy_file(kRecorder, badBin / "wine");
    fs::permissions(badBin / "wine", rw);
    // Executable text with no interpreter line: only a shell would run it.
    const fs::path marker = dir_ / "marker";
    // execve refuses such a file with ENOEXEC, whereas execvp would go on to hand it to /bin/sh.
    // Expecting NotExecutable tells the two apart.
    writeFile(dir_ / "script", "touch " + marker.string() + "\n", rwx);

    const StartFailure notFound = StartFailure::NotFound;
    const StartFailure denied = StartFailure::NoPermission;
    const StartFailure notExec = StartFailure::NotExecutable;
    const StartFailure noWine = StartFailure::NoWine;
    const StartFailure none = StartFailure::NoProgram;
    // path is the PATH for the case. A missing Wine and a Wine that may not be executed both count
    // as NoWine, and the name reported is then the Windows program's, not "wine". An empty first
    // argument is treated like an empty list.
    const struct {
        fs::path path;
        Args args;
        std::string program;
        StartFailure failure;
    } cases[] = {
        {bin_, {"/nonexistent/peliron/prog", "a"}, "/nonexistent/peliron/prog", notFound},
        {bin_, {"/nonexistent/" + kHyo}, "/nonexistent/表", notFound},
        {bin_, {"peliron-no-such-editor"}, "peliron-no-such-editor", notFound},
        {bin_, {(dir_ / "plain").string()}, (dir_ / "plain").string(), denied},
        {bin_, {"noexec", "x"}, "noexec", denied},
        // Denied in one PATH folder, missing from a later one: denied is the reason.
        {bin_.string() + ":" + noBin.string(), {"noexec", "x"}, "noexec", denied},
        {bin_, {(dir_ / "script").string()}, (dir_ / "script").string(), notExec},
        {noBin, {"HIDETERM.EXE", "net"}, "HIDETERM.EXE", noWine},
        {badBin, {"C:\\HT\\HIDETERM.EXE", "net"}, "C:\\HT\\HIDETERM.EXE", noWine},
        {bin_, {}, "", none},
        {bin_, {"", "x"}, "", none},
    };
    for (const auto& c : cases) {
        setenv("PATH", c.path.c_str(), 1);
        const StartResult result = startArgs(c.args, Show::Shown);
        EXPECT_FALSE(result) << c.program;
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.program, c.program);
        EXPECT_EQ(result.error.kind, c.failure) << c.program;
        EXPECT_FALSE(hasChildren()) << c.program;
    }

    // The last case leaves its own PATH behind; with bin_ back, Wine can be found again and only
    // the blank command line is left as a reason to fail.
    setenv("PATH", bin_.c_str(), 1);
    // All four starts run while the list is being built, before the first check. Spaces and tabs
    // alone count as no program, even when a net name is given.
    for (const StartResult& result :
         {startCommandLine("", Show::Shown), startCommandLine("  \t ", Show::Shown),
          startTerminal("", "net", Show::Minimized), startTerminal(" \t", "net", Show::Shown)}) {
        EXPECT_FALSE(result);
        EXPECT_EQ(result.error.kind, none);
        EXPECT_TRUE(result.argv.empty());
    }

    // Give anything that did start the time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Nothing in this test removes the record, so one look at the end covers all the starts above.
    EXPECT_FALSE(fs::exists(record_));
    EXPECT_FALSE(fs::exists(marker)) << "a shell ran the script";
}

// Wine itself would start and only then complain about a missing program, so the lookup has to
// happen beforehand. Letter case is ignored in folders as well as file names, for drive paths and
// Unix paths alike.
TEST_F(StartTest, WindowsProgramsAreFoundAsWineWillBeforeAnythingStarts) {
    const std::string prefix = prefix_.string();
    const struct {
        std::string program;
        bool found;
    } cases[] = {
        {"HIDETERM.EXE", true},          // the Windows directory
        {"hideterm.exe", true},          // names in any case
        {"C:\\HT\\HIDETERM.EXE", true},  // a drive letter through the drive mapping
        {"c:\\ht\\hideterm.exe", true},
        {"C:\\NOPE\\HIDETERM.EXE", false},  // no such folder
        {"C:\\HT\\HIDETERM", false},        // Wine adds no ".EXE" to a path
        {"D:\\HT\\HIDETERM.EXE", false},    // no such drive
        {"NOPE.EXE", false},                // in none of the places Wine looks
        {unixTerminal_.string(), true},
        {(dir_ / "opt/HT/hideterm.exe").string(), true},
        {(dir_ / "opt/none/HIDETERM.EXE").string(), false},
    };
    for (const auto& c : cases) {
        for (Show show : {Show::Shown, Show::Minimized}) {
            // Clears the record of the previous round, so that a file seen later belongs to this
            // start or a following one.
            fs::remove(record_);
            const StartResult result = startTerminal(c.program, "net", show);
            EXPECT_EQ(static_cast<bool>(result), c.found) << c.program;
            if (c.found) {
                // Waiting matters beyond the check itself: a record written late would otherwise
                // appear after the next round's removal and be credited to the wrong program.
                EXPECT_TRUE(waitForRecord(record_, std::chrono::seconds(5))) << c.program;
                continue;
            }
            EXPECT_EQ(result.error.kind, StartFailure::NotFound) << c.program;
            EXPECT_EQ(result.error.program, c.program);
            // The detail names the prefix that was searched, even for a program given by its Unix
            // path.
            EXPECT_EQ(result.error.detail, prefix) << c.program;
            EXPECT_FALSE(hasChildren());
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The table ends with a program that must not be found, and each round removes the record
    // first, so no successful start can have left this file.
    EXPECT_FALSE(fs::exists(record_)) << "a program that Wine would not find was started";
}

// A Windows program gets a Japanese UTF-8 LC_ALL whatever the caller had, while a native one keeps
// the caller's value. A value that already names that locale in another spelling, such as
// ja_JP.utf8, is left as it is. The recorder writes "-" when LC_ALL is unset.
TEST_F(StartTest, WindowsProgramsRunInTheJapaneseLocaleNativeOnesAsTheyAre) {
    const struct {
        const char* lcAll;  // nullptr: unset
        std::string windows;
        std::string native;
    } cases[] = {
        {nullptr, "ja_JP.UTF-8", "-"},
        {"C.UTF-8", "ja_JP.UTF-8", "C.UTF-8"},
        {"C", "ja_JP.UTF-8", "C"},
        {"ja_JP.utf8", "ja_JP.utf8", "ja_JP.utf8"},
    };
    for (const auto& c : cases) {
        if (c.lcAll) {
            setenv("LC_ALL", c.lcAll, 1);
        } else {
            unsetenv("LC_ALL");
        }
        StartResult result;
        auto record =
            startAndRecord([] { return startTerminal("HIDETERM.EXE", "n", Show::Shown); }, result);
        ASSERT_TRUE(record) << detailOf(result);
        EXPECT_EQ(record->lcAll, c.windows) << (c.lcAll ? c.lcAll : "unset");
        record = startAndRecord([] { return startArgs({kRecorder}, Show::Shown); }, result);
        ASSERT_TRUE(record) << detailOf(result);
        EXPECT_EQ(record->lcAll, c.native) << (c.lcAll ? c.lcAll : "unset");
    }
}

TEST_F(StartTest, WithoutTheJapaneseLocaleNoWindowsProgramStarts) {
    // An empty locale directory stands for a system where ja_JP.UTF-8 was never generated.
    fs::create_directory(dir_ / "locales");
    // glibc searches this folder in place of its usual directories, so the locale cannot be found
    // even on a machine that has it.
    setenv("LOCPATH", (dir_ / "locales").c_str(), 1);
    for (const std::string& program : {std::string("HIDETERM.EXE"), unixTerminal_.string()}) {
        // The net name is Japanese, the kind of text that needs the locale to get through Wine.
        const StartResult result = startTerminal(program, kHyo, Show::Minimized);
        EXPECT_FALSE(result) << program;
        EXPECT_EQ(result.error.kind, StartFailure::NoWineLocale) << program;
        EXPECT_EQ(result.error.detail, "ja_JP.UTF-8");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(record_)) << "question marks were sent";
    // A native program needs no Windows code page.
    StartResult result;
    // Runs with the same empty locale folder still in force.
    EXPECT_TRUE(startAndRecord([] { return startArgs({kRecorder, "x"}, Show::Shown); }, result));
}

TEST_F(StartTest, ASixteenOrThirtyTwoBitProgramNeedsTheThirtyTwoBitWine) {
    // Windows images: a 32-bit one (machine 0x14C), a 16-bit one ("NE") and a 64-bit one.
    std::string dos(0x40, '\0');
    dos[0] = 'M';
    dos[1] = 'Z';
    dos[0x3C] = 0x40;
    // The explicit length of 6 keeps the NUL bytes, at which the literal would otherwise end. The
    // machine number is little-endian: bytes 4C 01 read as 0x14C, and 64 86 below as 0x8664.
    writeFile(prefix_ / "drive_c/windows/T32.EXE", dos + std::string("PE\0\0\x4c\x01", 6),
              fs::perms::owner_all);
    writeFile(prefix_ / "drive_c/windows/T16.EXE", dos + "NE" + std::string(8, '\0'),
              fs::perms::owner_all);
    writeFile(prefix_ / "drive_c/windows/T64.EXE", dos + std::string("PE\0\0\x64\x86", 6),
              fs::perms::owner_all);
    // Debian's wine: a script that runs the 32-bit loader when it is there.
    const fs::path loader = dir_ / "lib/wine32";
    const auto wineScript = [&] {
        // bin_/wine is a link to the recorder, and writing to it would overwrite the recorder
        // itself. The script is therefore written under another name and takes the link's place.
        // It ends by running the recorder with the same arguments, so successful starts still
        // leave a record.
        writeFile(bin_ / "wine.script",
                  "#!/bin/sh -e\n\nwine32=" + loader.string() + "\nwine64=/nowhere\nexec " +
                      kRecorder + " \"$@\"\n",
                  fs::perms::owner_all);
        fs::remove(bin_ / "wine");
        fs::rename(bin_ / "wine.script", bin_ / "wine");
    };
    wineScript();
    setenv("PATH", (bin_.string() + ":/bin:/usr/bin").c_str(), 1);
    for (const char* program : {"T32.EXE", "T16.EXE"}) {
        const StartResult result = startTerminal(program, "net", Show::Shown);
        EXPECT_FALSE(result) << program;
        EXPECT_EQ(result.error.kind, StartFailure::NoWine32) << program;
        // The loader's path stands only in the script's wine32 line, so reporting it means the
        // script was read.
        EXPECT_EQ(result.error.detail, loader.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(record_));
    StartResult result;
    // The 64-bit program starts while the 32-bit loader is still absent, so the refusal depends on
    // the image and not on the script alone.
    EXPECT_TRUE(startAndRecord([] { return startTerminal("T64.EXE", "n", Show::Shown); }, result))
        << detailOf(result);
    // With the 32-bit loader installed, the 32-bit program starts.
    writeFile(loader, "#!/bin/sh\n", fs::perms::owner_all);
    EXPECT_TRUE(startAndRecord([] { return startTerminal("T32.EXE", "n", Show::Shown); }, result))
        << detailOf(result);
}

TEST_F(StartTest, WhatStartedProgramsPrintGoesToTheLogNotToOurOutput) {
    const fs::path log = dir_ / "state/peliron/programs.log";
    const fs::path ours = dir_ / "our-output";
    // Our own stdout and stderr go to a file for the time of the starts.
    fflush(stdout);
    fflush(stderr);
    const int savedOut = dup(STDOUT_FILENO);
    const int savedErr = dup(STDERR_FILENO);
    const int file = open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, STDOUT_FILENO);
    dup2(file, STDERR_FILENO);
    close(file);
    std::vector<long> pids;
    for (const Args& args : {Args{kRecorder, "native"}, Args{"HIDETERM.EXE", "win dows\x1b[2J"}}) {
        StartResult result;
        const auto record = startAndRecord([&] { return startArgs(args, Show::Shown); }, result);
        // No assertion is made while output is redirected, since its message would land in the
        // file; missing records are noticed by the count after the descriptors are back.
        if (record) pids.push_back(record->pid);
    }
    // Flushed before switching back, so that anything printed through stdio during the starts is
    // in the file for the last check.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    ASSERT_EQ(pids.size(), 2u);

    // The recorder flushes both of its lines before it renames its record into place, so once the
    // records have been seen the lines are already in the log.
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    for (long pid : pids) {
        // The pid ties each line to its own start, so one program's output cannot pass for the
        // other's.
        EXPECT_NE(text.str().find("recorder stdout " + std::to_string(pid)), std::string::npos);
        EXPECT_NE(text.str().find("recorder stderr " + std::to_string(pid)), std::string::npos);
    }
    EXPECT_NE(text.str().find("start: " + kRecorder + " native\n"), std::string::npos)
        << text.str();
    // Each argument one word of the line, and no control character in it.
    EXPECT_NE(text.str().find("start: wine HIDETERM.EXE \"win dows\\x1B[2J\"\n"), std::string::npos)
        << text.str();
    // The log and its folder are for the owner alone: 0600 for the file, 0700 for the folder.
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(log.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ifstream mine(ours);
    std::ostringstream own;
    own << mine.rdbuf();
    EXPECT_EQ(own.str().find("recorder"), std::string::npos) << own.str();
}

TEST_F(StartTest, TheLogIsMovedAsideOnceItGrowsPastItsBound) {
    const fs::path log = dir_ / "state/peliron/programs.log";
    // One byte over the bound is enough to have the log moved at the next start.
    writeFile(log, std::string(kStartLogBytes + 1, 'o'),
              fs::perms::owner_read | fs::perms::owner_write);
    StartResult result;
    ASSERT_TRUE(startAndRecord([] { return startArgs({kRecorder}, Show::Shown); }, result));
    // The old log keeps its full size, so it was moved whole, with nothing added or cut.
    EXPECT_EQ(fs::file_size(fs::path(log.string() + ".old")),
              static_cast<std::uintmax_t>(kStartLogBytes + 1));
    // The new log holds only what this one start wrote, far less than 4096 bytes.
    EXPECT_LT(fs::file_size(log), 4096u);
}

}  // namespace
}  // namespace peliron::launch
