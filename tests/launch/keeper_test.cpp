// The keeper of a started terminal: it holds the run lock after the starter has let it go,
// until the program and every process it left have ended, and names itself and the net in the
// lock file; what it cannot end keeps the lock until it ends by itself.
#include "launch/keeper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "launch/connectrun.h"
#include "launch/process.h"
#include "launch/runlock.h"
#include "settings/filesystem.h"
#include "settings/store.h"
#include "tests/launch/start_support.h"
#include "tests/settings/directory_flushes.h"

namespace peliron::test {
namespace {

using launch::RunLock;
using settings::testing::TempDir;
using settings::testing::writeFile;

class Keeper : public ::testing::Test {
  protected:
    Keeper() : ini_(dir_ / "PELIRON.INI") { writeFile(ini_, ""); }
    ~Keeper() override {
        for (int pid : leftovers_) ::kill(pid, SIGKILL);
    }
    int pidIn(const std::string& name) {
        EXPECT_TRUE(waitFor([&] { return !readFile(dir_ / name).empty(); }));
        const int pid = std::atoi(readFile(dir_ / name).c_str());
        leftovers_.push_back(pid);
        return pid;
    }
    RunLock::State lockState() const { return RunLock::take(ini_).state(); }
    static int parentOf(int pid) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        return std::atoi(stat.substr(stat.rfind(')') + 4).c_str());
    }

    TempDir dir_;
    std::string ini_;
    std::vector<int> leftovers_;
};

// The keeper executed (as from the window) and as a copy of the starter (as from a command).
class KeeperModes : public Keeper, public ::testing::WithParamInterface<bool> {
  protected:
    KeeperModes() { launch::setKeeperInProcess(GetParam()); }
    ~KeeperModes() override { launch::setKeeperInProcess(false); }
    static std::string exeOf(int pid) {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    }
};

TEST_P(KeeperModes, ADetachedStartHoldsTheLockUntilTheProgramAndWhatItLeftHaveEnded) {
    {
        RunLock lock = RunLock::take(ini_);
        ASSERT_TRUE(lock.held()) << lock.message();
        lock.setNet("\x8f\x47net");  // 秀net in code page 932
        const launch::Keep keep{lock.fd(), {}};
        const launch::StartResult r = launch::startArgs(
            {"/bin/sh", "-c",
             "(setsid sleep 300 & echo $! > " + (dir_ / "orphan") + "); echo $$ > " +
                 (dir_ / "main.part") + "; mv " + (dir_ / "main.part") + " " + (dir_ / "main") +
                 "; exec sleep 300"},
            launch::Show::Shown, launch::Wait::No, &keep);
        ASSERT_TRUE(r.ok) << r.error.program << " " << r.error.error;
    }  // the starter's copy of the lock is gone, as when a connect returns
    const int main = pidIn("main");
    const int orphan = pidIn("orphan");
    const int keeper = parentOf(main);
    const RunLock busy = RunLock::take(ini_);
    ASSERT_EQ(busy.state(), RunLock::State::Busy);
    EXPECT_EQ(busy.holder(), keeper);
    EXPECT_EQ(busy.net(), "秀net");
    EXPECT_EQ(readFile("/proc/" + std::to_string(keeper) + "/cmdline").substr(0, 15),
              std::string("peliron-keeper") + '\0');
    EXPECT_EQ(readFile("/proc/" + std::to_string(keeper) + "/comm"), "peliron-keeper\n");
    // A copy of the starter loads no program; the executed keeper is peliron.
    if (GetParam())
        EXPECT_EQ(exeOf(keeper), exeOf(::getpid()));
    else
        EXPECT_TRUE(exeOf(keeper).ends_with("/peliron")) << exeOf(keeper);

    ::kill(main, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return processGone(main); }));
    EXPECT_EQ(lockState(), RunLock::State::Busy) << "freed while a process of the start lives";
    ::kill(orphan, SIGKILL);
    EXPECT_TRUE(waitFor([&] { return lockState() == RunLock::State::Held; }));
    EXPECT_TRUE(waitFor([&] { return processGone(keeper); }));
}

TEST_P(KeeperModes, AKilledKeeperTakesItsProgramWithIt) {
    {
        RunLock lock = RunLock::take(ini_);
        ASSERT_TRUE(lock.held()) << lock.message();
        const launch::Keep keep{lock.fd(), {}};
        const launch::StartResult r = launch::startArgs(
            {"/bin/sh", "-c",
             "echo $$ > " + (dir_ / "main.part") + "; mv " + (dir_ / "main.part") + " " +
                 (dir_ / "main") + "; exec sleep 300"},
            launch::Show::Shown, launch::Wait::No, &keep);
        ASSERT_TRUE(r.ok) << r.error.program << " " << r.error.error;
    }
    const int main = pidIn("main");
    const int keeper = parentOf(main);
    ASSERT_EQ(lockState(), RunLock::State::Busy);
    ASSERT_EQ(::kill(keeper, SIGKILL), 0);
    EXPECT_TRUE(waitFor([&] { return processGone(main); })) << "the program outlived its keeper";
    EXPECT_TRUE(waitFor([&] { return lockState() == RunLock::State::Held; }));
}

// A patrol goes on as soon as its keeper reports that nothing of the start is left. The
// keeper let go of the lock before the report, so that the lock is free the moment the patrol
// lets go of it, while the keeper may still be ending.
TEST_P(KeeperModes, AStartThatLeftNothingIsOverAtTheReportAndFreeWhenThePatrolLetsGo) {
    for (int round = 0; round < 5; ++round) {
        RunLock lock = RunLock::take(ini_);
        ASSERT_TRUE(lock.held()) << lock.message();
        int keeper = 0;
        {
            launch::ChildWatch watch;
            const launch::Keep keep{lock.fd(), std::chrono::milliseconds(20'000)};
            const launch::StartResult r =
                launch::startArgs({"/bin/true"}, launch::Show::Shown, launch::Wait::Yes, &keep);
            ASSERT_TRUE(r.ok) << r.error.program << " " << r.error.error;
            keeper = r.pid;
            const launch::KeptEnding kept = watch.waitKept(r.pid, r.reportFd);
            ::close(r.reportFd);
            EXPECT_EQ(kept.ending.kind, launch::Ending::Kind::Exited);
            EXPECT_TRUE(kept.over);
            lock = RunLock();
            EXPECT_EQ(lockState(), RunLock::State::Held) << "round " << round;
        }
        // Reaped by the watch once ended, or by the reaper of orphans when the patrol ends.
        EXPECT_TRUE(waitFor([&] { return processGone(keeper); })) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(, KeeperModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Copied" : "Executed"; });

// A patrol's next keeper, made while the net before runs.
class Standby : public Keeper {
  protected:
    Standby() { launch::setKeeperInProcess(true); }
    ~Standby() override {
        launch::setKeeperInProcess(false);
        ::unsetenv("PELIRON_STANDBY_TEST");
    }
    // The children of this process now.
    static std::vector<int> children() {
        std::vector<int> out;
        std::istringstream in(
            readFile("/proc/self/task/" + std::to_string(::getpid()) + "/children"));
        for (int pid; in >> pid;) out.push_back(pid);
        return out;
    }
    // The children of this process now that it did not have before, whatever earlier tests of
    // this process left.
    static std::vector<int> childrenSince(const std::vector<int>& earlier) {
        std::vector<int> out;
        for (int pid : children())
            if (std::find(earlier.begin(), earlier.end(), pid) == earlier.end()) out.push_back(pid);
        return out;
    }
};

TEST_F(Standby, TheCopyMadeAheadKeepsTheStartWithTheEnvironmentOfTheStart) {
    RunLock lock = RunLock::take(ini_);
    ASSERT_TRUE(lock.held()) << lock.message();
    launch::ChildWatch watch;
    // The one child made by the standby.
    const std::vector<int> earlier = children();
    launch::StandbyKeeper standby(lock.fd());
    ASSERT_TRUE(standby.ready());
    const std::vector<int> before = childrenSince(earlier);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_TRUE(waitFor([&] {
        return readFile("/proc/" + std::to_string(before[0]) + "/comm") == "peliron-keeper\n";
    }));
    // Set after the copy was made: the start takes the environment as it is at the start.
    ::setenv("PELIRON_STANDBY_TEST", "at the start", 1);
    const launch::Keep keep{lock.fd(), std::chrono::milliseconds(20'000), &standby};
    const launch::StartResult r =
        launch::startArgs({"/bin/sh", "-c",
                           "echo \"$PELIRON_STANDBY_TEST\" > " + (dir_ / "env") + "; echo $$ > " +
                               (dir_ / "main.part") + "; mv " + (dir_ / "main.part") + " " +
                               (dir_ / "main") + "; exec sleep 300"},
                          launch::Show::Shown, launch::Wait::Yes, &keep);
    ASSERT_TRUE(r.ok) << r.error.program << " " << r.error.error;
    EXPECT_FALSE(standby.ready());
    EXPECT_EQ(r.pid, before[0]) << "a new keeper was forked for the start";
    const int main = pidIn("main");
    EXPECT_EQ(parentOf(main), r.pid);
    EXPECT_EQ(readFile(dir_ / "env"), "at the start\n");
    lock = RunLock();
    EXPECT_EQ(lockState(), RunLock::State::Busy) << "freed while the program runs";
    ::kill(main, SIGKILL);
    const launch::KeptEnding kept = watch.waitKept(r.pid, r.reportFd);
    ::close(r.reportFd);
    EXPECT_EQ(kept.ending.kind, launch::Ending::Kind::Killed);
    EXPECT_TRUE(waitFor([&] { return lockState() == RunLock::State::Held; }));
}

// A command's connect: the copy made ahead keeps a detached start, which outlives the command
// (no time limit, no end with it); while it starts the program the command does its own work.
TEST_F(Standby, TheCopyMadeAheadKeepsADetachedStartAndIsReapedWhenItFails) {
    const std::string script = dir_ / "script";
    // Executable text with no interpreter line: the exec itself fails.
    writeFile(script, "true\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const struct {
        std::vector<std::string> args;
        bool starts;
    } cases[] = {
        {{"/bin/sh", "-c",
          "echo $$ > " + (dir_ / "main.part") + "; mv " + (dir_ / "main.part") + " " +
              (dir_ / "main") + "; exec sleep 300"},
         true},
        {{script}, false},
    };
    for (const auto& c : cases) {
        RunLock lock = RunLock::take(ini_);
        ASSERT_TRUE(lock.held()) << lock.message();
        const std::vector<int> earlier = children();
        launch::StandbyKeeper standby(lock.fd());
        ASSERT_TRUE(standby.ready());
        const std::vector<int> made = childrenSince(earlier);
        ASSERT_EQ(made.size(), 1u);
        bool handedOver = false;
        int meanwhile = 0;
        const launch::Keep keep{lock.fd(), {}, &standby, [&] {
                                    ++meanwhile;
                                    handedOver = !standby.ready();
                                }};
        const launch::StartResult r =
            launch::startArgs(c.args, launch::Show::Shown, launch::Wait::No, &keep);
        EXPECT_EQ(meanwhile, 1);
        EXPECT_TRUE(handedOver) << "the caller's work came before the start was handed over";
        EXPECT_EQ(r.reportFd, -1);
        EXPECT_EQ(r.pid, -1) << "a detached start is no waited child";
        if (!c.starts) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error.kind, launch::StartFailure::NotExecutable);
            // The copy told the failure, ended and was reaped: nothing of it is left.
            EXPECT_EQ(::waitpid(made[0], nullptr, WNOHANG), -1);
            EXPECT_EQ(errno, ECHILD);
            lock = RunLock();
            EXPECT_EQ(lockState(), RunLock::State::Held);
            continue;
        }
        ASSERT_TRUE(r.ok) << r.error.program << " " << r.error.error;
        const int main = pidIn("main");
        EXPECT_EQ(parentOf(main), made[0]) << "a new keeper was forked for the start";
        lock = RunLock();
        EXPECT_EQ(lockState(), RunLock::State::Busy) << "freed while the program runs";
        ::kill(main, SIGKILL);
        // The copy ends with its start and lets go of the lock; this process reaps it, as the
        // command's end would hand it on to be reaped.
        int status = -1;
        EXPECT_TRUE(waitFor([&] { return ::waitpid(made[0], &status, WNOHANG) == made[0]; }));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(lockState(), RunLock::State::Held);
    }
}

TEST_F(Standby, AnUnusedCopyLetsGoOfTheLockBeforeItsEndReturns) {
    for (int round = 0; round < 5; ++round) {
        std::optional<launch::StandbyKeeper> standby;
        {
            RunLock lock = RunLock::take(ini_);
            ASSERT_TRUE(lock.held()) << lock.message();
            standby.emplace(lock.fd());
            ASSERT_TRUE(standby->ready());
        }
        EXPECT_EQ(lockState(), RunLock::State::Busy) << "round " << round;
        standby.reset();
        // No wait: the lock is free as soon as the end returns.
        EXPECT_EQ(lockState(), RunLock::State::Held) << "round " << round;
    }
}

TEST_F(Standby, ACopyWhoseMakerIsKilledEnds) {
    const pid_t maker = ::fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        RunLock lock = RunLock::take(ini_);
        launch::StandbyKeeper standby(lock.fd());
        writeFile(dir_ / "made", standby.ready() ? "1" : "0");
        for (;;) ::pause();
    }
    ASSERT_TRUE(waitFor([&] { return !readFile(dir_ / "made").empty(); }));
    ASSERT_EQ(readFile(dir_ / "made"), "1");
    const std::string made =
        readFile("/proc/" + std::to_string(maker) + "/task/" + std::to_string(maker) + "/children");
    const int copy = std::atoi(made.c_str());
    ASSERT_GT(copy, 0);
    ASSERT_EQ(::kill(maker, SIGKILL), 0);
    ::waitpid(maker, nullptr, 0);
    EXPECT_TRUE(waitFor([&] { return processGone(copy); })) << "the copy outlived its maker";
    EXPECT_TRUE(waitFor([&] { return lockState() == RunLock::State::Held; }));
}

TEST(KeeperInProcess, OnlyAProcessOfOneThreadCopiesItselfAndOnlyWhenSet) {
    EXPECT_FALSE(launch::keeperInProcess());
    launch::setKeeperInProcess(true);
    EXPECT_TRUE(launch::keeperInProcess());
    {
        // A second thread, as the window's: a copy could find its locks held for ever.
        std::atomic<bool> stop{false};
        std::thread other([&] {
            while (!stop) std::this_thread::yield();
        });
        EXPECT_FALSE(launch::keeperInProcess());
        stop = true;
        other.join();
    }
    EXPECT_TRUE(waitFor([] { return launch::keeperInProcess(); }));
    launch::setKeeperInProcess(false);
    EXPECT_FALSE(launch::keeperInProcess());
}

TEST_F(Keeper, WhatCannotBeEndedIsReportedAndKeepsTheLockUntilItEnds) {
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    RunLock lock = RunLock::take(ini_);
    ASSERT_TRUE(lock.held());
    launch::ChildWatch watch;
    const int self = ::getpid();
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        // A patrol's keeper whose signals reach nothing, as for another user's processes.
        RefusingSignaller refusing;
        launch::KeeperArgs args;
        args.reportFd = report[1];
        args.lockFd = lock.fd();
        args.parent = self;
        args.limit = std::chrono::milliseconds(300);
        args.argv = {"/bin/sh", "-c", "echo $$ > " + (dir_ / "main") + "; exec sleep 300"};
        ::_exit(launch::keep(args, refusing));
    }
    ::close(report[1]);
    lock = RunLock();  // only the keeper holds it now
    // First comes the report of the start itself, which startArgs reads: two ints.
    int started[2] = {};
    ASSERT_EQ(::read(report[0], started, sizeof started), static_cast<ssize_t>(sizeof started));
    const launch::KeptEnding kept = watch.waitKept(keeper, report[0]);
    ::close(report[0]);
    const int main = pidIn("main");
    EXPECT_EQ(kept.ending.kind, launch::Ending::Kind::TimedOut);
    EXPECT_FALSE(kept.ended);
    EXPECT_NE(kept.why.find("process " + std::to_string(main)), std::string::npos) << kept.why;
    EXPECT_FALSE(processGone(main));
    EXPECT_EQ(lockState(), RunLock::State::Busy);

    ::kill(main, SIGKILL);
    EXPECT_TRUE(waitFor([&] { return lockState() == RunLock::State::Held; }));
    int status = -1;
    EXPECT_TRUE(waitFor([&] { return ::waitpid(keeper, &status, WNOHANG) == keeper; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Keeper, ARunsRecordIsFlushedOnceItsTerminalStartsAndAFailedFlushIsTold) {
    writeFile(ini_,
              "[PELIRON]\r\nHideTerm=/bin/true\r\n[Entry]\r\n1=NET\r\n[NET]\r\nNetHead=N\r\n");
    for (const bool fails : {false, true}) {
        settings::testing::DirectoryFlushes fs(fails);
        settings::Store store(ini_, fs);
        store.setHistory(std::nullopt);
        launch::ConnectRun run(store);
        ASSERT_TRUE(run.held());
        launch::RunOptions options;
        options.net = "NET";
        options.iconRun = fails;  // a change to record each time
        const launch::Recording recorded = run.record(options);
        ASSERT_TRUE(recorded) << recorded.status.message();
        EXPECT_EQ(fs.flushes(), 0) << "flushed before the start";
        const launch::StartResult started = run.start();
        ASSERT_TRUE(started.ok) << started.error.program;
        EXPECT_EQ(fs.flushes(), 1);
        EXPECT_EQ(!run.flushed(), fails) << run.flushed().message();
        if (fails) {
            EXPECT_NE(run.flushed().message().find(dir_.path()), std::string::npos)
                << run.flushed().message();
        }
        // The record stands either way, and nothing is left to flush.
        EXPECT_NE(readFile(ini_).find(fails ? "IconRun=1" : "IconRun=0"), std::string::npos);
        EXPECT_TRUE(store.tidy());
        EXPECT_EQ(fs.flushes(), 1);
        run = launch::ConnectRun();
        EXPECT_TRUE(waitFor([&] { return lockState() == RunLock::State::Held; }));
    }
}

TEST_F(Keeper, ARunThatEndsWithoutItsStartFlushesItsRecord) {
    writeFile(ini_,
              "[PELIRON]\r\nHideTerm=/bin/true\r\n[Entry]\r\n1=NET\r\n[NET]\r\nNetHead=N\r\n");
    settings::testing::DirectoryFlushes fs;
    settings::Store store(ini_, fs);
    store.setHistory(std::nullopt);
    std::optional<launch::ConnectRun> run(std::in_place, store);
    launch::RunOptions options;
    options.net = "NET";
    ASSERT_TRUE(run->record(options));
    // Moved on, as the connect dialog hands its run to the start: flushed once, at the end.
    launch::ConnectRun moved = std::move(*run);
    run.reset();
    EXPECT_EQ(fs.flushes(), 0);
    moved = launch::ConnectRun();
    EXPECT_EQ(fs.flushes(), 1);
    EXPECT_EQ(lockState(), RunLock::State::Held);
    {
        launch::ConnectRun ending(store);
        options.iconRun = !options.iconRun;
        ASSERT_TRUE(ending.record(options));
        EXPECT_EQ(fs.flushes(), 1);
    }
    EXPECT_EQ(fs.flushes(), 2);
    EXPECT_EQ(lockState(), RunLock::State::Held);
}

TEST(KeptEnding, TheReportLineReadsBackAsWritten) {
    const launch::KeptEnding cases[] = {
        {{launch::Ending::Kind::Exited, 3}, true, ""},
        {{launch::Ending::Kind::Killed, SIGKILL}, true, ""},
        {{launch::Ending::Kind::TimedOut, 0}, false, "still running: 12 34"},
        {{launch::Ending::Kind::Interrupted, SIGTERM}, true, ""},
        {{launch::Ending::Kind::Exited, 0}, true, "", 0, true},
    };
    for (const launch::KeptEnding& c : cases) {
        const std::string line = launch::keptEndingLine(c);
        ASSERT_TRUE(line.ends_with("\n")) << line;
        const std::optional<launch::KeptEnding> back =
            launch::parseKeptEnding(line.substr(0, line.size() - 1));
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->ending.kind, c.ending.kind) << line;
        EXPECT_EQ(back->ending.code, c.ending.code) << line;
        EXPECT_EQ(back->ended, c.ended) << line;
        EXPECT_EQ(back->why, c.why) << line;
        EXPECT_EQ(back->over, c.over) << line;
    }
    EXPECT_FALSE(launch::parseKeptEnding("9 0 1 x"));
    EXPECT_FALSE(launch::parseKeptEnding("garbage"));
}

}  // namespace
}  // namespace peliron::test
