// The connect dialog: picks the net and the run options and records them before 秀Term starts.
#pragma once

#include <array>
#include <string>

#include "kit/controls.h"
#include "kit/dialog.h"
#include "launch/connectrun.h"

namespace peliron::settings {
class Store;
}

namespace peliron::dialogs {

class TPelironAccDlg : public kit::Dialog {
  public:
    TPelironAccDlg(kit::Window* parent, int templateNumber, settings::Store& store);
    std::string className() const override { return "TPelironAccDlg"; }
    // "実行" hands its run, recorded under the run lock, to this slot, so that the start of
    // 秀Term that follows runs under the same lock. Without a slot the lock ends with the dialog.
    void handRunTo(launch::ConnectRun* slot) { runSlot_ = slot; }

  protected:
    void setupWindow() override;

  private:
    void save();
    void reportBusy(const launch::RunLock& lock);

    settings::Store& store_;
    kit::ComboBox* net_;
    std::array<kit::CheckBox*, 3> flags_;
    kit::GroupBox* patternGroup_;
    std::array<kit::RadioButton*, 3> pattern_;
    kit::GroupBox* logoffGroup_;
    std::array<kit::RadioButton*, 3> logoff_;
    launch::ConnectRun* runSlot_ = nullptr;
};

}  // namespace peliron::dialogs
