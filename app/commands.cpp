#include "commands.h"

#include "kit/application.h"
#include "kit/messagebox.h"
#include "kit/text.h"
#include "kit/window.h"
#include "launch/connectdlg.h"
#include "launch/process.h"
#include "launch/report.h"
#include "settings/names.h"
#include "settings/store.h"

namespace peliron::app {

namespace key = settings::key;

void editorCommand(kit::Window& owner, settings::Store& store) {
    const std::string editor = store.getString(settings::kProgramSection, key::Editor, "NOTEPAD.EXE", 256);
    launch::StartResult r = launch::startCommandLine(editor, launch::Show::Shown);
    if (!r) launch::reportStartFailure(owner.handle(), r.error);
}

void connectCommand(kit::Window& owner, settings::Store& store) { launch::connectCommand(owner, store); }

void basicSettingsCommand(kit::Window&, settings::Store&) {}

void netSettingsCommand(kit::Window&, settings::Store&) {}

}  // namespace peliron::app
