// peliron-ini history, run as the built program: the listing in words without values, the
// comparison with passwords masked, the restore byte for byte, gaps, refusals and exit codes,
// and files in the history's folder that are no versions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "settings/netlist.h"
#include "settings/store.h"
#include "tests/faults/processes.h"
#include "tests/settings/history_support.h"
#include "tests/settings/test_support.h"
#include "tests/tools/run_tool.h"

namespace peliron::settings {
namespace {

using testing::Args;
using testing::escaped;
using testing::Result;

// さくら and みなと in code page 932.
const std::string kSakura = "\x82\xb3\x82\xad\x82\xe7";
// Both names are kept as raw bytes because the settings file holds code page 932, while the
// arguments and the tool's output in the tests below are UTF-8. A test that writes みなと as text
// refers to the same net as these six bytes.
const std::string kMinato = "\x82\xdd\x82\xc8\x82\xc6";

// Made by hand: a comment, odd blanks, a byte that is no Shift-JIS.
const std::string kHandMade =
    "; my nets\r\n[PELIRON]\r\n Prompt = 50\r\nMemo=\xff\r\n[Entry]\r\n1=" + kSakura +
    "\r\n2=" + kMinato + "\r\n[" + kSakura + "]\r\nLoginID=guest\r\nPassword=himitsu1\r\n[" +
    kMinato + "]\r\nPassword=minato22\r\n";

// Each test gets a fresh temporary folder holding both the settings file and the state directory,
// so version numbers start at 1 in each test. The tool runs as a separate process, and store()
// opens the same file with the same history from inside the test.
class HistoryCommandTest : public ::testing::Test {
  protected:
    // Written past the store, so the history is still empty when a test begins. The first save
    // through the tool or the store then keeps exactly these bytes as version 1.
    void SetUp() override { testing::writeFile(file(), kHandMade, 0600); }

    std::string file() const { return dir_ / "PELIRON.INI"; }
    std::string state() const { return dir_ / "state"; }
    // Puts --file before the given arguments, so the commands act on the hand-made file and not on
    // one in a Wine prefix. The state directory must be the one store() uses, or saves from the
    // two sides would end up in different histories.
    Result run(const Args& args) const {
        Args all{"--file", file()};
        all.insert(all.end(), args.begin(), args.end());
        return testing::runTool(dir_, all,
                                {"HOME=" + (dir_ / "home"), "XDG_STATE_HOME=" + state(),
                                 "LC_ALL=C.UTF-8", "TZ=UTC", "PATH=/usr/bin:/bin"});
    }
    // The EnvVar object lives until the Store has been built, so the constructor sees the same
    // state directory that run() hands to the tool.
    Store store() const {
        testing::EnvVar env("XDG_STATE_HOME", state().c_str());
        return Store(file());
    }
    // Three saves: a program setting, the deletion of さくら as the net dialog does it, a
    // password.
    void threeSaves() const {
        // This save changes Prompt from 50 to 100 and keeps the hand-made bytes as version 1. A
        // failed ASSERT leaves this helper but not its caller, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(run({"set", "PELIRON", "Prompt", "100"}).exitCode, 0);
        Store s = store();
        Transaction del = s.transaction();
        // The list is rewritten with みなと alone, which moves it from number 2 to number 1. List and
        // section change in one transaction, so a single commit makes a single version, number 2.
        ASSERT_TRUE(rewriteNetList(del, {kMinato}));
        ASSERT_TRUE(deleteNetSection(del, kSakura));
        ASSERT_TRUE(del.commit());
        // Keeps version 3, which still has minato22; newpass9 is then in the current file alone.
        ASSERT_EQ(run({"set", "みなと", "Password", "newpass9"}).exitCode, 0);
    }
    // Splits at line feeds and drops whatever follows the last one: "a\nb\n" gives two rows,
    // "a\nb" gives one.
    std::vector<std::string> rows(const std::string& out) const {
        std::vector<std::string> lines;
        std::size_t at = 0;
        for (std::size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(out.substr(at, nl - at));
        return lines;
    }

    testing::TempDir dir_;
};

// A version's row tells what the save after it changed, so the row of version 1 speaks of Prompt
// although version 1 itself holds the old value.
TEST_F(HistoryCommandTest, TheListingSaysWhatEachNextSaveChangedWithoutAnyValue) {
    ASSERT_NO_FATAL_FAILURE(threeSaves());
    const Result r = run({"history"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = rows(r.out);
    // Row 0 is the heading, row 2 the current file, and rows 3 to 5 are versions 3, 2 and 1,
    // newest first.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0].find("versions of " + file() + ", newest first"), 0u) << lines[0];
    EXPECT_NE(lines[0].find(state() + "/peliron/history/PELIRON.INI-"), std::string::npos);
    // Number, date and time, size, and the words.
    const std::string versionTwo =
        *testing::readFile(testing::keptVersions(state() + "/peliron/history", file())[1].path);
    // One expected version row: its index in the output, its number, and the words it must end
    // with.
    struct Row {
        std::size_t line;
        std::string number, words;
    };
    const Row expected[] = {{3, "3", "keys changed: [みなと] Password"},
                            {4, "2", "net removed: さくら"},
                            {5, "1", "keys changed: [PELIRON] Prompt"}};
    for (const Row& e : expected) {
        const std::string& l = lines[e.line];
        // The number stands right-aligned in eight columns: for "3" that is seven blanks and the
        // digit.
        EXPECT_EQ(l.substr(0, 8), std::string(8 - e.number.size(), ' ') + e.number) << l;
        // The words must end the row, so a value printed after them would fail here.
        EXPECT_EQ(l.size() - e.words.size(), l.rfind(e.words)) << l;
        EXPECT_NE(l.find(" 20"), std::string::npos) << "no date: " << l;
    }
    // keptVersions gives the newest first, so index 1 of three is version 2. The row shows that
    // version's own size, followed by two blanks and the words for the save that came after it.
    EXPECT_NE(lines[4].find(" " + std::to_string(versionTwo.size()) + "  net removed"),
              std::string::npos)
        << lines[4];
    EXPECT_EQ(lines[2].substr(0, 8), " current");
    // One password went with the deleted net, one was replaced, and one is current. Between them
    // they cover old and new values.
    for (const char* secret : {"himitsu1", "minato22", "newpass9"})
        EXPECT_EQ(r.out.find(secret), std::string::npos) << "a password shows: " << secret;
}

// Lines with "-" come from the kept version and lines with "+" from the current file. Version 1 is
// compared straight with the current file, so the effects of all three saves show together.
TEST_F(HistoryCommandTest, ShowComparesKeysAndMasksPasswordsUnlessAsked) {
    ASSERT_NO_FATAL_FAILURE(threeSaves());
    const Result masked = run({"history", "show", "1"});
    ASSERT_EQ(masked.exitCode, 0) << masked.err;
    // Keys that are the same on both sides, such as Memo, are left out. A changed password still
    // gets its two lines although they look alike once masked, and LoginID is printed openly. The
    // deleted net has "-" lines alone and a note beside its name.
    const std::string expected =
        "[PELIRON]\n- Prompt=50\n+ Prompt=100\n[Entry]\n- 1=さくら\n+ 1=みなと\n- 2=みなと\n"
        "[さくら]  (not in the current file)\n- LoginID=guest\n- Password=********\n"
        "[みなと]\n- Password=********\n+ Password=********\n";
    EXPECT_NE(masked.out.find(expected), std::string::npos) << masked.out;
    for (const char* secret : {"himitsu1", "minato22", "newpass9"})
        EXPECT_EQ(masked.out.find(secret), std::string::npos) << secret;

    // The option stands before the number here, and is accepted there.
    const Result shown = run({"history", "show", "--show-passwords", "1"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("- Password=himitsu1\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("[みなと]\n- Password=minato22\n+ Password=newpass9\n"),
              std::string::npos)
        << shown.out;

    // The newest version differs from the current file only in the password.
    const Result three = run({"history", "show", "3"});
    // Cutting at the first bracket skips the heading. The remainder must match exactly: Prompt and
    // the net list were already changed when version 3 was kept, so neither may appear.
    EXPECT_EQ(three.out.substr(three.out.find("[")),
              "[みなと]\n- Password=********\n+ Password=********\n");
}

// The hand-made file has odd blanks, a comment and a byte outside Shift-JIS, so a restore that
// parsed the file and wrote it anew would hardly give the same bytes.
TEST_F(HistoryCommandTest, RestorePutsTheVersionBackByteForByteAndKeepsTheCurrentFile) {
    ASSERT_NO_FATAL_FAILURE(threeSaves());
    const std::string before = *testing::readFile(file());
    const Result r = run({"history", "restore", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(escaped(*testing::readFile(file())), escaped(kHandMade));
    const auto kept = testing::keptVersions(state() + "/peliron/history", file());
    // Three versions from the saves and a fourth from the restore, which keeps the file it
    // replaces. That one is the newest and so stands at index 0.
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(escaped(kept[0].bytes), escaped(before));
    // And the restore itself can be undone.
    ASSERT_EQ(run({"history", "restore", "4"}).exitCode, 0);
    EXPECT_EQ(escaped(*testing::readFile(file())), escaped(before));
    const Result list = run({"history"});
    // The second restore left version 1's content and went back to the list without さくら. The row
    // of version 4 describes the save after it, the first restore, which had brought the net back.
    EXPECT_NE(list.out.find("net added: さくら"), std::string::npos) << list.out;
}

TEST_F(HistoryCommandTest, AFileReplacedOutsideShowsAsAGap) {
    ASSERT_NO_FATAL_FAILURE(threeSaves());
    // An editor saves by writing a new file and renaming it over the old one.
    testing::writeFile(dir_ / "edited", kHandMade);
    // The rename puts a different file under the settings file's name without going through the
    // store, so the history has no record of this replacement.
    ASSERT_EQ(::rename((dir_ / "edited").c_str(), file().c_str()), 0);
    Result r = run({"history"});
    const std::string gap = "(replaced once or more without a version kept";
    ASSERT_NE(r.out.find(gap), std::string::npos) << r.out;
    // Rows run from newest to oldest, so a replacement made after version 3 must stand above its
    // row. The pattern is a line start, seven blanks and the number.
    EXPECT_LT(r.out.find(gap), r.out.find("\n       3 ")) << "the gap is not above version 3";
    ASSERT_EQ(run({"set", "PELIRON", "Prompt", "7"}).exitCode, 0);
    r = run({"history"});
    const auto lines = rows(r.out);
    ASSERT_GE(lines.size(), 6u) << r.out;
    // The save through the tool adds version 5 at the top. The gap stays directly below it, and
    // version 3 follows two rows further down, so the gap keeps its place among later versions.
    EXPECT_EQ(lines[3].substr(0, 8), "       5") << r.out;
    EXPECT_NE(lines[4].find(gap), std::string::npos) << r.out;
    EXPECT_EQ(lines[6].substr(0, 8), "       3") << r.out;
}

TEST_F(HistoryCommandTest, ControlCharactersOfTheFileReachNoTerminal) {
    // A hand-made file with an escape sequence in a net name and a C1 control in a value.
    testing::writeFile(file(),
                       "\xef\xbb\xbf[Entry]\r\n1=\x1b[2Jnet\r\n[\x1b[2Jnet]\r\nMemo=a\xc2\x9b"
                       "31mb\r\n");
    // This save keeps the file with the control characters as version 1. The file starts with a
    // UTF-8 byte order mark, so its text is read as UTF-8 and C2 9B is the single character
    // U+009B.
    ASSERT_EQ(run({"set", "PELIRON", "Prompt", "1"}).exitCode, 0);
    // With the net and its keys gone from the current file, the listing has to print the net's
    // name and show has to print both name and value.
    testing::writeFile(file(), "[PELIRON]\r\nPrompt=1\r\n");
    const Result list = run({"history"});
    const Result show = run({"history", "show", "1"});
    for (const Result* r : {&list, &show}) {
        EXPECT_EQ(r->exitCode, 0) << r->err;
        EXPECT_EQ(r->out.find('\x1b'), std::string::npos) << escaped(r->out);
        EXPECT_EQ(r->out.find("\xc2\x9b"), std::string::npos) << escaped(r->out);
    }
    // The escape character comes out as the four visible characters \x1B. The C1 character is
    // written by its code point, \x9B, and not as its two UTF-8 bytes.
    EXPECT_NE(list.out.find("net removed: \\x1B[2Jnet"), std::string::npos) << escaped(list.out);
    EXPECT_NE(show.out.find("- 1=\\x1B[2Jnet\n"), std::string::npos) << escaped(show.out);
    EXPECT_NE(show.out.find("- Memo=a\\x9B31mb\n"), std::string::npos) << escaped(show.out);
}

// An empty history is a normal answer to the listing and ends with 0, whereas asking to restore a
// version from it ends with 2.
TEST_F(HistoryCommandTest, NothingKeptYet) {
    Result r = run({"history"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("none kept yet"), std::string::npos) << r.out;
    // Nor for a Wine prefix not made yet.
    const std::string missing = dir_ / "no-prefix/drive_c/windows/PELIRON.INI";
    r = testing::runTool(dir_, {"--file", missing, "history"},
                         {"XDG_STATE_HOME=" + state(), "PATH=/usr/bin:/bin"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The whole output is compared: with nothing kept there is neither a row for the current file
    // nor a column line.
    EXPECT_EQ(r.out, "versions of " + missing + ": none kept yet\n");
    r = testing::runTool(dir_, {"--file", missing, "history", "restore", "1"},
                         {"XDG_STATE_HOME=" + state(), "PATH=/usr/bin:/bin"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no version 1 of " + missing), std::string::npos) << r.err;
}

// A command line, the exit code it must give, and a part of the message on stderr.
struct Refusal {
    Args args;
    int exitCode;
    const char* says;
};

// GoogleTest finds this function through the parameter's namespace and uses it to print the case.
// Without it the struct would be shown as raw bytes.
void PrintTo(const Refusal& c, std::ostream* os) {
    std::string s;
    for (const auto& a : c.args) s += (s.empty() ? "" : " ") + a;
    *os << testing::nameSafe(s);
}

// Inherits the fixture, so each row of the table runs in a temporary folder of its own.
class HistoryRefusalTest : public HistoryCommandTest,
                           public ::testing::WithParamInterface<Refusal> {};

// One save comes first, so version 1 exists and the refusals of 2 and 9 are about the number and
// not about an empty history.
TEST_P(HistoryRefusalTest, IsRefusedAndWritesNothing) {
    ASSERT_EQ(run({"set", "PELIRON", "Prompt", "100"}).exitCode, 0);
    const std::string before = *testing::readFile(file());
    const Refusal& c = GetParam();
    const Result r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(escaped(*testing::readFile(file())), escaped(before));
    // Still one version: a refused restore must not keep the current file on its way to failing.
    EXPECT_EQ(testing::keptVersions(state() + "/peliron/history", file()).size(), 1u);
}

// Code 2 stands for a well-formed request whose version does not exist, 64 for a command line that
// is wrong in itself. Numbers begin at 1, so 0 counts as wrong usage, as does 1x with its trailing
// letter.
const Refusal kRefusals[] = {
    {{"history", "restore", "2"}, 2, "no version 2 of"},
    {{"history", "show", "9"}, 2, "no version 9 of"},
    {{"history", "show"}, 64, "history show needs N"},
    {{"history", "restore", "0"}, 64, "N must be a version number"},
    {{"history", "restore", "1x"}, 64, "N must be a version number"},
    {{"history", "show", "1", "2"}, 64, "history show needs N"},
    {{"history", "undo", "1"}, 64, "unknown history command undo"},
    {{"history", "--show-passwords"}, 64, "--show-passwords goes with history show"},
    {{"history", "restore", "1", "--show-passwords"},
     64,
     "--show-passwords goes with history show"},
    {{"history", "--all"}, 64, "unknown option --all"},
};

INSTANTIATE_TEST_SUITE_P(Table, HistoryRefusalTest, ::testing::ValuesIn(kRefusals));

// Calls runTool directly so that --bytes can come before --file; run() would put it after.
TEST_F(HistoryCommandTest, BytesDoesNotGoWithHistory) {
    const Result r = testing::runTool(dir_, {"--bytes", "--file", file(), "history"},
                                      {"XDG_STATE_HOME=" + state(), "PATH=/usr/bin:/bin"});
    EXPECT_EQ(r.exitCode, 64);
    EXPECT_NE(r.err.find("--bytes"), std::string::npos) << r.err;
}

TEST_F(HistoryCommandTest, AHistoryThatCannotBeReadIsReported) {
    ASSERT_EQ(run({"set", "PELIRON", "Prompt", "100"}).exitCode, 0);
    const std::string folder = testing::folderOf(state() + "/peliron/history", file());
    // A plain file takes the folder's place. Reading it as a directory fails even for root, which
    // a test based on permissions could not rely on.
    ASSERT_EQ(::rename(folder.c_str(), (dir_ / "moved").c_str()), 0);
    testing::writeFile(folder, "not a folder");
    for (const Args& args : {Args{"history"}, Args{"history", "show", "1"}}) {
        const Result r = run(args);
        // Unlike an empty history, which lists with exit code 0, an unreadable one is a failure,
        // and the message names the folder.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(folder), std::string::npos) << r.err;
    }
}

TEST_F(HistoryCommandTest, ASaveGoesThroughWhenTheHistoryCannotBeWritten) {
    // No history folder can be made beneath a regular file, so keeping the old version fails while
    // the settings file itself stays writable.
    testing::writeFile(state(), "a file where the state directory should be");
    const Result r = run({"set", "PELIRON", "Prompt", "100"});
    // The save counts as done and ends with 0. The lost version is reported as one line on stderr,
    // which must start with the tool's name and this text.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(run({"get", "PELIRON", "Prompt"}).out, "100\n");
    EXPECT_EQ(r.err.rfind("peliron-ini: the replaced settings file was not kept in the history", 0),
              0u)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A FIFO where the path record or a version stands is never waited on: the commands end,
// and the listing leaves it out.
TEST_F(HistoryCommandTest, AFifoInTheFolderIsNeverWaitedOn) {
    ASSERT_NO_FATAL_FAILURE(threeSaves());
    const std::string folder = testing::folderOf(state() + "/peliron/history", file());
    // The name has to be free before mkfifo can take it. Opening a FIFO for reading normally
    // blocks until a writer comes, and none does here.
    ASSERT_EQ(::unlink((folder + "/path").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder + "/path").c_str(), 0600), 0);
    // Named like a version file with number 9, so the calls for version 9 below meet the FIFO.
    ASSERT_EQ(::mkfifo((folder + "/000009-1.ini").c_str(), 0600), 0);
    struct Call {
        testing::Args args;
        int exitCode;
    };
    // Version 3 stays readable although the path record is a FIFO, version 9 is refused, and a
    // save still works. The save comes last because it adds to the history.
    const Call calls[] = {{{"history"}, 0},
                          {{"history", "show", "3"}, 0},
                          {{"history", "show", "9"}, 2},
                          {{"history", "restore", "9"}, 2},
                          {{"set", "PELIRON", "Prompt", "7"}, 0}};
    for (const Call& c : calls) {
        testing::Args args{"--file", file()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Started without waiting, unlike run(), so that the wait below can have a limit and a
        // blocked command fails the test after 30 seconds.
        const pid_t pid = faults::startTool(args,
                                            {"HOME=" + (dir_ / "home"), "XDG_STATE_HOME=" + state(),
                                             "LC_ALL=C.UTF-8", "TZ=UTC", "PATH=/usr/bin:/bin"},
                                            dir_ / "out", dir_ / "err");
        const std::optional<int> code = faults::waitForExit(pid, std::chrono::seconds(30));
        const std::string out = testing::readFile(dir_ / "out").value_or("");
        ASSERT_TRUE(code) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "")
                          << ": did not end";
        EXPECT_EQ(*code, c.exitCode) << testing::readFile(dir_ / "err").value_or("");
        // Just the bare listing is searched: the real version 3 has its row and the FIFO numbered
        // 9 has none.
        if (c.args == testing::Args{"history"}) {
            EXPECT_NE(out.find("\n       3 "), std::string::npos) << out;
            EXPECT_EQ(out.find("\n       9 "), std::string::npos) << out;
        }
    }
    EXPECT_EQ(run({"get", "PELIRON", "Prompt"}).out, "7\n");
}

// A version that is no settings file (binary bytes planted in the folder) is not restored.
TEST_F(HistoryCommandTest, AVersionThatIsNoSettingsFileIsNotRestored) {
    ASSERT_EQ(run({"set", "PELIRON", "Prompt", "100"}).exitCode, 0);
    const std::string folder = testing::folderOf(state() + "/peliron/history", file());
    std::string garbage;
    // The step 37 is odd, so the sequence 11, 48, 85, 122 and so on passes through all 256 byte
    // values before it repeats. In 4096 bytes each value, zero included, occurs 16 times.
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 37 + 11) % 256);
    testing::writeFile(folder + "/000005-1.ini", garbage, 0600);
    const std::string before = *testing::readFile(file());
    // Equal bytes alone would not tell an untouched file from one replaced by a copy of itself;
    // the inode number does.
    const ino_t inode = testing::inodeOf(file());
    const Result r = run({"history", "restore", "5"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("not a settings file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(escaped(*testing::readFile(file())), escaped(before));
    EXPECT_EQ(testing::inodeOf(file()), inode);
    // The two are version 1 and the planted file. The refused restore has not kept the current
    // file as a third.
    EXPECT_EQ(testing::keptVersions(state() + "/peliron/history", file()).size(), 2u);
    // A version that is a settings file still is.
    EXPECT_EQ(run({"history", "restore", "1"}).exitCode, 0);
    EXPECT_EQ(escaped(*testing::readFile(file())), escaped(kHandMade));
}

TEST_F(HistoryCommandTest, HelpListsTheHistoryCommands) {
    const Result r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    // The line feed and two blanks in front tie the match to the start of a help line.
    EXPECT_NE(
        r.out.find("\n  history [show N [--show-passwords] | restore N]  list the versions kept"),
        std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace peliron::settings
