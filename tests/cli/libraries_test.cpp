// The commands of the command line, and the keeper of each terminal they start, load none of
// Qt: the window's libraries come in only with the window. The dynamic loader's own log
// (LD_DEBUG=libs) names every library each process loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tests/cli/standins.h"

namespace peliron::test {
namespace {

class Libraries : public Patrols {
  protected:
    Libraries() {
        std::filesystem::create_directories(box_.file("ld"));
        box_.setEnv("LD_DEBUG=libs");
        box_.setEnv("LD_DEBUG_OUTPUT=" + box_.file("ld/log"));
    }

    // The loader's log of the process with this pid.
    std::string logOf(int pid) const {
        return readFile(box_.file("ld/log." + std::to_string(pid)));
    }

    // The logs of every process of the run (the program, its keepers, the stand-ins) that
    // name a library whose name holds one of these, with that line.
    std::string loadsOf(std::initializer_list<std::string_view> names) const {
        std::string found;
        for (const auto& entry : std::filesystem::directory_iterator(box_.file("ld")))
            for (const std::string& line : lines(readFile(entry.path())))
                for (std::string_view name : names)
                    if (line.find(name) != std::string::npos)
                        found += entry.path().filename().string() + ": " + line + "\n";
        return found;
    }
    std::string qtLoads() const { return loadsOf({"libQt6"}); }
    // X's and the fonts' libraries come in only for the checks that need them: a display for
    // a Windows terminal, the fonts for doctor.
    std::string windowingLoads() const {
        return loadsOf({"libxcb", "libX11", "libfontconfig", "libfreetype"});
    }
};

TEST_F(Libraries, NetsLoadsNoneOfQt) {
    writeNets({"n1", "n2"});
    const int pid = box_.spawn({"nets"});
    const Result r = box_.finish(pid);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "n1\nn2\n");
    // The log is there and names what was loaded, so that its silence on Qt means something.
    EXPECT_NE(logOf(pid).find("libc.so.6"), std::string::npos) << logOf(pid);
    EXPECT_EQ(qtLoads(), "");
    EXPECT_EQ(windowingLoads(), "");
}

TEST_F(Libraries, APatrolAndTheKeeperOfItsTerminalLoadNoneOfQt) {
    writeNets({"ok1", "ok2"});
    const int pid = box_.spawn({"patrol", "ok1", "ok2"});
    const Result r = box_.finish(pid);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(calls(), (Args{"start ok1", "end ok1", "start ok2", "end ok2"}));
    EXPECT_NE(logOf(pid).find("libc.so.6"), std::string::npos) << logOf(pid);
    EXPECT_EQ(qtLoads(), "");
    EXPECT_EQ(windowingLoads(), "");
}

// Where a session bus runs, the notification at the patrol's end is the one thing that loads
// Qt: its Core and D-Bus modules, from the sender's module, in the patrol's process alone.
TEST_F(Libraries, APatrolOnASessionBusLoadsOnlyQtsDBusToNotify) {
    writeNets({"ok1"});
    const int pid = box_.spawnProgram(PELIRON_DBUS_RUN_SESSION,
                                      {"--", PELIRON_NOTIFICATION_SERVICE, box_.file("notified"),
                                       PELIRON_BIN_DIR "/peliron", "patrol", "ok1"},
                                      "run");
    const Result r = box_.finish(pid);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lines(readFile(box_.file("notified"))).size(), 1u) << r.err;
    int senders = 0;
    for (const auto& entry : std::filesystem::directory_iterator(box_.file("ld"))) {
        const std::string log = readFile(entry.path());
        // The bus and the stand-in service are not ours.
        if (log.find("notification_service") != std::string::npos ||
            log.find("dbus-daemon") != std::string::npos)
            continue;
        const bool sender = log.find("peliron-notify.so") != std::string::npos;
        senders += sender;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(log.find("libQt6Gui"), std::string::npos);
        EXPECT_EQ(log.find("libQt6Widgets"), std::string::npos);
        EXPECT_EQ(log.find("libQt6DBus") != std::string::npos, sender);
    }
    EXPECT_EQ(senders, 1);
}

TEST_F(Libraries, AConnectAndTheKeeperOfItsTerminalLoadNoneOfQt) {
    writeNets({"ok1"});
    const int pid = box_.spawn({"connect", "ok1"});
    const Result r = box_.finish(pid);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(box_.idle());  // the terminal has ended, and its keeper with it
    EXPECT_EQ(calls(), (Args{"start ok1", "end ok1"}));
    EXPECT_NE(logOf(pid).find("libc.so.6"), std::string::npos) << logOf(pid);
    EXPECT_EQ(qtLoads(), "");
    EXPECT_EQ(windowingLoads(), "");
}

TEST_F(Libraries, TheWindowProgramLoadsQtFromItsModule) {
    // Refused after Qt has taken its options: the window's module and Qt were loaded to say so.
    box_.setEnv("QT_QPA_PLATFORM=offscreen");
    const int pid = box_.spawn({"--no-such-option"});
    const Result r = box_.finish(pid);
    EXPECT_EQ(r.exitCode, 64) << r.err;
    EXPECT_NE(r.err.find("the window program takes Qt's options only"), std::string::npos) << r.err;
    EXPECT_NE(logOf(pid).find("peliron-window.so"), std::string::npos);
    EXPECT_NE(logOf(pid).find("libQt6Widgets"), std::string::npos);
}

}  // namespace
}  // namespace peliron::test
