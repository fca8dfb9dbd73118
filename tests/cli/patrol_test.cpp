// peliron patrol, run as the built program without any display: the queue in its order, each
// terminal waited for, the options recorded before each start, the time limit, the end
// signals, the run lock, the progress lines and the patrol log, and the refusals; and the
// queue in this process, with the end of a net's programs refused.
#include "cli/patrol.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/cli/standins.h"

namespace peliron::test {
namespace {

using Patrol = Patrols;

TEST_F(Patrol, NetsRunOneAfterTheOtherInTheGivenOrderEachWaitedFor) {
    writeNets({"ok1", "slow", "fail", "ok2"});
    const Result r = box_.run({"patrol", "ok2", "slow", "fail", "ok1"});
    EXPECT_EQ(r.exitCode, 1) << r.err;  // one net ended with an error status
    EXPECT_EQ(calls(), (Args{"start ok2", "end ok2", "start slow", "end slow", "start fail",
                             "end fail", "start ok1", "end ok1"}));
    const std::vector<std::string> err = lines(r.err);
    const std::vector<std::string> expected = {
        "peliron: patrol: patrol of 4 nets with " + box_.iniPath() + ", time limit 60 min per net",
        "peliron: patrol: \\[1/4\\] ok2: started",
        "peliron: patrol: \\[1/4\\] ok2: ended normally after 0:00:0\\d",
        "peliron: patrol: \\[2/4\\] slow: started",
        "peliron: patrol: \\[2/4\\] slow: ended normally after 0:00:0\\d",
        "peliron: patrol: \\[3/4\\] fail: started",
        "peliron: patrol: \\[3/4\\] fail: ended with status 3 after 0:00:0\\d",
        "peliron: patrol: \\[4/4\\] ok1: started",
        "peliron: patrol: \\[4/4\\] ok1: ended normally after 0:00:0\\d",
        "peliron: patrol: summary: 3 of 4 ended normally, 0 timed out, 0 not started, 1 ended "
        "with an error; took 0:00:0\\d",
    };
    ASSERT_EQ(err.size(), expected.size()) << r.err;
    for (std::size_t i = 0; i < err.size(); ++i) {
        if (i == 0) {
            EXPECT_EQ(err[i], expected[i]);
            continue;
        }
        EXPECT_TRUE(std::regex_match(err[i], std::regex(expected[i]))) << err[i];
    }
    // The log holds the same lines, each after its date.
    const std::vector<std::string> log = lines(box_.patrolLog());
    ASSERT_EQ(log.size(), err.size());
    const std::regex dated(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} (.*))");
    for (std::size_t i = 0; i < log.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(log[i], m, dated)) << log[i];
        EXPECT_EQ("peliron: patrol: " + m[1].str(), err[i]);
    }
}

TEST_F(Patrol, AllNetsGoInListOrderAndEveryNetEndingNormallyExitsZero) {
    writeNets({"ok1", "ok2", "ok3"});
    const Result r = box_.run({"patrol", "--all"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(calls(),
              (Args{"start ok1", "end ok1", "start ok2", "end ok2", "start ok3", "end ok3"}));
    // A second run appends to the log: a first line, two for its net and a summary.
    const std::size_t first = lines(box_.patrolLog()).size();
    EXPECT_EQ(first, 1u + 3 * 2 + 1);
    EXPECT_EQ(box_.run({"patrol", "ok2"}).exitCode, 0);
    EXPECT_EQ(lines(box_.patrolLog()).size(), first + 1 + 2 + 1);
}

TEST_F(Patrol, EachStartFindsItsNetAndAClosingLoggingOutRunRecorded) {
    struct Case {
        Args options;
        std::string logoff, mode, iconRun;
    } cases[] = {
        {{}, "1", "0", "0"},
        {{"--logoff", "stay", "--mode", "pad-only"}, "2", "2", "0"},
        {{"--logoff=ask", "--icon"}, "0", "0", "1"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(box_.file("calls"));
        writeNets({"ok1", "ok2"},
                  "PLRExit=0\r\nIconRun=0\r\nCloseHT=0\r\nLogoff=0\r\nAccMode=1\r\n");
        Args args{"patrol", "ok2", "ok1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = box_.run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<int> pids = startPids();
        ASSERT_EQ(pids.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string seen = iniSeenBy(pids[i]);
            EXPECT_EQ(valueIn(seen, "AccNet"), i == 0 ? "ok2" : "ok1");
            EXPECT_EQ(valueIn(seen, "CloseHT"), "1");
            EXPECT_EQ(valueIn(seen, "Logoff"), c.logoff);
            EXPECT_EQ(valueIn(seen, "AccMode"), c.mode);
            EXPECT_EQ(valueIn(seen, "IconRun"), c.iconRun);
            EXPECT_EQ(valueIn(seen, "PLRExit"), "0");
            EXPECT_EQ(argvOf(pids[i]), (Args{PELIRON_RECORDER, i == 0 ? "ok2" : "ok1"}));
        }
    }
}

TEST_F(Patrol, AWindowsTerminalIsWaitedForThroughWine) {
    struct Case {
        std::string iconRun;
        Args argv;
    } cases[] = {
        {"1", {PELIRON_RECORDER, "start", "/wait", "/min", "C:\\HIDETERM\\HIDETERM.EXE", "slow"}},
        {"0", {PELIRON_RECORDER, "C:\\HIDETERM\\HIDETERM.EXE", "slow"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(box_.file("calls"));
        box_.writeIni("[PELIRON]\r\nHideTerm=C:\\HIDETERM\\HIDETERM.EXE\r\nIconRun=" + c.iconRun +
                      "\r\n[Entry]\r\n1=slow\r\n2=ok1\r\n");
        const Result r = box_.run({"patrol", "--all"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(calls(), (Args{"start slow", "end slow", "start ok1", "end ok1"}));
        EXPECT_EQ(argvOf(startPids().at(0)), c.argv);
    }
}

TEST_F(Patrol, ANetPastItsTimeLimitIsEndedWithWhatItStartedAndTheQueueGoesOn) {
    writeNets({"hang", "ok1"});
    const Result r = box_.run({"patrol", "hang", "ok1", "--timeout", "0.02"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(calls(), (Args{"start hang", "start ok1", "end ok1"}));
    EXPECT_TRUE(processGone(hungPid()));
    EXPECT_TRUE(processGone(orphanPid()));
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(R"(\[1/2\] hang: timed out after 0:00:0\d; its programs were ended)")))
        << r.err;
    EXPECT_NE(r.err.find("summary: 1 of 2 ended normally, 1 timed out"), std::string::npos);
}

TEST_F(Patrol, AnEndSignalEndsTheRunningTerminalAndStopsTheQueue) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        std::filesystem::remove(box_.file("calls"));
        std::filesystem::remove(box_.file("hung"));
        writeNets({"hang", "ok1"});
        const int patrol = box_.spawn({"patrol", "hang", "ok1"});
        const int hung = hungPid();
        ASSERT_EQ(::kill(patrol, sig), 0);
        const Result r = box_.finish(patrol);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(processGone(hung)) << sig;
        EXPECT_TRUE(processGone(orphanPid())) << sig;
        EXPECT_EQ(calls(), (Args{"start hang"}));
        const std::string name = "SIG" + std::string(sigabbrev_np(sig));
        EXPECT_NE(r.err.find("[1/2] hang: stopped by " + name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("stopped by " + name + ", 1 not patrolled"), std::string::npos)
            << r.err;
    }
}

TEST_F(Patrol, AnEndSignalThatComesBetweenTwoNetsStopsTheQueueWithStatusOne) {
    writeNets({"relay", "ok1"});
    // The first net times out; the signal comes while its programs are ended.
    const Result r = box_.run({"patrol", "relay", "ok1", "--timeout", "0.01"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(calls(), (Args{"start relay"})) << "the queue went on";
    EXPECT_NE(r.err.find("stopped by SIGTERM, 1 not patrolled"), std::string::npos) << r.err;
}

TEST_F(Patrol, ASecondRunIsRefusedWhileAPatrolRuns) {
    writeNets({"hang", "ok1"});
    const int patrol = box_.spawn({"patrol", "hang"}, "first");
    hungPid();
    const std::string during = box_.ini();
    for (const Args& args :
         {Args{"connect", "ok1"}, Args{"patrol", "ok1"}, Args{"patrol", "--all"}}) {
        const Result r = box_.run(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_NE(r.err.find("a patrol or connect is running on this settings file (process " +
                             std::to_string(patrol) + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(box_.ini(), during);
    }
    EXPECT_EQ(calls(), (Args{"start hang"}));
    ::kill(patrol, SIGTERM);
    EXPECT_EQ(box_.finish(patrol, "first").exitCode, 1);
    // Once it has ended, the next run goes ahead.
    EXPECT_EQ(box_.run({"connect", "ok1"}).exitCode, 0);
}

TEST_F(Patrol, ALockLeftByAKilledRunBlocksNothing) {
    writeNets({"hang", "ok1"});
    const int patrol = box_.spawn({"patrol", "hang"});
    const int hung = hungPid();
    ASSERT_EQ(::kill(patrol, SIGKILL), 0);
    box_.finish(patrol);
    ::kill(hung, SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(box_.windows() + "/.PELIRON.INI.lock"));
    const Result r = box_.run({"patrol", "ok1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(Patrol, RefusalsWriteNothingAndStartNothing) {
    expectRefused({
        {{"patrol", "n1", "nosuch"}, 2, "no net nosuch in the net list"},
        {{"patrol", ""}, 2, "the net name is empty"},
        {{"patrol", "n1", " "}, 2, "is blank"},
        {{"patrol", "n1", "\t"}, 2, "is blank"},
        {{"patrol", "😀"}, 2, "cannot be written in Shift-JIS"},
        {{"patrol", std::string(60, 'x')}, 2, "longer than 50 bytes"},
        {{"patrol", "n1", "Entry"}, 2, "\"Entry\" names a section of PELIRON's own settings"},
        {{"patrol"}, 64, "name the nets or give --all"},
        {{"patrol", "n1", "--all"}, 64, "give nets or --all, not both"},
        {{"patrol", "n1", "--timeout", "0"}, 64, "--timeout takes minutes above 0"},
        {{"patrol", "n1", "--timeout", "-1"}, 64, "--timeout takes minutes"},
        {{"patrol", "n1", "--timeout", "soon"}, 64, "--timeout takes minutes"},
        {{"patrol", "n1", "--timeout", "1e9"}, 64, "--timeout takes minutes"},
        {{"patrol", "n1", "--timeout"}, 64, "--timeout needs a value"},
        {{"patrol", "n1", "--no-close-term"}, 64, "a patrol always closes 秀Term"},
        {{"patrol", "n1", "--wait"}, 64, "unknown option --wait"},
        {{"patrol", "n1", "--mode", "x"}, 64, "--mode takes"},
    });
}

TEST_F(Patrol, AProgramSectionListedByHandRefusesTheWholeQueue) {
    writeNets({"n1", "Peliron", "n2"});
    const std::string before = box_.ini();
    const Result r = box_.run({"patrol", "--all"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("entry 2 of the net list: the net name \"Peliron\" names a section of "
                         "PELIRON's own settings"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(box_.ini(), before);
    EXPECT_FALSE(std::filesystem::exists(box_.file("calls")));
}

TEST_F(Patrol, AnEmptyNetListOrAnUnreadableFileIsRefused) {
    box_.writeIni("[PELIRON]\r\nHideTerm=" + terminal_ + "\r\n");
    Result r = box_.run({"patrol", "--all"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("the net list is empty"), std::string::npos) << r.err;
    std::filesystem::remove(box_.iniPath());
    std::filesystem::create_directory(box_.iniPath());
    r = box_.run({"patrol", "--all"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(box_.file("calls")));
}

TEST_F(Patrol, TerminalsThatCannotStartAreReportedAndTheQueueGoesOn) {
    box_.writeIni("[PELIRON]\r\nHideTerm=" + box_.file("missing/term") +
                  "\r\n[Entry]\r\n1=n1\r\n2=n2\r\n");
    const Result r = box_.run({"patrol", "--all"});
    EXPECT_EQ(r.exitCode, 1);
    for (const std::string tag : {"[1/2] n1", "[2/2] n2"})
        EXPECT_NE(r.err.find(tag + ": not started: cannot start " + box_.file("missing/term")),
                  std::string::npos)
            << r.err;
    EXPECT_NE(r.err.find("0 of 2 ended normally, 0 timed out, 2 not started"), std::string::npos);
    EXPECT_EQ(valueIn(box_.ini(), "AccNet"), "n2");  // the options stay recorded
}

TEST_F(Patrol, ANetRemovedWhileTheQueueRunsIsSkipped) {
    // The first net's terminal takes the second net out of the list, as a hand edit would.
    box_.script("term", std::string(kTerminalScript)
                            .replace(0, 1,
                                     "\nprintf '[PELIRON]\\r\\nHideTerm=" + terminal_ +
                                         "\\r\\n[Entry]\\r\\n1=slow\\r\\n' > "
                                         "\"$WINEPREFIX/drive_c/windows/PELIRON.INI\"\n"));
    writeNets({"slow", "ok1"});
    const Result r = box_.run({"patrol", "--all"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(calls(), (Args{"start slow", "end slow"}));
    EXPECT_NE(r.err.find("[2/2] ok1: not started: no longer in the net list"), std::string::npos)
        << r.err;
}

// The queue in this process, with the end of a net's programs refused.
class PatrolInProcess : public Patrols {
  protected:
    PatrolInProcess() {
        for (const std::string& e : box_.env()) {
            const std::size_t eq = e.find('=');
            const std::string name = e.substr(0, eq);
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name.c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }
    ~PatrolInProcess() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PatrolInProcess, AProgramThatCannotBeEndedStopsTheQueue) {
    writeNets({"hang", "ok1"});
    cli::PatrolRequest request;
    request.nets = {{"hang", "hang"}, {"ok1", "ok1"}};
    request.timeout = 200ms;
    RefusingSignaller refusing;
    EXPECT_EQ(cli::runPatrol(request, refusing), 1);
    EXPECT_EQ(calls(), (Args{"start hang"}));
    const std::string log = box_.patrolLog();
    EXPECT_NE(log.find("[1/2] hang: timed out after 0:00:00; its programs could not be ended"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("stopped: a program of the last net could not be ended, 1 not patrolled"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace peliron::test
