// `peliron move` and `peliron rename` on a hand-edited settings file: only the entries and the
// header that change are written, in one save; refusals write nothing; writers beside them
// lose nothing, and a killed one leaves the old file or the whole new one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>

#include "tests/cli/standins.h"
#include "tests/tools/run_tool.h"

namespace peliron::test {
namespace {

using Order = Patrols;

// A file as a hand edits it: comments, blank lines, unknown keys, a quoted value, a Japanese
// net, and the sections of the nets with notes of their own.
std::string handEdited(const std::vector<std::string>& list) {
    std::string s = "; my nets\r\n[PELIRON]\r\nHideTerm=/x/term\r\nOwn=kept\r\n\r\n[Entry]\r\n";
    for (std::size_t i = 0; i < list.size(); ++i)
        s += std::to_string(i + 1) + "=" + list[i] + "\r\n";
    return s +
           "; end of the list\r\n\r\n[alpha]\r\n; alpha's note\r\nUser = al \r\nPass=\" x \"\r\n" +
           "\r\n[" + sjis("ネット") + "]\r\nUser=jp\r\nunknown\r\n[gamma]\r\nUser=g\r\n";
}

TEST_F(Order, MoveChangesOnlyTheEntriesBetween) {
    const std::string jp = sjis("ネット");
    const struct Case {
        Args args;
        std::vector<std::string> after;
    } cases[] = {
        {{"move", "gamma", "1"}, {"gamma", "alpha", jp, "delta"}},
        {{"move", "alpha", "4"}, {jp, "gamma", "delta", "alpha"}},
        {{"move", "ネット", "3"}, {"alpha", "gamma", jp, "delta"}},
        {{"move", "DELTA", "2"}, {"alpha", "delta", jp, "gamma"}},
        {{"move", "alpha", "1"}, {"alpha", jp, "gamma", "delta"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        box_.writeIni(handEdited({"alpha", jp, "gamma", "delta"}));
        const Result r = box_.run(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(box_.ini(), handEdited(c.after));
        std::vector<std::string> shown;
        for (const std::string& n : c.after) shown.push_back(utf8(n));
        EXPECT_EQ(lines(box_.run({"nets"}).out), shown);
    }
}

TEST_F(Order, RenameKeepsEveryKeyOfTheSectionAndEveryOtherByte) {
    const std::string jp = sjis("ネット");
    const struct Case {
        Args args;
        std::string from, to;  // as the file spells them
    } cases[] = {
        {{"rename", "alpha", "オメガ"}, "alpha", sjis("オメガ")},
        {{"rename", "ネット", "net two"}, jp, "net two"},
        {{"rename", "GAMMA", "Gamma"}, "gamma", "Gamma"},  // letter case only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const std::string before = handEdited({"alpha", jp, "gamma"});
        box_.writeIni(before);
        const Result r = box_.run(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string expected = before;
        const std::size_t entry = expected.find("=" + c.from + "\r\n");
        ASSERT_NE(entry, std::string::npos);
        expected.replace(entry + 1, c.from.size(), c.to);
        const std::size_t header = expected.find("[" + c.from + "]");
        ASSERT_NE(header, std::string::npos);
        expected.replace(header + 1, c.from.size(), c.to);
        EXPECT_EQ(box_.ini(), expected);
    }
}

TEST_F(Order, BadInputIsRefusedWithNothingWritten) {
    const std::string jp = sjis("ネット");
    const struct Case {
        Args args;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"move", "omega", "1"}, 2, "no net omega in the net list"},
        {{"move", "alpha", "0"}, 2, "the position 0 is not a number from 1 to 3"},
        {{"move", "alpha", "4"}, 2, "the position 4 is not a number from 1 to 3"},
        {{"move", "alpha", "x"}, 2, "is not a number from 1 to 3"},
        {{"move", "alpha", "1.5"}, 2, "is not a number from 1 to 3"},
        {{"move", "alpha", "-1"}, 2, "is not a number from 1 to 3"},
        {{"move", "alpha"}, 64, "move takes a net and a position"},
        {{"move", "alpha", "1", "2"}, 64, "move takes a net and a position"},
        {{"move", "--first", "alpha"}, 64, "unknown option --first"},
        {{"rename", "omega", "x"}, 2, "no net omega in the net list"},
        {{"rename", "alpha", "GAMMA"}, 2, "the net GAMMA is in the net list already"},
        {{"rename", "alpha", "entry"}, 2, "names a section of PELIRON's own settings"},
        {{"rename", "alpha", ""}, 2, "the net name is empty"},
        {{"rename", "alpha", std::string(51, 'n')}, 2, "is longer than 50 bytes"},
        {{"rename", "alpha", "stale"}, 2, "holds a section stale already"},
        {{"rename", "alpha"}, 64, "rename takes the old name and the new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const std::string before = handEdited({"alpha", jp, "gamma"}) + "[stale]\r\nUser=s\r\n";
        box_.writeIni(before);
        const Result r = box_.run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(box_.ini(), before);
    }
    EXPECT_NE(box_.run({"rename", "--help"}).out.find("usage: peliron rename OLD NEW"),
              std::string::npos);
    EXPECT_NE(box_.run({"move", "--help"}).out.find("usage: peliron move NET POSITION"),
              std::string::npos);
    const std::string help = box_.run({"--help"}).out;
    EXPECT_NE(help.find("peliron move NET POSITION"), std::string::npos);
    EXPECT_NE(help.find("peliron rename OLD NEW"), std::string::npos);
}

// The macro of a running 秀Term reads its net's section by name.
TEST_F(Order, NoRenameWhileATerminalRuns) {
    writeNets({"hang", "ok1"});
    const int patrol = box_.spawn({"patrol", "hang"}, "first");
    hungPid();
    const std::string during = box_.ini();
    const Result r = box_.run({"rename", "ok1", "ok2"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("a patrol or connect is running on this settings file"), std::string::npos)
        << r.err;
    EXPECT_EQ(box_.ini(), during);
    // The order may change meanwhile: the queue was made at the start.
    EXPECT_EQ(box_.run({"move", "ok1", "1"}).exitCode, 0);
    ::kill(patrol, SIGTERM);
    EXPECT_EQ(box_.finish(patrol, "first").exitCode, 1);
    ASSERT_TRUE(box_.idle());
    EXPECT_EQ(box_.run({"rename", "ok1", "ok2"}).exitCode, 0);
    EXPECT_EQ(lines(box_.run({"nets"}).out), (Args{"ok2", "hang"}));
}

// Writers that set keys of their own while the list is moved and renamed: every write of each
// stands at the end.
TEST_F(Order, WritersBesideMovesAndRenamesLoseNothing) {
    box_.writeIni(handEdited({"alpha", "beta", "gamma"}));
    constexpr int kWriters = 4, kRounds = 12;
    std::vector<std::string> list{"alpha", "beta", "gamma"};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.push_back(settings::testing::startTool(
                {"set", "TEST", "W" + std::to_string(w), std::to_string(round)}, box_.env(),
                "/dev/null", box_.file("w" + std::to_string(w) + ".err")));
        // Rotate the list, then rename its new first net back and forth.
        const int mover = box_.spawn({"move", list.back(), "1"}, "move");
        Result r = box_.finish(mover, "move");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        list.insert(list.begin(), list.back());
        list.pop_back();
        const std::string renamed = list[0] + "x";
        const int renamer = box_.spawn({"rename", list[0], renamed}, "rename");
        r = box_.finish(renamer, "rename");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        list[0] = renamed;
        for (const pid_t pid : writers) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    EXPECT_EQ(lines(box_.run({"nets"}).out), list);
    const std::string ini = box_.ini();
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(valueIn(ini, "W" + std::to_string(w)), std::to_string(kRounds - 1));
    // The sections went with their nets' names: alpha's note and keys stand under its name now.
    for (const std::string& n : list)
        if (n.starts_with("alpha")) {
            EXPECT_NE(ini.find("[" + n + "]\r\n; alpha's note\r\nUser = al \r\n"),
                      std::string::npos)
                << ini;
        }
}

// Killed at any moment, a rename leaves the old file or the whole new one.
TEST_F(Order, AKilledRenameLeavesTheOldFileOrTheWholeNewOne) {
    const std::string oldFile = handEdited({"alpha", "beta"});
    std::string newFile = oldFile;
    newFile.replace(newFile.find("1=alpha"), 7, "1=omega");
    newFile.replace(newFile.find("[alpha]"), 7, "[omega]");
    std::mt19937 random(12345);
    for (int round = 0; round < 30; ++round) {
        box_.writeIni(oldFile);
        const int pid = box_.spawn({"rename", "alpha", "omega"}, "kill");
        // The moment of the kill, drawn: before the save, during it or after it.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string now = box_.ini();
        EXPECT_TRUE(now == oldFile || now == newFile) << now;
        // And a rename after it goes through.
        if (now == oldFile) {
            EXPECT_EQ(box_.run({"rename", "alpha", "omega"}).exitCode, 0);
            EXPECT_EQ(box_.ini(), newFile);
        }
    }
}

}  // namespace
}  // namespace peliron::test
