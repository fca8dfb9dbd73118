#include "commands.h"

#include "app/dialogfactory.h"
#include "app/pelironapp.h"
#include "dialogs/checkdlg.h"
#include "dialogs/connectdlg.h"
#include "kit/application.h"
#include "kit/messagebox.h"
#include "kit/text.h"
#include "kit/window.h"
#include "launch/connectrun.h"
#include "launch/envcheck.h"
#include "launch/process.h"
#include "launch/startfailure.h"
#include "resources/templates.h"
#include "settings/names.h"
#include "settings/store.h"

namespace peliron::app {

namespace key = settings::key;
using settings::kCommandCapacity;
using settings::kProgramSection;

namespace {

// Read at the start of the editor.
constexpr std::string_view kDefaultEditor = "NOTEPAD.EXE";

// The settings file that a dialog is about to show cannot be read: said once.
void tellIfUnreadable(kit::Window& owner) {
    if (auto* app = dynamic_cast<TPelironApp*>(kit::Application::current()))
        app->tellIfUnreadable(owner.handle());
}

void reportStartFailure(kit::Window& owner, const launch::StartError& error) {
    kit::messageBox(owner.handle(), {QStringLiteral("PELIRON"),
                                     kit::fromUtf8(launch::startFailureMessage(error) +
                                                   (launch::environmentCheckCovers(error.kind)
                                                        ? "\nﾍﾙﾌﾟ → 環境の確認 で確かめられます。"
                                                        : "")),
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
    tellIfUnreadable(owner);
    // "実行" hands over its run, recorded under the run lock, so that no patrol comes between
    // the save and the start.
    launch::ConnectRun run;
    std::unique_ptr<kit::Dialog> dialog = makeDialog(resources::kConnectDialog, &owner, store);
    if (auto* connect = dynamic_cast<dialogs::TPelironAccDlg*>(dialog.get()))
        connect->handRunTo(&run);
    out.dialogResult = app->execDialog(std::move(dialog));
    if (out.dialogResult != resources::kIdOk) return out;

    const launch::StartResult started = run.start();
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
    if (number != resources::kAboutDialog) tellIfUnreadable(owner);
    if (kit::Application* app = kit::Application::current())
        app->execDialog(makeDialog(number, &owner, store));
}

void environmentCommand(kit::Window& owner) {
    dialogs::TPelironCheckDlg dialog(owner.handle());
    dialog.exec();
}

void helpContentsCommand() {
    if (kit::Application* app = kit::Application::current()) app->help(kit::kHelpContents);
}

}  // namespace peliron::app
