// Helpers of the application tests: a settings file in a temporary directory, message boxes
// recorded, and the keys of the program section read back from the file.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pelironapp.h"
#include "kit/application.h"
#include "kit/messagebox.h"
#include "settings/codepage.h"
#include "settings/names.h"
#include "settings/store.h"
#include "tests/support/support.h"

namespace peliron::test {

// The settings file of the application tests, which make their application themselves.
class AppTest : public SettingsFile {
  protected:
    // A key of the program section as the file now holds it, read by a store of its own.
    std::optional<std::string> stored(std::string_view key) const {
        return settings::Store(path_).find(settings::kProgramSection, key);
    }
    std::optional<int> storedInt(std::string_view key) const {
        auto v = stored(key);
        if (!v) return std::nullopt;
        return settings::Store(path_).getInt(settings::kProgramSection, key, -32768);
    }
};

// Lets events run until the condition holds or the time is up.
template <class Pred>
bool waitFor(Pred pred, int ms = 2000) {
    return QTest::qWaitFor(pred, ms);
}

// Shows nothing itself: waits until the window is on the (offscreen) screen.
inline void waitExposed(QWidget* w) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
}

// The application with its main window, run as the program runs it.
class RunningAppTest : public AppTest {
  protected:
    // Runs the application; once the loop runs and the main window is exposed, `during` is
    // called with it and ends the loop itself. 99 when there is no main window.
    int runApp(std::function<void(kit::Window&)> during) {
        app_ = std::make_unique<app::TPelironApp>(store_);
        QTimer::singleShot(0, [this, during] {
            kit::Window* w = app_->mainWindow();
            if (!w) {
                kit::postQuitMessage(99);
                return;
            }
            waitExposed(w->handle());
            during(*w);
        });
        return app_->run(kit::kShowNormal);
    }

    std::unique_ptr<app::TPelironApp> app_;
};

// The action of a menu bar item, found by its command number (the first of that number).
inline QAction* menuAction(QMenuBar* bar, int id) {
    for (QAction* popup : bar->actions())
        if (QMenu* m = popup->menu())
            for (QAction* a : m->actions())
                if (!a->isSeparator() && a->data().toInt() == id) return a;
    return nullptr;
}

}  // namespace peliron::test
