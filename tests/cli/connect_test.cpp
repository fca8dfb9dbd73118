// peliron nets and peliron connect, run as the built program without any display: the net
// list printed, the six keys recorded as the dialog records them, the start of 秀Term, and
// every refusal leaving the file as it was and starting nothing, and a connect killed at any
// moment.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <thread>

#include "tests/cli/standins.h"

namespace peliron::test {
namespace {

using Nets = Patrols;
using Connect = Patrols;

TEST_F(Nets, PrintsTheNetListInListOrderAsUtf8) {
    struct Case {
        std::string file;
        std::string out;
    } cases[] = {
        {"[Entry]\r\n1=" + sjis("さくらネット") + "\r\n2=Beta Net\r\n3=" + sjis("みなとＢＢＳ") +
             "\r\n",
         "さくらネット\nBeta Net\nみなとＢＢＳ\n"},
        {"[Entry]\r\n1=a\r\n2=b\r\n4=d\r\n", "a\nb\n"},
        {"[PELIRON]\r\nAccNet=x\r\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        box_.writeIni(c.file);
        const Result r = box_.run({"nets"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Nets, UndecodableNameIsShownWithReplacementMarksAndAWarning) {
    const std::string bad = "ab\xA0";  // 0xA0 is no character of code page 932
    ASSERT_FALSE(settings::isValidCp932(bad));
    box_.writeIni("[Entry]\r\n1=ok\r\n2=" + bad + "\r\n");
    const Result r = box_.run({"nets"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "ok\nab\xEF\xBF\xBD\n");
    EXPECT_NE(r.err.find("net 2 is not valid Shift-JIS"), std::string::npos) << r.err;
}

TEST_F(Nets, ANameLongerThanTheListHoldsIsPrintedCutWithAWarningNamingIt) {
    const std::string thirty = "さくらネットみなとＢＢＳ草の根ネット巡回のためのながいなまえ";
    ASSERT_EQ(sjis(thirty).size(), 60u);
    const std::string escape = "ESC\x1B" + std::string(50, 'e');
    box_.writeIni("[Entry]\r\n1=ok\r\n2=" + sjis(thirty) + "\r\n3=" + escape + "\r\n");
    const Result r = box_.run({"nets"});
    EXPECT_EQ(r.exitCode, 0);
    // 25 of the 30 characters, 50 bytes.
    EXPECT_EQ(r.out, "ok\n" + settings::cp932ToUtf8Lossy(sjis(thirty).substr(0, 50)) + "\n" +
                         escape.substr(0, 50) + "\n");
    EXPECT_NE(
        r.err.find("warning: entry 2 of the net list, \"" + thirty + "\", is longer than 50 bytes"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("warning: entry 3 of the net list, \"ESC\\x1B" + std::string(50, 'e') +
                         "\", is longer than 50 bytes"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("entry 1"), std::string::npos) << r.err;
}

TEST_F(Nets, UnreadableSettingsFileIsRefused) {
    std::filesystem::create_directory(box_.iniPath());  // a folder where the file should be
    const Result r = box_.run({"nets"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

TEST_F(Connect, RecordsTheSixKeysInTheirOrderInOneSaveAndStartsTheTerminal) {
    writeNets({"alpha", "beta"});
    const Result r = box_.run({"connect", "beta"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(box_.ini(), "[PELIRON]\r\nHideTerm=" + terminal_ +
                              "\r\nAccNet=beta\r\nPLRExit=1\r\nIconRun=1\r\nCloseHT=1\r\n"
                              "AccMode=0\r\nLogoff=0\r\n[Entry]\r\n1=alpha\r\n2=beta\r\n");
    ASSERT_TRUE(waitFor([&] { return calls().size() == 2; }));
    const int pid = startPids().at(0);
    EXPECT_EQ(argvOf(pid), (Args{PELIRON_RECORDER, "beta"}));
    // The terminal found the whole choice in the file when it started.
    EXPECT_EQ(valueIn(iniSeenBy(pid), "AccNet"), "beta");
    EXPECT_EQ(valueIn(iniSeenBy(pid), "Logoff"), "0");
}

// Killed at any moment (before its keeper is made, while it writes the record, while the
// keeper starts the terminal, after), a connect leaves the old file or the whole record; the
// run lock goes free, at once or when the terminal it started ends, and a terminal starts only
// on the whole record, never beside another.
TEST_F(Connect, AKilledConnectLeavesTheFileWholeAndTheLockFreeOnceItsStartHasEnded) {
    writeNets({"n1"});
    const std::string oldFile = box_.ini();
    // The moments drawn span twice what a whole connect takes here, however loaded the
    // machine: the median of three.
    std::vector<std::chrono::microseconds> took;
    std::string newFile;
    for (int i = 0; i < 3; ++i) {
        box_.writeIni(oldFile);
        const auto t0 = std::chrono::steady_clock::now();
        const int pid = box_.spawn({"connect", "n1"});
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - t0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << readFile(box_.file("run.err"));
        ASSERT_TRUE(box_.idle());
        newFile = box_.ini();
    }
    ASSERT_NE(newFile, oldFile);
    std::sort(took.begin(), took.end());
    const auto span = 2 * took[1].count();
    std::mt19937 random(4321);
    int whole = 0;
    for (int round = 0; round < 30; ++round) {
        box_.writeIni(oldFile);
        const int pid = box_.spawn({"connect", "n1"}, "kill");
        std::this_thread::sleep_for(std::chrono::microseconds(random() % span));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(box_.idle()) << "round " << round << ": the lock stays held";
        const std::string now = box_.ini();
        EXPECT_TRUE(now == oldFile || now == newFile) << "round " << round << ":\n" << now;
        whole += now == newFile;
    }
    for (const int start : startPids())
        EXPECT_EQ(iniSeenBy(start), newFile) << "a terminal started without the whole record";
    for (const std::string& call : calls())
        EXPECT_EQ(call.find("overlaps"), std::string::npos) << call;
    // The draw reaches both sides of the record's commit.
    EXPECT_GT(whole, 0);
    EXPECT_LT(whole, 30);
}

TEST_F(Connect, OptionsNotGivenKeepTheStoredValueAsTheDialogReadsIt) {
    struct Case {
        std::string stored;
        Args options;
        // PLRExit, IconRun, CloseHT, AccMode, Logoff
        std::array<std::string, 5> written;
    } cases[] = {
        {"PLRExit=0\r\nIconRun=5\r\nCloseHT=0\r\nAccMode=2\r\nLogoff=7\r\n",
         {},
         {"0", "1", "0", "0", "0"}},
        {"PLRExit=0\r\nIconRun=5\r\nCloseHT=0\r\nAccMode=2\r\nLogoff=2\r\n",
         {},
         {"0", "1", "0", "0", "2"}},
        {"",
         {"--mode", "login-only", "--logoff", "stay", "--no-icon", "--close-term"},
         {"1", "0", "1", "1", "2"}},
        {"PLRExit=0\r\nIconRun=0\r\nCloseHT=1\r\nLogoff=2\r\n",
         {"--mode=pad-only", "--logoff=yes", "--icon", "--no-close-term"},
         {"0", "1", "0", "2", "1"}},
        {"Logoff=1\r\n", {"--logoff", "ask"}, {"1", "1", "1", "0", "0"}},
        // The last of two contrary options counts.
        {"", {"--icon", "--no-icon"}, {"1", "0", "1", "0", "0"}},
    };
    const char* keys[] = {"PLRExit", "IconRun", "CloseHT", "AccMode", "Logoff"};
    for (const Case& c : cases) {
        ASSERT_TRUE(box_.idle());  // the terminal of the last case has ended
        writeNets({"n1"}, c.stored);
        Args args{"connect", "n1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = box_.run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string ini = box_.ini();
        EXPECT_EQ(valueIn(ini, "AccNet"), "n1");
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(valueIn(ini, keys[i]), c.written[i]) << keys[i] << " after " << c.stored;
    }
}

TEST_F(Connect, NetIsMatchedAsTheFileMatchesNamesAndRecordedAsListed) {
    writeNets({"Beta Net", sjis("さくらネット")});
    for (const std::string given : {"beta net", "BETA NET", " Beta Net\t"}) {
        ASSERT_TRUE(box_.idle());  // the terminal of the last connect has ended
        const Result r = box_.run({"connect", given});
        EXPECT_EQ(r.exitCode, 0) << given << ": " << r.err;
        EXPECT_EQ(valueIn(box_.ini(), "AccNet"), "Beta Net") << given;
    }
    ASSERT_TRUE(box_.idle());
    const Result r = box_.run({"connect", "さくらネット"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(valueIn(box_.ini(), "AccNet"), sjis("さくらネット"));
}

TEST_F(Connect, TheNetReachesTheTerminalAsOneArgumentAfterItsCommandLine) {
    const std::string name = "みなと ＢＢＳ \"2\" a\\";
    box_.writeIni("[PELIRON]\r\nHideTerm=" + terminal_ +
                  " --flag \"two words\"\r\n[Entry]\r\n1=" + sjis(name) + "\r\n");
    const Result r = box_.run({"connect", name});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(waitFor([&] { return calls().size() == 2; }));
    EXPECT_EQ(argvOf(startPids().at(0)), (Args{PELIRON_RECORDER, "--flag", "two words", name}));
}

TEST_F(Connect, WindowsTerminalRunsThroughWineShownOrAsAnIcon) {
    struct Case {
        Args options;
        Args argv;
    } cases[] = {
        {{"--icon"}, {PELIRON_RECORDER, "start", "/min", "C:\\HIDETERM\\HIDETERM.EXE", "n1"}},
        {{"--no-icon"}, {PELIRON_RECORDER, "C:\\HIDETERM\\HIDETERM.EXE", "n1"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(box_.idle());  // the terminal of the last case has ended
        std::filesystem::remove(box_.file("calls"));
        box_.writeIni("[PELIRON]\r\nHideTerm=C:\\HIDETERM\\HIDETERM.EXE\r\n[Entry]\r\n1=n1\r\n");
        Args args{"connect", "n1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = box_.run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(waitFor([&] { return calls().size() == 2; }));
        EXPECT_EQ(argvOf(startPids().at(0)), c.argv);
    }
}

TEST_F(Connect, ReturnsAtOnceWhileTheTerminalRuns) {
    writeNets({"hang"});
    const Result r = box_.run({"connect", "hang"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const int pid = hungPid();
    EXPECT_FALSE(processGone(pid));
}

TEST_F(Connect, RefusalsWriteNothingAndStartNothing) {
    expectRefused({
        {{"connect", "nosuch"}, 2, "no net nosuch in the net list"},
        {{"connect", ""}, 2, "the net name is empty"},
        {{"connect", "   "}, 2, "is blank"},
        {{"connect", "\t\t"}, 2, "is blank"},
        {{"connect", " \v\f\x1a"}, 2, "is blank"},
        {{"connect", "a\nb"}, 2, "holds a line break"},
        {{"connect", "😀"}, 2, "cannot be written in Shift-JIS"},
        {{"connect", std::string(51, 'n')}, 2, "longer than 50 bytes"},
        {{"connect", "さくらネットさくらネットさくらネットさくらネットさくら"},
         2,
         "longer than 50"},
        {{"connect", "--", "--n1"}, 2, "no net --n1 in the net list"},
        {{"connect", "PELIRON"}, 2, "\"PELIRON\" names a section of PELIRON's own settings"},
        {{"connect", " entry "}, 2, "\" entry \" names a section of PELIRON's own settings"},
        {{"connect"}, 64, "connect needs a net"},
        {{"connect", "n1", "n2"}, 64, "connect takes one net"},
        {{"connect", "n1", "--bogus"}, 64, "unknown option --bogus"},
        {{"connect", "n1", "--all"}, 64, "unknown option --all"},
        {{"connect", "n1", "--timeout", "5"}, 64, "unknown option --timeout"},
        {{"connect", "n1", "--mode", "fast"}, 64, "--mode takes normal|login-only|pad-only"},
        {{"connect", "n1", "--mode"}, 64, "--mode needs a value"},
        {{"connect", "n1", "--logoff=never"}, 64, "--logoff takes ask|yes|stay"},
        {{"connect", "n1", "--icon=1"}, 64, "--icon takes no value"},
        // A name is one word of the message, and no control character reaches the terminal.
        {{"connect", "name with blanks"}, 2, "no net \"name with blanks\" in the net list"},
        {{"connect", "a\x1b[2Jb"}, 2, "no net a\\x1B[2Jb in the net list"},
        // A word that is no command is a usage error, never the window.
        {{"patrl", "--all"}, 64, "unknown command patrl"},
        {{"NETS"}, 64, "unknown command NETS"},
        {{"connect\x1b[2J"}, 64, "unknown command connect\\x1B[2J"},
    });
    for (const Args& args : std::vector<Args>{{"connect", "a\x1b[2Jb"}, {"x\x1b[2J"}})
        EXPECT_EQ(box_.run(args).err.find('\x1b'), std::string::npos) << "raw escape echoed";
}

// A prefix that Wine would refuse, or that does not exist, is said as such: not as a net that
// is not in the list.
TEST_F(Connect, APrefixThatCannotBeUsedIsSaidAsSuch) {
    struct Case {
        Args args;
        std::string prefix;
        const char* said;
    } cases[] = {
        {{"connect", "n1"},
         "relative/prefix",
         "WINEPREFIX=relative/prefix is not an absolute path"},
        {{"patrol", "--all"}, "relative/prefix", "is not an absolute path"},
        {{"nets"}, "relative/prefix", "is not an absolute path"},
        {{"connect", "n1"}, box_.file("nowhere"), "does not exist"},
        {{"patrol", "n1"}, box_.file("nowhere"), "does not exist"},
    };
    writeNets({"n1"});
    const std::string before = box_.ini();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.prefix);
        const std::size_t mark = box_.envMark();
        box_.setEnv("WINEPREFIX=" + c.prefix);
        const Result r = box_.run(c.args);
        box_.dropEnvFrom(mark);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("no net"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(box_.file("nowhere")));
        EXPECT_FALSE(std::filesystem::exists(box_.file("calls"))) << "something started";
    }
    EXPECT_EQ(box_.ini(), before);
}

TEST_F(Connect, VersionAndShortHelpAnswer) {
    const Result version = box_.run({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, "peliron " PELIRON_VERSION "\n");
    const Result help = box_.run({"-h"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out, box_.run({"--help"}).out);
    EXPECT_NE(help.out.find("peliron --version"), std::string::npos) << help.out;
}

TEST_F(Connect, ANetWhoseListedNameIsCutIsRefusedNamingItsEntry) {
    const std::string thirty = sjis("さくらネットみなとＢＢＳ草の根ネット巡回のためのながいなまえ");
    const std::string printed = settings::cp932ToUtf8Lossy(thirty.substr(0, 50));
    for (const Args& args : {Args{"connect", printed}, Args{"patrol", printed},
                             Args{"patrol", "--all"}, Args{"patrol", "n1", printed}}) {
        SCOPED_TRACE(args[0] + " " + args.back());
        writeNets({"n1", thirty});
        const std::string before = box_.ini();
        const Result r = box_.run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("entry 2 of the net list, \"" + settings::cp932ToUtf8Lossy(thirty) +
                             "\", is longer than 50 bytes"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(box_.ini(), before);
        EXPECT_FALSE(std::filesystem::exists(box_.file("calls")));
    }
}

TEST_F(Connect, UnreadableSettingsFileIsRefused) {
    std::filesystem::create_directory(box_.iniPath());
    const Result r = box_.run({"connect", "n1"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(box_.file("calls")));
}

TEST_F(Connect, AReadOnlySettingsFileIsRefusedAndNothingStarts) {
    writeNets({"n1"});
    const std::string before = box_.ini();
    ASSERT_EQ(::chmod(box_.iniPath().c_str(), 0444), 0);
    for (const Args& args : {Args{"connect", "n1"}, Args{"patrol", "n1"}}) {
        const Result r = box_.run(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_NE(r.err.find(box_.iniPath() + ": the file is read-only"), std::string::npos)
            << r.err;
        EXPECT_EQ(box_.ini(), before);
        EXPECT_FALSE(std::filesystem::exists(box_.file("calls"))) << args[0];
    }
}

// What would stop the start is checked before anything is written: the refusal leaves the file
// and its history as they were.
TEST_F(Connect, ATerminalThatCannotStartIsRefusedBeforeAnythingIsWritten) {
    const std::string kTerm = "C:\\HIDETERM\\HIDETERM.EXE";
    struct Case {
        const char* what;
        std::string hideTerm;
        std::vector<std::string> env;
        const char* said;
    } cases[] = {
        {"a program that is not there", box_.file("missing/term"), {}, "missing/term"},
        {"no wine", kTerm, {"PATH=/nonexistent"}, "wine"},
        {"no Japanese locale", kTerm, {"LOCPATH=" + box_.file("no-locales")}, "ja_JP"},
        {"no display", kTerm, {"DISPLAY="}, "no X display opens"},
        {"a display nobody serves", kTerm, {"DISPLAY=:987"}, ":987"},
    };
    std::filesystem::create_directories(box_.file("no-locales"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox& box = box_;
        const std::size_t mark = box.envMark();
        for (const std::string& e : c.env) box.setEnv(e);
        box.writeIni("[PELIRON]\r\nHideTerm=" + c.hideTerm +
                     "\r\nAccNet=n2\r\n[Entry]\r\n1=n1\r\n");
        const std::string before = box.ini();
        const Result r = box.run({"connect", "n1", "--mode", "login-only"});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(box.ini(), before);
        EXPECT_FALSE(std::filesystem::exists(box.state() + "/peliron/history")) << "a version kept";
        EXPECT_FALSE(std::filesystem::exists(box.file("calls"))) << "something started";
        box.dropEnvFrom(mark);
    }
}

// The command line words a start failure in English, whatever the window says.
TEST_F(Connect, AStartFailureIsWordedInOneLanguage) {
    const struct {
        std::string hideTerm;
        std::string line;
    } cases[] = {
        {"", "cannot start: no program is given"},
        {box_.file("missing/term"), "cannot start " + box_.file("missing/term") + ": not found"},
    };
    for (const auto& c : cases) {
        box_.writeIni("[PELIRON]\r\nHideTerm=" + c.hideTerm + "\r\n[Entry]\r\n1=n1\r\n");
        const Result r = box_.run({"connect", "n1"});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_TRUE(std::none_of(r.err.begin(), r.err.end(),
                                 [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
            << "Japanese in an English line: " << r.err;
    }
}

TEST_F(Connect, HelpOfEachCommandNamesEveryOption) {
    struct Case {
        Args args;
        std::vector<std::string> mentions;
    } cases[] = {
        {{"--help"}, {"peliron nets", "peliron connect NET", "peliron patrol", "Exit status"}},
        {{"nets", "--help"}, {"list order", "U+FFFD"}},
        {{"connect", "--help"},
         {"--mode normal|login-only|pad-only", "--logoff ask|yes|stay", "--icon", "--no-icon",
          "--close-term", "--no-close-term", "AccNet, PLRExit, IconRun, CloseHT, AccMode, Logoff"}},
        {{"patrol", "--help"},
         {"--all", "--timeout MINUTES", "--mode", "--logoff", "--icon", "--no-icon", "CloseHT=1",
          "Logoff=1 unless --logoff", "SIGINT", "patrol.log", "Exit status"}},
    };
    for (const Case& c : cases) {
        const Result r = box_.run(c.args);
        EXPECT_EQ(r.exitCode, 0);
        for (const std::string& m : c.mentions)
            EXPECT_NE(r.out.find(m), std::string::npos) << c.args[0] << " --help lacks " << m;
    }
}

}  // namespace
}  // namespace peliron::test
