/*
 * Sets up the main window and owns the help window, and shows the messages that concern the
 * program as a whole. The settings store is borrowed: it supplies the caption's path and the read
 * status behind the unreadable-file warning.
 */
#include "pelironapp.h"

#include "app/pelironwin.h"
#include "dialogs/savereport.h"
#include "help/helpwindow.h"
#include "kit/dialog.h"
#include "kit/messagebox.h"
#include "kit/singleinstance.h"
#include "kit/text.h"
#include "settings/place.h"
#include "settings/store.h"

namespace peliron::app {

std::string mainWindowTitle(const std::string& settingsFile) {
    // Both paths are resolved before they are compared, so another spelling of the default file
    // still gets the plain caption. The caption itself shows the path as it was given.
    const auto real = [](const std::string& f) { return kit::realPath(QString::fromStdString(f)); };
    if (real(settingsFile) == real(settings::defaultSettingsFilePath())) return kAppName;
    return std::string(kAppName) + " - " + settingsFile;
}

TPelironApp::TPelironApp(settings::Store& store) : kit::Application(kAppName), store_(store) {}

// Defined here because the header only declares HelpWindow, and unique_ptr needs the complete type
// to delete it.
TPelironApp::~TPelironApp() = default;

void TPelironApp::help(int topic) {
    if (!help_) help_ = std::make_unique<help::HelpWindow>(help::manualDir());
    help_->showTopic(topic);
}

void TPelironApp::initMainWindow() {
    setMainWindow(std::make_unique<TPelironWin>(nullptr, mainWindowTitle(store_.path()), store_));
    tellIfUnreadable(nullptr);
}

void TPelironApp::tellIfUnreadable(QWidget* owner) {
    const settings::Status s = store_.readStatus();
    if (s.isOk()) {
        // Forgetting the reason after a good read lets the same failure be told again later: fail,
        // fail gives one box, but fail, good, fail gives two.
        toldUnreadable_.clear();
        return;
    }
    if (s.message() == toldUnreadable_) return;
    // Recorded before the box opens, so that a call arriving while it is up does not tell the same
    // reason twice.
    toldUnreadable_ = s.message();
    kit::messageBox(owner,
                    {kit::fromUtf8(name()),
                     QStringLiteral("設定ファイルを読めません。設定は既定値で表示され、このフ"
                                    "ァイルへの保存はすべて断られます。\n設定ファイル: "
                                    "%1\n詳細: %2")
                         .arg(kit::fromUtf8(store_.path()), dialogs::storeFailureDetail(s)),
                     kit::MessageIcon::Warning});
}

void TPelironApp::cannotCreateMainWindow() {
    kit::messageBox(nullptr,
                    {kit::fromUtf8(name()), QStringLiteral("メインウィンドウを作成できません。"),
                     kit::MessageIcon::Error});
}

void TPelironApp::cannotCreateDialog(const kit::Dialog& dialog) {
    QWidget* owner = dialog.parent() ? dialog.parent()->handle() : nullptr;
    kit::messageBox(
        owner, {kit::fromUtf8(name()),
                QStringLiteral("ダイアログ %1 を作成できません。").arg(dialog.templateNumber()),
                kit::MessageIcon::Error});
}

}  // namespace peliron::app
