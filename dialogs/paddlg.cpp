#include "paddlg.h"

#include "dialogs/patroldlg.h"
#include "dialogs/savereport.h"
#include "resources/templates.h"
#include "settings/codepage.h"
#include "settings/names.h"

namespace peliron::dialogs {

namespace key = settings::key;

namespace {

// A file kind: whether it is processed (a flag) and the file's name (a text).
struct FileKind {
    int dealItem;
    std::string_view dealKey;
    int nameItem;
    std::string_view nameKey;
};
constexpr std::array<FileKind, TPelironPadDlg::kFileCount> kFiles{{
    {801, key::DealSIM, 802, key::SIMFile},  // &SIMﾌｧｲﾙ:
    {803, key::DealGEN, 804, key::GENFile},  // &GENﾌｧｲﾙ:
    {805, key::DealPAD, 806, key::PADFile},  // &PADﾌｧｲﾙ: (disabled, shown and stored back)
    {807, key::DealTXT, 808, key::TXTFile},  // &TXTﾌｧｲﾙ:
}};
// Typing in a file-name field stops at 12 bytes; a stored name is read and taken out with
// the full capacity, so a longer one is shown and stored back whole.
constexpr int kFileNameLength = 13;
constexpr std::size_t kTextCapacity = 256;

// The two options. The macro's key is DelPAD; it is read back as DelPad, which name
// matching makes the same key.
struct Option {
    int item;
    std::string_view readKey;
    std::string_view writeKey;
};
constexpr std::array<Option, TPelironPadDlg::kOptionCount> kOptions{{
    {809, key::DelPad, key::DelPAD},    // 処理後にTXTﾌｧｲﾙを削除(&K)
    {810, key::LogBack, key::LogBack},  // 処理中は別LOGに保存(&L)
}};
constexpr int kMissingFlag = 0;

// The protocol table, shared by both lists: a list position is an index into it, and the
// code is the letter stored in the settings file.
struct Protocol {
    char code;
    std::string_view name;
};
constexpr std::array<Protocol, 6> kProtocols{{
    {'S', "Xmodem"},
    {'C', "Xmodem-CRC"},
    {'X', "Xmodem-1k"},
    {'Y', "Ymodem"},
    {'G', "Ymodem-G"},
    {'Z', "Zmodem"},
}};
constexpr std::string_view kMissingProtocol = "Z";
constexpr int kZmodem = 5;

struct ProtocolList {
    int item;
    std::string_view key;
};
constexpr std::array<ProtocolList, TPelironPadDlg::kProtocolLists> kLists{{
    {811, key::UPLProt},  // ｱｯﾌﾟﾛｰﾄﾞ(&U):
    {812, key::DNLProt},  // ﾀﾞｳﾝﾛｰﾄﾞ(&D):
}};
// Room for the longest protocol name; a drop-down list takes no typing.
constexpr int kListLength = 16;

// The position of the protocol whose code is the value's first byte, compared exactly;
// -1 for an empty value or any other byte.
int protocolPosition(std::string_view value) {
    if (value.empty()) return -1;
    for (std::size_t p = 0; p < kProtocols.size(); ++p)
        if (kProtocols[p].code == value.front()) return static_cast<int>(p);
    return -1;
}

}  // namespace

TPelironPadDlg::TPelironPadDlg(kit::Window* parent, int templateNumber, std::string_view netName,
                               settings::Store& store)
    : kit::Dialog(parent, templateNumber),
      net_(settings::cutToCapacity(netName, settings::kNetNameCapacity)),
      store_(store) {
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        deal_[i] = make<kit::CheckBox>(kFiles[i].dealItem);
        fileName_[i] = make<kit::Edit>(kFiles[i].nameItem, kFileNameLength);
    }
    for (std::size_t i = 0; i < kOptions.size(); ++i)
        options_[i] = make<kit::CheckBox>(kOptions[i].item);
    for (std::size_t i = 0; i < kLists.size(); ++i)
        protocols_[i] = make<kit::ComboBox>(kLists[i].item, kListLength);
    onCommand(resources::kIdOk, [this] { save(); });
}

void TPelironPadDlg::setupWindow() {
    kit::Dialog::setupWindow();
    // One parse for every read of the fill, even right after a save.
    const settings::Snapshot file = store_.snapshot();
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        deal_[i]->setCheck(file.getInt(net_, kFiles[i].dealKey, kMissingFlag));
        fileName_[i]->setText(file.getString(net_, kFiles[i].nameKey, "", kTextCapacity));
    }
    for (std::size_t i = 0; i < kOptions.size(); ++i)
        options_[i]->setCheck(file.getInt(net_, kOptions[i].readKey, kMissingFlag));
    for (const Protocol& p : kProtocols)
        for (kit::ComboBox* list : protocols_) list->addString(p.name);
    for (std::size_t i = 0; i < kLists.size(); ++i) {
        const std::string stored =
            file.getString(net_, kLists[i].key, kMissingProtocol, kTextCapacity);
        protocols_[i]->setSelIndex(protocolPosition(stored));
    }
}

void TPelironPadDlg::save() {
    if (!netNameUsable(*this, net_)) return;
    settings::Transaction e = store_.transaction();
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        writeShown(e, deal_[i]->modified(), net_, kFiles[i].dealKey,
                   std::to_string(deal_[i]->getCheck()));
        e.writeString(net_, kFiles[i].nameKey, fileName_[i]->getText(kTextCapacity));
    }
    for (std::size_t i = 0; i < kOptions.size(); ++i)
        writeShown(e, options_[i]->modified(), net_, kOptions[i].writeKey,
                   std::to_string(options_[i]->getCheck()));
    for (std::size_t i = 0; i < kLists.size(); ++i) {
        // A list that shows no entry shows no value to write; missing, the key gets Zmodem,
        // the reader's default.
        const int p = protocols_[i]->getSelIndex();
        const char code = kProtocols[static_cast<std::size_t>(p < 0 ? kZmodem : p)].code;
        writeShown(e, p >= 0 && protocols_[i]->modified(), net_, kLists[i].key,
                   std::string(1, code));
    }
    if (!commitOrReport(*this, e.commit(), store_.path())) return;
    ok();
}

}  // namespace peliron::dialogs
