// Menu and dialog templates as data. Texts are UTF-8; coordinates are dialog units.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace peliron::resources {

enum class ItemKind : std::uint8_t {
    Label,          // left-aligned static text (SS_LEFT)
    CenteredLabel,  // centred static text (SS_CENTER)
    GroupBox,       // BS_GROUPBOX
    Edit,           // edit field (WS_BORDER, left-aligned)
    DropDownList,   // CBS_DROPDOWNLIST: pick only, no edit field, unsorted
    DropDownCombo,  // CBS_DROPDOWN: edit field and list, unsorted
    AutoCheckBox,   // BS_AUTOCHECKBOX
    AutoRadio,      // BS_AUTORADIOBUTTON
    DefPushButton,  // BS_DEFPUSHBUTTON
    PushButton,     // BS_PUSHBUTTON
};

// Item styles of the templates.
namespace style {
inline constexpr std::uint32_t Group = 1u << 0;        // WS_GROUP
inline constexpr std::uint32_t TabStop = 1u << 1;      // WS_TABSTOP
inline constexpr std::uint32_t Disabled = 1u << 2;     // WS_DISABLED
inline constexpr std::uint32_t VScroll = 1u << 3;      // WS_VSCROLL
inline constexpr std::uint32_t AutoHScroll = 1u << 4;  // ES_AUTOHSCROLL / CBS_AUTOHSCROLL
inline constexpr std::uint32_t Password = 1u << 5;     // ES_PASSWORD
inline constexpr std::uint32_t LeftText = 1u << 6;     // BS_LEFTTEXT (0x20)
}  // namespace style

inline constexpr int kNoItem = -1;

struct DialogItem {
    int id;  // kNoItem for items the program never addresses
    ItemKind kind;
    std::string_view text;
    int x, y, cx, cy;
    std::uint32_t style;
};

struct DialogTemplate {
    int number;
    std::string_view caption;
    int x, y, cx, cy;
    std::span<const DialogItem> items;  // template order, which is the tab order
};

// The dialog template with that number, or nullptr.
const DialogTemplate* findDialog(int number);
// Every dialog template.
std::span<const DialogTemplate> dialogs();

struct MenuItem {
    int id;  // 0 with empty text: a separator
    std::string_view text;
    bool grayed;
};

struct MenuPopup {
    std::string_view title;
    bool grayed;  // the whole popup is grayed and does not open
    std::span<const MenuItem> items;
};

struct MenuTemplate {
    int number;
    std::span<const MenuPopup> popups;
};

const MenuTemplate* findMenu(int number);

// Number of the main window's menu and of the dialogs.
inline constexpr int kMainMenu = 1;
inline constexpr int kConnectDialog = 17;
inline constexpr int kBasicDialog = 33;
inline constexpr int kNetDialog = 34;
inline constexpr int kPatrolDialog = 35;
inline constexpr int kPadDialog = 36;
inline constexpr int kAboutDialog = 153;

// Menu commands.
inline constexpr int kCmdConnect = 17;
inline constexpr int kCmdEditor = 18;
inline constexpr int kCmdBasic = 33;
inline constexpr int kCmdNet = 34;
inline constexpr int kCmdContents = 101;  // ﾍﾙﾌﾟ → 目次; the grayed 発言予約 shares the number
inline constexpr int kCmdEnvironment = 102;  // ﾍﾙﾌﾟ → 環境の確認, beside 目次
inline constexpr int kCmdPatrol = 103;       // ﾌｧｲﾙ → 巡回, beside エディタ起動
inline constexpr int kCmdAbout = 153;
inline constexpr int kCmdExit = 24340;

// Dialog items shared by every dialog.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

}  // namespace peliron::resources
