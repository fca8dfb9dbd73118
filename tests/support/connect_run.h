// The connect command driven as the user does: once its dialog is up, the controls are set and
// a button is pressed.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <functional>

#include "app/commands.h"
#include "tests/support/support.h"

namespace peliron::test {

// Runs command 17, adjusting the dialog and then pressing the item (1 "実行", 2 "中止"). A
// dialog still up after 実行 (a run refused before anything was written) is left with 中止;
// `stayed` tells whether it was.
inline app::ConnectOutcome runConnect(kit::Window& owner, settings::Store& store, int press = 1,
                                      std::function<void(QWidget*)> adjust = {},
                                      bool* stayed = nullptr) {
    whenModal([press, adjust, stayed] {
        QWidget* dlg = QApplication::activeModalWidget();
        ASSERT_NE(dlg, nullptr);
        if (adjust) adjust(dlg);
        static_cast<QAbstractButton*>(itemOf(dlg, press))->click();
        const bool up = QApplication::activeModalWidget() == dlg && dlg->isVisible();
        if (stayed) *stayed = up;
        if (up) static_cast<QAbstractButton*>(itemOf(dlg, 2))->click();
    });
    app::ConnectOutcome out = app::connectCommand(owner, store);
    if (out.quit) consumePendingQuit();
    return out;
}

}  // namespace peliron::test
