#include "pelironapp.h"

#include "app/pelironwin.h"

namespace peliron::app {

TPelironApp::TPelironApp(settings::Store& store) : kit::Application(kAppName), store_(store) {}

void TPelironApp::initMainWindow() {
    setMainWindow(std::make_unique<TPelironWin>(nullptr, name(), store_));
}

}  // namespace peliron::app
