// A save whose commit failed: the dialog stays open and says why, in the interface's words.
#pragma once

#include <string_view>

namespace peliron::kit {
class Dialog;
}
namespace peliron::settings {
class Status;
}

namespace peliron::dialogs {

// True when the commit went through. Otherwise shows the file's path, the reason and the
// store's own message over the dialog and returns false, so that the dialog stays open and
// nothing typed is lost.
bool commitOrReport(kit::Dialog& dialog, const settings::Status& status, std::string_view path);

}  // namespace peliron::dialogs
