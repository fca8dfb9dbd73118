// The connect command driven as the user does: once its dialog is up, the controls are set and
// a button is pressed.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <functional>

#include "app/commands.h"
#include "tests/support/support.h"

namespace peliron::test {

// Runs command 17, adjusting the dialog and then pressing the item (1 "実行", 2 "中止").
inline app::ConnectOutcome runConnect(kit::Window& owner, settings::Store& store, int press = 1,
                                      std::function<void(QWidget*)> adjust = {}) {
    whenModal([press, adjust] {
        QWidget* dlg = QApplication::activeModalWidget();
        ASSERT_NE(dlg, nullptr);
        if (adjust) adjust(dlg);
        static_cast<QAbstractButton*>(itemOf(dlg, press))->click();
    });
    app::ConnectOutcome out = app::connectCommand(owner, store);
    if (out.quit) consumePendingQuit();
    return out;
}

}  // namespace peliron::test
