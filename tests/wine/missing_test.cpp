// Programs that Wine would not run: PELIRON finds Windows programs as Wine does before it
// starts them, and says what is missing instead of starting Wine into a silent failure; the
// quit option then does not end the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <string>
#include <vector>

#include "app/commands.h"
#include "kit/window.h"
#include "launch/startlog.h"
#include "launch/winecheck.h"
#include "launch/wineprefix.h"
#include "tests/support/connect_run.h"
#include "tests/support/support.h"
#include "wine_support.h"

namespace peliron::wine {
namespace {

using settings::testing::EnvVar;

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

class WineMissing : public test::SettingsFixture {
  protected:
    // A folder of each test's own: the tests run at the same time.
    WineMissing()
        : folder_(std::string("T_") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        owner_.attr.menu = 1;
        owner_.create();
    }
    // Connects to net "a" with this 秀Term (nullptr: none set) and the quit option on.
    app::ConnectOutcome connect(const char* hideTerm) {
        std::string ini = "[PELIRON]\r\nPLRExit=1\r\n";
        if (hideTerm) ini += "HideTerm=" + std::string(hideTerm) + "\r\n";
        writeIni(ini + "[Entry]\r\n1=a\r\n");
        messages_.clear();
        const std::string before = this->ini();
        stayed_ = false;
        const app::ConnectOutcome out = test::runConnect(owner_, store_, 1, {}, &stayed_);
        // A run that cannot start is refused before anything is written.
        if (stayed_) {
            EXPECT_EQ(this->ini(), before) << "written though refused";
        }
        return out;
    }
    bool stayed_ = false;
    std::string message() const {
        return messages_.empty() ? std::string() : messages_.back().text.toStdString();
    }

    WineEnvironment wine_;
    PrefixFolder folder_;
    kit::Window owner_{nullptr, "PELIRON"};
};

TEST_F(WineMissing, AMissingTerminalIsReportedAndTheProgramStays) {
    // The stand-in is in the folder under its full name: only the names below miss it.
    folder_.install("terminal.exe", "HIDETERM.EXE");
    const std::string noExtension = folder_.windows("HIDETERM");
    const struct {
        const char* hideTerm;
        std::string program;
    } cases[] = {
        {nullptr, "HIDETERM.EXE"},  // the default, not installed anywhere Wine looks
        {"C:\\NOPE\\HIDETERM.EXE", "C:\\NOPE\\HIDETERM.EXE"},
        {noExtension.c_str(), noExtension},        // Wine adds no ".EXE" to a path
        {"Q:\\HIDETERM.EXE", "Q:\\HIDETERM.EXE"},  // no such drive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const app::ConnectOutcome out = connect(c.hideTerm);
        EXPECT_TRUE(stayed_) << "the dialog closed though nothing could start";
        EXPECT_FALSE(out.started);
        EXPECT_FALSE(out.quit) << "the program ended after a failed start";
        ASSERT_EQ(messages_.size(), 1u);
        const std::string text = message();
        EXPECT_NE(text.find(c.program), std::string::npos) << text;
        EXPECT_NE(text.find("見つかりません"), std::string::npos) << text;
        EXPECT_NE(text.find(kPrefix), std::string::npos) << text;
        EXPECT_NE(text.find(launch::startLogPath()), std::string::npos) << text;
    }
    // Nothing was started that could have found the stand-in after all.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(folder_.dir() / "START.LOG"));
}

TEST_F(WineMissing, AMissingEditorIsReportedByName) {
    writeIni("[PELIRON]\r\nEditor=C:\\NOPE\\EDIT.EXE memo.txt\r\n");
    app::editorCommand(owner_, store_);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(message().find("C:\\NOPE\\EDIT.EXE"), std::string::npos) << message();
    EXPECT_NE(message().find("見つかりません"), std::string::npos) << message();
}

// For each name, whether PELIRON finds the program and whether Wine itself runs it agree.
TEST_F(WineMissing, FindingAgreesWithWine) {
    const fs::path windows = fs::path(kPrefix) / "drive_c/windows";
    folder_.install("terminal.exe", "HideTerm.exe");
    // Bare names: the Windows directory, the 32-bit system directory, and the 64-bit one,
    // which a 32-bit program does not see.
    PrefixFolder none("T_FindingAgreesWithWine_NONE");
    fs::copy_file(fs::path(kStandins) / "terminal.exe", windows / "PLRWIN.EXE");
    fs::copy_file(fs::path(kStandins) / "terminal.exe", windows / "syswow64/PLRWOW.EXE");
    fs::copy_file(fs::path(kStandins) / "terminal.exe", windows / "system32/PLRSYS.EXE");
    const auto removeBare = [&] {
        for (const char* f : {"PLRWIN.EXE", "START.LOG", "syswow64/PLRWOW.EXE",
                              "syswow64/START.LOG", "system32/PLRSYS.EXE", "system32/START.LOG"})
            fs::remove(windows / f);
    };
    const struct {
        std::string program;
        fs::path log;  // where the stand-in writes when it runs
    } cases[] = {
        {folder_.windows("HIDETERM.EXE"), folder_.dir()},
        {lower(folder_.windows("HIDETERM.EXE")), folder_.dir()},
        {folder_.windows("HideTerm"), folder_.dir()},
        {(folder_.dir() / "HIDETERM.EXE").string(), folder_.dir()},  // a Unix path
        {none.windows("HIDETERM.EXE"), none.dir()},
        {"plrwin.exe", windows},
        {"PLRWOW.EXE", windows / "syswow64"},
        {"PLRSYS.EXE", windows / "system32"},
        {"PLRNONE.EXE", windows},
    };
    const launch::WinePrefix prefix(kPrefix);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        fs::remove(c.log / "START.LOG");
        const bool ours = launch::findWindowsProgram(c.program, prefix, cwd, "").found;
        const int status = runWine({c.program});
        ASSERT_NE(status, -1) << "wine did not end";
        const bool wines = fs::exists(c.log / "START.LOG");
        EXPECT_EQ(ours, wines) << "PELIRON " << (ours ? "finds" : "misses") << " it, Wine "
                               << (wines ? "runs" : "does not run") << " it (status " << status
                               << ")";
    }
    removeBare();
    // Wine's own programs stand in a made prefix as files of their own.
    EXPECT_TRUE(launch::findWindowsProgram("notepad.exe", prefix, cwd, "").found);
    EXPECT_TRUE(launch::findWindowsProgram("C:\\windows\\NOTEPAD.EXE", prefix, cwd, "").found);
    // A prefix that Wine has not made yet: its own programs are found where this Wine keeps them.
    const launch::WinePrefix unmade((dir_ / "unmade"));
    EXPECT_FALSE(unmade.made());
    EXPECT_TRUE(launch::findWindowsProgram("NOTEPAD.EXE", unmade, cwd, "").found);
    EXPECT_FALSE(launch::findWindowsProgram("HIDETERM.EXE", unmade, cwd, "").found);
}

TEST_F(WineMissing, WithoutThe32BitWineA32BitTerminalIsRefusedWithTheReason) {
    folder_.install("terminal.exe", "HIDETERM.EXE");
    // Debian's wine as it stands without wine32:i386: its script names a 32-bit loader that is
    // not there. (The machine's own 32-bit Wine stays installed, so the run itself is not
    // tried here.)
    const std::string script = readAll("/usr/bin/wine");
    const std::size_t at = script.find("\nwine32=");
    if (script.rfind("#!", 0) != 0 || at == std::string::npos)
        GTEST_SKIP() << "wine here is not Debian's script";
    const std::size_t end = script.find('\n', at + 1);
    const std::string gone = (dir_ / "gone/wine");
    const std::string bin = (dir_ / "bin");
    fs::create_directories(bin);
    test::writeFile(bin + "/wine", script.substr(0, at) + "\nwine32=" + gone + script.substr(end));
    fs::permissions(bin + "/wine", fs::perms::owner_all);
    EnvVar path("PATH", (bin + ":" + std::string(std::getenv("PATH"))).c_str());

    const std::string hideTerm = folder_.windows("HIDETERM.EXE");
    const app::ConnectOutcome out = connect(hideTerm.c_str());
    EXPECT_TRUE(stayed_);
    EXPECT_FALSE(out.started);
    EXPECT_FALSE(out.quit);
    EXPECT_NE(message().find("wine32:i386"), std::string::npos) << message();
    EXPECT_NE(message().find(gone), std::string::npos) << message();
}

TEST_F(WineMissing, WithoutTheJapaneseLocaleNothingIsStartedAndTheReasonIsSaid) {
    folder_.install("terminal.exe", "HIDETERM.EXE");
    // A locale directory without ja_JP.UTF-8, as on a system where it was never generated.
    fs::create_directories((dir_ / "locales"));
    EnvVar locales("LOCPATH", (dir_ / "locales").c_str());
    EnvVar lcAll("LC_ALL", nullptr);
    EnvVar lang("LANG", "C.UTF-8");
    const std::string hideTerm = folder_.windows("HIDETERM.EXE");
    const app::ConnectOutcome out = connect(hideTerm.c_str());
    EXPECT_TRUE(stayed_);
    EXPECT_FALSE(out.started);
    EXPECT_FALSE(out.quit);
    EXPECT_NE(message().find("ja_JP.UTF-8"), std::string::npos) << message();
    EXPECT_NE(message().find("locales"), std::string::npos) << message();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(folder_.dir() / "START.LOG")) << "started with question marks";
}

TEST_F(WineMissing, WhatWineAndTheProgramPrintGoesToTheLog) {
    folder_.install("terminal.exe", "HIDETERM.EXE");
    const std::string hideTerm = folder_.windows("HIDETERM.EXE");
    writeIni("[PELIRON]\r\nPLRExit=0\r\nIconRun=0\r\nHideTerm=" + hideTerm +
             "\r\n[Entry]\r\n1=a\r\n");
    const app::ConnectOutcome out = test::runConnect(owner_, store_, 1, [](QWidget* dlg) {
        static_cast<QAbstractButton*>(test::itemOf(dlg, 259))->setChecked(false);
    });
    ASSERT_TRUE(out.started) << message();
    ASSERT_TRUE(waitForStart(folder_.dir()));
    const fs::path log = fs::path((dir_ / "state")) / "peliron/programs.log";
    EXPECT_EQ(launch::startLogPath(), log.string());
    // The stand-in prints a line before it writes its record, and Wine passes it on.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (readAll(log).find("terminal stand-in") == std::string::npos && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string text = readAll(log);
    EXPECT_NE(text.find("start: wine " + hideTerm + " a\n"), std::string::npos) << text;
    EXPECT_NE(text.find("terminal stand-in"), std::string::npos) << text;
}

}  // namespace
}  // namespace peliron::wine
