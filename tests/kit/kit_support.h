// Helpers of the kit tests: dialogs on the program's templates, code page 932 texts and
// keyboard and list driving of a shown window.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTest>
#include <QWidget>
#include <string>
#include <string_view>

#include "kit/dialog.h"
#include "tests/support/support.h"

namespace peliron::test {

// Shows the window and waits until it is the active one, so that keys and shortcuts reach it.
inline bool showActive(QWidget* w) {
    w->show();
    QApplication::setActiveWindow(w);
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}

// The item number that the kit gave the widget, or 0 for a widget that is no item.
inline int itemNumber(const QWidget* w) {
    if (!w) return 0;
    const QVariant v = w->property("peliron_item");
    return v.isValid() ? v.toInt() : 0;
}

// Lets events run until the condition holds or a second has passed.
template <class Pred>
bool waitFor(Pred pred, int ms = 1000) {
    return QTest::qWaitFor(pred, ms);
}

// Picks a list entry as the user does: open the list, move to the entry, press Enter.
inline void pickEntry(QComboBox* box, int index) {
    box->showPopup();
    QAbstractItemView* view = box->view();
    view->setCurrentIndex(view->model()->index(index, 0));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_FALSE(view->isVisible());
}

inline int focusedItem() {
    return itemNumber(QApplication::focusWidget());
}

}  // namespace peliron::test
