// The connect command driven as the user does: once its dialog is up, the controls are set and
// a button is pressed.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <chrono>
#include <functional>
#include <thread>

#include "app/commands.h"
#include "launch/runlock.h"
#include "tests/support/support.h"

namespace peliron::test {

// Waits until no run holds the run lock of the store's file: the terminal that an earlier
// connect started has ended, and its keeper with it.
inline bool runEnded(const settings::Store& store,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (launch::RunLock::take(store.path()).state() == launch::RunLock::State::Busy) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs command 17, adjusting the dialog and then pressing the item (1 "実行", 2 "中止"); "実行"
// once the terminal of an earlier run has ended, which would refuse it. A dialog still up after
// 実行 (a run refused before anything was written) is left with 中止; `stayed` tells whether
// it was.
inline app::ConnectOutcome runConnect(kit::Window& owner, settings::Store& store, int press = 1,
                                      std::function<void(QWidget*)> adjust = {},
                                      bool* stayed = nullptr) {
    if (press == 1) {
        EXPECT_TRUE(runEnded(store)) << "the terminal of an earlier run still runs";
    }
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
