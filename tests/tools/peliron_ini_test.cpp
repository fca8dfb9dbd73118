// peliron-ini, run as the built program: outputs, exit codes, and the conversion between the
// command line's UTF-8 and the file's code page 932.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/settings/test_support.h"
#include "tests/tools/run_tool.h"

namespace peliron::settings {
namespace {

using testing::Args;
using testing::escaped;
using testing::Result;
using testing::runTool;

// Makes a command line readable in messages: {"get", "s", ""} becomes get s '', so an empty
// argument stays visible.
std::string joined(const Args& args) {
    if (args.empty()) return "no arguments";
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "" : " ") + (a.empty() ? std::string("''") : a);
    return s;
}

// Tests reach a settings file in two ways: run() leaves the tool to find it in the Wine prefix,
// and runOn() names test.ini with --file. Both lie in the temporary folder, and neither exists
// until a test or the tool makes it.
class PelironIniTest : public ::testing::Test {
  protected:
    std::string prefix() const { return dir_ / "prefix"; }
    std::string placePath() const { return prefix() + "/drive_c/windows/PELIRON.INI"; }
    // HOME and WINEPREFIX both point into the temporary folder, so the tool's default place is
    // never the user's own.
    Args env() const {
        return {"HOME=" + (dir_ / "home"), "WINEPREFIX=" + prefix(), "LC_ALL=C.UTF-8",
                "PATH=/usr/bin:/bin"};
    }
    Result run(const Args& args) const { return runTool(dir_, args, env()); }
    // Runs against --file FILE.
    Result runOn(const Args& args) const {
        // The option goes in front of the command; the caller's arguments follow unchanged.
        Args all{"--file", file()};
        all.insert(all.end(), args.begin(), args.end());
        return run(all);
    }
    std::string file() const { return dir_ / "test.ini"; }

    testing::TempDir dir_;
};

// ネット, メモ, 日本語表 and あい as UTF-8 arguments and as the file's code page 932 bytes.
constexpr char kNet[] = "ネット";
// The second bytes 6C, 62 and 67 are the ASCII letters l, b and g. Names are matched without
// regard to case, so folding single bytes would change these characters.
constexpr char kNetSjis[] = "\x83\x6C\x83\x62\x83\x67";
constexpr char kMemo[] = "メモ";
constexpr char kMemoSjis[] = "\x83\x81\x83\x82";
constexpr char kText[] = "日本語表";
// The last character, 表, ends in 5C, the ASCII backslash, so code that takes each byte for a
// character would misread it.
constexpr char kTextSjis[] = "\x93\xFA\x96\x7B\x8C\xEA\x95\x5C";

// The prefix has not been created here: where works out the path and needs no file behind it.
TEST_F(PelironIniTest, WherePrintsThePlaceFromWinePrefix) {
    Result r = run({"where"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, placePath() + "\n");
    EXPECT_EQ(r.err, "");

    // Without WINEPREFIX the prefix is ~/.wine; with --file it is that file.
    r = runTool(dir_, {"where"}, {"HOME=" + (dir_ / "home"), "PATH=/usr/bin:/bin"});
    EXPECT_EQ(r.out, (dir_ / "home") + "/.wine/drive_c/windows/PELIRON.INI\n");
    // A path given with --file is printed as it stands and wins over WINEPREFIX.
    r = run({"--file", "/x/y.ini", "where"});
    EXPECT_EQ(r.out, "/x/y.ini\n");
}

// Neither the file nor the folders above it exist beforehand, so this also shows that the first
// save creates them.
TEST_F(PelironIniTest, SetStoresUtf8ArgumentsAsShiftJisAtThePlace) {
    Result r = run({"set", kNet, kMemo, kText});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        escaped(testing::readFile(placePath()).value_or("<none>")),
        escaped(std::string("[") + kNetSjis + "]\r\n" + kMemoSjis + "=" + kTextSjis + "\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(placePath().c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and set-id bits. A new settings file,
    // which can hold passwords, must be open to its owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    r = run({"get", kNet, kMemo});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kText) + "\n");
    // With --bytes the names are given as the file's own bytes, and the value comes back
    // unconverted.
    r = run({"--bytes", "get", kNetSjis, kMemoSjis});
    EXPECT_EQ(escaped(r.out), escaped(std::string(kTextSjis) + "\n"));
}

TEST_F(PelironIniTest, BytesPassesArgumentsUnchanged) {
    Result r = runOn({"--bytes", "set", kNetSjis, "k", "\x82\xA0 \x95\x5C"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(escaped(testing::readFile(file()).value_or("")),
              escaped(std::string("[") + kNetSjis + "]\r\nk=\x82\xA0 \x95\x5C\r\n"));
    // Stored as k and asked for as K: keys match in either case. Without --bytes the code page 932
    // value is converted to UTF-8 for printing.
    r = runOn({"get", kNet, "K"});
    EXPECT_EQ(r.out, "あ 表\n");
    // UTF-8 passed with --bytes is stored as UTF-8 bytes, not converted.
    r = runOn({"--bytes", "set", "s", "k", "表"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The read needs --bytes too, since these UTF-8 bytes would otherwise be converted as if they
    // were code page 932.
    r = runOn({"--bytes", "get", "s", "k"});
    EXPECT_EQ(r.out, "表\n");
}

// A command line, without its --file, and the complete output it must give.
struct ReadCase {
    Args args;
    std::string out;
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << testing::nameSafe(joined(c.args));
}

class PelironIniReadTest : public PelironIniTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PelironIniReadTest, PrintsTheValueAndANewline) {
    // Each key serves a group of rows in the table: jp holds two double-byte characters, num a
    // blank and digits followed by letters, big a number beyond a signed 16-bit integer, and
    // quoted has blanks inside its quotes.
    testing::writeFile(file(),
                       "[s]\r\nk=v\r\nempty=\r\nlong=abcdef\r\njp=\x82\xA0\x82\xA2\r\n"
                       "num= 12abc\r\nbig=65535\r\nquoted=\" x \"\r\n");
    const ReadCase& c = GetParam();
    Result r = runOn(c.args);
    // A missing key or section is no error: the default, or an empty line without one, is printed
    // with exit code 0.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
}

// The capacity counts a terminating null, so 4 leaves three bytes: abcdef gives abc, and あい gives
// あ, since half of い is not kept. Capacity 2 leaves one byte, too few for あ. Defaults are cut too:
// dflt at 3 gives df. An empty value is returned as empty by get but gives the default in getint.
// Integers are signed 16-bit, so 65535 becomes -1, and text without digits gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PelironIniReadTest,
    ::testing::Values(ReadCase{{"get", "s", "k"}, "v\n"}, ReadCase{{"get", "S", "K", "d"}, "v\n"},
                      ReadCase{{"get", "s", "missing"}, "\n"},
                      ReadCase{{"get", "s", "missing", "dflt"}, "dflt\n"},
                      ReadCase{{"get", "nosection", "k", "dflt"}, "dflt\n"},
                      ReadCase{{"get", "s", "empty", "dflt"}, "\n"},
                      ReadCase{{"get", "s", "quoted"}, " x \n"},
                      ReadCase{{"get", "s", "long", "--capacity", "4"}, "abc\n"},
                      ReadCase{{"get", "--capacity=4", "s", "long"}, "abc\n"},
                      ReadCase{{"get", "s", "missing", "--capacity", "3", "dflt"}, "df\n"},
                      ReadCase{{"get", "s", "long"}, "abcdef\n"},
                      ReadCase{{"get", "s", "jp", "--capacity", "4"}, "あ\n"},
                      ReadCase{{"get", "s", "jp", "--capacity", "2"}, "\n"},
                      ReadCase{{"get", "s", "k", "--capacity", "1"}, "\n"},
                      ReadCase{{"getint", "s", "num", "5"}, "12\n"},
                      ReadCase{{"getint", "s", "big", "0"}, "-1\n"},
                      ReadCase{{"getint", "s", "k", "5"}, "0\n"},
                      ReadCase{{"getint", "s", "empty", "-7"}, "-7\n"},
                      ReadCase{{"getint", "s", "missing", "-7"}, "-7\n"}));

// Reading must leave no trace: a default is returned and not stored, and the settings file is not
// created.
TEST_F(PelironIniTest, ReadsOfAMissingFileGiveTheDefaultAndCreateNothing) {
    Result r = run({"get", "PELIRON", "HideTerm", "HIDETERM.EXE"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "HIDETERM.EXE\n");
    r = run({"getint", "PELIRON", "Prompt", "50"});
    EXPECT_EQ(r.out, "50\n");
    EXPECT_FALSE(testing::readFile(placePath()));
}

TEST_F(PelironIniTest, DeleteKeyAndDeleteSectionChangeOnlyTheirLines) {
    // The comment, the second key and the second section are there to show what each deletion
    // leaves alone.
    const std::string original = "; mine\r\n[s]\r\nk=1\r\nj=2\r\n[t]\r\nx=1\r\n";
    testing::writeFile(file(), original);
    Result r = runOn({"delete-key", "S", "K"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testing::readFile(file()), "; mine\r\n[s]\r\nj=2\r\n[t]\r\nx=1\r\n");

    // Deleting what is not there succeeds, so a caller need not look first, and the file keeps its
    // bytes.
    r = runOn({"delete-key", "s", "nothing"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = runOn({"delete-section", "nothing"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testing::readFile(file()), "; mine\r\n[s]\r\nj=2\r\n[t]\r\nx=1\r\n");

    r = runOn({"delete-section", "t"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testing::readFile(file()), "; mine\r\n[s]\r\nj=2\r\n");
}

// What the macro reads through the Windows functions: a value ending in a lone lead byte
// would take the line end as its trail byte and hide the next key, whatever the line ends.
TEST_F(PelironIniTest, AValueEndingInALoneLeadByteIsRefusedAndTheNextKeyStays) {
    // The three texts differ just in their line ends: CR LF, LF and CR. Each of these could be
    // swallowed as a second byte.
    for (const std::string original :
         {"[S]\r\nA=1\r\nB=2\r\n", "[S]\nA=1\nB=2\n", "[S]\rA=1\rB=2\r"}) {
        // Written anew in each round, because the round ends with a successful save.
        testing::writeFile(file(), original);
        // 83 begins a double-byte character and nothing follows it in the value. Stored as it is,
        // it would stand directly before the line end.
        Result r = runOn({"--bytes", "set", "S", "A", "abc\x83"});
        EXPECT_EQ(r.exitCode, 2) << escaped(original) << ": " << r.err;
        EXPECT_NE(r.err.find("half a double-byte character"), std::string::npos) << r.err;
        EXPECT_EQ(testing::readFile(file()), original);
        r = runOn({"get", "S", "B"});
        EXPECT_EQ(r.out, "2\n") << escaped(original);
        // Ending in a whole double-byte character is fine.
        r = runOn({"--bytes", "set", "S", "A", "abc\x83\x40"});
        // With 40 behind it, 83 forms a complete character, so the line end after it stays a line
        // end.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        r = runOn({"--bytes", "get", "S", "A"});
        EXPECT_EQ(escaped(r.out), escaped("abc\x83\x40\n"));
    }
}

// The Windows functions trim VT, FF and Ctrl-Z as well as space and tab.
TEST_F(PelironIniTest, ACtrlZAtAValuesEdgeIsQuotedAndAHandEditedOneTrimmed) {
    // The literal is split because a hexadecimal escape takes in all hex digits that follow, and
    // a, b and c are such digits.
    Result r = runOn({"set", "S", "K",
                      "\x1A"
                      "abc"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The quotes protect the Ctrl-Z from being trimmed on reading; get takes them off again and
    // returns the value whole.
    EXPECT_EQ(escaped(testing::readFile(file()).value_or("")), escaped("[S]\r\nK=\"\x1A"
                                                                       "abc\"\r\n"));
    r = runOn({"get", "S", "K"});
    EXPECT_EQ(escaped(r.out), escaped("\x1A"
                                      "abc\n"));

    // Old DOS editors end a file with Ctrl-Z.
    testing::writeFile(file(), "[S]\r\nK=value\x1A");
    // Here the Ctrl-Z stands outside quotes at the end of the last line, which has no line end,
    // and is trimmed like a blank.
    r = runOn({"get", "S", "K"});
    EXPECT_EQ(escaped(r.out), escaped("value\n"));
}

TEST_F(PelironIniTest, DeleteOfAJapaneseKeyConvertsItsName) {
    testing::writeFile(file(), std::string("[") + kNetSjis + "]\r\n" + kMemoSjis + "=1\r\nk=2\r\n");
    // Both names arrive in UTF-8 and must be converted before they can match the bytes in the
    // file. The other key keeps its line.
    Result r = runOn({"delete-key", kNet, kMemo});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(escaped(testing::readFile(file()).value_or("")),
              escaped(std::string("[") + kNetSjis + "]\r\nk=2\r\n"));
}

// A failure that ends with code 2: its description, the full command line with placeholders for
// paths, and a text the message must contain.
struct FailCase {
    const char* what;
    Args args;
    std::string reason;  // a part of the one line on stderr
};
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << testing::nameSafe(c.what);
}

class PelironIniFailureTest : public PelironIniTest,
                              public ::testing::WithParamInterface<FailCase> {};

// All cases share one setup: a good file, a plain file where a folder would be needed, and a
// folder where a file would be needed.
TEST_P(PelironIniFailureTest, ExitsTwoWithOneLineAndLeavesTheFile) {
    const FailCase& c = GetParam();
    // The value of bad is a lone first byte, needed by the case that reads a value not valid in
    // code page 932.
    const std::string original = "[s]\r\nk=1\r\nbad=\x82\r\n";
    testing::writeFile(file(), original);
    testing::writeFile(dir_ / "plain", "not a directory");
    ASSERT_EQ(::mkdir((dir_ / "dir.ini").c_str(), 0700), 0);
    Args args;
    // The table is filled before a test has its temporary folder, so its rows cannot hold real
    // paths; they are put in here.
    for (const std::string& a : c.args) {
        // Placeholders for paths inside the test directory.
        if (a == "@file")
            args.push_back(file());
        else if (a == "@under-plain")
            args.push_back(dir_ / "plain/PELIRON.INI");
        else if (a == "@dir")
            args.push_back(dir_ / "dir.ini");
        else
            args.push_back(a);
    }
    // Uses run() and not runOn(), since each row brings its own --file.
    Result r = run(args);
    EXPECT_EQ(r.exitCode, 2) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err.rfind("peliron-ini: ", 0), 0u) << c.what << ": " << r.err;
    // The first line feed must be the last character, which makes the message exactly one line.
    // Empty output would slip through here, with npos on both sides, but the check before it
    // requires the tool's name.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": not one line: " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(testing::readFile(file()), original) << c.what;
    EXPECT_FALSE(testing::readFile(dir_ / "plain/PELIRON.INI"));
}

// The rows cover names and values the file format cannot hold, text beyond code page 932, and
// paths that cannot be read or written. Reads are refused for bad names as well as writes. In the
// net list a value may not name one of the program's own sections, and case and outer blanks do
// not hide it: " eNTRY" with a tab is still Entry.
INSTANTIATE_TEST_SUITE_P(
    Table, PelironIniFailureTest,
    ::testing::Values(
        FailCase{"key with '='", {"--file", "@file", "set", "s", "a=b", "v"}, "key"},
        FailCase{"empty section", {"--file", "@file", "set", "", "k", "v"}, "section"},
        FailCase{"value with a line break", {"--file", "@file", "set", "s", "k", "a\nb"}, "value"},
        FailCase{"key starting with ';'", {"--file", "@file", "delete-key", "s", ";k"}, "key"},
        FailCase{"blank section", {"--file", "@file", "delete-section", "  "}, "section"},
        FailCase{"get with an empty key", {"--file", "@file", "get", "s", ""}, "key"},
        FailCase{"value not in code page 932",
                 {"--file", "@file", "set", "s", "k", "😀"},
                 "code page 932"},
        FailCase{
            "section not in code page 932", {"--file", "@file", "get", "😀", "k"}, "code page 932"},
        FailCase{"stored value not valid code page 932",
                 {"--file", "@file", "get", "s", "bad"},
                 "--bytes"},
        FailCase{
            "write fails", {"--file", "@under-plain", "set", "s", "k", "v"}, "/plain/PELIRON.INI"},
        FailCase{"file is a directory", {"--file", "@dir", "set", "s", "k", "v"}, "dir.ini"},
        FailCase{"the program section listed as a net",
                 {"--file", "@file", "set", "Entry", "2", "PELIRON"},
                 "\"PELIRON\" names a section of PELIRON's own settings"},
        FailCase{"the net list listed as a net, in other cases and with blanks",
                 {"--file", "@file", "set", " entry ", "3", " eNTRY\t"},
                 "names a section of PELIRON's own settings"},
        FailCase{"read of a directory", {"--file", "@dir", "get", "s", "k"}, "dir.ini"}));

// The counterpart of the failing read in the table above: the same stored byte is printed, with
// exit code 0, once no conversion is asked for.
TEST_F(PelironIniTest, BytesPrintsAStoredValueThatIsNotCodePage932) {
    testing::writeFile(file(), "[s]\r\nbad=\x82\r\n");
    Result r = runOn({"--bytes", "get", "s", "bad"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(escaped(r.out), escaped("\x82\n"));
}

TEST_F(PelironIniTest, AUtf8ValueBeyondCodePage932IsKeptByOtherWritesAndPrintedByGet) {
    // café ✓ ok in a UTF-8 file: code page 932 has no é and no ✓.
    const std::string memo = "caf\xC3\xA9 \xE2\x9C\x93 ok";
    // The three bytes EF BB BF are the UTF-8 byte order mark, which makes the tool treat the file
    // as UTF-8.
    const std::string before = "\xEF\xBB\xBF[PELIRON]\r\nDefMemo=" + memo + "\r\n";
    testing::writeFile(file(), before);

    // Saving an unrelated key must carry the memo over byte for byte. The new key goes to the end
    // of its section, and the byte order mark stays in front.
    Result r = runOn({"set", "PELIRON", "DefLast", "bye"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(escaped(testing::readFile(file()).value_or("")), escaped(before + "DefLast=bye\r\n"));

    // The file and the terminal are UTF-8: the text is printed as it is.
    r = runOn({"get", "PELIRON", "DefMemo"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(escaped(r.out), escaped(memo + "\n"));
    EXPECT_EQ(r.err, "");
    // With --bytes the value comes as the file holds it, cut whole characters at a time.
    r = runOn({"--bytes", "get", "PELIRON", "DefMemo"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(escaped(r.out), escaped(memo + "\n"));
    // é takes two bytes, so café needs five and a sixth for the terminating null. At capacity 5
    // there is room for four, which would split é, so the result stops at caf.
    r = runOn({"--bytes", "get", "PELIRON", "DefMemo", "--capacity", "6"});
    EXPECT_EQ(escaped(r.out), escaped("caf\xC3\xA9\n"));
    r = runOn({"--bytes", "get", "PELIRON", "DefMemo", "--capacity", "5"});
    EXPECT_EQ(escaped(r.out), escaped("caf\n"));
}

// In a UTF-8 file get prints the stored text and --bytes the stored bytes, for every value:
// also for one that code page 932 could carry, and for a default.
TEST_F(PelironIniTest, InAUtf8FileGetAndBytesPrintWhatTheFileStores) {
    // あい in UTF-8; in code page 932 it would be 82 A0 82 A2.
    testing::writeFile(file(), "\xEF\xBB\xBF[s]\r\njp=\xE3\x81\x82\xE3\x81\x84\r\nk=v\r\n");
    // Each あ or い takes three bytes in UTF-8. Capacity 6 leaves five, enough for one character but
    // not for two. The defaults contain é, which code page 932 lacks, and still come out
    // unchanged.
    const struct {
        Args args;
        std::string out;
    } cases[] = {
        {{"get", "s", "jp"}, "\xE3\x81\x82\xE3\x81\x84\n"},
        {{"--bytes", "get", "s", "jp"}, "\xE3\x81\x82\xE3\x81\x84\n"},
        {{"get", "s", "jp", "--capacity", "6"}, "\xE3\x81\x82\n"},
        {{"--bytes", "get", "s", "k"}, "v\n"},
        {{"get", "s", "missing", "caf\xC3\xA9"}, "caf\xC3\xA9\n"},
        {{"--bytes", "get", "s", "missing", "caf\xC3\xA9"}, "caf\xC3\xA9\n"},
    };
    for (const auto& c : cases) {
        Result r = runOn(c.args);
        EXPECT_EQ(r.exitCode, 0) << joined(c.args) << ": " << r.err;
        EXPECT_EQ(escaped(r.out), escaped(c.out)) << joined(c.args);
    }
}

// A struct around the arguments gives the parameter a type in this namespace, which lets
// GoogleTest find the PrintTo below; it would not look here for a plain vector of strings.
struct UsageCase {
    Args args;
};
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << testing::nameSafe(joined(c.args));
}

class PelironIniUsageTest : public PelironIniTest,
                            public ::testing::WithParamInterface<UsageCase> {};

// Wrong command lines end with 64, where failures of a valid command end with 2. Here the usage
// follows the message, so stderr is not held to one line.
TEST_P(PelironIniUsageTest, ExitsSixtyFourWithTheUsage) {
    testing::writeFile(file(), "[s]\r\nk=1\r\n");
    Result r = run(GetParam().args);
    EXPECT_EQ(r.exitCode, 64) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("peliron-ini: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("usage: peliron-ini"), std::string::npos) << r.err;
    EXPECT_EQ(testing::readFile(file()), "[s]\r\nk=1\r\n");
}

// The rows have too few or too many arguments, unknown words, or numbers that do not parse. A
// capacity of 0 is refused, while 1 is valid in the read table. getint needs its default, whereas
// get can go without one.
INSTANTIATE_TEST_SUITE_P(
    Table, PelironIniUsageTest,
    ::testing::Values(
        UsageCase{Args{}}, UsageCase{Args{"frobnicate"}}, UsageCase{Args{"--nope", "where"}},
        UsageCase{Args{"--file"}}, UsageCase{Args{"--file", "", "where"}},
        UsageCase{Args{"where", "extra"}}, UsageCase{Args{"get", "s"}},
        UsageCase{Args{"get", "s", "k", "d", "extra"}},
        UsageCase{Args{"get", "s", "k", "--capacity"}},
        UsageCase{Args{"get", "s", "k", "--capacity", "0"}},
        UsageCase{Args{"get", "s", "k", "--capacity", "4x"}}, UsageCase{Args{"getint", "s", "k"}},
        UsageCase{Args{"getint", "s", "k", "five"}}, UsageCase{Args{"getint", "s", "k", "5", "6"}},
        UsageCase{Args{"set", "s", "k"}}, UsageCase{Args{"delete-key", "s"}},
        UsageCase{Args{"delete-section"}}, UsageCase{Args{"delete-section", "s", "t"}}));

}  // namespace
}  // namespace peliron::settings
