// The main window's menu commands, each one action.
#pragma once

namespace peliron::kit {
class Window;
}
namespace peliron::settings {
class Store;
}

namespace peliron::app {

// What the connect command did.
struct ConnectOutcome {
    int dialogResult = 0;
    bool started = false;  // 秀Term was started
    bool quit = false;     // the program was asked to end afterwards
};

// 17: runs the connect dialog and, after "実行", starts 秀Term with the chosen net. A start that
// fails is shown in a message box, and the program then stays open even when asked to quit.
ConnectOutcome connectCommand(kit::Window& owner, settings::Store& store);
// 18: starts the Editor command line as it stands; nothing is added to it.
void editorCommand(kit::Window& owner, settings::Store& store);
// 33, 34 and 153: runs a fresh dialog of the command's template modally; its result is not used.
void dialogCommand(int number, kit::Window& owner, settings::Store& store);
// 101 (ﾍﾙﾌﾟ → 目次) and F1 in the main window: the manual's contents.
void helpContentsCommand();
// 102 (ﾍﾙﾌﾟ → 環境の確認): the checks of peliron doctor, with 修正.
void environmentCommand(kit::Window& owner);

// 巡回: the window of the patrol queue, whose patrols this very program runs.
void patrolCommand(kit::Window& owner, settings::Store& store);

}  // namespace peliron::app
