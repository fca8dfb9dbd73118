// 環境の確認: the checks in Japanese, one line a part with the fix of each failure, 修正 showing
// each step and checking again, and a dialog closed while its checks run beside it.
#include "dialogs/checkdlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/support.h"

namespace peliron::test {
namespace {

using launch::Check;
using launch::Finding;
using launch::Topic;
using launch::Verdict;

// The report is read as plain text from the first QPlainTextEdit that findChild meets below the
// dialog, so the dialog must already own one.
QString shown(const dialogs::TPelironCheckDlg& d) {
    return d.findChild<QPlainTextEdit*>()->toPlainText();
}

// One check of each verdict, so that a single report shows the three marks ✓, ✗ and －.
const std::vector<Check> kMissingFonts{
    {Topic::Wine, Verdict::Pass, Finding::WineFound, "/usr/bin/wine", ""},
    {Topic::Fonts, Verdict::Fail, Finding::FontsNone, "", ""},
    {Topic::Schedule, Verdict::Skipped, Finding::SkippedNoSystemctl, "", ""},
};

TEST(CheckDialog, ShowsEachCheckInJapaneseWithTheFixOfAFailure) {
    dialogs::TPelironCheckDlg d(nullptr, [] { return kMissingFonts; });
    EXPECT_EQ(d.windowTitle(), QStringLiteral("環境の確認"));
    // The result reaches the dialog through the event loop, so events have to run during the wait;
    // a plain sleep would leave busy() true.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.busy(); }, 20000));
    EXPECT_EQ(shown(d),
              QStringLiteral("✓ Wine: /usr/bin/wine\n"
                             "✗ 日本語フォント: fontconfig に見えるものがありません (lang ja)\n"
                             "    → root で apt-get install fonts-noto-cjk を実行してください\n"
                             "－ 定時巡回: systemctl がないので確認していません\n"
                             "\n✗ の項目を直してください。「修正」で直せるものもあります。"));
    EXPECT_TRUE(d.findChild<QPushButton*>("fix")->isEnabled());
}

TEST(CheckDialog, FixShowsEachStepAndChecksAgain) {
    // The check function runs off the GUI thread, so what it shares with the test is atomic.
    std::atomic<int> checks{0};
    std::atomic<bool> mended{false};
    dialogs::TPelironCheckDlg d(
        nullptr,
        [&] {
            ++checks;
            std::vector<Check> out{{Topic::FaceNames, mended ? Verdict::Pass : Verdict::Fail,
                                    mended ? Finding::FacesMapped : Finding::FacesUnmapped,
                                    "MS Gothic", ""}};
            return out;
        },
        [&](const dialogs::TPelironCheckDlg::Progress& progress) {
            // All three steps go to progress, but the erase below drops MakingPrefix from the
            // returned list, so the final report has two 修正 lines: the prefix made and the face
            // mapped.
            std::vector<launch::Step> steps{
                {launch::Change::MakingPrefix, "/p", ""},
                {launch::Change::PrefixMade, "/p", ""},
                {launch::Change::FaceMapped, "MS Gothic", "Noto Sans Mono CJK JP"}};
            for (const launch::Step& s : steps) progress(s);
            // Set before the function returns, because the check that follows the fix reads it to
            // turn from FacesUnmapped to FacesMapped.
            mended = true;
            steps.erase(steps.begin());
            return steps;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.busy(); }, 20000));
    EXPECT_TRUE(shown(d).contains(
        QStringLiteral("✗ 日本語の書体名: Wine の環境で対応付けられていません: MS Gothic\n"
                       "    → 「修正」で入っているフォントに対応付けます")))
        << shown(d).toStdString();
    d.findChild<QPushButton*>("fix")->click();
    // No events are run between the click and this line, so the dialog has to turn busy and
    // disable 修正 within click() itself.
    EXPECT_TRUE(d.busy());
    EXPECT_FALSE(d.findChild<QPushButton*>("fix")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.busy(); }, 20000));
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(shown(d),
              QStringLiteral("修正: Wine の環境 /p を作りました\n"
                             "修正: MS Gothic を Noto Sans Mono CJK JP に対応付けました\n\n"
                             "✓ 日本語の書体名: Wine の環境で対応付けられています\n"
                             "\nすべて揃っています。"));
}

TEST(CheckDialog, ClosedWhileItsChecksRunItIsGoneBeforeTheyEnd) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false, ended = false;
    auto* d = new dialogs::TPelironCheckDlg(nullptr, [&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        ended = true;
        cv.notify_all();
        return kMissingFonts;
    });
    EXPECT_TRUE(d->busy());
    // release is still false here, so a destructor that waited for the checks would never return.
    delete d;
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    std::unique_lock lock(m);
    // The check function holds references to m, cv and both flags on this stack, so the test must
    // not return before ended is set.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ended; }));
    lock.unlock();
    // The result arrives for a dialog that is gone: it is dropped, and the loop goes on.
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace
}  // namespace peliron::test
