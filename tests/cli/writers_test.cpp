// A patrol beside other writers of the settings file: every terminal finds in the file the
// options its own start recorded, and every writer's keys stand at the end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/cli/standins.h"
#include "tests/tools/run_tool.h"

namespace peliron::test {
namespace {

using PatrolBesideWriters = Patrols;

// Starts `peliron-ini ARGS` in the sandbox's environment, its messages into `err`; its pid.
pid_t spawnIni(const Sandbox& box, const Args& args, const std::string& err) {
    return settings::testing::startTool(args, box.env(), "/dev/null", err);
}

TEST_F(PatrolBesideWriters, EachTerminalReadsTheOptionsItsStartRecordedAndNoWriteIsLost) {
    std::vector<std::string> nets;
    for (int i = 1; i <= 40; ++i) nets.push_back("n" + std::to_string(i));
    writeNets(nets, "CloseHT=0\r\nLogoff=0\r\n");
    const int patrol = box_.spawn({"patrol", "--all"});

    // Writers set keys of their own again and again while the queue runs; each set that ended
    // with 0 must be in the file at the end.
    constexpr int kWriters = 6;
    std::vector<int> lastSet(kWriters, -1);
    int status = 0;
    bool patrolEnded = false;
    for (int round = 0; !patrolEnded && round < 2000; ++round) {
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.push_back(
                spawnIni(box_, {"set", "TEST", "W" + std::to_string(w), std::to_string(round)},
                         box_.file("writer" + std::to_string(w) + ".err")));
        for (int w = 0; w < kWriters; ++w) {
            int ws = 0;
            ASSERT_EQ(::waitpid(writers[static_cast<std::size_t>(w)], &ws, 0),
                      writers[static_cast<std::size_t>(w)]);
            ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0)
                << "writer " << w
                << " failed: " << readFile(box_.file("writer" + std::to_string(w) + ".err"));
            lastSet[static_cast<std::size_t>(w)] = round;
        }
        patrolEnded = ::waitpid(patrol, &status, WNOHANG) == patrol;
    }
    if (!patrolEnded) {
        ASSERT_EQ(::waitpid(patrol, &status, 0), patrol);
    }
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << readFile(box_.file("run.err"));

    const std::vector<int> pids = startPids();
    ASSERT_EQ(pids.size(), nets.size());
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const Args argv = argvOf(pids[i]);
        ASSERT_FALSE(argv.empty());
        EXPECT_EQ(argv.back(), nets[i]);
        const std::string seen = iniSeenBy(pids[i]);
        // The macro would patrol the net in AccNet: the one this start was for.
        EXPECT_EQ(valueIn(seen, "AccNet"), nets[i]) << "start " << i;
        EXPECT_EQ(valueIn(seen, "CloseHT"), "1") << "start " << i;
        EXPECT_EQ(valueIn(seen, "Logoff"), "1") << "start " << i;
    }
    const std::string ini = box_.ini();
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(valueIn(ini, "W" + std::to_string(w)),
                  std::to_string(lastSet[static_cast<std::size_t>(w)]))
            << "writer " << w;
}

}  // namespace
}  // namespace peliron::test
