#include "savereport.h"

#include <QDialog>
#include <array>
#include <string_view>

#include "kit/dialog.h"
#include "kit/messagebox.h"
#include "kit/text.h"
#include "settings/status.h"

namespace peliron::dialogs {

namespace {

struct Reason {
    settings::Code code;
    std::string_view text;  // UTF-8
};

// What went wrong, by the store's code; the store's own message follows as detail.
constexpr std::array<Reason, 7> kReasons{{
    {settings::Code::BadSection,
     "ネット名(セクション名)に設定ファイルへ書けない文字が含まれています。"},
    {settings::Code::BadKey, "キー名に設定ファイルへ書けない文字が含まれています。"},
    {settings::Code::BadValue,
     "値に改行などの設定ファイルへ書けない文字が含まれているか、ファイルが大きくなりすぎます。"},
    {settings::Code::BadText, "コードページ932で表せない文字が含まれています。"},
    {settings::Code::NetListFull, "ネット一覧がいっぱいです。"},
    {settings::Code::ReadFailed, "設定ファイルを読めません。"},
    {settings::Code::ReadOnly, "設定ファイルが読み取り専用になっています。"},
}};
constexpr std::string_view kCannotWrite = "設定ファイルに書き込めません。";

std::string_view reasonOf(settings::Code code) {
    for (const Reason& r : kReasons)
        if (r.code == code) return r.text;
    return kCannotWrite;
}

}  // namespace

bool commitOrReport(kit::Dialog& dialog, const settings::Status& status, std::string_view path) {
    if (status.isOk()) return true;
    const QString text =
        QStringLiteral("設定を保存できませんでした。\n設定ファイル: %1\n理由: %2\n詳細: %3")
            .arg(kit::fromUtf8(path), kit::fromUtf8(reasonOf(status.code())),
                 kit::fromUtf8(status.message()));
    QDialog* dlg = dialog.dialogWidget();
    kit::messageBox(dlg, {dlg ? dlg->windowTitle() : QString(), text, kit::MessageIcon::Error});
    return false;
}

}  // namespace peliron::dialogs
