/*
 * Carries out the main window's menu commands, each as one function. The connect command takes the
 * longest path: it runs its dialog, makes the Wine prefix if one is needed, starts the terminal
 * and may then end the program. The editor command launches a process directly, while the rest
 * open a dialog, a window or the help. Both launching commands report a failed start through the
 * same message box.
 */
#include "commands.h"

#include <QCoreApplication>

#include "app/dialogfactory.h"
#include "app/pelironapp.h"
#include "dialogs/checkdlg.h"
#include "dialogs/connectdlg.h"
#include "dialogs/patrolwin.h"
#include "kit/application.h"
#include "kit/messagebox.h"
#include "kit/progress.h"
#include "kit/text.h"
#include "kit/window.h"
#include "launch/connectrun.h"
#include "launch/envcheck.h"
#include "launch/prefixsetup.h"
#include "launch/process.h"
#include "launch/startfailure.h"
#include "resources/templates.h"
#include "settings/names.h"
#include "settings/place.h"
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
    // The cast gives null when there is no application or it is of another class, and then nothing
    // is told.
    if (auto* app = dynamic_cast<TPelironApp*>(kit::Application::current()))
        app->tellIfUnreadable(owner.handle());
}

// The pointer to the environment check is added only for the kinds of error that the check covers.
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
    // The pointer must be handed over before the dialog is moved into execDialog. The run itself
    // stays in this function, which starts it after the dialog has closed.
    if (auto* connect = dynamic_cast<dialogs::TPelironAccDlg*>(dialog.get()))
        connect->handRunTo(&run);
    out.dialogResult = app->execDialog(std::move(dialog));
    if (out.dialogResult != resources::kIdOk) return out;

    // Wine makes a new prefix on its first start, which takes it a minute: made here, with a
    // box that says so, rather than behind a window that seems to do nothing.
    if (launch::prefixToMake(launch::recordedTerminalStart(store).hideTerm)) {
        const std::string dir = settings::winePrefix();
        std::string why;
        // The work reports through why, which is read as soon as this call returns, so the call
        // must not return before the work has ended.
        kit::runWithProgress(owner.handle(), QStringLiteral("PELIRON"),
                             QStringLiteral("秀Term のための Wine の環境を作っています。\n"
                                            "初めて実行するときだけで、1分ほどかかります。\n%1")
                                 .arg(kit::fromUtf8(dir)),
                             [&why, &dir] { why = launch::makePrefix(dir, launch::kPrefixLimit); });
        if (!why.empty()) {
            kit::messageBox(owner.handle(),
                            {QStringLiteral("PELIRON"),
                             QStringLiteral("Wine の環境を作れませんでした。\n環境: %1\n理由: %2")
                                 .arg(kit::fromUtf8(dir), kit::fromUtf8(why)),
                             kit::MessageIcon::Error});
            // The outcome now holds kIdOk with started still false, which tells a failed start
            // from a cancelled dialog.
            return out;
        }
    }
    const launch::StartResult started = run.start();
    if (!started) {
        reportStartFailure(owner, started.error);
        return out;
    }
    out.started = true;
    // The terminal has already been started here, so a failed flush is only a warning and started
    // stays true.
    if (const settings::Status& flushed = run.flushed(); !flushed)
        kit::messageBox(
            owner.handle(),
            {QStringLiteral("PELIRON"),
             QStringLiteral("実行の設定は書きましたが、ディスクに書き終えたことを"
                            "確かめられませんでした。停電があると元に戻るかもしれません。"
                            "\n理由: %1")
                 .arg(kit::fromUtf8(flushed.message())),
             kit::MessageIcon::Warning});
    // Reached only after a successful start. The default of 0 leaves the program open; a value
    // other than 0 posts the quit message, after any warning above has been shown.
    if (store.getInt(kProgramSection, key::PLRExit, 0) != 0) {
        out.quit = true;
        kit::postQuitMessage(0);
    }
    return out;
}

void dialogCommand(int number, kit::Window& owner, settings::Store& store) {
    // The about dialog is built without the store, so an unreadable settings file does not matter
    // to it.
    if (number != resources::kAboutDialog) tellIfUnreadable(owner);
    if (kit::Application* app = kit::Application::current())
        app->execDialog(makeDialog(number, &owner, store));
}

void environmentCommand(kit::Window& owner) {
    dialogs::TPelironCheckDlg dialog(owner.handle());
    dialog.exec();
}

void patrolCommand(kit::Window& owner, settings::Store& store) {
    // Qt can give this path only while its application object exists.
    dialogs::TPelironPatrolWin window(owner.handle(), store,
                                      QCoreApplication::applicationFilePath());
    window.exec();
}

void helpContentsCommand() {
    if (kit::Application* app = kit::Application::current()) app->help(kit::kHelpContents);
}

}  // namespace peliron::app
