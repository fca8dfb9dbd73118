#include "application.h"

#include <QApplication>
#include <QCoreApplication>
#include <optional>

#include "kit/dialog.h"
#include "kit/window.h"

namespace peliron::kit {

namespace {
Application* g_current = nullptr;
// A quit asked for before the message loop runs (an end signal while the start-up message is
// up): the loop then never starts.
std::optional<int> g_quitPosted;
bool g_loopRuns = false;
}  // namespace

Application::Application(std::string_view name) : name_(name) {
    g_current = this;
}

Application::~Application() {
    destroyMainWindow();
    if (g_current == this) g_current = nullptr;
}

Application* Application::current() {
    return g_current;
}

void Application::setMainWindow(std::unique_ptr<Window> w) {
    mainWindow_ = std::move(w);
}

void Application::destroyMainWindow() {
    mainWindow_.reset();
}

int Application::run(int showCommand) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
    g_quitPosted.reset();
    initMainWindow();
    if (g_quitPosted) return status_ = static_cast<short>(*g_quitPosted);
    if (!mainWindow_) return status_;
    if (!mainWindow_->create()) {
        cannotCreateMainWindow();
        destroyMainWindow();
        status_ = kErrorCreate;
        return status_;
    }
    mainWindow_->show(showCommand);
    if (g_quitPosted) return status_ = static_cast<short>(*g_quitPosted);
    g_loopRuns = true;
    status_ = static_cast<short>(QCoreApplication::exec());
    g_loopRuns = false;
    return status_;
}

int Application::execDialog(std::unique_ptr<Dialog> dialog) {
    if (!dialog) return 2;
    if (!dialog->create()) {
        cannotCreateDialog(*dialog);
        return kErrorCreate;
    }
    return dialog->execute();
}

void postQuitMessage(int code) {
    // exit() ends every loop that runs (a message box's too), but not one that starts later.
    if (!g_loopRuns) g_quitPosted = code;
    QCoreApplication::exit(code);
}

}  // namespace peliron::kit
