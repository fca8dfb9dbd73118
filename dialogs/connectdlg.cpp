#include "dialogs/connectdlg.h"

#include <string_view>

#include "dialogs/netdlg.h"
#include "dialogs/patroldlg.h"
#include "dialogs/savereport.h"
#include "kit/messagebox.h"
#include "kit/text.h"
#include "launch/startfailure.h"
#include "resources/templates.h"
#include "settings/codepage.h"
#include "settings/names.h"
#include "settings/store.h"

namespace peliron::dialogs {

using launch::ConnectRun;
using launch::Pattern;
using launch::Recording;
using launch::RunLock;
using launch::RunOptions;

namespace {

constexpr int kNetBox = 257;
constexpr int kPatternGroup = 261;
constexpr int kLogoffGroup = 265;

// The three options, each a flag of the run options.
struct FlagItem {
    int item;
    bool RunOptions::*flag;
};
constexpr std::array<FlagItem, 3> kFlagItems{{
    {258, &RunOptions::quitAfterStart},
    {259, &RunOptions::iconRun},
    {260, &RunOptions::closeTerminal},
}};

// Patrol pattern: "通常" 0, "ログインのみ" 1, "PAD処理のみ" 2. The dialog always opens at "通常".
constexpr std::array<int, 3> kPatternItems{262, 263, 264};

// Logout: "行う" 1, "行わずに待機" 2, "問い合わす" 0.
struct Choice {
    int item;
    int value;
};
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
    onCommand(resources::kIdOk, [this] { save(); });
}

void TPelironAccDlg::setupWindow() {
    kit::Dialog::setupWindow();
    const settings::Snapshot file = store_.snapshot();
    addNetNames(*net_, file);
    net_->setSelIndex(0);
    // With no net there is nothing to run: "実行" stays disabled, and Enter with it.
    if (net_->getCount() == 0) enableItem(resources::kIdOk, false);
    const RunOptions stored = launch::storedRunOptions(file);
    for (std::size_t i = 0; i < kFlagItems.size(); ++i)
        flags_[i]->setCheck(stored.*kFlagItems[i].flag ? 1 : 0);
    pattern_[static_cast<std::size_t>(stored.pattern)]->setCheck(1);
    for (std::size_t i = 0; i < kLogoffItems.size(); ++i)
        logoff_[i]->setCheck(kLogoffItems[i].value == stored.logoff ? 1 : 0);
}

void TPelironAccDlg::reportBusy(const RunLock& lock) {
    // The run that holds the lock, as its lock file names it.
    QString who;
    if (!lock.net().empty()) who += QStringLiteral("ネット: %1").arg(kit::fromUtf8(lock.net()));
    if (lock.holder() > 0)
        who += (who.isEmpty() ? QString() : QStringLiteral("、")) +
               QStringLiteral("プロセス: %1").arg(lock.holder());
    if (!who.isEmpty()) who = QStringLiteral("（%1）").arg(who);
    const QString text =
        lock.state() == RunLock::State::Busy
            ? QStringLiteral("巡回の実行中です%1。終わってから実行してください。\n設定ファイル: %2")
                  .arg(who, kit::fromUtf8(settings::cp932ToUtf8Lossy(store_.path())))
            : QStringLiteral("実行できません。\n%1").arg(kit::fromUtf8(lock.message()));
    kit::messageBox(handle(), {QStringLiteral("ネット接続"), text, kit::MessageIcon::Warning});
}

void TPelironAccDlg::save() {
    if (!isItemEnabled(resources::kIdOk)) return;
    RunOptions o;
    o.net = net_->getSelString(settings::kNetNameCapacity);
    // A program section listed by hand is no net: its name would make the macro read the
    // program's own settings as a net's.
    if (const QString problem = netNameProblem(o.net); !problem.isEmpty()) {
        kit::messageBox(handle(), {QStringLiteral("ネット接続"),
                                   QStringLiteral("このネットには接続できません。\n") + problem,
                                   kit::MessageIcon::Warning});
        return;
    }
    for (std::size_t i = 0; i < kFlagItems.size(); ++i)
        o.*kFlagItems[i].flag = flags_[i]->getCheck() != 0;
    o.pattern = static_cast<Pattern>(pattern_[1]->getCheck() + 2 * pattern_[2]->getCheck());
    o.logoff = logoff_[0]->getCheck() + 2 * logoff_[1]->getCheck();
    // While a patrol runs, its macro reads the AccNet of its own run: nothing is written.
    ConnectRun run(store_);
    const Recording recorded = run.record(o);
    if (recorded.outcome == Recording::Outcome::Busy) {
        reportBusy(run.lock());
        return;
    }
    // A terminal that cannot start now records nothing, and the dialog stays for another try.
    if (recorded.outcome == Recording::Outcome::CannotStart) {
        kit::messageBox(handle(), {QStringLiteral("ネット接続"),
                                   kit::fromUtf8(launch::startFailureMessage(recorded.startError)),
                                   kit::MessageIcon::Warning});
        return;
    }
    if (!commitOrReport(*this, recorded.status, store_.path())) return;
    // The start that follows runs under the same lock.
    if (runSlot_ != nullptr) *runSlot_ = std::move(run);
    ok();
}

}  // namespace peliron::dialogs
