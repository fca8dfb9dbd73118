// The results of the patrols: one file per settings file, whole or not at all, owner-only,
// each net's last line kept, and no line lost when writers meet or one is killed.
#include "launch/results.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "settings/paths.h"
#include "tests/launch/start_support.h"

namespace peliron::test {
namespace {

using launch::NetResult;
using launch::Outcome;
using launch::Results;

class ResultsFile : public ::testing::Test {
  protected:
    ResultsFile() : root_(dir_.path() + "/state/results") {
        std::filesystem::create_directories(dir_.path() + "/a");
        std::filesystem::create_directories(dir_.path() + "/b");
    }
    std::string ini(const std::string& which) const {
        return dir_.path() + "/" + which + "/PELIRON.INI";
    }
    std::vector<NetResult> readBack(const std::string& settings) const {
        std::vector<NetResult> out;
        EXPECT_TRUE(Results(settings, root_).read(out));
        return out;
    }

    TempDir dir_;
    std::string root_;
};

NetResult result(std::string net, Outcome outcome, int code = 0, std::string why = {}) {
    NetResult r;
    r.net = std::move(net);
    r.started = 1'800'000'000;
    r.took = std::chrono::milliseconds(61'500);
    r.outcome = outcome;
    r.code = code;
    r.why = std::move(why);
    return r;
}

void expectSame(const NetResult& a, const NetResult& b) {
    EXPECT_EQ(a.net, b.net);
    EXPECT_EQ(a.started, b.started);
    EXPECT_EQ(a.took, b.took);
    EXPECT_EQ(a.outcome, b.outcome);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.why, b.why);
}

TEST_F(ResultsFile, EveryOutcomeReadsBackAsWrittenWithItsText) {
    const struct Case {
        NetResult r;
        std::string text;
    } cases[] = {
        {result("ok", Outcome::Normal), "ended normally"},
        {result("fail", Outcome::ErrorStatus, 3), "ended with status 3"},
        {result("crash", Outcome::Crashed, SIGSEGV), "ended by SIGSEGV"},
        {result("hang", Outcome::TimedOut), "timed out"},
        {result("tab\there\\", Outcome::NotStarted, 0, "cannot start /x\ty: no such file\r\n"),
         "not started: cannot start /x\ty: no such file\r\n"},
        {result(sjis("ネット"), Outcome::Interrupted, SIGTERM), "stopped by SIGTERM"},
    };
    for (const Case& c : cases) ASSERT_TRUE(Results(ini("a"), root_).record(c.r));
    const std::vector<NetResult> back = readBack(ini("a"));
    ASSERT_EQ(back.size(), std::size(cases));
    for (std::size_t i = 0; i < back.size(); ++i) {
        expectSame(back[i], cases[i].r);
        EXPECT_EQ(launch::outcomeText(back[i]), cases[i].text);
    }
    EXPECT_EQ(launch::elapsedText(cases[0].r.took), "0:01:01");
    // One line per net: no tab or line break of a name or reason splits one.
    const std::string bytes = readFile(Results(ini("a"), root_).file());
    EXPECT_EQ(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')),
              1 + std::size(cases));
}

TEST_F(ResultsFile, ANetsNewResultTakesThePlaceOfItsLastByTheNameRule) {
    Results results(ini("a"), root_);
    ASSERT_TRUE(results.record(result("Net1", Outcome::ErrorStatus, 3)));
    ASSERT_TRUE(results.record(result("other", Outcome::Normal)));
    ASSERT_TRUE(results.record(result("NET1", Outcome::TimedOut)));
    const std::vector<NetResult> back = readBack(ini("a"));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].net, "NET1");
    EXPECT_EQ(back[0].outcome, Outcome::TimedOut);
    EXPECT_EQ(back[1].outcome, Outcome::Normal);
    const NetResult* found = Results::find(back, "net1");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->outcome, Outcome::TimedOut);
    EXPECT_EQ(Results::find(back, "net2"), nullptr);
}

TEST_F(ResultsFile, EachSettingsFileHasItsOwnOwnerOnlyFileFoundThroughLinks) {
    ASSERT_TRUE(Results(ini("a"), root_).record(result("n1", Outcome::ErrorStatus, 3)));
    ASSERT_TRUE(Results(ini("b"), root_).record(result("n1", Outcome::Normal)));
    EXPECT_EQ(readBack(ini("a")).at(0).outcome, Outcome::ErrorStatus);
    EXPECT_EQ(readBack(ini("b")).at(0).outcome, Outcome::Normal);
    // The same file reached through a linked folder is the same settings file.
    std::filesystem::create_directory_symlink(dir_.path() + "/a", dir_.path() + "/link");
    EXPECT_EQ(Results(ini("link"), root_).file(), Results(ini("a"), root_).file());
    EXPECT_EQ(readBack(ini("link")).at(0).outcome, Outcome::ErrorStatus);
    struct stat st {};
    ASSERT_EQ(::stat(Results(ini("a"), root_).file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(root_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The file names the settings file it belongs to.
    EXPECT_NE(readFile(Results(ini("a"), root_).file()).find(dir_.path() + "/a/PELIRON.INI"),
              std::string::npos);
    // No patrol of a file yet: nothing, and no error.
    EXPECT_TRUE(readBack(dir_.path() + "/c/PELIRON.INI").empty());
}

TEST_F(ResultsFile, ALineCutShortOrUnknownIsLeftOut) {
    const std::string whole = Results::serialize(
        "/x/PELIRON.INI",
        std::vector<NetResult>{result("n1", Outcome::Normal), result("n2", Outcome::TimedOut)});
    EXPECT_EQ(Results::parse(whole).size(), 2u);
    EXPECT_EQ(Results::parse(whole.substr(0, whole.size() - 1)).size(), 1u);
    std::string unknown = whole;
    unknown.replace(unknown.find("timed-out"), 9, "sometimes");
    EXPECT_EQ(Results::parse(unknown).size(), 1u);
    EXPECT_TRUE(
        Results::parse("not a results file\n" + whole.substr(whole.find('\n') + 1)).empty());
}

// A record adds its lines at the end of the file, flushed, without a rename; the file is
// written anew once it holds many superseded lines, or when it ends in a cut line.
TEST_F(ResultsFile, LinesAreAddedAtTheEndUntilTheFileIsWrittenAnew) {
    Results results(ini("a"), root_);
    ASSERT_TRUE(results.record(result("n1", Outcome::Normal)));
    const auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(results.file().c_str(), &st), 0);
        return st.st_ino;
    };
    const auto lineCount = [&] {
        const std::string bytes = readFile(results.file());
        return std::count(bytes.begin(), bytes.end(), '\n');
    };
    const ino_t first = inode();
    const NetResult two[] = {result("n2", Outcome::TimedOut), result("n1", Outcome::Crashed, 11)};
    ASSERT_TRUE(results.record(two));
    EXPECT_EQ(inode(), first) << "appended lines replace no file";
    EXPECT_EQ(lineCount(), 4);
    std::vector<NetResult> back = readBack(ini("a"));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].net, "n1");
    EXPECT_EQ(back[0].outcome, Outcome::Crashed);
    EXPECT_EQ(back[1].outcome, Outcome::TimedOut);

    long most = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(results.record(result("n1", Outcome::ErrorStatus, i)));
        most = std::max(most, static_cast<long>(lineCount()));
    }
    EXPECT_LE(most, 1 + 2 + 64 + 1) << "the file grows without bound";
    back = readBack(ini("a"));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].code, 199);

    // A writer cut short left half a line: the next record writes a whole file without it.
    {
        std::ofstream cut(results.file(), std::ios::app);
        cut << "1800000000\t61500\tnor";
    }
    ASSERT_TRUE(results.record(result("n3", Outcome::Normal)));
    const std::string bytes = readFile(results.file());
    EXPECT_TRUE(bytes.ends_with("\n"));
    EXPECT_EQ(bytes.find("\tnor1800000000"), std::string::npos);
    back = readBack(ini("a"));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].code, 199);
    EXPECT_EQ(back[2].net, "n3");
    EXPECT_EQ(lineCount(), 4);
}

// Writers that meet take turns: every net's last line is there, none lost to another's
// rename.
TEST_F(ResultsFile, WritersAtOnceLoseNoLine) {
    constexpr int kWriters = 6, kEach = 25;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            Results results(ini("a"), root_);
            for (int i = 0; i < kEach; ++i)
                if (!results.record(result("net" + std::to_string(w), Outcome::ErrorStatus, i)))
                    ::_exit(1);
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    for (const pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<NetResult> back = readBack(ini("a"));
    ASSERT_EQ(back.size(), static_cast<std::size_t>(kWriters));
    for (const NetResult& r : back) EXPECT_EQ(r.code, kEach - 1) << r.net;
}

// A writer killed at any point leaves the last whole file; what it left aside goes once stale.
TEST_F(ResultsFile, AKilledWriterLeavesAWholeFileAndItsLeftoverGoes) {
    Results results(ini("a"), root_);
    ASSERT_TRUE(results.record(result("kept", Outcome::Normal)));
    for (int round = 0; round < 20; ++round) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            Results mine(ini("a"), root_);
            for (int i = 0;; ++i) (void)mine.record(result("busy", Outcome::ErrorStatus, i));
        }
        // Let it write a few times, then kill it wherever it is.
        waitFor([&] { return readFile(results.file()).find("busy") != std::string::npos; });
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        const std::vector<NetResult> back = readBack(ini("a"));
        ASSERT_EQ(back.size(), 2u) << "round " << round;
        EXPECT_EQ(back[0].net, "kept");
    }
    // A temporary file left by a killed writer goes at the next write once it is stale; a
    // young one may be a writer's at work and stays.
    const std::string dir = settings::dirName(results.file());
    const std::string stale = dir + "/." + settings::baseName(results.file()) + ".abc123.tmp";
    const std::string young = dir + "/." + settings::baseName(results.file()) + ".def456.tmp";
    writeFile(stale, "half");
    writeFile(young, "half");
    const timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), old, 0), 0);
    ASSERT_TRUE(results.record(result("kept", Outcome::TimedOut)));
    EXPECT_FALSE(fileExists(stale));
    EXPECT_TRUE(fileExists(young));
}

}  // namespace
}  // namespace peliron::test
