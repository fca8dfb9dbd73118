// The connect dialog: picks the net and the run options and records them before 秀Term starts.
#pragma once

#include <array>
#include <string>

#include "kit/controls.h"
#include "kit/dialog.h"
#include "launch/runlock.h"

namespace peliron::settings {
class Store;
}

namespace peliron::launch {

class TPelironAccDlg : public kit::Dialog {
  public:
    TPelironAccDlg(kit::Window* parent, int templateNumber, settings::Store& store);
    std::string className() const override { return "TPelironAccDlg"; }
    // "実行" hands the run lock, taken for its save, to this slot, so that the start of 秀Term
    // that follows runs under it. Without a slot the lock ends with the dialog.
    void handLockTo(RunLock* slot) { lockSlot_ = slot; }

  protected:
    void setupWindow() override;

  private:
    void save();
    void reportBusy(const RunLock& lock);

    settings::Store& store_;
    kit::ComboBox* net_;
    std::array<kit::CheckBox*, 3> flags_;
    kit::GroupBox* patternGroup_;
    std::array<kit::RadioButton*, 3> pattern_;
    kit::GroupBox* logoffGroup_;
    std::array<kit::RadioButton*, 3> logoff_;
    RunLock* lockSlot_ = nullptr;
};

// What the connect command did.
struct ConnectOutcome {
    int dialogResult = 0;
    bool started = false;  // 秀Term was started
    bool quit = false;     // the program was asked to end afterwards
};

// Runs the connect dialog and, after "実行", starts 秀Term with the chosen net. A start that
// fails is shown in a message box, and the program then stays open even when asked to quit.
ConnectOutcome connectCommand(kit::Window& owner, settings::Store& store);

}  // namespace peliron::launch
