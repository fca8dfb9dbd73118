// The main window's menu commands, each one action.
#pragma once

namespace peliron::kit {
class Window;
}
namespace peliron::settings {
class Store;
}

namespace peliron::app {

// 17: the connect dialog and the start of 秀Term.
void connectCommand(kit::Window& owner, settings::Store& store);
// 18: starts the Editor command line as it stands; nothing is added to it.
void editorCommand(kit::Window& owner, settings::Store& store);
// 33 and 34: the settings dialogs.
void basicSettingsCommand(kit::Window& owner, settings::Store& store);
void netSettingsCommand(kit::Window& owner, settings::Store& store);
// 153: the about box, a plain dialog of its template.
void aboutCommand(kit::Window& owner, settings::Store& store);
// 101 (ﾍﾙﾌﾟ → 目次) and F1 in the main window: the manual's contents.
void helpContentsCommand();

}  // namespace peliron::app
