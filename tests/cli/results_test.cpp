// The results that a patrol keeps in the state folder, as `peliron nets --long` shows them,
// and `peliron patrol --retry`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "tests/cli/standins.h"

namespace peliron::test {
namespace {

class Results : public Patrols {
  protected:
    // The lines of `peliron nets --long`.
    std::vector<std::string> longList() {
        const Result r = box_.run({"nets", "--long"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return lines(r.out);
    }
    std::string resultsDir() const { return box_.state() + "/peliron/results"; }
};

constexpr const char kStarted[] = R"(\t\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}\t0:00:0\d\t)";

TEST_F(Results, EachNetsLastPatrolIsKeptAndListed) {
    writeNets({"ok1", "fail", "crash", "hang", "never"});
    const Result r = box_.run({"patrol", "ok1", "fail", "crash", "hang", "--timeout", "0.02"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("[3/4] crash: ended by SIGSEGV"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 4 ended normally, 1 timed out, 0 not started, 2 ended with an "
                         "error, 0 interrupted"),
              std::string::npos)
        << r.err;
    const std::vector<std::string> list = longList();
    const std::string expected[] = {
        std::string("ok1") + kStarted + "ended normally",
        std::string("fail") + kStarted + "ended with status 3",
        std::string("crash") + kStarted + "ended by SIGSEGV",
        std::string("hang") + kStarted + "timed out",
        "never\t-\t-\t-",
    };
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_TRUE(std::regex_match(list[i], std::regex(expected[i]))) << list[i];
    // Plain `nets` stays one name a line.
    EXPECT_EQ(lines(box_.run({"nets"}).out), (Args{"ok1", "fail", "crash", "hang", "never"}));
    // The results are the state folder's, owner-only; the settings file holds none of them.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(resultsDir()))
        files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 2u);  // the results and their lock
    struct stat st {};
    ASSERT_EQ(::stat(resultsDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const std::string& f : files) {
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    for (const char* word : {"timed", "SIGSEGV", "status"})
        EXPECT_EQ(box_.ini().find(word), std::string::npos) << word;
}

TEST_F(Results, ANetNotStartedAndAnInterruptedNetAreKeptWithWhy) {
    // The first net's terminal takes the second out of the list, as a hand edit would.
    box_.script("term", std::string(kTerminalScript)
                            .replace(0, 1,
                                     "\nprintf '[PELIRON]\\r\\nHideTerm=" + terminal_ +
                                         "\\r\\n[Entry]\\r\\n1=slow\\r\\n2=hang\\r\\n' > "
                                         "\"$WINEPREFIX/drive_c/windows/PELIRON.INI\"\n"));
    writeNets({"slow", "ok1", "hang"});
    EXPECT_EQ(box_.run({"patrol", "slow", "ok1"}).exitCode, 1);
    const int patrol = box_.spawn({"patrol", "hang", "slow"});
    hungPid();
    ASSERT_EQ(::kill(patrol, SIGTERM), 0);
    EXPECT_EQ(box_.finish(patrol).exitCode, 1);
    writeNets({"slow", "ok1", "hang"});
    const std::vector<std::string> list = longList();
    ASSERT_EQ(list.size(), 3u);
    // The interrupted queue did not reach slow again: its result is the first patrol's.
    EXPECT_TRUE(
        std::regex_match(list[0], std::regex(std::string("slow") + kStarted + "ended normally")))
        << list[0];
    EXPECT_TRUE(std::regex_match(list[1], std::regex(std::string("ok1") + kStarted +
                                                     "not started: no longer in the net list")))
        << list[1];
    EXPECT_TRUE(std::regex_match(list[2],
                                 std::regex(std::string("hang") + kStarted + "stopped by SIGTERM")))
        << list[2];
}

// Two prefixes are two settings files: a net of the same name keeps a result in each.
TEST_F(Results, ANetsResultIsKeptWhileTheNextRunsAndAKilledPatrolKeepsIt) {
    writeNets({"fail", "hang"});
    const int patrol = box_.spawn({"patrol", "fail", "hang"});
    hungPid();
    // Written while the next net's terminal runs, not only at the end of the queue.
    const auto failKept = [&] {
        const Result r = box_.run({"nets", "--long"});
        return r.exitCode == 0 && !r.out.empty() &&
               std::regex_search(lines(r.out).at(0), std::regex(std::string("fail") + kStarted +
                                                                "ended with status 3"));
    };
    EXPECT_TRUE(waitFor(failKept));
    ASSERT_EQ(::kill(patrol, SIGKILL), 0);
    box_.finish(patrol);
    const std::vector<std::string> list = longList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        list[0], std::regex(std::string("fail") + kStarted + "ended with status 3")))
        << list[0];
    EXPECT_EQ(list[1], "hang\t-\t-\t-");
}

TEST_F(Results, TheResultsOfTwoSettingsFilesDoNotMix) {
    writeNets({"fail"});
    EXPECT_EQ(box_.run({"patrol", "fail"}).exitCode, 1);
    const std::string other = box_.file("other");
    std::filesystem::create_directories(other + "/drive_c/windows");
    std::ofstream(other + "/system.reg") << "WINE REGISTRY Version 2\n";
    box_.usePrefix(other);
    // The same net by the name rule, which this stand-in ends normally.
    writeNets({"FAIL"});
    EXPECT_EQ(box_.run({"patrol", "FAIL"}).exitCode, 0);
    EXPECT_TRUE(std::regex_match(longList().at(0),
                                 std::regex(std::string("FAIL") + kStarted + "ended normally")));
    box_.usePrefix("");
    EXPECT_TRUE(std::regex_match(
        longList().at(0), std::regex(std::string("fail") + kStarted + "ended with status 3")));
}

TEST_F(Results, RetryRunsTheNetsThatFailedOrTimedOutAgainAfterTheQueue) {
    struct Case {
        std::vector<std::string> nets;
        Args options;
        int exitCode;
        Args calls;
        std::vector<std::string> said;  // in the progress lines
    } cases[] = {
        // The flaky net mends at its second run; the failing one fails every round.
        {{"flaky", "ok1", "fail"},
         {"--retry", "2"},
         1,
         {"start flaky", "end flaky", "start ok1", "end ok1", "start fail", "end fail",
          "start flaky", "end flaky", "start fail", "end fail", "start fail", "end fail"},
         {"[retry 1: 1/2] flaky: ended normally", "[retry 1: 2/2] fail: ended with status 3",
          "[retry 2: 1/1] fail: ended with status 3",
          "summary: 2 of 3 ended normally, 0 timed out, 0 not started, 1 ended with an error, 0 "
          "interrupted; took 0:00:0",
          "; 3 retries"}},
        // Mended at the first retry: the patrol ends as if it had gone well, and tries no more.
        {{"flaky", "ok1"},
         {"--retry=3"},
         0,
         {"start flaky", "end flaky", "start ok1", "end ok1", "start flaky", "end flaky"},
         {"[retry 1: 1/1] flaky: ended normally", "summary: 2 of 2 ended normally", "; 1 retry"}},
        // A time-out goes again; a net that did not start does not.
        {{"hang", "ok1"},
         {"--retry", "1", "--timeout", "0.02"},
         1,
         {"start hang", "start ok1", "end ok1", "start hang"},
         {"[retry 1: 1/1] hang: timed out", "1 timed out"}},
        // Without --retry, nothing goes again.
        {{"flaky", "ok1"}, {}, 1, {"start flaky", "end flaky", "start ok1", "end ok1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nets.front() + " " + std::to_string(c.options.size()));
        for (const char* f : {"calls", "flaky", "hung"}) std::filesystem::remove(box_.file(f));
        writeNets(c.nets);
        Args args{"patrol", "--all"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = box_.run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(calls(), c.calls);
        for (const std::string& s : c.said)
            EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
        if (c.options.empty()) {
            EXPECT_EQ(r.err.find("retry"), std::string::npos) << r.err;
        }
        // The last run of each net is its result.
        if (c.nets.front() == "flaky") {
            EXPECT_TRUE(std::regex_match(
                longList().at(0),
                std::regex(std::string("flaky") + kStarted +
                           (c.options.empty() ? "ended with status 3" : "ended normally"))));
        }
    }
}

TEST_F(Results, ABadRetryIsAUsageErrorWithNothingWrittenOrStarted) {
    for (const Args& args :
         {Args{"patrol", "--all", "--retry"}, Args{"patrol", "--all", "--retry", "x"},
          Args{"patrol", "--all", "--retry", "-1"}, Args{"patrol", "--all", "--retry", "11"},
          Args{"patrol", "--all", "--retry="}, Args{"patrol", "--all", "--retry", "1.5"},
          Args{"connect", "ok1", "--retry", "1"}}) {
        writeNets({"ok1"});
        const std::string before = box_.ini();
        const Result r = box_.run(args);
        EXPECT_EQ(r.exitCode, 64) << args.back();
        EXPECT_NE(r.err.find("--retry"), std::string::npos) << r.err;
        EXPECT_EQ(box_.ini(), before);
        EXPECT_FALSE(std::filesystem::exists(box_.file("calls")));
        EXPECT_FALSE(std::filesystem::exists(resultsDir()));
    }
    const Result help = box_.run({"patrol", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--retry N"), std::string::npos);
    EXPECT_NE(box_.run({"nets", "--help"}).out.find("--long"), std::string::npos);
    EXPECT_EQ(box_.run({"nets", "--lang"}).exitCode, 64);
}

}  // namespace
}  // namespace peliron::test
