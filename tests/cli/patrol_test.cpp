// peliron patrol, run as the built program without any display: the queue in its order, each
// terminal waited for, the options recorded before each start, the time limit, the end
// signals, the run lock that lasts as long as a terminal, whatever is killed, the progress
// lines and the patrol log, and the refusals.
#include "cli/patrol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>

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
        "with an error, 0 interrupted; took 0:00:0\\d",
        // These runs have no session bus.
        "peliron: patrol: the notification was not shown: no session bus",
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
    // A second run appends to the log: a first line, two for its net, a summary and, with no
    // session bus here, that no notification was shown.
    const std::size_t first = lines(box_.patrolLog()).size();
    EXPECT_EQ(first, 1u + 3 * 2 + 1 + 1);
    // A patrol that has returned leaves the lock free at once, for the next run of a script.
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(box_.run({"patrol", "ok2"}).exitCode, 0);
        EXPECT_TRUE(launch::RunLock::take(box_.iniPath()).held()) << "round " << round;
    }
    EXPECT_EQ(lines(box_.patrolLog()).size(), first + 5 * (1 + 2 + 1 + 1));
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

// A Windows program's status comes through Wine as its low byte only: the line says so, and
// where a crash would be noted.
TEST_F(Patrol, AWindowsTerminalsStatusIsSaidAsTheLowByteOfItsExitCode) {
    box_.writeIni("[PELIRON]\r\nHideTerm=C:\\HIDETERM\\HIDETERM.EXE\r\n[Entry]\r\n1=fail\r\n");
    const Result r = box_.run({"patrol", "fail"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("[1/1] fail: ended with status 3 (the low byte of its Windows exit code; "
                         "Wine notes a crash in " +
                         box_.state() + "/peliron/programs.log) after"),
              std::string::npos)
        << r.err;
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
        // An interruption is no error of the net's.
        EXPECT_NE(r.err.find("0 ended with an error, 1 interrupted"), std::string::npos) << r.err;
    }
}

TEST_F(Patrol, AnEndSignalThatComesBetweenTwoNetsStopsTheQueueWithStatusOne) {
    writeNets({"relay", "ok1"});
    // The first net times out; the signal comes while its programs are ended.
    const Result r = box_.run({"patrol", "relay", "ok1", "--timeout", "0.02"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(calls(), (Args{"start relay"})) << "the queue went on";
    EXPECT_NE(r.err.find("stopped by SIGTERM, 1 not patrolled"), std::string::npos) << r.err;
}

// Every net that ran ended normally, but the queue did not reach its end: no success.
TEST_F(Patrol, AQueueStoppedAfterANetThatEndedNormallyExitsOne) {
    writeNets({"parting", "ok1"});
    const Result r = box_.run({"patrol", "parting", "ok1"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(calls(), (Args{"start parting", "end parting"})) << "the queue went on";
    EXPECT_NE(r.err.find("[1/2] parting: ended normally"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("summary: 1 of 2 ended normally"), std::string::npos) << r.err;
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
                             std::to_string(patrol) + ", net hang)"),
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

TEST_F(Patrol, AKilledPatrolTakesItsTerminalWithItAndNothingStartsBeforeItHasEnded) {
    // SIGKILL gives the patrol no chance to end its net; the terminal's keeper does, long
    // before the time limit, and holds the lock until the terminal and its orphan are gone.
    writeNets({"hang", "ok1"});
    const int patrol = box_.spawn({"patrol", "hang", "ok1", "--timeout", "5"}, "killed");
    const int hung = hungPid();
    ASSERT_TRUE(waitFor([&] { return orphanPid() > 0; }));
    const int orphan = orphanPid();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(patrol, SIGKILL), 0);
    box_.finish(patrol, "killed");
    // Every run is refused until the killed net has ended; then the next goes ahead.
    Result next;
    ASSERT_TRUE(waitFor([&] {
        next = box_.run({"patrol", "ok1"});
        if (next.exitCode != 0) {
            EXPECT_EQ(next.exitCode, 2) << next.err;
        }
        return next.exitCode == 0;
    }));
    EXPECT_TRUE(processGone(hung));
    EXPECT_TRUE(processGone(orphan));
    EXPECT_LT(std::chrono::steady_clock::now() - killed,
              launch::ChildWatch::kTermGrace + launch::ChildWatch::kKillGrace + 5s);
    EXPECT_EQ(calls(), (Args{"start hang", "start ok1", "end ok1"}));
    EXPECT_TRUE(std::filesystem::exists(box_.windows() + "/.PELIRON.INI.lock"));
}

TEST_F(Patrol, WhileAConnectsTerminalRunsEveryRunIsRefusedAndAfterItTheNextGoesAhead) {
    writeNets({"hang", "ok1"});
    ASSERT_EQ(box_.run({"connect", "hang"}).exitCode, 0);
    const int hung = hungPid();
    ASSERT_TRUE(waitFor([&] { return orphanPid() > 0; }));
    const int orphan = orphanPid();
    // The connect has returned; the terminal's keeper, its parent, holds the lock.
    const std::string stat = readFile("/proc/" + std::to_string(hung) + "/stat");
    const int keeper = std::atoi(stat.substr(stat.rfind(')') + 4).c_str());
    const std::string during = box_.ini();
    const std::string named = "a patrol or connect is running on this settings file (process " +
                              std::to_string(keeper) + ", net hang)";
    auto refused = [&](const std::string& when) {
        for (const Args& args :
             {Args{"patrol", "ok1"}, Args{"connect", "ok1"}, Args{"patrol", "--all"}}) {
            const Result r = box_.run(args);
            EXPECT_EQ(r.exitCode, 2) << when << ": " << args[1];
            EXPECT_NE(r.err.find(named), std::string::npos) << when << ": " << r.err;
        }
        EXPECT_EQ(box_.ini(), during) << when;
        EXPECT_EQ(calls(), (Args{"start hang"})) << when;
    };
    refused("while the terminal runs");
    ::kill(hung, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return processGone(hung); }));
    refused("while its orphan runs");
    ::kill(orphan, SIGKILL);
    ASSERT_TRUE(box_.idle());
    const Result r = box_.run({"patrol", "ok1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(calls(), (Args{"start hang", "start ok1", "end ok1"}));
}

TEST_F(Patrol, RunsStartedAtOnceStartOneTerminal) {
    writeNets({"hang"});
    std::vector<int> runs;
    for (int i = 0; i < 6; ++i)
        runs.push_back(box_.spawn(i % 2 ? Args{"connect", "hang"} : Args{"patrol", "hang"},
                                  "race" + std::to_string(i)));
    const int hung = hungPid();
    // The refused runs end at once, and so does a connect that won; a patrol that won waits
    // for its terminal.
    std::vector<int> status(runs.size(), -1);
    const bool fiveEnded = waitFor([&] {
        int ended = 0;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (status[i] == -1 && ::waitpid(runs[i], &status[i], WNOHANG) != runs[i])
                status[i] = -1;
            ended += status[i] != -1;
        }
        return ended >= 5;
    });
    ::kill(hung, SIGKILL);
    ::kill(orphanPid(), SIGKILL);
    // The winner ends with its terminal; one that stays is named, not waited for in vain.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (status[i] != -1) continue;
        EXPECT_TRUE(waitFor([&] { return ::waitpid(runs[i], &status[i], WNOHANG) == runs[i]; },
                            std::chrono::seconds(60)))
            << "run " << i << " (" << runs[i] << ") did not end";
    }
    ASSERT_TRUE(fiveEnded);
    const int refused = static_cast<int>(std::count_if(status.begin(), status.end(), [](int s) {
        return s != -1 && WIFEXITED(s) && WEXITSTATUS(s) == 2;
    }));
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(calls(), (Args{"start hang"}));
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
        {{"patrol", "n1", "--timeout", "0"}, 64, "--timeout takes minutes from 1/60"},
        // Far below a millisecond: a limit that every net would reach at once.
        {{"patrol", "n1", "--timeout", "1e-300"}, 64, "--timeout takes minutes from 1/60"},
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

TEST_F(Patrol, ASettingsFileLinkedToAnythingButARegularFileIsRefusedAndNothingIsMade) {
    // The file is examined before the run lock is taken: no lock file beside the target, nor
    // beside the link.
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"fifo", [](const std::string& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }},
        {"folder", [](const std::string& t) { std::filesystem::create_directory(t); }},
    };
    std::filesystem::create_directory(box_.file("elsewhere"));
    for (const Case& c : cases) {
        const std::string target = box_.file("elsewhere/" + c.name);
        c.make(target);
        std::filesystem::remove(box_.iniPath());
        std::filesystem::create_symlink(target, box_.iniPath());
        for (const Args& args :
             {Args{"connect", "n1"}, Args{"patrol", "n1"}, Args{"patrol", "--all"}}) {
            const Result r = box_.run(args);
            EXPECT_EQ(r.exitCode, 2) << c.name << " " << args[0];
            EXPECT_NE(r.err.find(box_.iniPath() + ": not a regular file"), std::string::npos)
                << r.err;
        }
        EXPECT_FALSE(std::filesystem::exists(box_.windows() + "/.PELIRON.INI.lock")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(box_.file("elsewhere/." + c.name + ".lock")))
            << c.name;
    }
    std::vector<std::string> elsewhere;
    for (const auto& e : std::filesystem::directory_iterator(box_.file("elsewhere")))
        elsewhere.push_back(e.path().filename());
    std::sort(elsewhere.begin(), elsewhere.end());
    EXPECT_EQ(elsewhere, (Args{"fifo", "folder"}));
    EXPECT_FALSE(std::filesystem::exists(box_.file("calls")));
}

TEST_F(Patrol, ASettingsFileLinkedToAFileElsewhereIsGuardedBesideTheLink) {
    std::filesystem::create_directory(box_.file("elsewhere"));
    std::filesystem::create_symlink(box_.file("elsewhere/PELIRON.INI"), box_.iniPath());
    writeNets({"ok1"});  // through the link
    const Result r = box_.run({"patrol", "ok1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(box_.iniPath()));
    EXPECT_TRUE(std::filesystem::exists(box_.windows() + "/.PELIRON.INI.lock"));
    EXPECT_FALSE(std::filesystem::exists(box_.file("elsewhere/.PELIRON.INI.lock")));
    EXPECT_EQ(calls(), (Args{"start ok1", "end ok1"}));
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
    // Nothing started, so no line says so.
    EXPECT_EQ(r.err.find(": started"), std::string::npos) << r.err;
    EXPECT_EQ(valueIn(box_.ini(), "AccNet"), "(none)");  // nothing recorded for a net not started
}

// Without a display no Windows terminal can start: the patrol refuses at once, before it
// writes anything or waits out any time limit.
TEST_F(Patrol, WithoutADisplayAWindowsTerminalsQueueIsRefusedAtOnce) {
    for (const char* display : {"DISPLAY=", "DISPLAY=:987"}) {
        SCOPED_TRACE(display);
        Sandbox& box = box_;
        const std::size_t mark = box.envMark();
        box.setEnv(display);
        box.writeIni(
            "[PELIRON]\r\nHideTerm=C:\\HIDETERM\\HIDETERM.EXE\r\n[Entry]\r\n1=n1\r\n2=n2\r\n");
        const std::string before = box.ini();
        const auto begun = std::chrono::steady_clock::now();
        const Result r = box.run({"patrol", "--all"});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("no X display opens"), std::string::npos) << r.err;
        EXPECT_EQ(box.ini(), before);
        EXPECT_FALSE(std::filesystem::exists(box.file("calls"))) << "something started";
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
        box.dropEnvFrom(mark);
    }
}

// A queue that stops because the settings file cannot be read or written any more, once a net
// has run, is a failure (1), not a refusal with nothing started (2).
TEST_F(Patrol, AQueueStoppedByTheFileAfterANetRanFails) {
    writeNets({"break", "ok1"});
    const Result r = box_.run({"patrol", "--all"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(calls(), (Args{"start break", "end break"}));
    EXPECT_NE(r.err.find("stopped: the settings file cannot be read"), std::string::npos) << r.err;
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

// --display private: an X server of the run's own, the same for every net, in place before
// the first and gone after the last; connect waits for its terminal on it.
TEST_F(Patrol, APrivateDisplayServesTheWholeRunAndEndsWithIt) {
    struct Case {
        Args args;
        Args calls;
    } cases[] = {
        {{"patrol", "--display", "private", "--all"},
         {"start slow", "end slow", "start ok1", "end ok1"}},
        {{"connect", "--display", "private", "slow"}, {"start slow", "end slow"}},
        // Where DISPLAY does not open, as for the timer's patrol with nobody logged in.
        {{"patrol", "--display", "auto", "slow"}, {"start slow", "end slow"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::filesystem::remove(box_.file("calls"));
        const std::size_t mark = box_.envMark();
        box_.setEnv("DISPLAY=");  // no session display: the run brings its own
        box_.writeIni(
            "[PELIRON]\r\nHideTerm=C:\\HIDETERM\\HIDETERM.EXE\r\n[Entry]\r\n1=slow\r\n2=ok1\r\n");
        const Result r = box_.run(c.args);
        box_.dropEnvFrom(mark);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // connect returned only once its terminal had ended.
        EXPECT_EQ(calls(), c.calls) << r.err;
        std::set<std::string> seen;
        for (const int pid : startPids())
            seen.insert(readFile(box_.file("display." + std::to_string(pid))));
        ASSERT_EQ(seen.size(), 1u) << "each net on another display";
        const std::string display = seen.begin()->substr(0, seen.begin()->find(' '));
        std::string authority = seen.begin()->substr(seen.begin()->find(' ') + 1);
        authority.erase(authority.find_last_not_of('\n') + 1);
        EXPECT_EQ(display.rfind(":", 0), 0u) << display;
        EXPECT_NE(display, test::testDisplay().display());
        EXPECT_FALSE(std::filesystem::exists(authority)) << "the cookie outlived the run";
        // No server that took this run's cookie is left (its number may serve another's now).
        bool serverLeft = false;
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            const std::string cmdline = readFile(e.path().string() + "/cmdline");
            if (cmdline.rfind("Xvfb") != std::string::npos &&
                cmdline.find(authority) != std::string::npos)
                serverLeft = true;
        }
        EXPECT_FALSE(serverLeft) << "the server outlived the run";
    }
}

// A prefix that Wine has not made yet is made before the first net, in the Japanese locale and
// outside every net's time limit, and said so.
TEST_F(Patrol, APrefixNotMadeYetIsMadeBeforeTheFirstNet) {
    std::filesystem::remove(box_.prefix() + "/system.reg");
    box_.writeIni("[PELIRON]\r\nHideTerm=C:\\HIDETERM\\HIDETERM.EXE\r\n[Entry]\r\n1=ok1\r\n");
    // The stand-in takes 2 s to make it; the net has 1.2.
    const Result r = box_.run({"patrol", "--timeout", "0.02", "ok1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> said = lines(readFile(box_.file("calls")));
    ASSERT_EQ(said.size(), 3u) << r.err;
    EXPECT_NE(said[0].find(" wineboot ja_JP.UTF-8"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find(" start ok1"), std::string::npos) << said[1];
    const std::size_t making = r.err.find("making the Wine prefix " + box_.prefix());
    const std::size_t first = r.err.find("[1/1] ok1: started");
    ASSERT_NE(making, std::string::npos) << r.err;
    EXPECT_LT(making, first) << r.err;
    EXPECT_NE(r.err.find("[1/1] ok1: ended normally"), std::string::npos) << r.err;
    // Made once: the next run starts at once.
    std::filesystem::remove(box_.file("calls"));
    const Result again = box_.run({"patrol", "ok1"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(calls(), (Args{"start ok1", "end ok1"}));
}

// With auto and a session display that opens, the run uses it.
TEST_F(Patrol, AutoTakesTheSessionDisplayWhenItOpens) {
    box_.writeIni("[PELIRON]\r\nHideTerm=C:\\HIDETERM\\HIDETERM.EXE\r\n[Entry]\r\n1=ok1\r\n");
    const Result r = box_.run({"patrol", "--display", "auto", "ok1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<int> pids = startPids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(readFile(box_.file("display." + std::to_string(pids[0]))),
              test::testDisplay().display() + " " + test::testDisplay().authority() + "\n");
}

TEST_F(Patrol, ADisplayOptionThatNamesNoDisplayIsAUsageError) {
    expectRefused({
        {{"patrol", "--all", "--display", "nowhere"},
         64,
         "--display takes private, auto or an X display name"},
        {{"connect", "n1", "--display"}, 64, "--display needs a value"},
    });
}

}  // namespace
}  // namespace peliron::test
