// The application object: a name, a status, the main window and modal dialog execution.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace peliron::kit {

class Window;
class Dialog;

// The help topic of the contents; every other topic is a dialog template number.
inline constexpr int kHelpContents = 0;

class Application {
  public:
    explicit Application(std::string_view name);
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    static Application* current();
    const std::string& name() const { return name_; }
    int status() const { return status_; }
    Window* mainWindow() const { return mainWindow_.get(); }

    // Makes and shows the main window, runs the message loop until a quit message and
    // returns the status.
    int run(int showCommand);
    // Runs the dialog modally: its ending button's number, 2 for an unusable dialog object,
    // negative when the window cannot be made. The dialog is disposed of in every case and
    // its owner is disabled meanwhile.
    int execDialog(std::unique_ptr<Dialog> dialog);
    // Disposes of the main window object (which may save its state).
    void destroyMainWindow();
    // F1 and the help command: the page of a topic. The kit itself has no help to show.
    virtual void help(int /*topic*/) {}

    static constexpr int kErrorCreate = -1;

  protected:
    virtual void initMainWindow() = 0;
    // The two failures the kit meets on its own, told to the user in the application's words.
    virtual void cannotCreateMainWindow() {}
    virtual void cannotCreateDialog(const Dialog& /*dialog*/) {}
    void setMainWindow(std::unique_ptr<Window> w);

  private:
    std::string name_;
    int status_ = 0;
    std::unique_ptr<Window> mainWindow_;
};

// Ends the message loop with that code, as PostQuitMessage does.
void postQuitMessage(int code);

}  // namespace peliron::kit
