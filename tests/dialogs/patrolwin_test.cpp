// 巡回: 開始 runs the checked nets through `peliron patrol` (the built program) with a
// stand-in terminal and shows each net's result; 中止 ends the running terminal; ↑, ↓ and
// 名前の変更 change one thing each and keep every other byte of a hand-edited file.
#include "dialogs/patrolwin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <functional>

#include "settings/place.h"
#include "tests/launch/start_support.h"
#include "tests/support/support.h"

namespace peliron::test {
namespace {

using settings::testing::EnvVar;

// Runs the event loop until the condition holds or the limit passes.
bool settle(const std::function<bool()>& condition,
            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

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
          calls_("CALLS", (dir_ / "calls").c_str()) {
        std::filesystem::create_directories(dir_ / "prefix/drive_c/windows");
        writeFile(dir_ / "prefix/system.reg", "WINE REGISTRY Version 2\n");
        terminal_ = dir_ / "term";
        writeFile(terminal_, kTerminal);
        std::filesystem::permissions(terminal_, std::filesystem::perms::owner_all);
        path_ = settings::settingsFilePath();
        kit::setMessageHandler([this](const kit::Message& m) { messages_.push_back(m); });
    }
    ~PatrolWindow() override {
        kit::setMessageHandler({});
        if (const int pid = std::atoi(readFile(dir_ / "calls.hung").c_str()); pid > 0)
            ::kill(pid, SIGKILL);
    }

    std::string program() const { return "[PELIRON]\r\nHideTerm=" + terminal_ + "\r\n"; }
    void writeNets(const std::vector<std::string>& nets) {
        std::string ini = program() + "[Entry]\r\n";
        for (std::size_t i = 0; i < nets.size(); ++i)
            ini += std::to_string(i + 1) + "=" + nets[i] + "\r\n";
        writeFile(path_, ini);
    }
    std::vector<std::string> calls() const { return lines(readFile(dir_ / "calls")); }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }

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
    QString result(QWidget& w, int row) { return list(w)->topLevelItem(row)->text(1); }

    TestApp app_;
    TempDir dir_;
    EnvVar prefix_, bus_, runtime_, calls_;
    std::string terminal_, path_;
    std::vector<kit::Message> messages_;
};

const QString kPeliron = QStringLiteral(PELIRON_BIN_DIR "/peliron");

TEST_F(PatrolWindow, StartRunsTheCheckedNetsInListOrderAndShowsEachResult) {
    writeNets({"ok1", "fail", "ok3", "ok2"});
    settings::Store store(path_);
    dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
    win.show();
    ASSERT_EQ(names(win), (std::vector<QString>{"ok1", "fail", "ok3", "ok2"}));
    for (int row = 0; row < 4; ++row) EXPECT_EQ(result(win, row), QStringLiteral("未巡回"));
    list(win)->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    button(win, "start")->click();
    EXPECT_TRUE(win.running());
    EXPECT_FALSE(button(win, "start")->isEnabled());
    EXPECT_TRUE(button(win, "stop")->isEnabled());
    EXPECT_FALSE(button(win, "up")->isEnabled());
    ASSERT_TRUE(settle([&] { return !win.running(); }));
    EXPECT_EQ(calls(), (std::vector<std::string>{"ok1", "fail", "ok2"}));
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
    ASSERT_TRUE(settle([&] { return fileExists(dir_ / "calls.hung"); }));
    const int hung = std::atoi(readFile(dir_ / "calls.hung").c_str());
    ASSERT_TRUE(settle([&] { return result(win, 0) == QStringLiteral("巡回中…"); }));
    EXPECT_EQ(result(win, 1), QStringLiteral("待機中"));
    // It stays open while the patrol runs.
    win.reject();
    EXPECT_TRUE(win.isVisible());
    EXPECT_EQ(status(win), QStringLiteral("巡回中は閉じられません。先に中止してください。"));
    button(win, "stop")->click();
    ASSERT_TRUE(settle([&] { return !win.running(); }));
    EXPECT_TRUE(processGone(hung));
    EXPECT_EQ(calls(), (std::vector<std::string>{"hang"}));
    EXPECT_TRUE(result(win, 0).startsWith(QStringLiteral("中断  (")));
    EXPECT_EQ(result(win, 1), QStringLiteral("未巡回"));
    EXPECT_EQ(status(win), QStringLiteral("巡回を中止しました。"));
    win.reject();
    EXPECT_FALSE(win.isVisible());
}

// A file as a hand edits it: comments, blank lines, unknown keys and a section of notes.
std::string handEdited(const std::string& program, const std::vector<std::string>& list) {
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
    list(win)->setCurrentItem(list(win)->topLevelItem(1));
    EXPECT_TRUE(button(win, "up")->isEnabled());
    button(win, "up")->click();
    EXPECT_EQ(readFile(path_), handEdited(program(), {"beta", "alpha", "gamma"}));
    // The chosen net stays chosen where it went: at the top, where ↑ can go no further.
    EXPECT_EQ(list(win)->currentItem()->text(0), QStringLiteral("beta"));
    EXPECT_FALSE(button(win, "up")->isEnabled());
    button(win, "down")->click();
    button(win, "down")->click();
    EXPECT_EQ(readFile(path_), handEdited(program(), {"alpha", "gamma", "beta"}));
    EXPECT_FALSE(button(win, "down")->isEnabled());
    EXPECT_EQ(names(win), (std::vector<QString>{"alpha", "gamma", "beta"}));

    // 名前の変更 asks for the new name.
    const std::string before = readFile(path_);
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
    std::string expected = before;
    expected.replace(expected.find("3=beta"), 6, "3=" + sjis("ベータ"));
    expected.replace(expected.find("[beta]"), 6, "[" + sjis("ベータ") + "]");
    EXPECT_EQ(readFile(path_), expected);
    EXPECT_EQ(list(win)->currentItem()->text(0), QStringLiteral("ベータ"));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(PatrolWindow, ARenameThatCannotBeIsRefusedWithNothingWritten) {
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
    const std::string file = handEdited(program(), {"beta", "gamma"}) + "[stale]\r\nUser=s\r\n";
    writeFile(path_, file);
    settings::Store store(path_);
    dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
    win.show();
    list(win)->setCurrentItem(list(win)->topLevelItem(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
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
    writeNets({"hang", "ok1"});
    settings::Store store(path_);
    dialogs::TPelironPatrolWin starter(nullptr, store, kPeliron);
    dialogs::TPelironPatrolWin win(nullptr, store, kPeliron);
    starter.show();
    win.show();
    button(starter, "start")->click();
    ASSERT_TRUE(settle([&] { return fileExists(dir_ / "calls.hung"); }));
    const std::string during = readFile(path_);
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
    button(starter, "stop")->click();
    ASSERT_TRUE(settle([&] { return !starter.running(); }));
}

}  // namespace
}  // namespace peliron::test
