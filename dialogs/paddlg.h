// The PAD processing settings dialog: for one net, which of the SIM, GEN, PAD and TXT files
// the patrol macro processes and under which names, the separate log, the deletion of the
// TXT file, and the upload and download protocols. OK writes every setting (a box or list
// the user left as filled keeps the stored value), Cancel nothing.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "kit/controls.h"
#include "kit/dialog.h"
#include "settings/store.h"

namespace peliron::dialogs {

class TPelironPadDlg : public kit::Dialog {
  public:
    // The net name is copied as a 51-byte buffer holds it: at most 50 bytes.
    TPelironPadDlg(kit::Window* parent, int templateNumber, std::string_view netName,
                   settings::Store& store);
    std::string className() const override { return "TPelironPadDlg"; }
    const std::string& netName() const { return net_; }

    static constexpr std::size_t kFileCount = 4;      // SIM, GEN, PAD, TXT
    static constexpr std::size_t kOptionCount = 2;    // 809 delete the TXT file, 810 separate log
    static constexpr std::size_t kProtocolLists = 2;  // 811 upload, 812 download

  protected:
    // Shows the flags and file names of the net section, lists the protocols and selects
    // the stored ones.
    void setupWindow() override;

  private:
    void save();

    std::string net_;
    settings::Store& store_;
    std::array<kit::CheckBox*, kFileCount> deal_;
    std::array<kit::Edit*, kFileCount> fileName_;
    std::array<kit::CheckBox*, kOptionCount> options_;
    std::array<kit::ComboBox*, kProtocolLists> protocols_;
};

}  // namespace peliron::dialogs
