// Modal dialogs made from the templates in resources/: the constructor binds control
// objects to item numbers, the setup step fills them, item 1 is OK and item 2 Cancel.
#pragma once

#include <QPointer>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kit/window.h"

class QDialog;

namespace peliron::resources {
struct DialogTemplate;
}

namespace peliron::kit {

class Control;

// Notification codes of items.
inline constexpr int kSelChange = 1;  // CBN_SELCHANGE: the user picked another list entry

class Dialog : public Window {
  public:
    Dialog(Window* parent, int templateNumber);
    ~Dialog() override;

    int templateNumber() const { return templateNumber_; }
    std::string className() const override { return "TDialog"; }

    // Makes the dialog window and its items from the template, binds the control objects
    // and runs the setup step. False when there is no such template or a bound item is missing.
    bool create() override;
    // Runs the dialog modally; the number of the item that ended it.
    int execute();
    // Ends the dialog with that result.
    void closeDialog(int result);
    // The standard OK (result 1) and Cancel (result 2).
    virtual void ok();
    virtual void cancel();
    int result() const { return result_; }
    bool isOpen() const;

    QDialog* dialogWidget() const;
    // The widget of an item, or nullptr (GetDlgItem).
    QWidget* item(int id) const;
    void enableItem(int id, bool on);
    bool isItemEnabled(int id) const;
    // Presses a push button item as a click does: its command goes through the table.
    void pressItem(int id);

    void onNotify(int id, int code, std::function<void()> handler);
    void dispatchNotify(int id, int code);

  protected:
    void setupWindow() override {}
    void defaultCommand(int id) override;

  private:
    friend class Control;
    friend class DialogWidget;
    void addControl(Control* c) { controls_.push_back(c); }
    void build(const resources::DialogTemplate& t);

    int templateNumber_;
    int result_ = 0;
    QPointer<QDialog> dialog_;
    std::map<int, QWidget*> items_;
    std::vector<Control*> controls_;
    std::vector<std::unique_ptr<Control>> owned_;
    std::map<std::pair<int, int>, std::function<void()>> notifies_;

  public:
    // Creates a control object owned by the dialog and destroyed with it.
    template <class C, class... Args>
    C* make(int id, Args&&... args) {
        auto c = std::make_unique<C>(this, id, std::forward<Args>(args)...);
        C* raw = c.get();
        owned_.push_back(std::move(c));
        return raw;
    }
};

}  // namespace peliron::kit
