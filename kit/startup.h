// What the program sets up around Qt at start: a runtime directory where the session has none,
// and Qt's own texts in Japanese.
#pragma once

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

}  // namespace peliron::kit
