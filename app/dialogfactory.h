// The dialog object for a template number, as the commands construct it.
#pragma once

#include <memory>
#include <string_view>

#include "kit/dialog.h"

namespace peliron::settings {
class Store;
}

namespace peliron::app {

// A fresh dialog for 17, 33, 34, 35, 36 or 153; the patrol and PAD dialogs get the net name.
std::unique_ptr<kit::Dialog> makeDialog(int number, kit::Window* parent, settings::Store& store,
                                        std::string_view netName = {});

}  // namespace peliron::app
