// The main window: its menu from template 1, its class name and title, its placement read at
// construction and written at every end, and the fixed height of one caption and menu line.
#include "kit/window.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/pelironapp.h"
#include "app/pelironwin.h"
#include "app_support.h"
#include "kit/application.h"
#include "resources/templates.h"
#include "settings/place.h"
#include "tests/support/files.h"

namespace peliron::test {
namespace {

using app::TPelironWin;

// Builds the main window inside the test process and compares three views of its placement: the
// widget's real geometry, the attr fields and the settings file. A typical test writes the file,
// constructs the window, which reads it, then calls create(), show() and settle() before it acts.
// The file is checked for the new placement only once the window object is gone, since its
// destruction is what writes it; inner blocks serve that purpose. The Run tests go through the
// application object and its message loop instead, and there app_.reset() marks the latest point
// of the write.
int screenWidth() {
    return QGuiApplication::primaryScreen()->availableGeometry().width();
}

// Lets the window settle: shown, exposed, and its placement events delivered.
void settle(kit::Window& w) {
    waitExposed(w.handle());
    QApplication::processEvents();
}

// The attributes describe the window's real outer rectangle.
void expectAttrFollows(const kit::Window& w) {
    // frameGeometry() counts the window frame and geometry() does not, so attr.w and attr.h have
    // to be outer sizes. The Width key holds an outer width as well.
    const QRect outer = w.handle()->frameGeometry();
    EXPECT_EQ(QRect(w.attr.x, w.attr.y, w.attr.w, w.attr.h), outer);
}

// ---- menu

struct ItemRow {
    int id;  // 0 for a separator
    const char* text;
    bool enabled;
};
struct PopupRow {
    const char* title;
    bool enabled;
    std::vector<ItemRow> items;
};

// Rows stand in menu order, and the test matches them by position. An id alone does not tell an
// item: 101 is used under 予約 and again under ﾍﾙﾌﾟ.
const std::vector<PopupRow> kMenu1 = {
    {"ﾌｧｲﾙ(&F)",
     true,
     {{17, "ネットに接続(&A)", true},
      {18, "エディタ起動(&E)", true},
      {103, "巡回(&P)", true},
      {0, "", false},
      {24340, "終了(&X)", true}}},
    {"設定(&S)", true, {{33, "通信の基本設定(&S)", true}, {34, "ネット毎の設定(&N)", true}}},
    {"予約(&A)",
     false,
     {{101, "発言予約(&E)", true}, {107, "レス予約(&R)", true}, {106, "メール予約(&M)", true}}},
    {"ﾍﾙﾌﾟ(&H)",
     true,
     {{101, "目次(&I)", true},
      {102, "環境の確認(&E)", true},
      {0, "", false},
      {153, "バージョン情報(&V)", true}}},
};

class MainWindow : public AppTest {};

TEST_F(MainWindow, MenuBarIsMenuTemplateOne) {
    TPelironWin win(nullptr, "PELIRON", store_);
    ASSERT_TRUE(win.create());
    QMenuBar* bar = win.menuBar();
    ASSERT_NE(bar, nullptr);
    const QList<QAction*> popups = bar->actions();
    // Fatal, because the loop below indexes the bar's popups by the rows of kMenu1 and would run
    // past the end of a shorter bar.
    ASSERT_EQ(popups.size(), static_cast<qsizetype>(kMenu1.size()));
    for (std::size_t p = 0; p < kMenu1.size(); ++p) {
        const PopupRow& want = kMenu1[p];
        QAction* popup = popups[static_cast<qsizetype>(p)];
        EXPECT_EQ(popup->text(), QString::fromUtf8(want.title));
        ASSERT_NE(popup->menu(), nullptr) << want.title;
        EXPECT_EQ(popup->isEnabled(), want.enabled) << want.title;
        const QList<QAction*> items = popup->menu()->actions();
        ASSERT_EQ(items.size(), static_cast<qsizetype>(want.items.size())) << want.title;
        for (std::size_t i = 0; i < want.items.size(); ++i) {
            const ItemRow& row = want.items[i];
            QAction* a = items[static_cast<qsizetype>(i)];
            if (row.id == 0) {
                EXPECT_TRUE(a->isSeparator()) << want.title << " item " << i;
                continue;
            }
            EXPECT_FALSE(a->isSeparator());
            // The action's data carries the command id, the number that dispatchCommand() takes.
            EXPECT_EQ(a->data().toInt(), row.id) << want.title << " item " << i;
            EXPECT_EQ(a->text(), QString::fromUtf8(row.text)) << want.title << " item " << i;
            // The items of a grayed popup cannot be reached with the mouse, so only their ids and
            // texts are compared, not their state.
            if (want.enabled) {
                EXPECT_EQ(a->isEnabled(), row.enabled) << row.text;
            }
        }
    }
}

TEST_F(MainWindow, TheGrayedPopupDoesNotOpen) {
    TPelironWin win(nullptr, "PELIRON", store_);
    ASSERT_TRUE(win.create());
    win.show(kit::kShowNormal);
    settle(win);
    QMenuBar* bar = win.menuBar();
    const QList<QAction*> popups = bar->actions();
    // Index 2 is 予約 in the order of kMenu1. actionGeometry() answers in the bar's own coordinates,
    // which are the ones mouseClick() expects.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(popups[2]).center());
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "予約 stays closed";

    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(popups[0]).center());
    EXPECT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == popups[0]->menu(); }))
        << "ﾌｧｲﾙ opens, so the click itself works";
    popups[0]->menu()->close();
}

// On a bar too narrow for its menu, a popup opened by its mnemonic opens at the bar, below
// the button that holds the popups that do not fit, not away from it.
TEST_F(MainWindow, OnANarrowBarAMenuOpenedByItsLetterOpensAtTheBar) {
    // Ninety pixels, frame included, are meant to be too few for the four titles, so that ﾍﾙﾌﾟ,
    // the last of them, no longer fits.
    writeIni("[PELIRON]\r\nPosX=300\r\nPosY=200\r\nWidth=90\r\n");
    TPelironWin win(nullptr, "PELIRON", store_);
    ASSERT_TRUE(win.create());
    win.show(kit::kShowNormal);
    settle(win);
    QMenuBar* bar = win.menuBar();
    QAction* help = bar->actions().back();
    // Guards the premise: an action that does not fit has either an empty rectangle or one that
    // reaches outside the bar. With a font small enough to fit all titles the test stops here
    // instead of passing without having tested anything.
    ASSERT_TRUE(bar->actionGeometry(help).isEmpty() ||
                !bar->rect().contains(bar->actionGeometry(help)))
        << "the bar is wide enough for ﾍﾙﾌﾟ";
    // Qt matches mnemonics only in the active window, so the window has to be active before Alt+H
    // is sent.
    QApplication::setActiveWindow(win.handle());
    QTest::keyClick(win.handle(), Qt::Key_H, Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == help->menu(); }));
    const QRect menu = help->menu()->geometry();
    // The menu is a window of its own with a geometry in screen coordinates, so the bar's
    // rectangle is moved into them before the two are compared.
    const QRect barOnScreen(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    // QRect::bottom() is the last row inside the rectangle: a bar at 200 with a height of 20 ends
    // at 219, and a menu right below it starts at 220.
    EXPECT_EQ(menu.top(), barOnScreen.bottom() + 1)
        << "menu at " << menu.x() << "," << menu.y() << "; bar at " << barOnScreen.x() << ","
        << barOnScreen.y();
    // The menu may line up with the left end of the bar or with the button at its right end, so a
    // difference of up to one bar width is accepted.
    EXPECT_LE(std::abs(menu.left() - barOnScreen.left()), barOnScreen.width())
        << "menu at " << menu.x() << "; bar at " << barOnScreen.x();
    help->menu()->close();
}

TEST_F(MainWindow, ClassNameAndTitleFindIt) {
    TPelironWin win(nullptr, app::kAppName, store_);
    EXPECT_EQ(win.className(), "TPelironWin");
    ASSERT_TRUE(win.create());
    EXPECT_EQ(win.handle()->objectName(), "TPelironWin");
    EXPECT_EQ(win.handle()->windowTitle(), "PELIRON");
    EXPECT_FALSE(win.handle()->windowFlags() & Qt::WindowMaximizeButtonHint) << "no maximise box";
    EXPECT_TRUE(win.handle()->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(win.attr.style & kit::ws::MaximizeBox);
    // The mask leaves only the bits of an overlapped window, and of these just the maximise box
    // may be missing. Style bits outside the mask are not judged.
    EXPECT_EQ(win.attr.style & kit::ws::OverlappedWindow,
              kit::ws::OverlappedWindow & ~kit::ws::MaximizeBox);
    EXPECT_EQ(win.attr.menu, 1);
}

TEST_F(MainWindow, CommandsWithoutAHandlerDoNothing) {
    TPelironWin win(nullptr, "PELIRON", store_);
    ASSERT_TRUE(win.create());
    win.show(kit::kShowNormal);
    settle(win);
    // 101, 106 and 107 are on the menu, the last two only under the grayed 予約, and 999 is not on
    // it at all. Calling dispatchCommand() directly gets past the grayed popup.
    for (int id : {101, 106, 107, 999}) win.dispatchCommand(id);
    QApplication::processEvents();
    EXPECT_TRUE(win.handle()->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(messages_.empty());
    EXPECT_FALSE(iniExists()) << "nothing written while the window lives";
}

// ---- placement read at construction

struct ReadCase {
    const char* what;
    const char* file;  // nullptr: no settings file
    int x, y;
    int width;  // -1: the full-screen width
};

// GoogleTest prints a parameter through this operator; without it a failing case would be shown as
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ReadCase& c) {
    return os << c.what;
}

class PlacementRead : public AppTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PlacementRead, UsesTheValuesAsTheyAre) {
    const ReadCase& c = GetParam();
    if (c.file) writeIni(c.file);
    // A negative width in the table is a marker for the screen's width, so no case can expect a
    // negative width itself.
    const int width = c.width < 0 ? screenWidth() : c.width;
    // The window is not created: the constructor alone has to fill attr from the file.
    TPelironWin win(nullptr, "PELIRON", store_);
    EXPECT_EQ(win.attr.x, c.x) << c.what;
    EXPECT_EQ(win.attr.y, c.y) << c.what;
    EXPECT_EQ(win.attr.w, width) << c.what;
    // The height does not come from the file, so it is only required to be positive.
    EXPECT_GT(win.attr.h, 0) << c.what;
}

// A position keeps its low 16 bits, read as signed: 70000 - 65536 = 4464, and 40000 - 65536 =
// -25536. A missing or empty value gives the default, but text without digits gives 0, so "wide"
// leads to a width of 0 and not to the screen's. "+9z" is read up to the first character that is
// no digit and gives 9. Section and key names match in any case.
INSTANTIATE_TEST_SUITE_P(
    App, PlacementRead,
    ::testing::Values(
        ReadCase{"no file", nullptr, 0, 0, -1},
        ReadCase{"no keys", "[PELIRON]\r\nEditor=x\r\n", 0, 0, -1},
        ReadCase{"stored", "[PELIRON]\r\nPosX=12\r\nPosY=34\r\nWidth=420\r\n", 12, 34, 420},
        ReadCase{"negatives unclamped", "[PELIRON]\r\nPosX=-20\r\nPosY=-7\r\n", -20, -7, -1},
        ReadCase{"far off the screen unclamped", "[peliron]\r\nposx=5000\r\nWIDTH=30\r\n", 5000, 0,
                 30},
        ReadCase{"low 16 bits, signed", "[PELIRON]\r\nPosX=70000\r\nPosY=40000\r\n", 4464, -25536,
                 -1},
        ReadCase{"empty value gives the default", "[PELIRON]\r\nWidth=\r\nPosX= \r\n", 0, 0, -1},
        ReadCase{"no digits give 0", "[PELIRON]\r\nWidth=wide\r\nPosY=+9z\r\n", 0, 9, 0}));

TEST_F(MainWindow, IsMadeWhereTheFileSays) {
    writeIni("[PELIRON]\r\nPosX=30\r\nPosY=15\r\nWidth=450\r\n");
    TPelironWin win(nullptr, "PELIRON", store_);
    ASSERT_TRUE(win.create());
    win.show(kit::kShowNormal);
    settle(win);
    EXPECT_EQ(win.handle()->frameGeometry(), QRect(30, 15, 450, win.fixedHeight()));
    expectAttrFollows(win);
}

TEST_F(MainWindow, IsMadePastTheLeftEdgeWhenTheFileSaysSo) {
    writeIni("[PELIRON]\r\nPosX=-20\r\nPosY=15\r\nWidth=450\r\n");
    TPelironWin win(nullptr, "PELIRON", store_);
    ASSERT_TRUE(win.create());
    win.show(kit::kShowNormal);
    settle(win);
    const QRect outer = win.handle()->frameGeometry();
    // The offscreen test platform nudges a window whose client area starts left of its frame
    // margin by that margin each time it is placed; it is still not pulled onto the screen.
    EXPECT_LT(outer.x(), 0);
    // The nudge goes to the right, so the stored -20 is the lowest possible result, while 0 or
    // more would mean that the window was pulled onto the screen.
    EXPECT_GE(outer.x(), -20);
    EXPECT_EQ(outer.y(), 15);
    EXPECT_EQ(outer.size(), QSize(450, win.fixedHeight()));
    expectAttrFollows(win);
}

TEST_F(MainWindow, FirstRunIsAFullWidthBarAtTheTopLeftOneMenuLineHigh) {
    TPelironWin win(nullptr, "PELIRON", store_);
    ASSERT_TRUE(win.create());
    win.show(kit::kShowNormal);
    settle(win);
    QWidget* w = win.handle();
    // Outer height less client height leaves what the frame adds. fixedHeight() has to include it,
    // because it is compared with outer rectangles.
    const int frame = w->frameGeometry().height() - w->height();
    EXPECT_EQ(w->frameGeometry(), QRect(0, 0, screenWidth(), win.fixedHeight()));
    EXPECT_EQ(win.fixedHeight(), win.menuLineHeight() + frame) << "one menu line and the frame";
    EXPECT_EQ(w->height(), win.menuLineHeight()) << "the client area is just the menu bar";
    EXPECT_EQ(win.menuBar()->geometry(), QRect(0, 0, w->width(), w->height()));
}

// ---- the height rule

TEST_F(MainWindow, ResizedTallerItSnapsBackAndKeepsTheNewWidth) {
    writeIni("[PELIRON]\r\nPosX=40\r\nPosY=30\r\nWidth=500\r\n");
    {
        // The window lives in this block so that it has been destroyed, and its placement written,
        // before the stored values are read below.
        TPelironWin win(nullptr, "PELIRON", store_);
        ASSERT_TRUE(win.create());
        win.show(kit::kShowNormal);
        settle(win);
        QWidget* w = win.handle();
        const int fixed = win.fixedHeight();
        const int frameW = w->frameGeometry().width() - w->width();

        // resize() sets the client size, so the frame is taken off first: with a frame 4 pixels
        // wide in all, 356 gives the outer width of 360. The height of 300 is the part that must
        // not last.
        w->resize(360 - frameW, 300);  // the bottom edge dragged down, a side edge in
        // The snap back may follow the resize through the event queue, so the height is waited for
        // and not read at once.
        EXPECT_TRUE(waitFor([&] { return w->frameGeometry().height() == fixed; }))
            << "height " << w->frameGeometry().height() << ", fixed " << fixed;
        EXPECT_EQ(w->frameGeometry().width(), 360);
        EXPECT_EQ(win.attr.w, 360);
        EXPECT_EQ(win.attr.h, fixed);

        // The top edge dragged up: the bar moves, its height springs back.
        w->setGeometry(w->geometry().adjusted(0, -25, 0, 0));
        EXPECT_TRUE(waitFor([&] { return w->frameGeometry().height() == fixed; }));
        // The top went from 30 to 30 - 25 = 5 and stays there: the surplus height is taken off at
        // the bottom.
        EXPECT_EQ(w->frameGeometry().topLeft(), QPoint(40, 5));

        // A window made narrow still allows for one menu line only.
        w->resize(60, w->height());
        EXPECT_TRUE(waitFor([&] { return w->frameGeometry().width() == 60 + frameW; }));
        EXPECT_EQ(w->frameGeometry().height(), fixed);
        // Back to the outer width of 360, the value that the check of the stored Width expects
        // after the block.
        w->resize(360 - frameW, w->height());
        EXPECT_TRUE(waitFor([&] { return win.attr.w == 360; }));
        expectAttrFollows(win);
        EXPECT_EQ(ini(), "[PELIRON]\r\nPosX=40\r\nPosY=30\r\nWidth=500\r\n")
            << "written only at the end";
    }
    EXPECT_EQ(storedInt(settings::key::PosX), 40);
    EXPECT_EQ(storedInt(settings::key::PosY), 5);
    EXPECT_EQ(storedInt(settings::key::Width), 360);
    EXPECT_EQ(ini().find("Height"), std::string::npos) << "the height is never stored";
}

// ---- the placement written at every end

TEST_F(MainWindow, DestroyingTheWindowObjectWritesItsPlacement) {
    // PosX is there, while PosY and Width are missing. The write has to replace the first in its
    // place, add the other two at the end of the section, before [Entry], and leave the comment
    // and Editor as they are.
    writeIni("; the user's notes\r\n[PELIRON]\r\nEditor=vi\r\nPosX=1\r\n[Entry]\r\n1=NET\r\n");
    int x = 0;
    {
        TPelironWin win(nullptr, "PELIRON", store_);
        ASSERT_TRUE(win.create());
        win.show(kit::kShowNormal);
        settle(win);
        win.handle()->move(-20, 33);  // partly past the left edge
        QApplication::processEvents();
        expectAttrFollows(win);
        // Taken from the window instead of assuming -20, since the offscreen platform may shift a
        // window placed past the left edge.
        x = win.attr.x;
        EXPECT_LT(x, 0);
    }
    EXPECT_EQ(ini(), "; the user's notes\r\n[PELIRON]\r\nEditor=vi\r\nPosX=" + std::to_string(x) +
                         "\r\nPosY=33\r\nWidth=" + std::to_string(screenWidth()) +
                         "\r\n[Entry]\r\n1=NET\r\n");
}

TEST_F(MainWindow, NeverCreatedItWritesWhatItWasConstructedWith) {
    // The values are unusual on purpose: a negative position and a width of 5 have to come back
    // unchanged, without any clamping and without a widget ever having existed.
    writeIni("[PELIRON]\r\nPosX=-3\r\nPosY=4\r\nWidth=5\r\n");
    { TPelironWin win(nullptr, "PELIRON", store_); }
    EXPECT_EQ(ini(), "[PELIRON]\r\nPosX=-3\r\nPosY=4\r\nWidth=5\r\n");
}

TEST_F(MainWindow, MinimisedAtTheEndTheLastNormalPlacementIsWritten) {
    {
        TPelironWin win(nullptr, "PELIRON", store_);
        ASSERT_TRUE(win.create());
        win.show(kit::kShowNormal);
        settle(win);
        QWidget* w = win.handle();
        w->move(70, 80);
        w->resize(300, w->height());
        QApplication::processEvents();
        // The outer width has to be noted before the window is minimised, because afterwards the
        // widget's geometry no longer describes the bar.
        const int width = w->frameGeometry().width();
        win.show(kit::kShowMinimized);
        QApplication::processEvents();
        ASSERT_TRUE(w->isMinimized());
        // What happens to the icon does not count.
        w->move(5, 600);
        w->resize(40, 40);
        QApplication::processEvents();
        EXPECT_EQ(win.attr.x, 70);
        EXPECT_EQ(win.attr.y, 80);
        EXPECT_EQ(win.attr.w, width);
    }
    EXPECT_EQ(storedInt(settings::key::PosX), 70);
    EXPECT_EQ(storedInt(settings::key::PosY), 80);
    // The client was made 300 wide and a frame can only add to that. A missing key counts as 0 and
    // fails.
    EXPECT_GE(storedInt(settings::key::Width).value_or(0), 300);
}

TEST_F(MainWindow, StartedMinimisedAndNeverRestoredWritesThePlacementItWasMadeWith) {
    writeIni("[PELIRON]\r\nPosX=15\r\nPosY=25\r\nWidth=333\r\n");
    {
        TPelironWin win(nullptr, "PELIRON", store_);
        ASSERT_TRUE(win.create());
        win.show(kit::kShowMinimized);
        // settle() is not used here, as it waits for the window to be exposed, which a minimised
        // window need not be.
        QApplication::processEvents();
        EXPECT_TRUE(win.handle()->isMinimized());
    }
    EXPECT_EQ(ini(), "[PELIRON]\r\nPosX=15\r\nPosY=25\r\nWidth=333\r\n");
}

TEST_F(MainWindow, StartedMaximisedTheAttributesAreNotUpdated) {
    writeIni("[PELIRON]\r\nPosX=15\r\nPosY=25\r\nWidth=333\r\n");
    {
        TPelironWin win(nullptr, "PELIRON", store_);
        ASSERT_TRUE(win.create());
        win.show(kit::kShowMaximized);
        settle(win);
        QWidget* w = win.handle();
        EXPECT_TRUE(w->isMaximized());
        // The height rule must not act on a maximised window. Three times the fixed height tells
        // the two apart: if the bar is 40 high, the window has to exceed 120.
        EXPECT_GT(w->frameGeometry().height(), 3 * win.fixedHeight())
            << "it fills the screen, not snapped back";
        EXPECT_GT(w->frameGeometry().width(), 333);
        // attr keeps the normal placement while the window is maximised. Otherwise the screen's
        // size would be stored at the end and the next start would lose the user's bar.
        EXPECT_EQ(win.attr.x, 15);
        EXPECT_EQ(win.attr.y, 25);
        EXPECT_EQ(win.attr.w, 333);

        // Restored, it is the bar again at the stored place.
        win.show(kit::kShowNormal);
        // The state and the height may change in separate events, so both are awaited together.
        EXPECT_TRUE(waitFor(
            [&] { return !w->isMaximized() && w->frameGeometry().height() == win.fixedHeight(); }));
        EXPECT_EQ(w->frameGeometry(), QRect(15, 25, 333, win.fixedHeight()));
    }
    EXPECT_EQ(ini(), "[PELIRON]\r\nPosX=15\r\nPosY=25\r\nWidth=333\r\n");
}

class BackToNormal : public AppTest, public ::testing::WithParamInterface<int> {};

TEST_P(BackToNormal, ShowNormalBringsTheBarBackInItsPlacement) {
    const int state = GetParam();
    writeIni("[PELIRON]\r\nPosX=15\r\nPosY=25\r\nWidth=333\r\n");
    TPelironWin win(nullptr, "PELIRON", store_);
    ASSERT_TRUE(win.create());
    win.show(kit::kShowNormal);
    settle(win);
    QWidget* w = win.handle();
    const QRect normal = w->frameGeometry();
    win.show(state);
    EXPECT_TRUE(waitFor([&] {
        // For the maximised case the height is awaited and not just the flag, because the window
        // may be marked as maximised before it has its new size.
        return state == kit::kShowMinimized ? w->isMinimized()
                                            : w->frameGeometry().height() > 3 * win.fixedHeight();
    }));
    // These frozen values are the placement that the window has to return to below and that would
    // be stored if the program ended now.
    EXPECT_EQ(QRect(win.attr.x, win.attr.y, win.attr.w, win.attr.h), normal) << "frozen meanwhile";

    // What a second start asks of the first instance.
    win.show(kit::kShowNormal);
    EXPECT_TRUE(waitFor([&] { return w->frameGeometry() == normal; }));
    EXPECT_FALSE(w->isMinimized() || w->isMaximized());
    // Being visible again is not enough: the bar must also become the active window, so that a
    // user who starts the program again can type into it at once.
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == w; }));
    expectAttrFollows(win);
}

INSTANTIATE_TEST_SUITE_P(App, BackToNormal,
                         ::testing::Values(kit::kShowMinimized, kit::kShowMaximized));

// ---- ends through the application object and its message loop

class Run : public RunningAppTest {
  protected:
    // Runs the application; `during` is called once the loop runs, with the main window.
    int run(std::function<void(kit::Window&)> during) {
        // The window is settled first, so `during` finds it shown and its pending placement events
        // delivered.
        return runApp([during](kit::Window& w) {
            settle(w);
            during(w);
        });
    }
};

TEST_F(Run, ExitCommandEndsTheLoopWithZeroAndTheEndWritesThePlacement) {
    const int code = run([](kit::Window& w) {
        w.handle()->move(11, 22);
        QApplication::processEvents();
        // "終了(&X)" from the menu.
        menuAction(w.menuBar(), resources::kCmdExit)->trigger();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(app_->status(), 0);
    // At the latest here the window is destroyed and its placement written, so the stored values
    // are read only after this.
    app_.reset();
    EXPECT_EQ(storedInt(settings::key::PosX), 11);
    EXPECT_EQ(storedInt(settings::key::PosY), 22);
    EXPECT_EQ(storedInt(settings::key::Width), screenWidth());
}

TEST_F(Run, TheCloseBoxEndsTheLoopWithZero) {
    const int code = run([](kit::Window& w) { w.handle()->close(); });
    EXPECT_EQ(code, 0);
    app_.reset();
    EXPECT_EQ(storedInt(settings::key::PosX), 0);
    EXPECT_EQ(storedInt(settings::key::Width), screenWidth());
}

TEST_F(Run, AQuitAskedForByAHandlerKeepsTheWindowUntilTheApplicationEnds) {
    writeIni("[PELIRON]\r\nPosX=-20\r\nPosY=9\r\nWidth=640\r\n");
    const int code = run([](kit::Window& w) {
        // 4242 is not on the menu, so the handler cannot collide with a real command. It posts the
        // quit without closing the window, unlike the exit command or the close box.
        w.onCommand(4242, [] { kit::postQuitMessage(0); });
        w.dispatchCommand(4242);
    });
    EXPECT_EQ(code, 0);
    // Fatal, since the lines below use the window through this pointer.
    ASSERT_NE(app_->mainWindow(), nullptr) << "the window still exists when the loop has ended";
    EXPECT_EQ(ini(), "[PELIRON]\r\nPosX=-20\r\nPosY=9\r\nWidth=640\r\n") << "not yet written";
    app_->mainWindow()->handle()->move(-30, 9);  // moves until the very end count
    QApplication::processEvents();
    // Read back and not assumed to be -30, because the platform may shift the window; the check
    // below only asks that it moved further left than the stored -20.
    const int x = app_->mainWindow()->attr.x;
    EXPECT_EQ(x, app_->mainWindow()->handle()->frameGeometry().x());
    EXPECT_LT(x, -20);
    app_.reset();
    EXPECT_EQ(ini(), "[PELIRON]\r\nPosX=" + std::to_string(x) + "\r\nPosY=9\r\nWidth=640\r\n");
}

TEST_F(Run, AQuitWhileADialogRunsEndsTheDialogAndTheLoop) {
    bool dialogUp = false;
    const int code = run([&dialogUp](kit::Window& w) {
        // Has to be arranged before the command is dispatched: dispatchCommand() does not return
        // until the modal dialog has closed, and the callback runs while it is open.
        whenModal([&dialogUp] {
            dialogUp = QApplication::activeModalWidget() != nullptr;
            kit::postQuitMessage(0);  // as the signal of a session's end does
        });
        w.dispatchCommand(resources::kCmdAbout);
    });
    // Shows that the quit really came while a dialog was up; otherwise the test would say nothing
    // about ending one.
    EXPECT_TRUE(dialogUp);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    app_.reset();
    EXPECT_EQ(storedInt(settings::key::PosX), 0);
    EXPECT_EQ(storedInt(settings::key::Width), screenWidth());
}

TEST_F(Run, TheWindowIsWrittenOncePerRun) {
    run([](kit::Window& w) { w.dispatchCommand(resources::kCmdExit); });
    // Another program's change after the end of the run is not overwritten later.
    app_->destroyMainWindow();
    EXPECT_EQ(app_->mainWindow(), nullptr);
    writeIni("[PELIRON]\r\nPosX=1\r\n");
    app_.reset();
    EXPECT_EQ(ini(), "[PELIRON]\r\nPosX=1\r\n");
}

// The caption names the settings file only when a prefix other than Wine's default is in use.
TEST(MainWindowTitle, NamesTheFileOfAnotherPrefixOnly) {
    TempDir home;
    // Wine's default prefix is .wine in the home directory, so HOME has to point to the temporary
    // one for the comparison to be under the test's control.
    settings::testing::EnvVar homeVar("HOME", home.path().c_str());
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home / "wine-b")));
    // QFile::link() takes the existing target first and the name of the link second: .wine becomes
    // a link to wine-b.
    ASSERT_TRUE(QFile::link(QString::fromStdString(home / "wine-b"),
                            QString::fromStdString(home / ".wine")));
    const std::string other = home / "wine-a/drive_c/windows/PELIRON.INI";
    // The first three cases lead to the same directory by different ways: no variable, a trailing
    // slash, and the target of the link. Comparing the paths as plain text would take the last two
    // of these for foreign prefixes. Only wine-a is really another one, and it need not exist for
    // its file to be named.
    const struct {
        std::optional<std::string> prefix;  // nullopt: WINEPREFIX not set
        std::string title;
    } cases[] = {
        {std::nullopt, "PELIRON"},
        {home / ".wine/", "PELIRON"},
        {home / "wine-b", "PELIRON"},  // the default prefix is a link to it
        {home / "wine-a", "PELIRON - " + other},
    };
    for (const auto& c : cases) {
        // The variable has to be set before settingsFilePath() is called, so that each round gets
        // the path of its own prefix.
        settings::testing::EnvVar prefix("WINEPREFIX", c.prefix ? c.prefix->c_str() : nullptr);
        EXPECT_EQ(app::mainWindowTitle(settings::settingsFilePath()), c.title)
            << c.prefix.value_or("no WINEPREFIX");
    }
}

}  // namespace
}  // namespace peliron::test
