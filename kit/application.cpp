#include "application.h"

#include <QApplication>
#include <QCoreApplication>

#include "kit/dialog.h"
#include "kit/window.h"

namespace peliron::kit {

namespace {
Application* g_current = nullptr;
}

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
    initMainWindow();
    if (!mainWindow_) return status_;
    if (!mainWindow_->create()) {
        cannotCreateMainWindow();
        destroyMainWindow();
        status_ = kErrorCreate;
        return status_;
    }
    mainWindow_->show(showCommand);
    status_ = static_cast<short>(QCoreApplication::exec());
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
    QCoreApplication::exit(code);
}

}  // namespace peliron::kit
