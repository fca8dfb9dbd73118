// The patrol settings dialog: for one net, which jobs the patrol macro performs on the host
// and whether a job's output goes to a log of its own. All twelve settings are flags in the
// net's section; OK writes all of them (a box the user left as filled keeps the stored
// value), Cancel nothing.
#pragma once

#include <QString>
#include <array>
#include <string>
#include <string_view>

#include "kit/controls.h"
#include "kit/dialog.h"
#include "settings/store.h"

namespace peliron::dialogs {

class TPelironNewsDlg : public kit::Dialog {
  public:
    // The net name is copied as a 51-byte buffer holds it: at most 50 bytes.
    TPelironNewsDlg(kit::Window* parent, int templateNumber, std::string_view netName,
                    settings::Store& store);
    std::string className() const override { return "TPelironNewsDlg"; }
    const std::string& netName() const { return net_; }

    static constexpr std::size_t kBoxCount = 12;

  protected:
    // Shows each flag of the net section in its box.
    void setupWindow() override;

  private:
    void save();

    std::string net_;
    settings::Store& store_;
    std::array<kit::CheckBox*, kBoxCount> boxes_;
};

// Why the net name can name no net's section (settings::checkNetName), in the interface's
// words; empty when it can.
QString netNameProblem(std::string_view netName);

// Whether the net name can name a net's section. When it cannot (empty or blanks only,
// holding a line break or a NUL byte, ending in half a double-byte character, or a section of
// the program's own), says so over the dialog: the patrol and PAD processing dialogs then
// write nothing and stay open.
bool netNameUsable(kit::Dialog& dialog, std::string_view netName);

}  // namespace peliron::dialogs
