#include "pelironapp.h"

#include "app/pelironwin.h"
#include "help/helpwindow.h"

namespace peliron::app {

TPelironApp::TPelironApp(settings::Store& store) : kit::Application(kAppName), store_(store) {}

TPelironApp::~TPelironApp() = default;

void TPelironApp::help(int topic) {
    if (!help_) help_ = std::make_unique<help::HelpWindow>(help::manualDir());
    help_->showTopic(topic);
}

void TPelironApp::initMainWindow() {
    setMainWindow(std::make_unique<TPelironWin>(nullptr, name(), store_));
}

}  // namespace peliron::app
