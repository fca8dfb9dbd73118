#include "commands.h"

#include "app/dialogfactory.h"
#include "app/startfailure.h"
#include "kit/application.h"
#include "kit/messagebox.h"
#include "kit/text.h"
#include "kit/window.h"
#include "launch/process.h"
#include "resources/templates.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/store.h"

namespace peliron::app {

namespace key = settings::key;
using settings::kProgramSection;

namespace {

// Read at the start of 秀Term and of the editor.
constexpr std::string_view kDefaultTerminal = "HIDETERM.EXE";
constexpr std::string_view kDefaultEditor = "NOTEPAD.EXE";
constexpr std::size_t kCommandCapacity = 256;

void reportStartFailure(kit::Window& owner, const launch::StartError& error) {
    kit::messageBox(owner.handle(),
                    {QStringLiteral("PELIRON"), kit::fromUtf8(startFailureMessage(error)),
                     kit::MessageIcon::Error});
}

}  // namespace

void editorCommand(kit::Window& owner, settings::Store& store) {
    const std::string editor =
        store.getString(kProgramSection, key::Editor, kDefaultEditor, kCommandCapacity);
    launch::StartResult r = launch::startCommandLine(editor, launch::Show::Shown);
    if (!r) reportStartFailure(owner, r.error);
}

ConnectOutcome connectCommand(kit::Window& owner, settings::Store& store) {
    ConnectOutcome out;
    kit::Application* app = kit::Application::current();
    if (!app) return out;
    out.dialogResult = app->execDialog(makeDialog(resources::kConnectDialog, &owner, store));
    if (out.dialogResult != resources::kIdOk) return out;

    const int iconRun = store.getInt(kProgramSection, key::IconRun, 0);
    const std::string terminal =
        store.getString(kProgramSection, key::HideTerm, kDefaultTerminal, kCommandCapacity);
    const std::string net =
        store.getString(kProgramSection, key::AccNet, "", settings::kNetNameCapacity);
    launch::StartResult started = launch::startTerminal(
        terminal, net, iconRun != 0 ? launch::Show::Minimized : launch::Show::Shown);
    if (!started) {
        reportStartFailure(owner, started.error);
        return out;
    }
    out.started = true;
    if (store.getInt(kProgramSection, key::PLRExit, 0) != 0) {
        out.quit = true;
        kit::postQuitMessage(0);
    }
    return out;
}

void dialogCommand(int number, kit::Window& owner, settings::Store& store) {
    if (kit::Application* app = kit::Application::current())
        app->execDialog(makeDialog(number, &owner, store));
}

void helpContentsCommand() {
    if (kit::Application* app = kit::Application::current()) app->help(kit::kHelpContents);
}

}  // namespace peliron::app
