// The connect dialog: picks the net and the run options and records them before 秀Term starts.
#pragma once

#include <array>
#include <string>

#include "kit/controls.h"
#include "kit/dialog.h"

namespace peliron::settings {
class Store;
}

namespace peliron::launch {

class TPelironAccDlg : public kit::Dialog {
  public:
    TPelironAccDlg(kit::Window* parent, int templateNumber, settings::Store& store);
    std::string className() const override { return "TPelironAccDlg"; }

  protected:
    void setupWindow() override;

  private:
    void save();

    settings::Store& store_;
    kit::ComboBox* net_;
    std::array<kit::CheckBox*, 3> flags_;
    kit::GroupBox* patternGroup_;
    std::array<kit::RadioButton*, 3> pattern_;
    kit::GroupBox* logoffGroup_;
    std::array<kit::RadioButton*, 3> logoff_;
};

}  // namespace peliron::launch
