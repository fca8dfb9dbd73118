// The about box: template 153 as a plain kit dialog, opened by command 153 over the main window.
#include <QLabel>
#include <QPushButton>

#include "app/dialogfactory.h"
#include "app/pelironapp.h"
#include "app/pelironwin.h"
#include "app_support.h"
#include "kit/application.h"
#include "kit/dialog.h"
#include "resources/templates.h"

namespace peliron::test {
namespace {

using app::TPelironWin;

// Checks the box at three depths: built but not run, run by the application and ended in different
// ways, and opened from the menu of a shown main window. A modal run blocks the test, so the steps
// that end the box are handed to whenModal before the run starts. Afterwards the settings file and
// the recorded messages of AppTest are compared, to show that nothing was written or reported.
class AboutBox : public AppTest {
  protected:
    TestApp app_;
};

// Keeps the order in which findChildren yields the labels; the checks by index rely on it.
QStringList labelTexts(QWidget* dlg) {
    QStringList out;
    for (QLabel* l : dlg->findChildren<QLabel*>()) out << l->text();
    return out;
}

TEST_F(AboutBox, ShowsTheThreeTextsAndAPlainUnderstoodButton) {
    std::unique_ptr<kit::Dialog> d = app::makeDialog(resources::kAboutDialog, nullptr, store_);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->className(), "TDialog") << "a plain kit dialog";
    ASSERT_TRUE(d->create());
    QWidget* w = d->dialogWidget();
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("バージョン情報"));
    const QStringList texts = labelTexts(w);
    // Stops the test on a wrong count, since the indexing below would run past the list.
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0], QString::fromUtf8("PELIRON for 秀Term"));
    EXPECT_EQ(texts[1], QString::fromUtf8("version 0.20(β/暫定版)"));
    EXPECT_FALSE(texts[2].trimmed().isEmpty()) << "the maker's notice";
    // The alignment is a set of flags, so only the horizontal bit is tested and the vertical one
    // may be anything.
    for (QLabel* l : w->findChildren<QLabel*>()) EXPECT_TRUE(l->alignment() & Qt::AlignHCenter);

    const QList<QPushButton*> buttons = w->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0], d->item(1));
    EXPECT_EQ(buttons[0]->text(), QString::fromUtf8("了解"));
    // Not the default button, yet the Enter case of AboutEnds still expects its result, 1.
    EXPECT_FALSE(buttons[0]->isDefault()) << "a plain push button";
    EXPECT_TRUE(buttons[0]->focusPolicy() & Qt::TabFocus);
}

TEST_F(AboutBox, ADialogThatCannotBeMadeIsReportedByTheApplicationInJapanese) {
    app::TPelironApp pelironApp(store_);
    // A result below zero cannot be mistaken for the 1 or 2 of a box that ran.
    EXPECT_LT(pelironApp.execDialog(std::make_unique<kit::Dialog>(nullptr, 99)), 0);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, QStringLiteral("PELIRON"));
    EXPECT_TRUE(messages_[0].text.contains(QStringLiteral("ダイアログ 99 を作成できません")))
        << messages_[0].text.toStdString();
}

struct EndCase {
    const char* what;
    std::function<void(kit::Dialog&)> end;
    int result;
};

std::ostream& operator<<(std::ostream& os, const EndCase& c) {
    return os << c.what;
}

class AboutEnds : public AboutBox, public ::testing::WithParamInterface<EndCase> {};

TEST_P(AboutEnds, EndsAndWritesNothing) {
    const EndCase& c = GetParam();
    // Known contents, so that a rewritten or added key shows in the comparison after the run.
    writeIni("[PELIRON]\r\nPosX=1\r\n");
    const std::string before = ini();
    std::unique_ptr<kit::Dialog> owned = app::makeDialog(resources::kAboutDialog, nullptr, store_);
    // Taken before the move below empties `owned`; the callback needs the dialog while it runs.
    kit::Dialog* d = owned.get();
    whenModal([d, &c] { c.end(*d); });
    EXPECT_EQ(app_.execDialog(std::move(owned)), c.result) << c.what;
    EXPECT_EQ(ini(), before) << c.what;
}

// Keys go to the focused widget as a user's would, or to the dialog itself when nothing has the
// focus.
void key(kit::Dialog& d, Qt::Key k) {
    QWidget* target = QApplication::focusWidget();
    if (!target) target = d.dialogWidget();
    QTest::keyClick(target, k);
}

// The button's own number, 1, is the result of Enter and of a press; Escape and closing the window
// both give 2.
INSTANTIATE_TEST_SUITE_P(
    App, AboutEnds,
    ::testing::Values(EndCase{"Enter", [](kit::Dialog& d) { key(d, Qt::Key_Return); }, 1},
                      EndCase{"the button", [](kit::Dialog& d) { d.pressItem(1); }, 1},
                      EndCase{"Escape", [](kit::Dialog& d) { key(d, Qt::Key_Escape); }, 2},
                      EndCase{"Close", [](kit::Dialog& d) { d.dialogWidget()->close(); }, 2}));

TEST_F(AboutBox, CommandOneFiftyThreeRunsItModallyOverTheMainWindow) {
    TPelironWin win(nullptr, "PELIRON", store_);
    ASSERT_TRUE(win.create());
    win.show(kit::kShowNormal);
    waitExposed(win.handle());
    // Starts as true, so the check after the run fails if the callback never got to read it.
    bool ownerEnabled = true;
    QString title, className;
    whenModal([&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        // Copied out while the box is up, because the checks come after it has ended.
        title = modal->windowTitle();
        className = modal->objectName();
        ownerEnabled = win.handle()->isEnabled();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : modal,
                        Qt::Key_Return);
    });
    // Returns only once the callback's Enter has ended the box.
    menuAction(win.menuBar(), resources::kCmdAbout)->trigger();
    EXPECT_EQ(title, QString::fromUtf8("バージョン情報"));
    EXPECT_EQ(className, "TDialog");
    EXPECT_FALSE(ownerEnabled) << "the main window is disabled while it runs";
    EXPECT_TRUE(win.handle()->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(iniExists()) << "the about box writes nothing";
    EXPECT_TRUE(messages_.empty());
}

}  // namespace
}  // namespace peliron::test
