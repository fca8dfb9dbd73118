/*
 * Fills the connect dialog from the settings file and writes the user's choices back when OK is
 * pressed. The constructor binds the controls to their template ids, setupWindow() loads them from
 * one snapshot, and save() records them in one transaction. The dialog closes with ok() only after
 * the commit has succeeded. The item tables drive both directions, so a control and its key stay
 * paired by index.
 */
#include "connectdlg.h"

#include <string_view>

#include "dialogs/savereport.h"
#include "resources/templates.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/store.h"

namespace peliron::launch {

namespace key = settings::key;
using settings::kProgramSection;

namespace {

constexpr int kNetBox = 257;
constexpr int kPatternGroup = 261;
constexpr int kLogoffGroup = 265;

// The three options, each a flag in the program section; missing keys open ticked.
struct FlagItem {
    int item;
    std::string_view key;
};
// The index here is also the index in flags_, for loading and for saving.
constexpr std::array<FlagItem, 3> kFlagItems{{
    {258, key::PLRExit},
    {259, key::IconRun},
    {260, key::CloseHT},
}};
constexpr int kFlagDefault = 1;

// Patrol pattern: "通常" 0, "ログインのみ" 1, "PAD処理のみ" 2. The dialog always opens at "通常".
constexpr std::array<int, 3> kPatternItems{262, 263, 264};

// Logout: "行う" 1, "行わずに待機" 2, "問い合わす" 0.
struct Choice {
    int item;
    int value;
};
// In button order, not value order. save() computes the value from the first two buttons, so a
// change here needs one there too.
constexpr std::array<Choice, 3> kLogoffItems{{{266, 1}, {267, 2}, {268, 0}}};

}  // namespace

TPelironAccDlg::TPelironAccDlg(kit::Window* parent, int templateNumber, settings::Store& store)
    : kit::Dialog(parent, templateNumber), store_(store) {
    net_ = make<kit::ComboBox>(kNetBox, static_cast<int>(settings::kNetNameCapacity) - 1);
    for (std::size_t i = 0; i < kFlagItems.size(); ++i)
        flags_[i] = make<kit::CheckBox>(kFlagItems[i].item);
    patternGroup_ = make<kit::GroupBox>(kPatternGroup);
    for (std::size_t i = 0; i < kPatternItems.size(); ++i)
        pattern_[i] = make<kit::RadioButton>(kPatternItems[i], patternGroup_);
    logoffGroup_ = make<kit::GroupBox>(kLogoffGroup);
    for (std::size_t i = 0; i < kLogoffItems.size(); ++i)
        logoff_[i] = make<kit::RadioButton>(kLogoffItems[i].item, logoffGroup_);
    // OK does not close the dialog by itself: save() calls ok() once the file is written.
    onCommand(resources::kIdOk, [this] { save(); });
}

void TPelironAccDlg::setupWindow() {
    kit::Dialog::setupWindow();
    // One snapshot serves the list and the options, so they come from the same state of the file.
    const settings::Snapshot file = store_.snapshot();
    for (const std::string& name : settings::readNetList(file)) net_->addString(name);
    net_->setSelIndex(0);
    // With no net there is nothing to run: "実行" stays disabled, and Enter with it.
    if (net_->getCount() == 0) enableItem(resources::kIdOk, false);
    for (std::size_t i = 0; i < kFlagItems.size(); ++i)
        flags_[i]->setCheck(file.getInt(kProgramSection, kFlagItems[i].key, kFlagDefault));
    pattern_[0]->setCheck(1);
    // A missing key gives 0 and ticks the third button. A value outside the table, such as 5,
    // ticks none, and save() then writes 0.
    const int logoff = file.getInt(kProgramSection, key::Logoff, 0);
    for (std::size_t i = 0; i < kLogoffItems.size(); ++i)
        logoff_[i]->setCheck(kLogoffItems[i].value == logoff ? 1 : 0);
}

void TPelironAccDlg::save() {
    // With no net in the list the button is disabled, and nothing may be recorded by another route
    // to this command.
    if (!isItemEnabled(resources::kIdOk)) return;
    settings::Transaction e = store_.transaction();
    e.writeString(kProgramSection, key::AccNet, net_->getSelString(settings::kNetNameCapacity));
    for (std::size_t i = 0; i < kFlagItems.size(); ++i)
        e.writeInt(kProgramSection, kFlagItems[i].key, flags_[i]->getCheck());
    // Of the three buttons at most one counts: the second gives 1, the third 0 + 2 * 1 = 2, the
    // first 0.
    e.writeInt(kProgramSection, key::AccMode,
               pattern_[1]->getCheck() + 2 * pattern_[2]->getCheck());
    e.writeInt(kProgramSection, key::Logoff, logoff_[0]->getCheck() + 2 * logoff_[1]->getCheck());
    // After a failed commit the dialog stays open with the choices as they are, so the user can
    // try again.
    if (!dialogs::commitOrReport(*this, e.commit(), store_.path())) return;
    ok();
}

}  // namespace peliron::launch
