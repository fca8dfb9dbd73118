/*
 * Holds the menu bar and the dialogs as constant tables and finds them by number. The item arrays
 * come first, the template tables below them hold spans over those arrays, and the lookups return
 * pointers or spans into the tables. Nothing is copied or changed at run time, so the calls need
 * no order and their results stay valid until the program ends. A caller gets a template by its
 * number and then walks its items or popups through the spans in it.
 */
#include "templates.h"

#include <array>

namespace peliron::resources {

namespace {

// Template 17: "ネット接続".
constexpr DialogItem kItems17[] = {
    {kNoItem, ItemKind::Label, "接続ホスト名(&N):", 6, 6, 64, 8, style::Group},
    {kNoItem, ItemKind::GroupBox, "設定(&S)", 6, 28, 150, 48, style::Group},
    {257, ItemKind::DropDownList, "", 6, 16, 150, 36, style::TabStop | style::VScroll},
    {258, ItemKind::AutoCheckBox, "秀Term起動後PELIRON.EXEは終了(&E)", 10, 38, 142, 12,
     style::TabStop},
    {259, ItemKind::AutoCheckBox, "SCR実行中は秀Termをアイコンに(&I)", 10, 50, 142, 12,
     style::TabStop},
    {260, ItemKind::AutoCheckBox, "スクリプト終了後、秀Termを終了(&X)", 10, 62, 142, 12,
     style::TabStop},
    {261, ItemKind::GroupBox, "巡回パターン(&A)", 6, 78, 188, 24, style::Group},
    {262, ItemKind::AutoRadio, "通常", 15, 88, 30, 12, 0},
    {263, ItemKind::AutoRadio, "ログインのみ", 54, 88, 62, 12, 0},
    {264, ItemKind::AutoRadio, "PAD処理のみ", 124, 88, 60, 12, 0},
    {265, ItemKind::GroupBox, "ログアウト(&O)", 6, 104, 188, 22, style::Group},
    {266, ItemKind::AutoRadio, "行う", 16, 112, 26, 12, 0},
    {267, ItemKind::AutoRadio, "行わずに待機", 54, 112, 60, 12, 0},
    {268, ItemKind::AutoRadio, "問い合わす", 124, 112, 50, 12, 0},
    {1, ItemKind::DefPushButton, "実行", 162, 14, 34, 14, style::Group | style::TabStop},
    {2, ItemKind::PushButton, "中止", 162, 32, 34, 14, style::TabStop},
};

// Template 33: "基本設定".
constexpr DialogItem kItems33[] = {
    {kNoItem, ItemKind::Label, "秀Term(&H):", 6, 8, 46, 8, style::Group},
    {513, ItemKind::Edit, "", 54, 6, 130, 12, style::Group | style::TabStop | style::AutoHScroll},
    {kNoItem, ItemKind::Label, "エディタ(&E):", 6, 24, 46, 8, style::Group},
    {514, ItemKind::Edit, "", 54, 22, 130, 12, style::TabStop | style::AutoHScroll},
    {kNoItem, ItemKind::Label, "ﾌﾟﾛﾝﾌﾟﾄ認識(&P):", 6, 42, 56, 8, style::Group},
    {515, ItemKind::DropDownList, "", 62, 40, 30, 30, style::TabStop | style::VScroll},
    {kNoItem, ItemKind::Label, "ﾒｯｾｰｼﾞ表示(&T):", 98, 42, 54, 8, style::Group},
    {516, ItemKind::DropDownList, "", 152, 40, 30, 33, style::TabStop | style::VScroll},
    {kNoItem, ItemKind::Label, "定型メモ(&M):", 6, 60, 54, 8, style::Group},
    {517, ItemKind::Edit, "", 62, 58, 160, 12, style::TabStop | style::AutoHScroll},
    {kNoItem, ItemKind::Label, "最後の一言(&L):", 6, 74, 54, 8, style::Group},
    {518, ItemKind::Edit, "", 62, 72, 160, 12, style::TabStop | style::AutoHScroll},
    {1, ItemKind::DefPushButton, "了解", 192, 6, 34, 14, style::Group | style::TabStop},
    {2, ItemKind::PushButton, "中止", 192, 23, 34, 14, style::TabStop},
    {519, ItemKind::PushButton, "参照", 192, 40, 34, 14, style::TabStop},
};

// Template 34: "LUMNETネット設定".
constexpr DialogItem kItems34[] = {
    {kNoItem, ItemKind::GroupBox, "ネット名(&N)", 6, 6, 200, 44, style::Group},
    {769, ItemKind::DropDownCombo, "", 10, 20, 154, 36,
     style::TabStop | style::AutoHScroll | style::VScroll},
    {770, ItemKind::Edit, "", 168, 20, 34, 12, style::TabStop | style::AutoHScroll},
    {kNoItem, ItemKind::Label, "ＩＤ(&I):", 10, 36, 30, 8, style::Group},
    {771, ItemKind::Edit, "", 40, 34, 50, 12, style::TabStop | style::AutoHScroll},
    {kNoItem, ItemKind::Label, "パスワード(&P):", 96, 36, 56, 8, style::Group},
    {772, ItemKind::Edit, "", 152, 34, 50, 12,
     style::TabStop | style::Password | style::AutoHScroll},
    {kNoItem, ItemKind::GroupBox, "メモ書き(&M)", 6, 56, 202, 42, style::Group},
    {kNoItem, ItemKind::Label, "処理前メモ:", 10, 70, 46, 8, style::Group},
    {773, ItemKind::Edit, "", 58, 68, 144, 12, style::TabStop | style::AutoHScroll},
    {kNoItem, ItemKind::Label, "処理後メモ:", 10, 84, 46, 8, style::Group},
    {774, ItemKind::Edit, "", 58, 82, 144, 12, style::TabStop | style::AutoHScroll},
    {2, ItemKind::PushButton, "閉じる", 214, 8, 38, 14, style::Group | style::TabStop},
    {775, ItemKind::DefPushButton, "登録", 214, 27, 38, 14, style::TabStop},
    {776, ItemKind::PushButton, "削除", 214, 46, 38, 14, style::TabStop},
    {777, ItemKind::PushButton, "巡回設定", 214, 65, 38, 14, style::TabStop},
    {778, ItemKind::PushButton, "PAD処理", 214, 84, 38, 14, style::TabStop},
};

// Template 35: "巡回設定".
constexpr DialogItem kItems35[] = {
    {kNoItem, ItemKind::GroupBox, "メール(&M)", 6, 6, 174, 24, style::Group},
    {785, ItemKind::AutoCheckBox, "自動受信", 14, 16, 42, 12, style::TabStop},
    {786, ItemKind::AutoCheckBox, "受信後削除", 64, 16, 52, 12, style::TabStop},
    {787, ItemKind::AutoCheckBox, "別ログ保存", 122, 16, 52, 12, style::TabStop},
    {kNoItem, ItemKind::GroupBox, "巡回指定(&S)", 6, 34, 174, 76, style::Group},
    {788, ItemKind::AutoCheckBox, "1.メッセージ未読処理", 12, 46, 104, 12,
     style::TabStop | style::LeftText},
    {789, ItemKind::AutoCheckBox, "ボード毎に", 120, 46, 50, 12, style::TabStop | style::Disabled},
    {790, ItemKind::AutoCheckBox, "2.ファイル新規検索処理", 12, 58, 104, 12,
     style::TabStop | style::LeftText},
    {791, ItemKind::AutoCheckBox, "別ログ保存", 120, 58, 50, 12, style::TabStop},
    {792, ItemKind::AutoCheckBox, "3.伝言板記録取得処理", 12, 70, 104, 12,
     style::TabStop | style::LeftText},
    {793, ItemKind::AutoCheckBox, "別ログ保存", 120, 70, 50, 12, style::TabStop},
    {794, ItemKind::AutoCheckBox, "4.アクセスログを記録", 12, 82, 104, 12,
     style::TabStop | style::LeftText},
    {795, ItemKind::AutoCheckBox, "別ログ保存", 120, 82, 50, 12, style::TabStop},
    {796, ItemKind::AutoCheckBox, "5.ユーザーリストの記録", 12, 94, 104, 12,
     style::TabStop | style::LeftText},
    {797, ItemKind::AutoCheckBox, "別ログ保存", 120, 94, 50, 12, style::TabStop},
    {1, ItemKind::DefPushButton, "了解", 188, 10, 34, 14, style::Group | style::TabStop},
    {2, ItemKind::PushButton, "中止", 188, 30, 34, 14, style::TabStop},
    {798, ItemKind::PushButton, "ボード", 188, 50, 34, 14, style::TabStop | style::Disabled},
};

// Template 36: "PAD処理設定".
constexpr DialogItem kItems36[] = {
    {kNoItem, ItemKind::GroupBox, "処理PAD一覧", 4, 6, 122, 74, style::Group},
    {801, ItemKind::AutoCheckBox, "&SIMﾌｧｲﾙ:", 8, 16, 44, 12, style::Group | style::TabStop},
    {802, ItemKind::Edit, "", 54, 16, 68, 12, style::TabStop},
    {803, ItemKind::AutoCheckBox, "&GENﾌｧｲﾙ:", 8, 32, 44, 12, style::TabStop},
    {804, ItemKind::Edit, "", 54, 32, 68, 12, style::TabStop},
    {805, ItemKind::AutoCheckBox, "&PADﾌｧｲﾙ:", 8, 48, 44, 12, style::TabStop | style::Disabled},
    {806, ItemKind::Edit, "未完成(^^;)", 54, 48, 68, 12, style::TabStop | style::Disabled},
    {807, ItemKind::AutoCheckBox, "&TXTﾌｧｲﾙ:", 8, 64, 44, 12, style::TabStop},
    {808, ItemKind::Edit, "", 54, 64, 68, 12, style::TabStop},
    {810, ItemKind::AutoCheckBox, "処理中は別LOGに保存(&L)", 132, 8, 104, 12,
     style::Group | style::TabStop},
    {809, ItemKind::AutoCheckBox, "処理後にTXTﾌｧｲﾙを削除(&K)", 132, 21, 104, 12, style::TabStop},
    {kNoItem, ItemKind::GroupBox, "プロトコル", 130, 36, 116, 44, style::Group},
    {kNoItem, ItemKind::Label, "ｱｯﾌﾟﾛｰﾄﾞ(&U):", 134, 50, 46, 8, style::Group},
    {811, ItemKind::DropDownList, "", 182, 48, 60, 33, style::TabStop | style::VScroll},
    {kNoItem, ItemKind::Label, "ﾀﾞｳﾝﾛｰﾄﾞ(&D):", 134, 66, 46, 8, style::Group},
    {812, ItemKind::DropDownList, "", 182, 64, 60, 33, style::TabStop | style::VScroll},
    {1, ItemKind::DefPushButton, "了解", 82, 86, 34, 14, style::Group | style::TabStop},
    {2, ItemKind::PushButton, "中止", 134, 86, 34, 14, style::TabStop},
};

// Template 153: the about box. The third line is the maker's notice.
constexpr DialogItem kItems153[] = {
    {kNoItem, ItemKind::CenteredLabel, "PELIRON for 秀Term", 6, 10, 148, 8, style::Group},
    {kNoItem, ItemKind::CenteredLabel, "version 0.20(β/暫定版)", 6, 24, 148, 8, style::Group},
    {kNoItem, ItemKind::CenteredLabel, "PELIRON 開発チーム  フリーソフトウェア", 6, 38, 148, 8,
     style::Group},
    {1, ItemKind::PushButton, "了解", 63, 56, 34, 14, style::TabStop},
};

// The array size is deduced and each span takes its length from the item array it names, so a new
// row or item needs no count changed. After the caption come x, y, width and height; item
// positions count from the dialog's own corner and have to fit that size. In kItems35 the buttons
// end at 188 + 34 = 222 of 228 and the second group box at 34 + 76 = 110 of 114, so a wider or
// lower item there soon needs a larger dialog.
constexpr std::array kDialogs{
    DialogTemplate{kConnectDialog, "ネット接続", 36, 36, 200, 130, kItems17},
    DialogTemplate{kBasicDialog, "基本設定", 36, 36, 230, 86, kItems33},
    DialogTemplate{kNetDialog, "LUMNETネット設定", 36, 36, 260, 104, kItems34},
    DialogTemplate{kPatrolDialog, "巡回設定", 18, 18, 228, 114, kItems35},
    DialogTemplate{kPadDialog, "PAD処理設定", 18, 18, 250, 104, kItems36},
    DialogTemplate{kAboutDialog, "バージョン情報", 36, 36, 160, 76, kItems153},
};

// Menu 1. Number 101 stands twice, and 107 comes before 106: the commands keep the numbers
// the menu's users and its help pages know them by.
constexpr MenuItem kFileItems[] = {
    {kCmdConnect, "ネットに接続(&A)", false},
    {kCmdEditor, "エディタ起動(&E)", false},
    {kCmdPatrol, "巡回(&P)", false},
    {0, "", false},
    {kCmdExit, "終了(&X)", false},
};
// These two commands have the same values as kBasicDialog and kNetDialog, 33 and 34, but they are
// separate constants: renumbering a dialog does not move its command.
constexpr MenuItem kSettingsItems[] = {
    {kCmdBasic, "通信の基本設定(&S)", false},
    {kCmdNet, "ネット毎の設定(&N)", false},
};
// The entries are not grayed themselves; the flag of their popup in kMainPopups is what keeps them
// out of reach. Since 101 is also kCmdContents, the id alone cannot tell 発言予約 from 目次, which
// matters as soon as that flag is cleared.
constexpr MenuItem kReserveItems[] = {
    {101, "発言予約(&E)", false},
    {107, "レス予約(&R)", false},
    {106, "メール予約(&M)", false},
};
// The letter after & is the access key and has to differ within one popup, here I, E and V; other
// popups may use the same letters again.
constexpr MenuItem kHelpItems[] = {
    {kCmdContents, "目次(&I)", false},
    {kCmdEnvironment, "環境の確認(&E)", false},
    {0, "", false},
    {kCmdAbout, "バージョン情報(&V)", false},
};
// The order here is the order of the popups in the menu, and the access keys F, S, A and H form a
// set of their own, apart from those inside the popups. The flag is true for 予約 alone and covers
// its whole list.
constexpr MenuPopup kMainPopups[] = {
    {"ﾌｧｲﾙ(&F)", false, kFileItems},
    {"設定(&S)", false, kSettingsItems},
    {"予約(&A)", true, kReserveItems},
    {"ﾍﾙﾌﾟ(&H)", false, kHelpItems},
};
// The item and popup arrays must stand above this table, as the spans in it refer to them.
constexpr MenuTemplate kMenus[] = {{kMainMenu, kMainPopups}};

}  // namespace

// Compares the numbers in table order and stops at the first match, so a number used twice would
// hide the later row. For 35 it passes 17, 33 and 34 and returns the fourth row. The pointer leads
// into kDialogs, and the caller must not free it.
const DialogTemplate* findDialog(int number) {
    // The reference matters: with a copy in the loop, &d would point to a local that is gone after
    // the return.
    for (const DialogTemplate& d : kDialogs)
        if (d.number == number) return &d;
    // Not every menu command has a dialog of its number: kCmdEditor, 18, ends here, while
    // kCmdConnect, 17, would find a row. Callers have to check for null.
    return nullptr;
}

// Gives the templates in table order for callers that walk them all. The span borrows kDialogs,
// which has static storage, so it may be kept.
std::span<const DialogTemplate> dialogs() {
    return kDialogs;
}

// Works as findDialog does, on kMenus: kMainMenu gives the one row, and other numbers give
// nullptr.
const MenuTemplate* findMenu(int number) {
    for (const MenuTemplate& m : kMenus)
        if (m.number == number) return &m;
    return nullptr;
}

}  // namespace peliron::resources
