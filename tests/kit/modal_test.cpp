// What a modal run leaves behind in its owner: each menu item in its own state, and the focus
// on the control that had it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

#include "kit/application.h"
#include "kit/dialog.h"
#include "kit/window.h"
#include "kit_support.h"
#include "resources/templates.h"
#include "tests/support/support.h"

namespace peliron::test {
namespace {

// Every menu entry of a window, popups first, each with its state.
std::vector<std::pair<QAction*, bool>> menuStates(QMenuBar* bar) {
    std::vector<std::pair<QAction*, bool>> out;
    for (QAction* popup : bar->actions()) {
        out.emplace_back(popup, popup->isEnabled());
        if (popup->menu())
            for (QAction* a : popup->menu()->actions()) out.emplace_back(a, a->isEnabled());
    }
    return out;
}

// Ends the next modal dialog with its item `id` once it runs, or with its close box when it
// has no such item.
void endNextModalWith(int id) {
    whenModal([id] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        if (auto* b = qobject_cast<QAbstractButton*>(itemOf(w, id)))
            b->click();
        else
            w->close();
    });
}

class ModalOwner : public ::testing::Test {
  protected:
    TestApp app_;
};

// Dialogs that the main window runs, each ended with OK and with Cancel.
class MenuAfterDialog : public ModalOwner, public ::testing::WithParamInterface<int> {};

TEST_P(MenuAfterDialog, EachItemKeepsItsOwnState) {
    kit::Window win(nullptr, "PELIRON");
    win.attr.style = kit::ws::OverlappedWindow;
    win.attr.menu = resources::kMainMenu;
    win.attr.w = 400;
    win.attr.h = 40;
    ASSERT_TRUE(win.create());
    win.show(kit::kShowNormal);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.handle()));
    QMenuBar* bar = win.menuBar();
    // An item that the program turned on itself stays on, the grayed ones stay gray.
    bar->actions()[3]->menu()->actions()[0]->setEnabled(true);
    const auto before = menuStates(bar);
    ASSERT_FALSE(bar->actions()[2]->isEnabled()) << "予約 starts grayed";

    for (int ending : {resources::kIdOk, resources::kIdCancel}) {
        endNextModalWith(ending);
        app_.execDialog(std::make_unique<kit::Dialog>(&win, GetParam()));
        EXPECT_EQ(menuStates(bar), before) << "dialog " << GetParam() << " ended with " << ending;
        EXPECT_FALSE(bar->actions()[2]->isEnabled()) << "予約 after dialog " << GetParam();
    }

    // The grayed popup still does not open.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions()[2]).center());
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kit, MenuAfterDialog, ::testing::Values(17, 33, 34, 153));

// Controls of a dialog that open a child dialog, and the child's template.
struct ChildCase {
    int owner, button, child;
};

class FocusAfterChild : public ModalOwner, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(FocusAfterChild, ReturnsToTheControlThatHadIt) {
    const ChildCase c = GetParam();
    kit::Dialog owner(nullptr, c.owner);
    ASSERT_TRUE(owner.create());
    QWidget* button = owner.item(c.button);
    ASSERT_NE(button, nullptr);
    QObject::connect(qobject_cast<QAbstractButton*>(button), &QAbstractButton::clicked,
                     [&] { app_.execDialog(std::make_unique<kit::Dialog>(&owner, c.child)); });
    ASSERT_TRUE(showActive(owner.dialogWidget()));
    button->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focusedItem(), c.button);
    // Where Tab goes from the button before any child has run.
    QTest::keyClick(button, Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    QTest::keyClick(next, Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(focusedItem(), c.button);

    for (int ending : {resources::kIdOk, resources::kIdCancel}) {
        endNextModalWith(ending);
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == owner.dialogWidget(); }));
        EXPECT_TRUE(waitFor([&] { return focusedItem() == c.button; }))
            << "focus on item " << focusedItem() << " after child " << c.child << " ended with "
            << ending;
    }
    // Tab goes on from there as before.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
}

INSTANTIATE_TEST_SUITE_P(Kit, FocusAfterChild,
                         ::testing::Values(ChildCase{34, 777, 35}, ChildCase{34, 778, 36}));

}  // namespace
}  // namespace peliron::test
