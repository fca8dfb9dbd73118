// What the dialogs' saves share: the value a control writes, and a commit that failed, after
// which the dialog stays open and says why, in the interface's words.
#pragma once

#include <QString>
#include <string_view>

class QDialog;

namespace peliron::kit {
class Dialog;
}
namespace peliron::settings {
class Status;
class Transaction;
}  // namespace peliron::settings

namespace peliron::dialogs {

// The store's message in the interface's words: each step, the file it names and the system's
// error.
QString storeFailureDetail(const settings::Status& status);

// True when the commit went through. Otherwise shows the file's path, the reason and the
// store's own message over the dialog and returns false, so that the dialog stays open and
// nothing typed is lost.
bool commitOrReport(kit::Dialog& dialog, const settings::Status& status, std::string_view path);
// The same over a window of Qt's own.
bool commitOrReport(QDialog* dialog, const settings::Status& status, std::string_view path);

// Writes the value that a control shows under the key once the user changed it (`changed`:
// the control is modified and shows a value). Unchanged, the key keeps what it holds byte for
// byte, even a value the control cannot show; a missing key gets the value shown, the
// default, so that the macro finds a listed value.
settings::Status writeShown(settings::Transaction& tx, bool changed, std::string_view section,
                            std::string_view key, std::string_view shown);

}  // namespace peliron::dialogs
