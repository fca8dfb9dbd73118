// Shared helpers of the widget tests: a temporary settings file and an application object.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/application.h"
#include "kit/dialog.h"
#include "kit/messagebox.h"
#include "settings/codepage.h"
#include "settings/store.h"
#include "tests/support/files.h"

namespace peliron::test {

// An application object without a main window, for running dialogs modally.
class TestApp : public kit::Application {
  public:
    TestApp() : kit::Application("PELIRON") {}

  protected:
    void initMainWindow() override {}
};

// A settings file in a temporary directory, with the store over it; message boxes are
// recorded instead of shown.
// Programs started by a test find Windows programs in a prefix of its own, and their output
// goes to its own log, not to those of the user who runs the tests.
class SettingsFile : public ::testing::Test {
  protected:
    SettingsFile()
        : path_((dir_ / "PELIRON.INI")),
          store_(path_),
          prefix_("WINEPREFIX", (dir_ / "wine").c_str()),
          state_("XDG_STATE_HOME", (dir_ / "state").c_str()) {
        kit::setMessageHandler([this](const kit::Message& m) { messages_.push_back(m); });
    }
    ~SettingsFile() override { kit::setMessageHandler({}); }

    void writeIni(const std::string& bytes) { writeFile(path_, bytes); }
    std::string ini() const { return readFile(path_); }
    bool iniExists() const { return fileExists(path_); }

    TempDir dir_;
    std::string path_;
    settings::Store store_;
    settings::testing::EnvVar prefix_;
    settings::testing::EnvVar state_;
    std::vector<kit::Message> messages_;
};

// The settings file with an application object for the dialogs.
class SettingsFixture : public SettingsFile {
  protected:
    TestApp app_;
};

// A file system that will not replace the settings file, as a read-only directory would not.
class RefusingFileSystem : public settings::FileSystem {
  public:
    int rename(const char*, const char*) override {
        errno = EACCES;
        return -1;
    }
};

// The three ways of leaving a dialog without saving: its Cancel item, Esc, the close box.
enum class CloseWay { CancelButton, Escape, CloseBox };
inline constexpr CloseWay kCloseWays[] = {CloseWay::CancelButton, CloseWay::Escape,
                                          CloseWay::CloseBox};

inline void closeWithout(kit::Dialog& d, CloseWay how) {
    switch (how) {
        case CloseWay::CancelButton:
            d.pressItem(2);
            break;
        case CloseWay::Escape: {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(d.dialogWidget(), &esc);
            break;
        }
        case CloseWay::CloseBox:
            d.dialogWidget()->close();
            break;
    }
}

// The widget of a dialog item, found by its item number.
inline QWidget* itemOf(QWidget* dialog, int id) {
    if (!dialog) return nullptr;
    for (QWidget* w : dialog->findChildren<QWidget*>())
        if (w->property("peliron_item").isValid() && w->property("peliron_item").toInt() == id)
            return w;
    return nullptr;
}

// Runs `drive` once the next modal loop has started (for exec() based tests).
inline void whenModal(std::function<void()> drive) {
    QTimer::singleShot(0, [drive = std::move(drive)] {
        QApplication::processEvents();
        drive();
    });
}

// A quit asked for outside the main loop (kit::postQuitMessage) stays pending and would end
// the next modal loop at once; running the main loop briefly consumes it.
inline void consumePendingQuit() {
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
}

}  // namespace peliron::test
