#include "commands.h"

#include "app/dialogfactory.h"
#include "kit/application.h"
#include "kit/messagebox.h"
#include "kit/text.h"
#include "kit/window.h"
#include "launch/connectdlg.h"
#include "launch/process.h"
#include "launch/report.h"
#include "resources/templates.h"
#include "settings/names.h"
#include "settings/store.h"

namespace peliron::app {

namespace key = settings::key;

void editorCommand(kit::Window& owner, settings::Store& store) {
    const std::string editor =
        store.getString(settings::kProgramSection, key::Editor, "NOTEPAD.EXE", 256);
    launch::StartResult r = launch::startCommandLine(editor, launch::Show::Shown);
    if (!r) launch::reportStartFailure(owner.handle(), r.error);
}

void connectCommand(kit::Window& owner, settings::Store& store) {
    launch::connectCommand(owner, store);
}

namespace {
// Runs a fresh dialog of that template modally; its result is not used.
void runDialog(int number, kit::Window& owner, settings::Store& store) {
    if (kit::Application* app = kit::Application::current())
        app->execDialog(makeDialog(number, &owner, store).release());
}
}  // namespace

void basicSettingsCommand(kit::Window& owner, settings::Store& store) {
    runDialog(resources::kBasicDialog, owner, store);
}

void netSettingsCommand(kit::Window& owner, settings::Store& store) {
    runDialog(resources::kNetDialog, owner, store);
}

void aboutCommand(kit::Window& owner, settings::Store& store) {
    runDialog(resources::kAboutDialog, owner, store);
}

void helpContentsCommand() {
    if (kit::Application* app = kit::Application::current()) app->help(kit::kHelpContents);
}

}  // namespace peliron::app
