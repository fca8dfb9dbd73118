// peliron patrol against real Wine: it waits for the Windows program itself, shown (the
// process of `wine PROGRAM` becomes the program) and as an icon (`wine start /wait /min`, where
// the program runs in a session of its own), and it ends a program past its time limit or at
// an end signal, that program's processes only, so that the prefix serves the next net.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "tests/cli/cli_support.h"
#include "tests/wine/wine_support.h"

namespace peliron::wine {
namespace {

using test::Result;
using test::Sandbox;

// The processes of this run's prefix whose command line names this Windows program file; a
// second build tree's tests run the same program names in a prefix of their own.
std::vector<int> processesOf(const std::string& program) {
    const std::string ownPrefix = std::string("WINEPREFIX=") + kPrefix;
    std::vector<int> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const int pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::string cmdline = readAll(entry.path() / "cmdline");
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find(program) == std::string::npos || test::processGone(pid)) continue;
        const std::string environ = readAll(entry.path() / "environ");
        bool inPrefix = false;
        for (std::size_t at = 0; at < environ.size();) {
            const std::size_t end = std::min(environ.find('\0', at), environ.size());
            if (environ.compare(at, end - at, ownPrefix) == 0) inPrefix = true;
            at = end + 1;
        }
        if (inPrefix) out.push_back(pid);
    }
    return out;
}

// The running stand-ins of this run's prefix that are this program itself, not a launcher
// whose command line names it.
std::vector<int> programsRunning(const std::string& program) {
    std::vector<int> out;
    for (int pid : processesOf(program)) {
        const std::string cmdline = readAll("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string first = cmdline.substr(0, cmdline.find('\0'));
        if (first.find(program) != std::string::npos) out.push_back(pid);
    }
    return out;
}

struct Mode {
    const char* name;
    const char* iconRun;
};
void PrintTo(const Mode& m, std::ostream* os) {
    *os << m.name;
}
constexpr Mode kModes[] = {{"Shown", "0"}, {"AsAnIcon", "1"}};

class WinePatrol : public ::testing::TestWithParam<Mode> {
  protected:
    WinePatrol() : folder_("T_PATROL_" + std::string(GetParam().name)) {
        folder_.install("waiter.exe", "WAITER.EXE");
        box_.usePrefix(kPrefix);
        box_.setEnv("WINEDEBUG=-all");
        box_.setEnv("WINEDLLOVERRIDES=mscoree,mshtml=");
        for (const std::string& e : test::testDisplayEnvironment()) box_.setEnv(e);
        program_ = "T_PATROL_" + std::string(GetParam().name) + "\\WAITER.EXE";
        saved_ = readAll(box_.iniPath());
    }
    ~WinePatrol() override {
        // A program that a failed check left running would keep Wine's server up for ten
        // minutes: it goes, as a patrol would end it.
        for (int pid : processesOf(program_)) ::kill(pid, SIGKILL);
        test::writeFile(box_.iniPath(), saved_);
    }

    void writeNets(const std::vector<std::string>& nets) {
        std::string ini = "[PELIRON]\r\nHideTerm=" + folder_.windows("WAITER.EXE") +
                          "\r\nIconRun=" + GetParam().iconRun + "\r\n[Entry]\r\n";
        for (std::size_t i = 0; i < nets.size(); ++i)
            ini += std::to_string(i + 1) + "=" + nets[i] + "\r\n";
        box_.writeIni(ini);
    }
    // "start NET" and "end NET" as the program noted them, in order.
    std::vector<std::string> runs() const {
        std::vector<std::string> out;
        for (const std::string& line : test::lines(readAll(folder_.dir() / "RUNS.LOG")))
            out.push_back(line.substr(0, line.rfind(' ')));
        return out;
    }

    WineEnvironment wine_;
    PrefixFolder folder_;
    Sandbox box_;
    std::string program_;
    std::string saved_;
};

TEST_P(WinePatrol, EachNetWaitsForItsWindowsProgramAndGetsItsExitStatus) {
    writeNets({"wait3", "exit4"});
    const auto begun = Clock::now();
    const Result r = box_.finish(box_.spawn({"patrol", "--all"}), "run", std::chrono::seconds(200));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_GE(Clock::now() - begun, std::chrono::seconds(3));
    EXPECT_EQ(runs(),
              (std::vector<std::string>{"start wait3", "end wait3", "start exit4", "end exit4"}));
    EXPECT_TRUE(
        std::regex_search(r.err, std::regex(R"(\[1/2\] wait3: ended normally after 0:0\d:\d\d)")))
        << r.err;
    EXPECT_NE(r.err.find("[2/2] exit4: ended with status 4"), std::string::npos) << r.err;
    EXPECT_TRUE(processesOf(program_).empty());
}

TEST_P(WinePatrol, AProgramPastItsTimeLimitIsEndedAndTheNextNetStillRuns) {
    writeNets({"hang", "wait1"});
    const Result r = box_.finish(box_.spawn({"patrol", "--all", "--timeout", "0.5"}), "run",
                                 std::chrono::seconds(200));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("[1/2] hang: timed out after 0:00:30; its programs were ended"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[2/2] wait1: ended normally"), std::string::npos) << r.err;
    // The Windows program of the first net is gone; the prefix still ran the second.
    EXPECT_EQ(runs(), (std::vector<std::string>{"start hang", "start wait1", "end wait1"}));
    EXPECT_TRUE(processesOf(program_).empty());
}

TEST_P(WinePatrol, AnEndSignalEndsTheRunningProgramAndStopsTheQueue) {
    writeNets({"hang", "wait1"});
    const int patrol = box_.spawn({"patrol", "--all"});
    ASSERT_TRUE(test::waitFor([&] { return !runs().empty(); }, std::chrono::seconds(120)));
    ASSERT_FALSE(processesOf(program_).empty());
    ASSERT_EQ(::kill(patrol, SIGTERM), 0);
    const Result r = box_.finish(patrol, "run", std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("[1/2] hang: stopped by SIGTERM"), std::string::npos) << r.err;
    EXPECT_EQ(runs(), (std::vector<std::string>{"start hang"}));
    EXPECT_TRUE(processesOf(program_).empty());
}

TEST_P(WinePatrol, AKilledPatrolLeavesNoSecondProgramAndItsProgramEndsWithinItsTimeLimit) {
    // SIGKILL at random moments of a queue; a new patrol follows each kill at once. The
    // stand-in notes "overlaps" when it starts while another one runs in the prefix.
    writeNets({"wait2", "hang", "wait1", "wait3"});
    const auto limit = std::chrono::seconds(45);  // --timeout 0.75
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> moment(0, 5000);
    int kills = 0;
    for (int attempt = 0; kills < 4 && attempt < 40; ++attempt) {
        const int patrol = box_.spawn({"patrol", "--all", "--timeout", "0.75"});
        // A patrol refused while the last one's program ends says so at once.
        int status = 0;
        const bool ended =
            test::waitFor([&] { return ::waitpid(patrol, &status, WNOHANG) == patrol; },
                          std::chrono::milliseconds(moment(random)));
        if (ended) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
            continue;
        }
        ASSERT_EQ(::kill(patrol, SIGKILL), 0);
        ::waitpid(patrol, nullptr, 0);
        ++kills;
        const auto killed = Clock::now();
        // What the patrol ran is ended for it, long before the net's time limit.
        ASSERT_TRUE(test::waitFor(
            [&] {
                EXPECT_LE(programsRunning(program_).size(), 1u);
                return programsRunning(program_).empty();
            },
            std::chrono::seconds(30)))
            << "kill " << kills;
        EXPECT_LT(Clock::now() - killed, limit);
    }
    EXPECT_EQ(kills, 4);
    // After the last kill, once its keeper has let the lock go, a patrol runs whole.
    ASSERT_TRUE(box_.idle());
    const Result r = box_.finish(box_.spawn({"patrol", "wait1", "--timeout", "0.75"}), "run",
                                 std::chrono::seconds(200));
    const std::string log = readAll(folder_.dir() / "RUNS.LOG");
    EXPECT_EQ(r.exitCode, 0) << r.err << log;
    EXPECT_EQ(log.find("overlaps"), std::string::npos) << log;
    EXPECT_TRUE(processesOf(program_).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, WinePatrol, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// A prefix that holds only the settings file (as after the window's first save) is made by
// Wine before the first net, said on standard error, and the time it takes counts against no
// net's time limit. With no session display, --display private gives 秀Term one of the run's
// own: its real window stands there. (A prefix of its own: a Wine server that already runs
// keeps the display it started with.)
TEST(WineFreshPrefix, IsMadeBeforeTheFirstNetOutsideItsTimeLimit) {
    WineEnvironment wine;
    test::TempDir dir;
    const std::string prefix = dir / "prefix";
    fs::create_directories(prefix + "/drive_c/T");
    fs::create_directories(prefix + "/drive_c/windows");
    fs::copy_file(fs::path(kStandins) / "waiter.exe", prefix + "/drive_c/T/WAITER.EXE");
    Sandbox box;
    box.usePrefix(prefix);
    box.setEnv("WINEDEBUG=-all");
    box.setEnv("DISPLAY=");
    box.writeIni("[PELIRON]\r\nHideTerm=C:\\T\\WAITER.EXE\r\n[Entry]\r\n1=wait1\r\n2=window\r\n");
    const Result r =
        box.finish(box.spawn({"patrol", "--timeout", "0.2", "--display", "private", "--all"}),
                   "run", std::chrono::seconds(400));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::size_t making = r.err.find("making the Wine prefix " + prefix);
    const std::size_t ready = r.err.find("the Wine prefix " + prefix + " is ready");
    const std::size_t first = r.err.find("[1/2] wait1: started");
    ASSERT_NE(making, std::string::npos) << r.err;
    ASSERT_NE(ready, std::string::npos) << r.err;
    EXPECT_LT(making, ready);
    EXPECT_LT(ready, first) << r.err;
    EXPECT_NE(r.err.find("[1/2] wait1: ended normally"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[2/2] window: ended normally"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("on the private display :"), std::string::npos) << r.err;
    EXPECT_EQ(test::lines(readAll(prefix + "/drive_c/T/RUNS.LOG")).size(), 5u)
        << readAll(prefix + "/drive_c/T/RUNS.LOG");
    EXPECT_NE(readAll(prefix + "/drive_c/T/RUNS.LOG").find("shown window"), std::string::npos);
    EXPECT_TRUE(fs::exists(prefix + "/system.reg"));
    // Its own server goes at once rather than after the usual wait.
    const std::string kill = "WINEPREFIX='" + prefix + "' wineserver -k";
    EXPECT_EQ(std::system(kill.c_str()), 0);
}

}  // namespace
}  // namespace peliron::wine
