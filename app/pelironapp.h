// The application object, named "PELIRON".
#pragma once

#include <memory>
#include <string>

#include "kit/application.h"

namespace peliron::settings {
class Store;
}
class QWidget;

namespace peliron::help {
class HelpWindow;
}

namespace peliron::app {

inline constexpr char kAppName[] = "PELIRON";

// The main window's caption: the name alone for the default prefix's settings file, with the
// file's path for another, so that windows of two prefixes can be told apart.
std::string mainWindowTitle(const std::string& settingsFile);

class TPelironApp : public kit::Application {
  public:
    explicit TPelironApp(settings::Store& store);
    ~TPelironApp() override;
    settings::Store& store() const { return store_; }

    // Opens the help window at the topic's page: one window, made on the first request and
    // brought up again on every later one.
    void help(int topic) override;
    help::HelpWindow* helpWindow() const { return help_.get(); }
    // Tells the user that the settings file cannot be read, naming it and the reason, once for
    // each reason: the dialogs then show the defaults, and every save is refused. Called when
    // the program starts and when a dialog opens.
    void tellIfUnreadable(QWidget* owner);

  protected:
    void initMainWindow() override;
    void cannotCreateMainWindow() override;
    void cannotCreateDialog(const kit::Dialog& dialog) override;

  private:
    settings::Store& store_;
    std::unique_ptr<help::HelpWindow> help_;
    std::string toldUnreadable_;  // the reason last told; empty while the file reads
};

}  // namespace peliron::app
