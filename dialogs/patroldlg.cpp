#include "dialogs/patroldlg.h"

#include <QDialog>

#include "dialogs/savereport.h"
#include "kit/messagebox.h"
#include "resources/templates.h"
#include "settings/codepage.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/profile.h"

namespace peliron::dialogs {

namespace key = settings::key;

namespace {

// The bound boxes in the order in which they are made, filled and saved; items 789
// ("ボード毎に") and 798 ("ボード") stay disabled and belong to no key.
struct Box {
    int item;
    std::string_view key;
};
constexpr std::array<Box, TPelironNewsDlg::kBoxCount> kBoxes{{
    {785, key::NewsMail},    // 自動受信
    {786, key::DelMail},     // 受信後削除
    {787, key::LogMail},     // 別ログ保存 (mail)
    {788, key::NewsMess},    // 1.メッセージ未読処理
    {790, key::NewsFile},    // 2.ファイル新規検索処理
    {791, key::LogFile},     // 別ログ保存 (job 2)
    {792, key::NewsGather},  // 3.伝言板記録取得処理
    {793, key::LogGather},   // 別ログ保存 (job 3)
    {794, key::ListAccLog},  // 4.アクセスログを記録
    {795, key::LogAccLog},   // 別ログ保存 (job 4)
    {796, key::ListUser},    // 5.ユーザーリストの記録
    {797, key::LogUser},     // 別ログ保存 (job 5)
}};

// A missing key, or a missing section, opens its box clear.
constexpr int kMissingFlag = 0;

}  // namespace

TPelironNewsDlg::TPelironNewsDlg(kit::Window* parent, int templateNumber, std::string_view netName,
                                 settings::Store& store)
    : kit::Dialog(parent, templateNumber),
      net_(settings::cutToCapacity(netName, settings::kNetNameCapacity)),
      store_(store) {
    for (std::size_t i = 0; i < kBoxes.size(); ++i) boxes_[i] = make<kit::CheckBox>(kBoxes[i].item);
    onCommand(resources::kIdOk, [this] { save(); });
}

void TPelironNewsDlg::setupWindow() {
    kit::Dialog::setupWindow();
    // One parse for every read of the fill, even right after a save.
    const settings::Snapshot file = store_.snapshot();
    for (std::size_t i = 0; i < kBoxes.size(); ++i)
        boxes_[i]->setCheck(file.getInt(net_, kBoxes[i].key, kMissingFlag));
}

void TPelironNewsDlg::save() {
    if (!netNameUsable(*this, net_)) return;
    settings::Transaction e = store_.transaction();
    for (std::size_t i = 0; i < kBoxes.size(); ++i)
        writeShown(e, boxes_[i]->modified(), net_, kBoxes[i].key,
                   std::to_string(boxes_[i]->getCheck()));
    if (!commitOrReport(*this, e.commit(), store_.path())) return;
    ok();
}

QString netNameProblem(std::string_view netName) {
    if (settings::checkNetName(netName)) return {};
    if (settings::isProgramSection(netName))
        return QStringLiteral(
            "「PELIRON」と「Entry」は PELIRON 自身の設定のセクション名なので、"
            "ネット名にはできません(英字の大文字小文字、前後の空白は問いません)。");
    return QStringLiteral(
        "空白だけの名前、改行を含む名前、2バイト文字の途中で終わる名前は"
        "設定ファイルに書けません。");
}

bool netNameUsable(kit::Dialog& dialog, std::string_view netName) {
    const QString problem = netNameProblem(netName);
    if (problem.isEmpty()) return true;
    const QString text =
        settings::isProgramSection(netName)
            ? QStringLiteral(
                  "このネット名では設定を保存できません。\n%1\n"
                  "ネット設定で別のネット名を入力してください。")
                  .arg(problem)
            : QStringLiteral(
                  "ネット名が入力されていないか、設定ファイルに書けない名前のため、"
                  "設定を保存できません。\nネット設定でネット名を入力してください。");
    QDialog* w = dialog.dialogWidget();
    kit::messageBox(w, {w ? w->windowTitle() : QString(), text, kit::MessageIcon::Warning});
    return false;
}

}  // namespace peliron::dialogs
