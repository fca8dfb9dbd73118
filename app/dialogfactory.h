// The dialog object for a template number, as the commands construct it.
#pragma once

#include <memory>
#include <string_view>

#include "dialogs/netdlg.h"
#include "kit/dialog.h"

namespace peliron::settings {
class Store;
}

namespace peliron::app {

// A fresh dialog for 17, 33, 34, 35, 36 or 153; the patrol and PAD dialogs get the net name.
std::unique_ptr<kit::Dialog> makeDialog(int number, kit::Window* parent, settings::Store& store,
                                        std::string_view netName = {});
// The same factory on one settings file, for a dialog that opens others.
dialogs::DialogMaker dialogMaker(settings::Store& store);

}  // namespace peliron::app
