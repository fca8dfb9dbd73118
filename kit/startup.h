// What the program sets up around Qt at start: a runtime directory where the session has none,
// Qt's own texts in Japanese, and one plain line when there is no display to start on.
#pragma once

#include <QtGlobal>
#include <string>
#include <vector>

class QCoreApplication;

namespace peliron::kit {

// Before Qt starts: without XDG_RUNTIME_DIR (a login without a user session, say), points it at
// a private directory of the user's, the one Qt would fall back on, so that Qt finds it set and
// prints no warning. Leaves a set variable as it is.
void prepareRuntimeDirectory();

// Loads Qt's own Japanese translations, so that the file chooser, the edit fields' context menu
// and Qt's standard buttons speak the interface's language whatever the locale. False when the
// translations are not installed.
bool installJapaneseTranslations(QCoreApplication& app);

// Held while the QApplication is made: when its window system cannot start (no DISPLAY, a
// display that cannot be opened), Qt would abort with advice to reinstall; instead the program
// says in one line on standard error that it needs a display, with Qt's reason, and ends with
// status 2. Qt's other start-up warnings are passed on when the guard goes.
class WindowSystemGuard {
  public:
    explicit WindowSystemGuard(const char* program);
    ~WindowSystemGuard();
    WindowSystemGuard(const WindowSystemGuard&) = delete;
    WindowSystemGuard& operator=(const WindowSystemGuard&) = delete;

    // The line said for the platform's reasons (Qt's warnings before its fatal message).
    static std::string noDisplayLine(const char* program, const std::vector<std::string>& reasons);

  private:
    QtMessageHandler previous_ = nullptr;
};

}  // namespace peliron::kit
