// 巡回: 開始 runs the checked nets through `peliron patrol` (the built program) with a
// stand-in terminal and shows each net's result; 中止 ends the running terminal; ↑, ↓ and
// 名前の変更 change one thing each and keep every other byte of a hand-edited file. The
// schedule is saved as the timer's drop-in, which the real systemd-analyze accepts, with a
// recording systemctl as the user manager, or the real one where none runs.
#include "dialogs/patrolwin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "launch/capture.h"
#include "launch/schedule.h"
#include "settings/place.h"
#include "tests/launch/schedule_support.h"
#include "tests/launch/start_support.h"
#include "tests/support/support.h"

namespace peliron::test {
namespace {

using settings::testing::EnvVar;

// The stand-in terminal: it notes each net it is started for; "hang" waits for ever (its
// pid in the file "hung"), "fail" exits with status 3.
constexpr char kTerminal[] = R"(#!/bin/sh
for net; do :; done
echo "$net" >> "$CALLS"
case "$net" in
hang*) echo $$ > "$CALLS.part" && mv "$CALLS.part" "$CALLS.hung"; exec sleep 300 ;;
fail*) exit 3 ;;
esac
exit 0
)";

class PatrolWindow : public ::testing::Test {
  protected:
    PatrolWindow()
        : prefix_("WINEPREFIX", (dir_ / "prefix").c_str()),
          // The patrols of these tests tell no desktop.
          bus_("DBUS_SESSION_BUS_ADDRESS", nullptr),
          runtime_("XDG_RUNTIME_DIR", nullptr),
          calls_("CALLS", (dir_ / "calls").c_str()),
          // The timer's drop-ins go to a folder of the test's own.
          config_("XDG_CONFIG_HOME", (dir_ / "config").c_str()) {
        // The prefix holds only a windows folder and a system.reg with its header line; no real
        // Wine is set up.
        std::filesystem::create_directories(dir_ / "prefix/drive_c/windows");
        writeFile(dir_ / "prefix/system.reg", "WINE REGISTRY Version 2\n");
        terminal_ = dir_ / "term";
        writeFile(terminal_, kTerminal);
        // The script is started as a program, so it needs the execute bit, which writing the file
        // does not give it.
        std::filesystem::permissions(terminal_, std::filesystem::perms::owner_all);
        // Asked for only now, when the environment variables already point into dir_; asked
        // earlier, it could name a file outside the test's folder.
        path_ = settings::settingsFilePath();
        // Messages are collected instead of shown, so a refusal does not block the test in a
        // message box and its text can be compared afterwards.
        kit::setMessageHandler([this](const kit::Message& m) { messages_.push_back(m); });
    }
    ~PatrolWindow() override {
        // The handler captures this, so it has to go before messages_ is destroyed.
        kit::setMessageHandler({});
        // Kills a "hang" terminal left over when a test fails before its stop. The check for pid >
        // 0 is essential: atoi gives 0 for text without a number, and kill(0, ...) would signal
        // the test's own process group.
        if (const int pid = std::atoi(readFile(dir_ / "calls.hung").c_str()); pid > 0)
            ::kill(pid, SIGKILL);
    }

    // Ends inside the [PELIRON] section, so a caller may append more keys to it before opening the
    // next section, as handEdited does with Own=kept.
    std::string program() const { return "[PELIRON]\r\nHideTerm=" + terminal_ + "\r\n"; }
    void writeNets(const std::vector<std::string>& nets) {
        std::string ini = program() + "[Entry]\r\n";
        // Keys count from 1 while the vector counts from 0: {"hang", "ok1"} becomes 1=hang and
        // 2=ok1.
        for (std::size_t i = 0; i < nets.size(); ++i)
            ini += std::to_string(i + 1) + "=" + nets[i] + "\r\n";
        writeFile(path_, ini);
    }
    std::vector<std::string> calls() const { return lines(readFile(dir_ / "calls")); }
    // Splits at newlines without adding an empty last entry: "ok1\nfail\n" gives {"ok1", "fail"},
    // and a last line lacking its newline is still kept.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            // With no newline left, end is npos and end - start is a huge count, which substr cuts
            // to the rest of the text.
            out.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }

    // Finds a control by its object name and gives null when there is none. The tests use the
    // result unchecked, so changing an object name in the window crashes them instead of failing
    // an expectation.
    QPushButton* button(QWidget& w, const char* name) {
        return w.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QTreeWidget* list(QWidget& w) { return w.findChild<QTreeWidget*>(QStringLiteral("nets")); }
    QString status(QWidget& w) { return w.findChild<QLabel*>(QStringLiteral("status"))->text(); }
    std::vector<QString> names(QWidget& w) {
        std::vector<QString> out;
        for (int i = 0; i < list(w)->topLevelItemCount(); ++i)
            out.push_back(list(w)->topLevelItem(i)->text(0));
        return out;
    }
    // Column 0 holds the net's name and its check box, column 1 the result text.
    QString result(QWidget& w, int row) { return list(w)->topLevelItem(row)->text(1); }

    TestApp app_;
    TempDir dir_;
    EnvVar prefix_, bus_, runtime_, calls_, config_;
    std::string terminal_, path_;
    std::vector<kit::Message> messages_;
};

// PELIRON_BIN_DIR must be a string literal from the build, since it is joined to "/peliron" at
// compile time.
const QString kPeliron = QStringLiteral(PELIRON_BIN_DIR "/peliron");

// "fail" stands second on purpose: ok2 after it shows that a failed net does not end the queue.
// The list is also not in alphabetical order, so a sorted run would be noticed.
TEST_F(PatrolWindow, StartRunsTheCheckedNetsInListOrderAndShowsEachResult) {
    writeNets({"ok1", "fail", "ok3", "ok2"});
    settings::Store store(path_);
    dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
    win.show();
    ASSERT_EQ(names(win), (std::vector<QString>{"ok1", "fail", "ok3", "ok2"}));
    for (int row = 0; row < 4; ++row) EXPECT_EQ(result(win, row), QStringLiteral("未巡回"));
    // Row 2 is ok3, the one net that must be missing from the calls and keep its first result
    // text.
    list(win)->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    button(win, "start")->click();
    EXPECT_TRUE(win.running());
    EXPECT_FALSE(button(win, "start")->isEnabled());
    EXPECT_TRUE(button(win, "stop")->isEnabled());
    EXPECT_FALSE(button(win, "up")->isEnabled());
    // qWaitFor keeps the event loop turning, without which the window could not learn that its
    // process has ended. The 30 seconds are only an upper limit; the wait stops as soon as the
    // patrol does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !win.running(); }, 30000));
    EXPECT_EQ(calls(), (std::vector<std::string>{"ok1", "fail", "ok2"}));
    // Only the start is compared, as the text within the brackets is not fixed by this test.
    EXPECT_TRUE(result(win, 0).startsWith(QStringLiteral("正常に終了  (")));
    EXPECT_TRUE(result(win, 1).startsWith(QStringLiteral("エラーで終了  (")));
    EXPECT_EQ(result(win, 2), QStringLiteral("未巡回"));
    EXPECT_TRUE(result(win, 3).startsWith(QStringLiteral("正常に終了  (")));
    EXPECT_EQ(status(win),
              QStringLiteral("巡回が終わりました。うまく終わらなかったネットがあります。"));
    // The check boxes stay as they were for the next run.
    EXPECT_EQ(list(win)->topLevelItem(2)->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(button(win, "start")->isEnabled());
    // No net checked: nothing starts.
    for (int row = 0; row < 4; ++row) list(win)->topLevelItem(row)->setCheckState(0, Qt::Unchecked);
    // The calls file is not read again here; that nothing started is seen from running() and the
    // status text.
    button(win, "start")->click();
    EXPECT_FALSE(win.running());
    EXPECT_EQ(status(win), QStringLiteral("巡回するネットにチェックを付けてください。"));
}

TEST_F(PatrolWindow, StopEndsTheRunningTerminalAndTheQueue) {
    writeNets({"hang", "ok1"});
    settings::Store store(path_);
    dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
    win.show();
    button(win, "start")->click();
    // The script writes its pid to calls.part and then renames it, so once calls.hung exists the
    // pid in it is complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileExists(dir_ / "calls.hung"); }, 30000));
    // The script replaces itself with sleep through exec and keeps its pid, so this number is the
    // process that 中止 has to end.
    const int hung = std::atoi(readFile(dir_ / "calls.hung").c_str());
    // The terminal's file and the row's text come by separate ways, so the file's existence does
    // not prove that the window has already shown the new state.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return result(win, 0) == QStringLiteral("巡回中…"); }, 30000));
    EXPECT_EQ(result(win, 1), QStringLiteral("待機中"));
    // It stays open while the patrol runs.
    win.reject();
    EXPECT_TRUE(win.isVisible());
    EXPECT_EQ(status(win), QStringLiteral("巡回中は閉じられません。先に中止してください。"));
    button(win, "stop")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !win.running(); }, 30000));
    // The patrol being over is not enough: the terminal it started must be gone as well, or it
    // would live on without an owner.
    EXPECT_TRUE(processGone(hung));
    EXPECT_EQ(calls(), (std::vector<std::string>{"hang"}));
    EXPECT_TRUE(result(win, 0).startsWith(QStringLiteral("中断  (")));
    // The waiting net goes back from 待機中 to 未巡回, since it was never started.
    EXPECT_EQ(result(win, 1), QStringLiteral("未巡回"));
    EXPECT_EQ(status(win), QStringLiteral("巡回を中止しました。"));
    win.reject();
    EXPECT_FALSE(win.isVisible());
}

// A file as a hand edits it: comments, blank lines, unknown keys and a section of notes.
std::string handEdited(const std::string& program, const std::vector<std::string>& list) {
    // The [beta] and [gamma] sections are fixed text; only the numbered lines follow the list. Two
    // calls with different orders therefore differ in the [Entry] lines alone, which lets a test
    // compare the whole file after a move. The spaces around "User = b " and the line without "="
    // would be lost if the file were parsed and written out anew.
    std::string s = "; my nets\r\n" + program + "Own=kept\r\n\r\n[Entry]\r\n";
    for (std::size_t i = 0; i < list.size(); ++i)
        s += std::to_string(i + 1) + "=" + list[i] + "\r\n";
    return s + "; end of the list\r\n\r\n[beta]\r\n; beta's note\r\nUser = b \r\nunknown\r\n" +
           "[gamma]\r\nUser=g\r\n";
}

TEST_F(PatrolWindow, UpDownAndRenameEachChangeOneThingInOneCommit) {
    writeFile(path_, handEdited(program(), {"alpha", "beta", "gamma"}));
    settings::Store store(path_);
    dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
    win.show();
    // Row 1 is beta, in the middle, so it can move either way.
    list(win)->setCurrentItem(list(win)->topLevelItem(1));
    EXPECT_TRUE(button(win, "up")->isEnabled());
    button(win, "up")->click();
    EXPECT_EQ(readFile(path_), handEdited(program(), {"beta", "alpha", "gamma"}));
    // The chosen net stays chosen where it went: at the top, where ↑ can go no further.
    EXPECT_EQ(list(win)->currentItem()->text(0), QStringLiteral("beta"));
    EXPECT_FALSE(button(win, "up")->isEnabled());
    button(win, "down")->click();
    // The second press relies on the selection following the net: {beta, alpha, gamma} becomes
    // {alpha, beta, gamma} and then {alpha, gamma, beta}.
    button(win, "down")->click();
    EXPECT_EQ(readFile(path_), handEdited(program(), {"alpha", "gamma", "beta"}));
    EXPECT_FALSE(button(win, "down")->isEnabled());
    EXPECT_EQ(names(win), (std::vector<QString>{"alpha", "gamma", "beta"}));

    // 名前の変更 asks for the new name.
    const std::string before = readFile(path_);
    // The answer is arranged before the click, because the click does not return until the
    // question has been closed. The dialog must open with the old name already filled in.
    auto renameTo = [&](const QString& name) {
        whenModal([name] {
            auto* ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(ask, nullptr);
            EXPECT_EQ(ask->textValue(), QStringLiteral("beta"));
            ask->setTextValue(name);
            ask->accept();
        });
        button(win, "rename")->click();
    };
    renameTo(QStringLiteral("ベータ"));
    // The expected file is the old one with two replacements of six bytes, "3=beta" and "[beta]".
    // Searching with the key and the brackets leaves the comment "; beta's note" alone, which a
    // rename must not touch. The new name is stored as Shift JIS, not as UTF-8.
    std::string expected = before;
    expected.replace(expected.find("3=beta"), 6, "3=" + sjis("ベータ"));
    expected.replace(expected.find("[beta]"), 6, "[" + sjis("ベータ") + "]");
    EXPECT_EQ(readFile(path_), expected);
    EXPECT_EQ(list(win)->currentItem()->text(0), QStringLiteral("ベータ"));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(PatrolWindow, ARenameThatCannotBeIsRefusedWithNothingWritten) {
    // Each name fails for a reason of its own. GAMMA differs from a listed net only in case, stale
    // is a section without a net, Entry is the section of the list itself, and two spaces count as
    // no name. 51 ASCII letters are 51 bytes in Shift JIS, one over the limit, and the euro sign
    // has no place in that encoding.
    const struct Case {
        QString name;
        QString said;
    } cases[] = {
        {QStringLiteral("GAMMA"), QStringLiteral("その名前のネットはもう一覧にあります。")},
        {QStringLiteral("stale"),
         QStringLiteral("その名前のセクションが設定ファイルにもうあります。")},
        {QStringLiteral("Entry"), QStringLiteral("その名前はネットには使えません。")},
        {QStringLiteral("  "), QStringLiteral("名前がありません。")},
        {QString(51, QLatin1Char('n')),
         QStringLiteral("名前が長すぎます。シフトJISで50バイトまでです。")},
        {QStringLiteral("€"), QStringLiteral("その名前には設定ファイルに書けない文字があります。")},
    };
    // [stale] is added without a line under [Entry], so that name passes the check against the
    // list and is caught by the check against the sections.
    const std::string file = handEdited(program(), {"beta", "gamma"}) + "[stale]\r\nUser=s\r\n";
    writeFile(path_, file);
    settings::Store store(path_);
    dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
    win.show();
    list(win)->setCurrentItem(list(win)->topLevelItem(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Cleared for each name, so the count of one below belongs to this attempt alone.
        messages_.clear();
        whenModal([&c] {
            auto* ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(ask, nullptr);
            ask->setTextValue(c.name);
            ask->accept();
        });
        button(win, "rename")->click();
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, c.said);
        EXPECT_EQ(readFile(path_), file);
    }
    // 取消 changes nothing and says nothing.
    messages_.clear();
    whenModal([] { QApplication::activeModalWidget()->close(); });
    button(win, "rename")->click();
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(readFile(path_), file);
}

// The macro of a running 秀Term reads its net's section by name; the order may change.
TEST_F(PatrolWindow, NoRenameWhileATerminalRuns) {
    // Two windows share one store and file: starter runs the patrol and win, which runs nothing
    // itself, is asked to rename. Its refusal therefore cannot come from its own running state.
    writeNets({"hang", "ok1"});
    settings::Store store(path_);
    dialogs::TPelironPatrolWin starter(nullptr, store, kPeliron);
    dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
    starter.show();
    win.show();
    button(starter, "start")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileExists(dir_ / "calls.hung"); }, 30000));
    // Read after the terminal has started, so anything written while starting is not taken for a
    // change made by the rename.
    const std::string during = readFile(path_);
    // Row 1 is ok1, not the net in use: the rename is refused for the other nets too.
    list(win)->setCurrentItem(list(win)->topLevelItem(1));
    whenModal([] {
        auto* ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(ask, nullptr);
        ask->setTextValue(QStringLiteral("ok2"));
        ask->accept();
    });
    button(win, "rename")->click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, QStringLiteral("秀Term が動いている間は名前を変えられません。"));
    EXPECT_EQ(readFile(path_), during);
    // The patrol is ended within the test, while its window still exists to handle the end of the
    // process.
    button(starter, "stop")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !starter.running(); }, 30000));
}

// The user manager as a recording systemctl: each call's words go to systemctl.calls, `show`
// answers from systemctl.timer and systemctl.service, and enable makes systemctl.enabled the
// timer's state.
constexpr char kSystemctl[] = R"(#!/bin/sh
echo "$*" >> "$0.calls"
case "$*" in
"--user show peliron-patrol.timer "*) cat "$0.timer" ;;
"--user show peliron-patrol.service "*) cat "$0.service" ;;
"--user enable --now peliron-patrol.timer") cp "$0.enabled" "$0.timer" ;;
esac
exit 0
)";

// Adds a user manager to the window's fixture. A test that calls answeringManager gets the
// recording script; one that does not meets whatever systemctl PATH offers.
class PatrolSchedule : public PatrolWindow {
  protected:
    PatrolSchedule() {
        // Kept before a test changes PATH, since both the changed PATH and the check by
        // systemd-analyze are built from it. The fallback avoids making a std::string from a null
        // pointer.
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "/usr/bin:/bin";
        std::filesystem::create_directories(dir_ / "home");
    }
    // The recording systemctl first on PATH, its timer installed and not enabled.
    void answeringManager(const std::string& enabled) {
        // The script finds its data beside itself through "$0", so these files must be named
        // systemctl.something in the same folder. The text passed in is copied over the timer's
        // state at enable, which is how the window later sees a different answer.
        std::filesystem::create_directories(dir_ / "bin");
        writeFile(dir_ / "bin/systemctl", kSystemctl);
        std::filesystem::permissions(dir_ / "bin/systemctl", std::filesystem::perms::owner_all);
        writeFile(dir_ / "bin/systemctl.timer",
                  "LoadState=loaded\nUnitFileState=disabled\nActiveState=inactive\n"
                  "NextElapseUSecRealtime=\nLastTriggerUSec=\n");
        writeFile(dir_ / "bin/systemctl.service",
                  "Result=success\nExecMainStatus=0\nExecMainStartTimestamp=\n"
                  "ExecMainExitTimestamp=\n");
        writeFile(dir_ / "bin/systemctl.enabled", enabled);
        // The new PATH is the test's bin folder, a colon and the old PATH: the script hides the
        // real systemctl while systemd-analyze is still found further on.
        standIns_ = std::make_unique<EnvVar>("PATH", (dir_ / "bin:" + oldPath_).c_str());
    }
    // What the manager was asked to do, its questions left out.
    std::vector<std::string> steps() const {
        // The window asks for the state with show whenever it needs it; only the calls that change
        // something are worth comparing, and their order is kept.
        std::vector<std::string> out;
        for (const std::string& call : lines(readFile(dir_ / "bin/systemctl.calls")))
            if (!call.starts_with("--user show ")) out.push_back(call);
        return out;
    }
    // systemd reads the .conf files of this folder in addition to the unit itself, so the
    // installed timer need not be edited.
    std::string dropIn() const { return dir_ / "config/systemd/user/peliron-patrol.timer.d"; }
    std::string dropInFile() const { return dropIn() + "/peliron-schedule.conf"; }
    launch::Captured verify() const {
        return verifyTimer(dir_ / "verify", dir_ / "home", dir_ / "config", oldPath_);
    }
    QLineEdit* time(QWidget& w) { return w.findChild<QLineEdit*>(QStringLiteral("time")); }
    // Days count from 0 for Monday to 6 for Sunday, not from Sunday as in std::tm.
    QCheckBox* day(QWidget& w, int d) {
        return w.findChild<QCheckBox*>(QStringLiteral("day%1").arg(d));
    }
    QPushButton* close(QWidget& w) { return w.findChild<QPushButton*>(QStringLiteral("close")); }
    QString label(QWidget& w, const char* name) {
        return w.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    std::vector<bool> days(QWidget& w) {
        std::vector<bool> out;
        for (int d = 0; d < 7; ++d) out.push_back(day(w, d)->isChecked());
        return out;
    }

    std::string oldPath_;
    // A pointer, because PATH is changed only when a test asks for it, after the fixture has been
    // built. It stays null otherwise.
    std::unique_ptr<EnvVar> standIns_;
};

// Monday 2027-01-04 01:30 in local time.
std::time_t aMondayNight() {
    // The month stays 0 from the initialiser, which is January. tm_isdst is -1 so that mktime
    // works out daylight saving itself. As the time is made in local time, the texts expected from
    // it are the same in every time zone.
    std::tm tm{};
    tm.tm_year = 2027 - 1900;
    tm.tm_mday = 4;
    tm.tm_hour = 1;
    tm.tm_min = 30;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST_F(PatrolSchedule, SaveWritesADropInThatSystemdAcceptsAndEnablesTheTimer) {
    // This is the state shown after enabling. The time is written as "@" and seconds since the
    // epoch.
    answeringManager(
        "LoadState=loaded\nUnitFileState=enabled\nActiveState=active\n"
        "NextElapseUSecRealtime=@" +
        std::to_string(aMondayNight()) + "\nLastTriggerUSec=\n");
    writeNets({"ok1"});
    settings::Store store(path_);
    {
        dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
        win.show();
        // No drop-in yet: the installed timer's every night at 03:00.
        EXPECT_EQ(time(win)->text(), QStringLiteral("03:00"));
        EXPECT_EQ(days(win), std::vector<bool>(7, true));
        EXPECT_EQ(label(win, "next"),
                  QStringLiteral("次回の定時巡回: なし(タイマーが有効ではありません)"));
        EXPECT_EQ(label(win, "last"), QStringLiteral("前回の定時巡回: まだありません"));
        EXPECT_EQ(label(win, "scheduleNote"),
                  QStringLiteral("タイマーは有効ではありません。予約を保存すると有効になります。"));
        // So far only show calls may have been made: reading the state must not enable or reload
        // anything.
        EXPECT_TRUE(steps().empty()) << "opening the window changed the manager";

        // Typed without the leading zero; the drop-in and the next window both have 01:30.
        time(win)->setText(QStringLiteral("1:30"));
        day(win, 5)->setChecked(false);
        day(win, 6)->setChecked(false);
        win.findChild<QPushButton*>(QStringLiteral("saveSchedule"))->click();
        EXPECT_TRUE(messages_.empty());
        EXPECT_EQ(launch::calendarIn(readFile(dropInFile())), "Mon,Tue,Wed,Thu,Fri *-*-* 01:30:00");
        const launch::Captured v = verify();
        EXPECT_TRUE(v.ok()) << v.out << v.err;
        // Warnings count too: systemd-analyze can succeed and still complain about a line.
        EXPECT_EQ(v.out + v.err, "");
        // The reload must come first, or the manager would start the timer with the schedule it
        // had loaded before the drop-in was written.
        EXPECT_EQ(steps(), (std::vector<std::string>{"--user daemon-reload",
                                                     "--user enable --now peliron-patrol.timer"}));
        EXPECT_EQ(label(win, "next"), QStringLiteral("次回の定時巡回: 2027-01-04(月) 01:30"));
        EXPECT_EQ(label(win, "scheduleNote"),
                  QStringLiteral("予約を保存し、タイマーを有効にしました。"));
    }
    // The next window shows what was saved.
    dialogs::TPelironPatrolWin again(nullptr, store, kPeliron);
    EXPECT_EQ(time(again)->text(), QStringLiteral("01:30"));
    EXPECT_EQ(days(again), (std::vector<bool>{true, true, true, true, true, false, false}));
    // The timer is enabled by now, so there is nothing left to advise.
    EXPECT_TRUE(label(again, "scheduleNote").isEmpty());
}

// The window opens at the time the timer has now, wherever the user's drop-ins put it.
TEST_F(PatrolSchedule, TheWindowOpensAtTheTimersTimeFromTheUsersOwnDropIn) {
    answeringManager("");
    writeNets({"ok1"});
    std::filesystem::create_directories(dropIn());
    // An empty OnCalendar= drops the times set before it, here the installed 03:00, so only
    // Sat,Sun 09:45 remains.
    writeFile(dropIn() + "/override.conf", "[Timer]\nOnCalendar=\nOnCalendar=Sat,Sun 09:45\n");
    settings::Store store(path_);
    {
        dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
        // The window is never shown here, so the fields must be filled while it is being
        // constructed.
        EXPECT_EQ(time(win)->text(), QStringLiteral("09:45"));
        EXPECT_EQ(days(win), (std::vector<bool>{false, false, false, false, false, true, true}));
    }
    // Two times at once are no time and days of the window: it says what they are.
    writeFile(dropIn() + "/override.conf", "[Timer]\nOnCalendar=Sat 09:45\n");
    dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
    EXPECT_TRUE(
        label(win, "scheduleNote")
            .startsWith(QStringLiteral("いまの予約は「*-*-* 03:00:00」「Sat 09:45」です。"
                                       "保存すると、ここで選んだ時刻と曜日に置き換わります。")))
        << label(win, "scheduleNote").toStdString();
}

TEST_F(PatrolSchedule, ATimeThatDoesNotParseIsRefusedWithNothingWritten) {
    answeringManager("");
    writeNets({"ok1"});
    std::filesystem::create_directories(dropIn());
    // The comment line "# mine" would not survive a rewrite of the file, so it shows that a
    // refusal left even an unchanged schedule unwritten.
    const std::string mine = "[Timer]\nOnCalendar=\nOnCalendar=Sun *-*-* 06:00:00\n# mine\n";
    writeFile(dropInFile(), mine);
    // Two checks can refuse a time. The window itself checks the form, so "1:3", full-width digits
    // and an empty field get this text. "25:00" and "12:60" have the right form and are left to
    // systemd, whose refusal begins differently.
    const QString ours =
        QStringLiteral("時刻「%1」を読めません。時:分 の形で入力してください(例 01:30)。");
    const QString systemds = QStringLiteral("systemd がこの時刻を受け付けません: %1\n");
    const struct Case {
        QString time;
        bool anyDay;
        QString said;  // the message, or how it starts
    } cases[] = {
        {QStringLiteral("25:00"), true, systemds.arg(QStringLiteral("25:00"))},
        {QStringLiteral("12:60"), true, systemds.arg(QStringLiteral("12:60"))},
        {QStringLiteral("ab"), true, ours.arg(QStringLiteral("ab"))},
        {QString(), true, ours.arg(QString())},
        {QStringLiteral("1:3"), true, ours.arg(QStringLiteral("1:3"))},
        {QStringLiteral("１:３０"), true, ours.arg(QStringLiteral("１:３０"))},
        {QStringLiteral("01:30"), false, QStringLiteral("巡回する曜日を一つ以上選んでください。")},
    };
    settings::Store store(path_);
    dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
    win.show();
    EXPECT_EQ(time(win)->text(), QStringLiteral("06:00"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time.toStdString());
        messages_.clear();
        time(win)->setText(c.time);
        // Sets all seven boxes on every turn, so a case does not inherit the days of the one
        // before. Only the last case leaves none ticked, with a time that is valid.
        for (int d = 0; d < 7; ++d) day(win, d)->setChecked(c.anyDay);
        win.findChild<QPushButton*>(QStringLiteral("saveSchedule"))->click();
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_TRUE(messages_[0].text.startsWith(c.said)) << messages_[0].text.toStdString();
        // systemd's refusals carry its reason after the time.
        if (c.said.endsWith(QLatin1Char('\n'))) {
            EXPECT_GT(messages_[0].text.size(), c.said.size());
        }
        EXPECT_EQ(readFile(dropInFile()), mine);
        EXPECT_TRUE(steps().empty());
    }
    // Without systemd-analyze nothing can be checked, so nothing is written.
    EnvVar nowhere("PATH", (dir_ / "bin").c_str());
    messages_.clear();
    time(win)->setText(QStringLiteral("01:30"));
    day(win, 0)->setChecked(true);
    win.findChild<QPushButton*>(QStringLiteral("saveSchedule"))->click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text,
              QStringLiteral("systemd-analyze がないので、時刻を確かめられません。"
                             "Debian のパッケージ systemd を入れてください。"));
    EXPECT_EQ(readFile(dropInFile()), mine);
    EXPECT_TRUE(steps().empty());
    // The folder is listed because a draft left beside the schedule would not show in the file's
    // own contents.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dropIn()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"peliron-schedule.conf"});
}

TEST_F(PatrolSchedule, WithoutAUserManagerTheWindowSaysWhatToRun) {
    // The test needs the real program; without it the window would report a missing systemctl,
    // which is a different text.
    ASSERT_FALSE(launch::onPath("systemctl").empty()) << "systemctl is missing (package systemd)";
    // The real systemctl, with no session bus and a runtime folder where no manager listens.
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    // Takes the place of the fixture's unset variable. An empty folder lets systemctl look for its
    // manager and find none, so it fails to connect.
    EnvVar runtime("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str());
    writeNets({"ok1"});
    settings::Store store(path_);
    dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
    win.show();
    const QString told = QStringLiteral(
        "ユーザーの systemd が応答しないので、タイマーを有効にできません。\n"
        "ログインしているセッションの端末で次のコマンドを実行してください:\n"
        "systemctl --user enable --now peliron-patrol.timer");
    EXPECT_EQ(label(win, "next"),
              QStringLiteral("次回の定時巡回: わかりません(ユーザーの systemd が応答しません)"));
    EXPECT_EQ(label(win, "scheduleNote"), told);
    // The schedule is saved all the same, for the manager to read when it starts.
    time(win)->setText(QStringLiteral("22:15"));
    // Clears Monday to Saturday and leaves day 6, so the saved schedule names Sunday alone.
    for (int d = 0; d < 6; ++d) day(win, d)->setChecked(false);
    win.findChild<QPushButton*>(QStringLiteral("saveSchedule"))->click();
    // An unreachable manager is told in the note and not as a message, since the saving itself
    // succeeded.
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(launch::calendarIn(readFile(dropInFile())), "Sun *-*-* 22:15:00");
    const launch::Captured v = verify();
    EXPECT_TRUE(v.ok()) << v.out << v.err;
    EXPECT_EQ(label(win, "scheduleNote"), QStringLiteral("予約は保存しました。\n") + told);
}

// Every control by Tab in its order, and each letter to its control: the day's letter moves to
// Monday without ticking it, the buttons' letters press them.
TEST_F(PatrolSchedule, TabGoesThroughEveryControlAndEachLetterReachesItsOwn) {
    writeNets({"alpha", "beta", "gamma"});
    settings::Store store(path_);
    dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
    win.show();
    // Offscreen, the window is active again only when told so, once a question has closed.
    auto activate = [&win] {
        QApplication::setActiveWindow(&win);
        win.activateWindow();
        return QTest::qWaitForWindowActive(&win);
    };
    ASSERT_TRUE(activate());
    // Keys go to the widget that has the focus at that moment, as they would from a keyboard, so
    // one step that loses the focus is noticed at the next.
    auto press = [](Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_NE(at, nullptr);
        QTest::keyClick(at, key, mods);
    };
    auto focused = [] {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName().toStdString() : std::string("(none)");
    };
    list(win)->setFocus();
    // The middle row keeps both ↑ and ↓ enabled. On the first or last row one of them would be
    // disabled and Tab would skip it, giving a different order.
    list(win)->setCurrentItem(list(win)->topLevelItem(1));
    // 中止 is disabled while no patrol runs, so Tab passes it by; after 閉じる, round again.
    const std::vector<std::string> order = {"up",   "down", "rename",       "start", "time",
                                            "day0", "day1", "day2",         "day3",  "day4",
                                            "day5", "day6", "saveSchedule", "close", "nets"};
    std::vector<std::string> visited;
    // The list starts with the focus and stands last in the order, so fifteen presses make exactly
    // one full round.
    for (std::size_t i = 0; i < order.size(); ++i) {
        press(Qt::Key_Tab);
        visited.push_back(focused());
    }
    EXPECT_EQ(visited, order);
    press(Qt::Key_Backtab);
    EXPECT_EQ(focused(), "close");

    // A label's letter moves to its control.
    for (const auto& [key, focus] : {std::pair{Qt::Key_M, "time"}, std::pair{Qt::Key_Y, "day0"},
                                     std::pair{Qt::Key_N, "nets"}}) {
        // The focus is put back on 閉じる before each letter, so a letter that does nothing leaves
        // "close" and fails the comparison.
        close(win)->setFocus();
        press(key, Qt::AltModifier);
        EXPECT_EQ(focused(), focus);
    }
    // A button's letter presses it where the focus stands: 名前の変更 asks for the name (left
    // unanswered), once its button has gone down and up.
    close(win)->setFocus();
    // The button is pressed with a short delay, so the question opens only after the key press has
    // returned. A timer looks for it every 10 ms, closes it and stops, and its having stopped is
    // the sign that the question appeared.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&closer] {
        if (auto* asking = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            asking->close();
            closer.stop();
        }
    });
    closer.start(10);
    press(Qt::Key_R, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !closer.isActive(); }, 30000))
        << "名前の変更 asked nothing";
    ASSERT_TRUE(activate());
    EXPECT_EQ(focused(), "close");
    // Alt+Y above must only have moved the focus to Monday; a check box takes its own shortcut as
    // a click and would have cleared the day.
    EXPECT_EQ(days(win), std::vector<bool>(7, true)) << "曜日 ticked or cleared a day";
    // ↓ by its letter moves the chosen net; 予約を保存 by its letter saves the time.
    const std::string before = readFile(path_);
    press(Qt::Key_D, Qt::AltModifier);
    // The letter acts with the same delay, so the test waits for the file to change before it
    // looks at the list.
    EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(path_) != before; }, 30000));
    EXPECT_EQ(names(win), (std::vector<QString>{"alpha", "gamma", "beta"}));
    time(win)->setText(QStringLiteral("05:10"));
    press(Qt::Key_W, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileExists(dropInFile()); }, 30000));
    // With all seven days ticked the schedule has no list of weekdays, only "*-*-*" before the
    // time.
    EXPECT_EQ(launch::calendarIn(readFile(dropInFile())), "*-*-* 05:10:00");
    // Enter in the time field saves it too.
    time(win)->setFocus();
    time(win)->setText(QStringLiteral("06:20"));
    press(Qt::Key_Return);
    // Read without waiting: Enter saves before the key press returns, unlike a button pressed by
    // its letter.
    EXPECT_EQ(launch::calendarIn(readFile(dropInFile())), "*-*-* 06:20:00");
    // Enter in a dialog can also press its default button, so the window must still be open after
    // saving.
    EXPECT_TRUE(win.isVisible());
    press(Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !win.isVisible(); }, 30000));
}

// The two texts are made from a TimerState alone, so this needs no window, fixture or systemctl.
TEST(PatrolScheduleWords, TheTimersNextAndLastRunAreSaidAsTheManagerKnowsThem) {
    // The start is 01:30 and the end, fifteen minutes later, 01:45.
    const std::time_t monday = aMondayNight(), later = monday + 15 * 60;
    using launch::Manager;
    // Starts from an installed, enabled and active timer with no times set; a case then changes
    // only what it is about.
    auto state = [](Manager m) {
        launch::TimerState t;
        t.answer.state = m;
        t.installed = t.enabled = t.active = true;
        return t;
    };
    const struct Case {
        const char* what;
        std::function<void(launch::TimerState&)> set;
        QString next, last;
    } cases[] = {
        {"no systemctl",
         [](launch::TimerState& t) {
             // The whole state is cleared first, as without systemctl nothing is known about the
             // timer, not even whether it is installed.
             t = {};
             t.answer.state = Manager::NoSystemctl;
         },
         QStringLiteral("次回の定時巡回: わかりません(systemctl がありません)"),
         QStringLiteral("前回の定時巡回: わかりません(systemctl がありません)")},
        {"not installed", [](launch::TimerState& t) { t.installed = t.enabled = t.active = false; },
         QStringLiteral("次回の定時巡回: なし(peliron-patrol.timer がインストールされていません)"),
         QStringLiteral("前回の定時巡回: まだありません")},
        {"ended normally",
         [&](launch::TimerState& t) {
             t.next = monday;
             t.lastStart = monday;
             t.lastExit = later;
             // The exit status chooses the wording of a finished run: 0 for success, 1 when some
             // net failed, 2 when no patrol could be made. The time shown is the start, 01:30, not
             // the end.
             t.status = 0;
             t.result = "success";
         },
         QStringLiteral("次回の定時巡回: 2027-01-04(月) 01:30"),
         QStringLiteral(
             "前回の定時巡回: 2027-01-04(月) 01:30  すべて正常に終了しました(終了ステータス 0)")},
        {"a net failed",
         [&](launch::TimerState& t) {
             t.lastStart = monday;
             t.lastExit = later;
             t.status = 1;
             t.result = "exit-code";
         },
         QStringLiteral("次回の定時巡回: なし(タイマーが有効ではありません)"),
         QStringLiteral("前回の定時巡回: 2027-01-04(月) 01:30  "
                        "うまく終わらなかったネットがあります(終了ステータス 1)")},
        {"refused",
         [&](launch::TimerState& t) {
             t.lastStart = monday;
             t.lastExit = later;
             t.status = 2;
             t.result = "exit-code";
         },
         QStringLiteral("次回の定時巡回: なし(タイマーが有効ではありません)"),
         QStringLiteral(
             "前回の定時巡回: 2027-01-04(月) 01:30  巡回できませんでした(終了ステータス 2)")},
        {"stopped",
         [&](launch::TimerState& t) {
             t.lastStart = monday;
             t.lastExit = later;
             // Here the status is a signal's number, not an exit code: 15 is SIGTERM. The result
             // "signal" tells the two apart.
             t.status = 15;
             t.result = "signal";
         },
         QStringLiteral("次回の定時巡回: なし(タイマーが有効ではありません)"),
         QStringLiteral("前回の定時巡回: 2027-01-04(月) 01:30  中断されました(終了ステータス 15)")},
        {"running",
         [&](launch::TimerState& t) {
             // 01:45 on Monday plus 86400 seconds is 01:45 on Tuesday, so date and weekday both
             // have to move on.
             t.next = later + 86400;
             // A start without an end means that the run is still going on, and the text says so
             // instead of giving a result.
             t.lastStart = monday;
         },
         QStringLiteral("次回の定時巡回: 2027-01-05(火) 01:45"),
         QStringLiteral("前回の定時巡回: 2027-01-04(月) 01:30 から巡回中")},
        {"only the trigger kept", [&](launch::TimerState& t) { t.lastTrigger = monday; },
         QStringLiteral("次回の定時巡回: なし(タイマーが有効ではありません)"),
         QStringLiteral("前回の定時巡回: 2027-01-04(月) 01:30(結果は journalctl --user -u "
                        "peliron-patrol にあります)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so no time or status carries over from the one before.
        launch::TimerState t = state(Manager::Done);
        c.set(t);
        EXPECT_EQ(dialogs::nextRunText(t), c.next);
        EXPECT_EQ(dialogs::lastRunText(t), c.last);
    }
}

}  // namespace
}  // namespace peliron::test
