// The waiting and ending under peliron patrol, and the run lock, in this process: what a start
// leaves running for others, a program that cannot be ended, a lock held and a lock left.
#include "launch/watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "launch/process.h"
#include "launch/runlock.h"
#include "tests/launch/start_support.h"

namespace peliron::test {
namespace {

using Clock = std::chrono::steady_clock;
using launch::ChildWatch;
using launch::Ending;
using settings::testing::TempDir;
using settings::testing::writeFile;

// Starts `sh -c SCRIPT` as a waited program.
int startShell(const std::string& script) {
    const launch::StartResult r =
        launch::startArgs({"/bin/sh", "-c", script}, launch::Show::Shown, launch::Wait::Yes);
    EXPECT_TRUE(r.ok) << r.error.program;
    return r.pid;
}

class Watch : public ::testing::Test {
  protected:
    ~Watch() override {
        for (int pid : leftovers_) ::kill(pid, SIGKILL);
    }
    int pidIn(const std::string& name) {
        EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(dir_ / name); }));
        const int pid = std::atoi(readFile(dir_ / name).c_str());
        leftovers_.push_back(pid);
        return pid;
    }
    TempDir dir_;
    std::vector<int> leftovers_;
};

TEST_F(Watch, WaitTellsTheExitStatusTheSignalAndTheDeadline) {
    ChildWatch watch;
    struct Case {
        std::string script;
        Ending::Kind kind;
        int code;
    } cases[] = {
        {"exit 0", Ending::Kind::Exited, 0},
        {"exit 7", Ending::Kind::Exited, 7},
        {"kill -KILL $$", Ending::Kind::Killed, SIGKILL},
        {"exec sleep 30", Ending::Kind::TimedOut, 0},
    };
    for (const Case& c : cases) {
        const int pid = startShell(c.script);
        const Ending e = watch.wait(pid, Clock::now() + 300ms);
        EXPECT_EQ(e.kind, c.kind) << c.script;
        EXPECT_EQ(e.code, c.code) << c.script;
        if (e.kind == Ending::Kind::TimedOut) {
            std::string why;
            EXPECT_TRUE(watch.end(pid, {}, why)) << why;
            EXPECT_TRUE(processGone(pid));
        }
    }
}

TEST_F(Watch, EndingAStartLeavesWhatEarlierStartsAndWineRunForThePrefix) {
    ChildWatch watch;
    // An earlier start left a helper running; Wine's services run from the system folder.
    const int earlier = startShell("(setsid sleep 300 & echo $! > " + (dir_ / "earlier") + ")");
    EXPECT_EQ(watch.wait(earlier, Clock::now() + 10s).kind, Ending::Kind::Exited);
    const int helper = pidIn("earlier");
    const std::set<int> before = watch.descendants();
    EXPECT_TRUE(before.contains(helper));

    // The start runs as start.exe does for an icon; in its own session, as a first start in a
    // fresh server runs it, Wine's wineboot, which the prefix's next start waits for.
    const int pid = startShell(
        "(setsid bash -c 'exec -a \"C:\\\\windows\\\\system32\\\\services.exe\" sleep 300' & "
        "echo $! > " +
        (dir_ / "service") + "); (setsid sleep 300 & echo $! > " + (dir_ / "own") +
        "); (bash -c 'exec -a \"C:\\\\windows\\\\system32\\\\wineboot.exe\" sleep 300' & echo $! "
        "> " +
        (dir_ / "boot") +
        "); exec bash -c \"exec -a 'C:\\\\windows\\\\system32\\\\start.exe' sleep 300\"");
    const int service = pidIn("service");
    const int boot = pidIn("boot");
    // Only once bash has run them under their Windows names do they look like Wine's own.
    ASSERT_TRUE(waitFor([&] {
        for (int p : {service, boot, pid})
            if (!readFile("/proc/" + std::to_string(p) + "/cmdline").starts_with("C:\\windows"))
                return false;
        return true;
    }));
    ASSERT_EQ(::getsid(boot), pid);
    const int own = pidIn("own");
    EXPECT_EQ(watch.wait(pid, Clock::now() + 100ms).kind, Ending::Kind::TimedOut);
    std::string why;
    EXPECT_TRUE(watch.end(pid, before, why)) << why;
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(processGone(own));
    EXPECT_FALSE(processGone(helper));
    EXPECT_FALSE(processGone(service));
    EXPECT_FALSE(processGone(boot));
}

TEST_F(Watch, TheDescendantsAreTheTreeBelowTheWatchAndNothingElse) {
    ChildWatch watch;
    // Three levels down, and an orphan whose parent ended: both below the watch.
    const int pid =
        startShell("sh -c 'sh -c \"sleep 300 & echo \\$! > " + (dir_ / "deep") +
                   "; wait\"'& (sleep 300 & echo $! > " + (dir_ / "orphan") + "); wait");
    const int deep = pidIn("deep");
    const int orphan = pidIn("orphan");
    const std::set<int> found = watch.descendants();
    EXPECT_TRUE(found.contains(pid));
    EXPECT_TRUE(found.contains(deep));
    EXPECT_TRUE(found.contains(orphan));
    EXPECT_FALSE(found.contains(::getpid()));
    EXPECT_FALSE(found.contains(::getppid()));
    EXPECT_FALSE(found.contains(1));
    std::string why;
    EXPECT_TRUE(watch.end(pid, {}, why)) << why;
    EXPECT_TRUE(processGone(deep));
    EXPECT_TRUE(processGone(orphan));
    EXPECT_TRUE(watch.descendants().empty());
}

TEST_F(Watch, WhatAnEndedStartLeftIsBelowTheWatchUntilItEndsToo) {
    ChildWatch watch;
    // The start ends at once and is waited for; what it left runs on, handed to the watch.
    const int pid = startShell("(sleep 300 & echo $! > " + (dir_ / "left") + ")");
    const int left = pidIn("left");
    EXPECT_EQ(watch.wait(pid, Clock::now() + 10s).kind, Ending::Kind::Exited);
    ASSERT_TRUE(waitFor([&] { return !watch.descendants().contains(pid); }));
    EXPECT_EQ(watch.descendants(), std::set<int>{left});
    EXPECT_TRUE(watch.restRuns());
    ::kill(left, SIGKILL);
    // Gone but not yet waited for, then waited for: nothing runs either way.
    ASSERT_TRUE(waitFor([&] { return !watch.restRuns(); }));
    int status = 0;
    EXPECT_EQ(::waitpid(left, &status, 0), left);
    EXPECT_TRUE(watch.descendants().empty());
    EXPECT_FALSE(watch.restRuns());
}

TEST_F(Watch, AProgramThatCannotBeEndedIsReported) {
    RefusingSignaller refusing;
    ChildWatch watch(refusing);
    const int pid = startShell("exec sleep 300");
    leftovers_.push_back(pid);
    std::string why;
    EXPECT_FALSE(watch.end(pid, {}, why));
    EXPECT_NE(why.find("process " + std::to_string(pid)), std::string::npos) << why;
    EXPECT_FALSE(processGone(pid));
}

TEST(RunLock, OneHolderAtATimeAndTheHolderIsNamed) {
    TempDir dir;
    const std::string ini = dir / "PELIRON.INI";
    writeFile(ini, "");
    launch::RunLock first = launch::RunLock::take(ini);
    ASSERT_TRUE(first.held()) << first.message();
    const launch::RunLock second = launch::RunLock::take(ini);
    EXPECT_EQ(second.state(), launch::RunLock::State::Busy);
    EXPECT_EQ(second.holder(), ::getpid());
    first = launch::RunLock::take(dir / "other/PELIRON.INI");  // drops the first lock
    EXPECT_TRUE(launch::RunLock::take(ini).held());
}

TEST(RunLock, ALinkedSettingsFileIsExaminedFirstAndGuardedBesideTheLink) {
    // The settings file is a link to something elsewhere: a regular file is guarded by a
    // lock beside the link; anything else is refused, and nothing is made anywhere.
    struct Case {
        std::string name;
        std::function<void(const std::string& target)> make;
        bool held;
    } cases[] = {
        {"regular", [](const std::string& t) { writeFile(t, ""); }, true},
        {"absent", [](const std::string&) {}, true},
        {"fifo", [](const std::string& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }, false},
        {"folder", [](const std::string& t) { std::filesystem::create_directory(t); }, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir / "windows");
        std::filesystem::create_directory(dir / "elsewhere");
        const std::string target = dir / ("elsewhere/" + c.name);
        c.make(target);
        const std::string link = dir / "windows/PELIRON.INI";
        std::filesystem::create_symlink(target, link);
        const launch::RunLock lock = launch::RunLock::take(link);
        EXPECT_EQ(lock.held(), c.held) << c.name << ": " << lock.message();
        EXPECT_EQ(lock.path(), dir / "windows/.PELIRON.INI.lock") << c.name;
        std::vector<std::string> beside;
        for (const auto& e : std::filesystem::directory_iterator(dir / "elsewhere"))
            beside.push_back(e.path().filename());
        EXPECT_EQ(beside, (c.name == "absent" ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.name}))
            << c.name;
        EXPECT_EQ(std::filesystem::exists(lock.path()), c.held) << c.name;
        if (!c.held) {
            EXPECT_NE(lock.message().find(link + ": not a regular file"), std::string::npos)
                << lock.message();
        }
    }
}

TEST(RunLock, ALockOfAKilledHolderIsFree) {
    TempDir dir;
    const std::string ini = dir / "PELIRON.INI";
    writeFile(ini, "");
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const launch::RunLock lock = launch::RunLock::take(ini);
        // Tells the test whether it holds the lock, then holds it until it is killed.
        const char held = lock.held() ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    const bool told = ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
    const bool busy = launch::RunLock::take(ini).state() == launch::RunLock::State::Busy;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(told);
    ASSERT_EQ(held, 'y') << "the holder did not get the lock";
    EXPECT_TRUE(busy) << "the lock of a live holder was taken";
    EXPECT_TRUE(launch::RunLock::take(ini).held());
}

TEST(RunLock, NoFolderForTheSettingsFileMeansNothingToGuard) {
    TempDir dir;
    const launch::RunLock lock = launch::RunLock::take(dir / "no/such/PELIRON.INI");
    EXPECT_TRUE(lock.held());
}

}  // namespace
}  // namespace peliron::test
