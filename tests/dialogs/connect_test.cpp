// The connect dialog's fill and save, and the start of 秀Term with a recording stand-in.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/commands.h"
#include "dialogs/connectdlg.h"
#include "kit/text.h"
#include "kit/window.h"
#include "launch/runlock.h"
#include "settings/codepage.h"
#include "tests/support/connect_run.h"
#include "tests/support/display.h"
#include "tests/support/support.h"

// Handed to posix_spawn below, so that the spawned program sees the variables the fixtures have
// set with setenv.
extern char** environ;

namespace peliron::dialogs {
namespace {

using app::connectCommand;
using app::ConnectOutcome;
using launch::RunLock;
using test::readFile;
using test::writeFile;

using test::sjis;

// 実行 records only a run whose terminal can start: the default 秀Term, HIDETERM.EXE, lies
// where Wine finds it, a stand-in named wine comes first on PATH, and a display opens.
class ConnectDialog : public test::SettingsFixture {
  protected:
    ConnectDialog() {
        const std::string bin = (dir_ / "bin");
        std::filesystem::create_directory(bin);
        // The link gives the recorder the name wine, so a terminal started through Wine is
        // recorded with "wine" as its first argument.
        std::filesystem::create_symlink(PELIRON_RECORDER, bin + "/wine");
        std::filesystem::create_directories((dir_ / "wine/drive_c/windows"));
        writeFile((dir_ / "wine/drive_c/windows/HIDETERM.EXE"), "x");
        // A prefix that Wine has made: its drive mapping and its registry.
        std::filesystem::create_directories((dir_ / "wine/dosdevices"));
        // The target is relative to dosdevices, so c: resolves to wine/drive_c inside the test's
        // own directory.
        std::filesystem::create_symlink("../drive_c", (dir_ / "wine/dosdevices/c:"));
        writeFile((dir_ / "wine/system.reg"), "WINE REGISTRY Version 2\n");
        oldPath_ = getenv("PATH");
        // The directory goes in front of the old PATH instead of replacing it: wine resolves to
        // the recorder, while sh, sleep and flock are still found.
        setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
        test::testDisplay().useForChildren();
    }
    // The environment belongs to the whole process, so PATH is put back for the tests that follow.
    ~ConnectDialog() override { setenv("PATH", oldPath_.c_str(), 1); }

    // A dialog made and filled, without its modal loop.
    std::unique_ptr<TPelironAccDlg> open() {
        auto d = std::make_unique<TPelironAccDlg>(nullptr, 17, store_);
        EXPECT_TRUE(d->create());
        return d;
    }
    // The cast is unchecked: id must name a check box or a radio button of the dialog.
    static bool ticked(TPelironAccDlg& d, int id) {
        return static_cast<QAbstractButton*>(d.item(id))->isChecked();
    }
    static QComboBox* netBox(TPelironAccDlg& d) { return static_cast<QComboBox*>(d.item(257)); }

    std::string oldPath_;
};

// Keys count up from 1 without a gap, since the dialog stops reading at the first gap: entries(2)
// gives 1=net1 and 2=net2 under [Entry].
std::string entries(int n) {
    std::string s = "[Entry]\r\n";
    for (int i = 1; i <= n; ++i) s += std::to_string(i) + "=net" + std::to_string(i) + "\r\n";
    return s;
}

TEST_F(ConnectDialog, NetBoxListsTheNetListInKeyOrderWithTheFirstSelected) {
    // The list ends at the first key that is absent or empty: with 1, 2 and 4 set, 3 is absent and
    // only a and b are shown. A stored AccNet does not move the selection, so AccNet=c still opens
    // on a.
    struct Case {
        std::string file;
        std::vector<std::string> names;
    } cases[] = {
        {"", {}},
        {"[Entry]\r\n1=\r\n2=b\r\n", {}},
        {"[Entry]\r\n1=a\r\n2=b\r\n4=d\r\n", {"a", "b"}},
        {"[Entry]\r\n1=a\r\n2=\r\n3=c\r\n", {"a"}},
        {"[PELIRON]\r\nAccNet=c\r\n[Entry]\r\n1=a\r\n2=b\r\n3=c\r\n", {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        writeIni(c.file);
        auto d = open();
        QComboBox* box = netBox(*d);
        std::vector<std::string> shown;
        for (int i = 0; i < box->count(); ++i) shown.push_back(box->itemText(i).toStdString());
        EXPECT_EQ(shown, c.names) << c.file;
        // An empty combo box has index -1, and item 1, 実行, is then disabled because there is no
        // net to run.
        EXPECT_EQ(box->currentIndex(), c.names.empty() ? -1 : 0) << c.file;
        EXPECT_EQ(d->isItemEnabled(1), !c.names.empty()) << c.file;
    }
}

TEST_F(ConnectDialog, ANameLongerThanTheListHoldsIsListedCutWithAWarningNamingIt) {
    // Six kana take 12 bytes in CP932, and 48 more make 60. The cut at 50 bytes keeps the kana
    // whole and 38 of the n's, while the warning quotes the full name in UTF-8.
    const std::string sixty = sjis("ながいなまえ") + std::string(48, 'n');
    writeIni("[Entry]\r\n1=" + sixty + "\r\n2=b\r\n");
    ::testing::internal::CaptureStderr();
    // The warning is written while the dialog fills its list, so stderr is captured around open()
    // alone.
    auto d = open();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(netBox(*d)->count(), 2);
    EXPECT_EQ(netBox(*d)->itemText(0), kit::fromCp932(sixty.substr(0, 50)));
    EXPECT_NE(err.find("PELIRON: warning: entry 1 of the net list, \"ながいなまえ" +
                       std::string(48, 'n') + "\", is longer than 50 bytes"),
              std::string::npos)
        << err;
}

TEST_F(ConnectDialog, AtMost127NetsAreOffered) {
    writeIni(entries(130));
    auto d = open();
    // Of the 130 entries the first 127 stay, so the last index, 126, holds net127 and the final
    // three are dropped.
    EXPECT_EQ(netBox(*d)->count(), 127);
    EXPECT_EQ(netBox(*d)->itemText(126).toStdString(), "net127");
}

TEST_F(ConnectDialog, EmptyNetBoxMakesRunAndEnterInertAndWritesNothing) {
    writeIni("[PELIRON]\r\nPLRExit=0\r\n");
    const std::string before = ini();
    auto d = open();
    d->dialogWidget()->show();
    // Enter is sent to the dialog as a key event and item 1 is then pressed directly; after both,
    // the dialog must still be open with result 0. Only item 2 ends it.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(d->dialogWidget(), &enter);
    d->pressItem(1);
    EXPECT_TRUE(d->isOpen());
    EXPECT_EQ(d->result(), 0);
    d->pressItem(2);
    EXPECT_EQ(d->result(), 2);
    EXPECT_EQ(ini(), before);
}

TEST_F(ConnectDialog, OptionsAreRestoredFromTheProgramSection) {
    // An absent key leaves its box ticked, and a nonzero value ticks it too, so 5 and -1 both
    // count as on. Logoff 0, 1 and 2 select items 268, 266 and 267; a 7 selects none of them.
    // AccMode is set in two cases to show that it is not restored.
    struct Case {
        std::string keys;
        bool plrExit, iconRun, closeHt;
        int logoffItem;  // 0 for none
    } cases[] = {
        {"", true, true, true, 268},
        {"PLRExit=0\r\nIconRun=5\r\nCloseHT=0\r\nLogoff=1\r\n", false, true, false, 266},
        {"PLRExit=-1\r\nIconRun=0\r\nLogoff=2\r\n", true, false, true, 267},
        {"Logoff=7\r\nAccMode=2\r\n", true, true, true, 0},
        {"Logoff=0\r\nAccMode=1\r\n", true, true, true, 268},
    };
    for (const Case& c : cases) {
        writeIni("[Entry]\r\n1=a\r\n[PELIRON]\r\n" + c.keys);
        auto d = open();
        EXPECT_EQ(ticked(*d, 258), c.plrExit) << c.keys;
        EXPECT_EQ(ticked(*d, 259), c.iconRun) << c.keys;
        EXPECT_EQ(ticked(*d, 260), c.closeHt) << c.keys;
        // The patrol pattern always opens at "通常".
        EXPECT_TRUE(ticked(*d, 262)) << c.keys;
        EXPECT_FALSE(ticked(*d, 263) || ticked(*d, 264)) << c.keys;
        // A logoffItem of 0 equals none of the three ids, so that case requires all three buttons
        // to be unticked.
        for (int item : {266, 267, 268})
            EXPECT_EQ(ticked(*d, item), item == c.logoffItem) << c.keys << item;
    }
}

TEST_F(ConnectDialog, RunWritesTheSixKeysInTheirOrder) {
    writeIni("[Entry]\r\n1=a\r\n2=b\r\n");
    auto d = open();
    d->pressItem(1);
    EXPECT_EQ(d->result(), 1);
    // The file had no [PELIRON] section, so this comparison of the whole text checks the defaults,
    // the order of the keys, and that the new section goes after [Entry] without touching it.
    EXPECT_EQ(
        ini(),
        "[Entry]\r\n1=a\r\n2=b\r\n[PELIRON]\r\nAccNet=a\r\nPLRExit=1\r\nIconRun=1\r\nCloseHT=1\r\n"
        "AccMode=0\r\nLogoff=0\r\n");
}

TEST_F(ConnectDialog, RunStoresWhatTheControlsShow) {
    writeIni("[Entry]\r\n1=a\r\n2=b\r\n[PELIRON]\r\nAccMode=2\r\nLogoff=7\r\nCloseHT=5\r\n");
    {
        // Unchanged: a stored 2 and 7 come back as 0, a 5 as 1.
        auto d = open();
        d->pressItem(1);
        // The default "?" is a value the dialog does not store, so a key that was not written
        // cannot pass for a 0 or a 1.
        EXPECT_EQ(store_.getString("PELIRON", "AccMode", "?", 9), "0");
        EXPECT_EQ(store_.getString("PELIRON", "Logoff", "?", 9), "0");
        EXPECT_EQ(store_.getString("PELIRON", "CloseHT", "?", 9), "1");
    }
    // This dialog opens on what the first one saved. PLRExit was absent, hence ticked, and was
    // saved as 1, so one click on 258 clears it and 0 is stored.
    auto d = open();
    netBox(*d)->setCurrentIndex(1);
    static_cast<QAbstractButton*>(d->item(258))->click();
    static_cast<QAbstractButton*>(d->item(264))->click();
    static_cast<QAbstractButton*>(d->item(267))->click();
    // Ticking 264 must untick 262, as the patrol patterns are exclusive radio buttons.
    EXPECT_FALSE(ticked(*d, 262));
    d->pressItem(1);
    EXPECT_EQ(store_.getString("PELIRON", "AccNet", "", 51), "b");
    EXPECT_EQ(store_.getInt("PELIRON", "PLRExit", 9), 0);
    EXPECT_EQ(store_.getInt("PELIRON", "AccMode", 9), 2);
    EXPECT_EQ(store_.getInt("PELIRON", "Logoff", 9), 2);
}

TEST_F(ConnectDialog, AProgramSectionListedByHandIsRefusedAndNothingIsWritten) {
    // "entry" differs in case from the [Entry] section, so the refusal has to compare names
    // without regard to case.
    for (const char* listedName : {"PELIRON", "entry"}) {
        SCOPED_TRACE(listedName);
        writeIni(std::string("[Entry]\r\n1=") + listedName + "\r\n2=b\r\n");
        const std::string before = ini();
        // Cleared on each pass, so that the count of one below belongs to this pass alone.
        messages_.clear();
        auto d = open();
        d->pressItem(1);
        // The refusal leaves the result at 0 and the dialog open, which lets the same dialog run
        // the second net below.
        EXPECT_EQ(d->result(), 0);
        EXPECT_EQ(ini(), before);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_TRUE(messages_[0].text.contains(QStringLiteral("自身の設定のセクション名")));
        // Another net of the list still runs.
        netBox(*d)->setCurrentIndex(1);
        d->pressItem(1);
        EXPECT_EQ(d->result(), 1);
        EXPECT_EQ(store_.getString("PELIRON", "AccNet", "", 51), "b");
    }
}

TEST_F(ConnectDialog, CancelAfterChangesWritesNothing) {
    writeIni("[Entry]\r\n1=a\r\n2=b\r\n");
    const std::string before = ini();
    // The first pass presses item 2, the second closes the window itself; both must end with
    // result 2. The net and a check box are changed first, so that a save would alter the file.
    for (int how = 0; how < 2; ++how) {
        auto d = open();
        netBox(*d)->setCurrentIndex(1);
        static_cast<QAbstractButton*>(d->item(259))->click();
        d->dialogWidget()->show();
        if (how == 0)
            d->pressItem(2);
        else
            d->dialogWidget()->close();
        EXPECT_EQ(d->result(), 2);
        EXPECT_EQ(ini(), before);
    }
}

// ---- the connect command, with a recording stand-in for 秀Term and for wine

class ConnectCommand : public ConnectDialog {
  protected:
    ConnectCommand() : record_((dir_ / "record")) {
        // The recorder is started as a child of the command, so it learns through the environment
        // where to write. The variable must be set before the first run.
        setenv("RECORD_FILE", record_.c_str(), 1);
        owner_.attr.menu = 1;
        owner_.create();
    }
    ~ConnectCommand() override { unsetenv("RECORD_FILE"); }

    // Runs the command, pressing "実行" (or the given item) once the dialog is up.
    ConnectOutcome run(int press = 1, std::function<void(QWidget*)> adjust = {}) {
        return test::runConnect(owner_, store_, press, std::move(adjust));
    }

    // The argv that the stand-in recorded, waiting a bounded time for it.
    std::vector<std::string> recorded() {
        // The terminal starts on its own time, so its record is polled for up to 100 times 50 ms,
        // or 5 seconds. After that the text has no "argv" line and the result is empty.
        for (int i = 0; i < 100 && !test::fileExists(record_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string text = readFile(record_);
        auto at = text.find("argv\n");
        if (at == std::string::npos) return {};
        std::vector<std::string> argv;
        std::string rest = text.substr(at + 5);
        // Each argument ends with a NUL, so spaces, quotes and backslashes inside one survive the
        // split. The bytes "wine", NUL, "a", NUL give two strings; text after the last NUL is
        // dropped.
        for (std::size_t b = 0, e; (e = rest.find('\0', b)) != std::string::npos; b = e + 1)
            argv.push_back(rest.substr(b, e - b));
        return argv;
    }

    // Presses "実行", which must keep the dialog open, then "中止".
    ConnectOutcome runRefused(settings::Store& store) {
        bool stayedOpen = false;
        // connectCommand does not return while its dialog is open, so the presses are queued
        // beforehand and run inside the modal loop. The last one must be 中止, or the call below
        // would not come back. A failed ASSERT only leaves the lambda, with stayedOpen still
        // false.
        test::whenModal([&] {
            QWidget* dlg = QApplication::activeModalWidget();
            ASSERT_NE(dlg, nullptr);
            static_cast<QAbstractButton*>(test::itemOf(dlg, 1))->click();
            stayedOpen = QApplication::activeModalWidget() == dlg && dlg->isVisible();
            static_cast<QAbstractButton*>(test::itemOf(dlg, 2))->click();
        });
        ConnectOutcome out = connectCommand(owner_, store);
        EXPECT_TRUE(stayedOpen);
        return out;
    }

    std::string record_;
    kit::Window owner_{nullptr, "PELIRON"};
};

TEST_F(ConnectCommand, TheNetNameReachesTheTerminalAsOneArgument) {
    // Each name tries the quoting in its own way: a space, inner quotes, a trailing backslash, a
    // lone quote. The second byte of 表 in CP932 is 5C, the code of a backslash, so the name must
    // be converted to UTF-8 as characters and not searched byte by byte.
    const std::string names[] = {
        "Simple", "two words", "say \"hi\" there", "back\\slash\\", "\"", "秀ネット 表",
    };
    for (const std::string& utf8 : names) {
        // An old record would satisfy recorded() at once and show the argv of the name before.
        std::filesystem::remove(record_);
        writeIni("[PELIRON]\r\nHideTerm=" + std::string(PELIRON_RECORDER) +
                 " /x\r\nIconRun=0\r\n[Entry]\r\n1=" + sjis(utf8) + "\r\n");
        // Item 258 is PLRExit; it opens ticked here, and left so it would make out.quit true.
        ConnectOutcome out = run(1, [](QWidget* dlg) {
            static_cast<QAbstractButton*>(test::itemOf(dlg, 258))->setChecked(false);
        });
        EXPECT_EQ(out.dialogResult, 1);
        EXPECT_TRUE(out.started);
        EXPECT_FALSE(out.quit);
        EXPECT_EQ(recorded(), (std::vector<std::string>{PELIRON_RECORDER, "/x", utf8})) << utf8;
    }
}

TEST_F(ConnectCommand, WindowsTerminalRunsThroughWineShownOrAsAnIcon) {
    // Shown, the terminal is run by wine directly; as an icon it goes through Wine's start with
    // /min. In both forms the net name stays one argument despite its space.
    struct Case {
        bool icon;
        std::vector<std::string> argv;
    } cases[] = {
        {false, {"wine", "HIDETERM.EXE", "my net"}},
        {true, {"wine", "start", "/min", "HIDETERM.EXE", "my net"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(record_);
        writeIni("[Entry]\r\n1=my net\r\n");
        ConnectOutcome out = run(1, [&](QWidget* dlg) {
            static_cast<QAbstractButton*>(test::itemOf(dlg, 259))->setChecked(c.icon);
        });
        EXPECT_TRUE(out.started) << (messages_.empty() ? "" : messages_.back().text.toStdString());
        EXPECT_TRUE(out.quit);  // "PLRExit" opens ticked
        EXPECT_EQ(recorded(), c.argv);
    }
}

TEST_F(ConnectCommand, LongCommandLinesAreStartedWhole) {
    std::string longName(50, 'n');
    // HideTerm at its full 255 bytes and a 50-byte name: far past a 255-byte command line.
    std::string longArg(255 - std::string(PELIRON_RECORDER).size() - 1, 'a');
    // The path, one space and longArg add up to exactly 255 bytes: a path of 40 bytes leaves 214
    // for longArg. The name adds 50 more, so a buffer of 255 bytes for the whole line would cut
    // it.
    writeIni("[PELIRON]\r\nHideTerm=" + std::string(PELIRON_RECORDER) + " " + longArg +
             "\r\n[Entry]\r\n1=" + longName + "\r\n");
    ConnectOutcome out = run();
    EXPECT_TRUE(out.started);
    EXPECT_EQ(recorded(), (std::vector<std::string>{PELIRON_RECORDER, longArg, longName}));
}

TEST_F(ConnectCommand, CancelStartsNothing) {
    writeIni("[PELIRON]\r\nHideTerm=" + std::string(PELIRON_RECORDER) + "\r\n[Entry]\r\n1=a\r\n");
    const std::string before = ini();
    ConnectOutcome out = run(2);
    EXPECT_EQ(out.dialogResult, 2);
    EXPECT_FALSE(out.started);
    EXPECT_FALSE(out.quit);
    // A start would show only after a moment, so the record is looked for after 200 ms and not at
    // once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(test::fileExists(record_));
    EXPECT_EQ(ini(), before);
}

// A run whose terminal cannot start now is said when 実行 is pressed, before anything is
// written: the file and its history stay as they were, and the dialog stays for another try.
TEST_F(ConnectCommand, ATerminalThatCannotStartIsSaidAndNothingIsWritten) {
    struct Case {
        const char* what;
        std::string hideTerm;  // empty: the default HIDETERM.EXE through the stand-in wine
        bool display;
        const char* said;
    } cases[] = {
        {"a program that is not there", "/nonexistent/hideterm", true, "/nonexistent/hideterm"},
        {"no display", "", false, "X のディスプレイを開けません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.clear();
        // With an empty hideTerm the [PELIRON] section is left out altogether, which makes the
        // command fall back to its default terminal.
        writeIni((c.hideTerm.empty() ? "" : "[PELIRON]\r\nHideTerm=" + c.hideTerm + "\r\n") +
                 "[Entry]\r\n1=a\r\n");
        const std::string before = ini();
        const std::string display = getenv("DISPLAY");
        if (!c.display) unsetenv("DISPLAY");
        bool stayed = false;
        test::whenModal([&stayed] {
            QWidget* dlg = QApplication::activeModalWidget();
            ASSERT_NE(dlg, nullptr);
            static_cast<QAbstractButton*>(test::itemOf(dlg, 1))->click();
            stayed = QApplication::activeModalWidget() == dlg && dlg->isVisible();
            static_cast<QAbstractButton*>(test::itemOf(dlg, 2))->click();  // 中止
        });
        const app::ConnectOutcome out = app::connectCommand(owner_, store_);
        // Put back before the first ASSERT after the run: a failed one returns from the test, and
        // later tests would then run without a display.
        setenv("DISPLAY", display.c_str(), 1);
        EXPECT_TRUE(stayed) << "the dialog closed";
        EXPECT_FALSE(out.started);
        EXPECT_FALSE(out.quit);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_TRUE(messages_[0].text.contains(QString::fromUtf8(c.said)))
            << messages_[0].text.toStdString();
        EXPECT_EQ(ini(), before);
        EXPECT_FALSE(std::filesystem::exists(dir_ / "state/peliron/history")) << "a version kept";
        EXPECT_FALSE(test::fileExists(record_)) << "something started";
    }
}

// A prefix that Wine has not made is made before the start, with a box that says so while Wine
// works; then 秀Term starts.
TEST_F(ConnectCommand, APrefixNotMadeYetIsMadeUnderABoxThatSaysSo) {
    // Without its registry file the prefix counts as not made, although its directories are there.
    std::filesystem::remove(dir_ / "wine/system.reg");
    // Wine's part, standing in: wineboot takes a moment and writes the registry.
    const std::string bin = (dir_ / "bin");
    // bin/wine is a link to the recorder, so writing to it without removing it first would
    // overwrite the recorder itself.
    std::filesystem::remove(bin + "/wine");
    // Called with wineboot, the script sleeps one second and writes its LC_ALL into system.reg;
    // called otherwise, it becomes the recorder with the same arguments. The locale that Wine was
    // given can thus be read back from the registry file below.
    writeFile(bin + "/wine",
              "#!/bin/sh\nif [ \"$1\" = wineboot ]; then sleep 1; "
              "echo \"$LC_ALL\" > \"$WINEPREFIX/system.reg\"; exit 0; fi\n"
              "exec \"" PELIRON_RECORDER "\" \"$@\"\n");
    writeFile(bin + "/wineserver", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin + "/wine", std::filesystem::perms::owner_all);
    std::filesystem::permissions(bin + "/wineserver", std::filesystem::perms::owner_all);
    writeIni("[Entry]\r\n1=a\r\n");
    bool boxShown = false;
    QTimer watcher;
    // The timer fires only while events are processed, so it sees the box only if the command
    // keeps the event loop going while Wine works. At 20 ms a tick, the one second of wineboot
    // leaves ample chances.
    QObject::connect(&watcher, &QTimer::timeout, [&boxShown] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "progress" && w->isVisible() &&
                w->findChild<QLabel*>()->text().contains(
                    QStringLiteral("Wine の環境を作っています")))
                boxShown = true;
    });
    watcher.start(20);
    ConnectOutcome out = run();
    watcher.stop();
    EXPECT_TRUE(boxShown) << "no box while Wine made the prefix";
    EXPECT_TRUE(out.started) << (messages_.empty() ? "" : messages_.back().text.toStdString());
    EXPECT_EQ(readFile((dir_ / "wine/system.reg")), "ja_JP.UTF-8\n");
    const std::vector<std::string> argv = recorded();
    // Only the end of the argv is compared: the net name is last and the terminal stands before
    // it, whatever comes ahead of them.
    ASSERT_GE(argv.size(), 2u);
    EXPECT_EQ(argv[argv.size() - 2], "HIDETERM.EXE");
}

TEST_F(ConnectCommand, MissingHideTermStartsHidetermExe) {
    writeIni("[Entry]\r\n1=a\r\n");
    ConnectOutcome out = run();
    EXPECT_TRUE(out.started);
    std::vector<std::string> argv = recorded();
    ASSERT_GE(argv.size(), 2u);
    EXPECT_EQ(argv[argv.size() - 2], "HIDETERM.EXE");
}

// Another process holding the run lock of the settings file, as a running patrol does; the
// system's flock(1) takes it, so that nothing runs in a fork of this threaded process.
class LockHolder {
  public:
    explicit LockHolder(const std::string& settingsPath) {
        // Worked out before the fork, so that the child has nothing left to do but exec or _exit.
        const std::string lockFile = RunLock::lockPathFor(settingsPath);
        pid_ = ::fork();
        // With --no-fork, flock turns into sleep and keeps the lock, so pid_ is the very process
        // that holds it and killing it sets the lock free.
        if (pid_ == 0) {
            ::execlp("flock", "flock", "--nonblock", "--no-fork", lockFile.c_str(), "sleep", "300",
                     nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 1200; ++i) {  // up to 30 s on a loaded machine
            if (RunLock::take(settingsPath).state() == RunLock::State::Busy) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // A constructor cannot use the ASSERT macros, which return from the function, so the
        // failure is added without stopping the test.
        ADD_FAILURE() << "flock did not take " << lockFile;
    }
    ~LockHolder() { end(); }
    // Kills the holder, as a patrol killed without a chance to clean up.
    void end() {
        // The guard covers a failed fork and a second call, as when the destructor follows an
        // explicit end(): kill with -1 would signal every process the user may signal. Waiting for
        // the child makes sure that it is gone, and its lock with it, before end() returns.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

TEST_F(ConnectCommand, RunDuringAPatrolSaysSoAndWritesAndStartsNothing) {
    // AccNet is b while the dialog opens on a, so a save made in spite of the lock would change
    // the file and fail the comparison.
    writeIni("[PELIRON]\r\nHideTerm=" + std::string(PELIRON_RECORDER) +
             "\r\nAccNet=b\r\nPLRExit=0\r\n[Entry]\r\n1=a\r\n2=b\r\n");
    const std::string before = ini();
    LockHolder patrol(path_);
    ConnectOutcome out = runRefused(store_);
    EXPECT_EQ(out.dialogResult, 2);
    EXPECT_FALSE(out.started);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.contains(QStringLiteral("巡回の実行中です")))
        << messages_[0].text.toStdString();
    EXPECT_EQ(ini(), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(test::fileExists(record_));

    // A lock whose holder was killed is free again: the next 実行 records and starts.
    patrol.end();
    // The lock taken here is a temporary that is gone after this statement; kept, it would block
    // the run that follows.
    ASSERT_TRUE(RunLock::take(path_).held());
    out = run();
    EXPECT_TRUE(out.started);
    EXPECT_EQ(store_.getString("PELIRON", "AccNet", "", 51), "a");
    EXPECT_EQ(recorded(), (std::vector<std::string>{PELIRON_RECORDER, "a"}));
}

TEST_F(ConnectCommand, RunWhileTheTerminalOfAConnectRunsNamesItsNetAndProcessAndStartsNothing) {
    // The settings file where `peliron connect` finds it, in the prefix of the test.
    const std::string windows = (dir_ / "wine/drive_c/windows");
    std::filesystem::create_directories(windows);
    settings::Store store(windows + "/PELIRON.INI");
    // The first start waits until it is killed; a later one ends at once.
    const std::string term = (dir_ / "term"), calls = (dir_ / "calls"), hung = (dir_ / "hung");
    // Each start adds its process id to calls. The first writes its id to a side file and renames
    // it to hung, so that a reader never meets half a number, then becomes sleep under the same
    // id. A later start finds hung and exits.
    writeFile(term, "#!/bin/sh\necho $$ >> " + calls + "\n[ -e " + hung +
                        " ] && exit 0\necho $$ > " + hung + ".part && mv " + hung + ".part " +
                        hung + "\nexec sleep 300\n");
    ::chmod(term.c_str(), 0755);
    writeFile(store.path(),
              "[PELIRON]\r\nHideTerm=" + term + "\r\nPLRExit=0\r\n[Entry]\r\n1=a\r\n2=b\r\n");
    const std::string bin = PELIRON_BIN_DIR "/peliron";
    char* const argv[] = {const_cast<char*>(bin.c_str()), const_cast<char*>("connect"),
                          const_cast<char*>("b"), nullptr};
    pid_t connect = -1;
    ASSERT_EQ(::posix_spawn(&connect, bin.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = -1;
    // The spawned connect must end with status 0 while its terminal still sleeps, which shows that
    // it does not wait for the terminal.
    ASSERT_EQ(::waitpid(connect, &status, 0), connect);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int terminal = 0;
    for (int i = 0; i < 2000 && terminal == 0; ++i) {  // up to 20 s on a loaded machine
        terminal = std::atoi(readFile(hung).c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(terminal, 0);
    // Ends the sleeping terminal also when a failed ASSERT leaves the test early.
    struct Ender {
        int pid;
        ~Ender() { ::kill(pid, SIGKILL); }
    } ender{terminal};
    // The connect has returned; the terminal's keeper, its parent, holds the lock.
    const std::string stat = readFile("/proc/" + std::to_string(terminal) + "/stat");
    // The stat text runs "pid (name) state parent". The last ")" is looked for because the name
    // may hold brackets itself, and 4 skips ") S ": "812 (sleep) S 790" gives 790.
    const int keeper = std::atoi(stat.substr(stat.rfind(')') + 4).c_str());
    // Read after the spawned connect has saved its own choice, so that only a write by the refused
    // run could make a difference.
    const std::string before = readFile(store.path());

    ConnectOutcome out = runRefused(store);
    EXPECT_FALSE(out.started);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.contains(
        QStringLiteral("巡回の実行中です（ネット: b、プロセス: %1）").arg(keeper)))
        << messages_[0].text.toStdString();
    EXPECT_EQ(readFile(store.path()), before);
    // One line, the id of the first terminal, shows that the refused run started nothing.
    EXPECT_EQ(readFile(calls), std::to_string(terminal) + "\n");

    // Once the terminal has ended, 実行 records and starts.
    ::kill(terminal, SIGKILL);
    out = test::runConnect(owner_, store);
    EXPECT_TRUE(out.started);
    EXPECT_EQ(store.getString("PELIRON", "AccNet", "", 51), "a");
    // The second terminal must have ended before calls is read, or its line might not be there
    // yet.
    EXPECT_TRUE(test::runEnded(store));
    const std::string started = readFile(calls);
    EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), 2) << started;
}

}  // namespace
}  // namespace peliron::dialogs
