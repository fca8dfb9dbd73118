// The net settings dialog: the net list, each net's login data and memo texts, and the door
// to the patrol and PAD processing settings of a net. Register and Delete write at once;
// closing writes nothing.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/controls.h"
#include "kit/dialog.h"
#include "settings/store.h"

namespace peliron::dialogs {

// Makes the dialog of a template number for a net: the program's one dialog factory, handed in
// because this folder stands below the one that knows every dialog.
using DialogMaker = std::function<std::unique_ptr<kit::Dialog>(int number, kit::Window* parent,
                                                               std::string_view netName)>;

// Appends the names of the net list to a dialog's list. A name that the list holds cut
// is said on standard error, with its entry and its whole name.
void addNetNames(kit::ComboBox& list, const settings::Reader& file);

class TPelironNetDlg : public kit::Dialog {
  public:
    TPelironNetDlg(kit::Window* parent, int templateNumber, settings::Store& store,
                   DialogMaker makeDialog);
    std::string className() const override { return "TPelironNetDlg"; }

  protected:
    // Lists the nets, selects the first and shows its fields.
    void setupWindow() override;

  private:
    // The five fields of a net, in the order in which they are read and written.
    static constexpr std::size_t kFieldCount = 5;

    // Lists the nets of the file, selecting none; the edit field keeps its text.
    void listNets(const settings::Reader& file);
    // The net's fields from the section of the selected entry; empty when none is selected.
    void loadFields();
    void registerNet();
    void deleteNet();
    // Runs the child dialog of that template for the net in the name field.
    void openChild(int number);

    // The names of the list of item 769, in list order.
    std::vector<std::string> listedNames() const;
    // The name in the edit field of item 769.
    std::string typedName() const;
    void showWarning(const QString& text) const;

    settings::Store& store_;
    DialogMaker makeDialog_;
    kit::ComboBox* netName_;
    std::array<kit::Edit*, kFieldCount> fields_;
};

}  // namespace peliron::dialogs
