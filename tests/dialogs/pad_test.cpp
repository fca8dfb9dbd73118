// The PAD processing settings dialog on the real widgets: the fill of flags, file names and
// protocols from the net section, the save of all twelve keys in one commit, the typing
// limit of the file names, Cancel, and names that cannot name a section.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/paddlg.h"
#include "kit/byteedit.h"
#include "kit/text.h"
#include "resources/templates.h"
#include "settings/codepage.h"
#include "settings/names.h"
#include "settings/netlist.h"
#include "settings/profile.h"
#include "tests/dialogs/net_dialog_support.h"
#include "tests/kit/kit_support.h"
#include "tests/support/support.h"
#include "tests/support/typing.h"

namespace peliron::dialogs {
namespace {

// Item ids in the dialog's template. The fixture looks the widgets up by these numbers, so a
// renumbered template item has to be followed here.
constexpr int kDealSim = 801, kSimFile = 802, kDealGen = 803, kGenFile = 804, kDealPad = 805,
              kPadFile = 806, kDealTxt = 807, kTxtFile = 808, kDelPad = 809, kLogBack = 810,
              kUpload = 811, kDownload = 812;
// Both groups follow the order in which their keys are saved. The file names stand apart because
// they are byte-limited edits, not boxes.
constexpr int kFlagItems[] = {kDealSim, kDealGen, kDealPad, kDealTxt, kDelPad, kLogBack};
constexpr int kNameItems[] = {kSimFile, kGenFile, kPadFile, kTxtFile};

// Positions matter here: entries 0 to 5 stand for the stored codes S, C, X, Y, G and Z, in that
// order.
const QStringList kProtocolNames{"Xmodem", "Xmodem-CRC", "Xmodem-1k",
                                 "Ymodem", "Ymodem-G",   "Zmodem"};

using test::sjis;

using test::typeChars;

using testing::Keys;
using testing::kOtherSections;
using testing::lines;
using testing::section;

// The twelve keys as OK writes them into a section that held none.
Keys savedKeys(const std::vector<std::string>& values) {
    // This is the save order, and values[i] belongs to names[i]. A caller may pass up to twelve
    // values; a thirteenth would read past the end of this array.
    static const char* const names[] = {"DealSIM", "SIMFile", "DealGEN", "GENFile",
                                        "DealPAD", "PADFile", "DealTXT", "TXTFile",
                                        "DelPAD",  "LogBack", "UPLProt", "DNLProt"};
    Keys keys;
    for (std::size_t i = 0; i < values.size(); ++i) keys.emplace_back(names[i], values[i]);
    return keys;
}

// The base fixture supplies open(), box(), the ini helpers, the store and the recorded messages.
// This class adds access to the two widget kinds it needs besides check boxes.
class PadDialog : public testing::NetDialogTest<TPelironPadDlg, resources::kPadDialog> {
  protected:
    // The cast gives null when the item is missing or of another class. Callers use the result
    // without a test, so an id must belong to a byte edit.
    static kit::ByteLineEdit* field(const kit::Dialog& d, int id) {
        return qobject_cast<kit::ByteLineEdit*>(d.item(id));
    }
    // The same holds here: null for anything that is not a combo box, and callers do not test for
    // it.
    static QComboBox* list(const kit::Dialog& d, int id) {
        return qobject_cast<QComboBox*>(d.item(id));
    }
    // Texts are collected by index, so comparing the result checks the order of the entries as
    // well as their wording.
    static QStringList entries(QComboBox* c) {
        QStringList s;
        for (int i = 0; i < c->count(); ++i) s << c->itemText(i);
        return s;
    }
};

TEST_F(PadDialog, ASectionWithoutKeysOpensClearWithZmodemAndOkStoresTheTwelveDefaults) {
    // Alpha is present in this text but has none of the dialog's keys, so everything shown below
    // comes from defaults.
    writeIni(kOtherSections);
    auto d = open("Alpha");
    EXPECT_EQ(d->className(), "TPelironPadDlg");
    EXPECT_EQ(d->dialogWidget()->windowTitle(), QStringLiteral("PAD処理設定"));
    for (int id : kFlagItems) EXPECT_FALSE(box(*d, id)->isChecked()) << id;
    // The template's "未完成(^^;)" in 806 never shows: the fill replaces it.
    for (int id : kNameItems) EXPECT_EQ(field(*d, id)->text(), QString()) << id;
    for (int id : {kUpload, kDownload}) {
        EXPECT_EQ(entries(list(*d, id)), kProtocolNames);
        EXPECT_EQ(list(*d, id)->currentText(), QStringLiteral("Zmodem"));
    }
    // Nothing was touched, yet OK must still write a line for a key that was missing: "0" for a
    // flag, an empty name, and Z for a protocol.
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(d->result(), resources::kIdOk);
    // [Alpha] is the last section: the keys follow its own.
    EXPECT_EQ(ini(), kOtherSections + lines(savedKeys({"0", "", "0", "", "0", "", "0", "", "0", "0",
                                                       "Z", "Z"})));
}

TEST_F(PadDialog, WithoutAFileOkAddsTheSectionWithTheKeysInSaveOrder) {
    // No ini file has been written at this point, so the save has to create the file, and its
    // whole content can be compared.
    auto d = open("Beta");
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(ini(),
              section("Beta", savedKeys({"0", "", "0", "", "0", "", "0", "", "0", "0", "Z", "Z"})));
}

TEST_F(PadDialog, AStoredCodeSelectsByPositionAndOnlyItsFirstByteCounts) {
    struct Case {
        const char* stored;
        const char* shown;  // empty: no selection
        int picked;         // the entry the user picks, or -1
        const char* saved;
    };
    // Example: "Ymodem-G" begins with Y, so it shows entry 3, Ymodem, and not entry 4, whose code
    // is G. Left alone it is saved as "Ymodem-G"; picking entry 3 again replaces it with "Y".
    const Case cases[] = {
        {"S", "Xmodem", -1, "S"},
        {"C", "Xmodem-CRC", -1, "C"},
        {"X", "Xmodem-1k", -1, "X"},
        {"Y", "Ymodem", -1, "Y"},
        {"G", "Ymodem-G", -1, "G"},
        {"Z", "Zmodem", -1, "Z"},
        // Untouched, a list leaves the stored value as it is, whatever it shows for it.
        {"Ymodem-G", "Ymodem", -1, "Ymodem-G"},
        {"Zmodem", "Zmodem", -1, "Zmodem"},
        // Exact lookup: another case, an empty value or another letter selects nothing.
        {"z", "", -1, "z"},
        {"", "", -1, ""},
        {"Q", "", -1, "Q"},
        {"s", "", -1, "s"},
        // A picked entry stores its code, also the entry shown for another value.
        {"Q", "", 0, "S"},
        {"Ymodem-G", "Ymodem", 3, "Y"},
        {"z", "", 5, "Z"},
    };
    for (const Case& c : cases) {
        // Each case runs once for either list, with the roles exchanged, so that a mix-up of the
        // two keys would show.
        for (const bool upload : {true, false}) {
            SCOPED_TRACE(std::string(c.stored) + (upload ? " upload" : " download") + " picked " +
                         std::to_string(c.picked));
            // The other list holds Xmodem-CRC, which it keeps.
            writeIni(std::string("[Net]\r\n") + (upload ? "UPLProt=" : "DNLProt=") + c.stored +
                     "\r\n" + (upload ? "DNLProt=C\r\n" : "UPLProt=C\r\n"));
            auto d = open("Net");
            QComboBox* mine = list(*d, upload ? kUpload : kDownload);
            QComboBox* other = list(*d, upload ? kDownload : kUpload);
            EXPECT_EQ(mine->currentText(), kit::fromUtf8(c.shown));
            // The text alone cannot tell an empty selection from an entry with an empty text, so
            // the index is checked too.
            EXPECT_EQ(mine->currentIndex() == -1, *c.shown == '\0');
            EXPECT_EQ(other->currentText(), QStringLiteral("Xmodem-CRC"));
            // Some cases pick the entry that is already current. setCurrentIndex() with an
            // unchanged index emits no change signal, so the pick goes through a helper instead.
            if (c.picked >= 0) test::pickEntry(mine, c.picked);
            d->pressItem(resources::kIdOk);
            EXPECT_EQ(store_.find("Net", upload ? "UPLProt" : "DNLProt"), c.saved);
            EXPECT_EQ(store_.find("Net", upload ? "DNLProt" : "UPLProt"), "C");
        }
    }
}

TEST_F(PadDialog, APickedProtocolIsStoredAsItsCode) {
    const char codes[] = "SCXYGZ";
    // The array has a seventh element, the terminating zero, so the loop stops at the six codes.
    for (int p = 0; p < 6; ++p) {
        SCOPED_TRACE(p);
        // No entry matches q, so the upload list opens without a selection and whatever is saved
        // for it must come from the pick.
        writeIni("[Net]\r\nUPLProt=q\r\nDNLProt=Z\r\n");
        auto d = open("Net");
        // The user opens the list and picks with the keyboard, as a drop-down list is used.
        QComboBox* up = list(*d, kUpload);
        // Key presses need a known start: from entry 0, p presses of Down end on entry p.
        up->setFocus();
        up->setCurrentIndex(0);
        for (int i = 0; i < p; ++i) QTest::keyClick(up, Qt::Key_Down);
        // The download list takes the mirrored entry, so the two always differ. With p = 1, upload
        // stores C from entry 1 and download stores G from entry 4.
        list(*d, kDownload)->setCurrentIndex(5 - p);
        EXPECT_EQ(up->currentText(), kProtocolNames[p]);
        d->pressItem(resources::kIdOk);
        EXPECT_EQ(store_.find("Net", "UPLProt"), std::string(1, codes[p]));
        EXPECT_EQ(store_.find("Net", "DNLProt"), std::string(1, codes[5 - p]));
    }
}

TEST_F(PadDialog, AListLeftWithoutSelectionKeepsTheStoredCode) {
    struct Case {
        const char* stored;
        const char* saved;
    };
    for (const Case& c : {Case{"G", "G"}, Case{"Ymodem-G", "Ymodem-G"}, Case{"S", "S"},
                          Case{"z", "z"}, Case{"", ""}}) {
        SCOPED_TRACE(c.stored);
        writeIni(std::string("[Net]\r\nUPLProt=") + c.stored + "\r\nDNLProt=" + c.stored + "\r\n");
        auto d = open("Net");
        // An index of -1 clears the selection. OK then has no code to store, and must neither
        // blank the key nor fall back to the default Z. For "z" and the empty value the list is in
        // this state from the start.
        list(*d, kUpload)->setCurrentIndex(-1);
        list(*d, kDownload)->setCurrentIndex(-1);
        d->pressItem(resources::kIdOk);
        EXPECT_EQ(store_.find("Net", "UPLProt"), c.saved);
        EXPECT_EQ(store_.find("Net", "DNLProt"), c.saved);
    }
}

TEST_F(PadDialog, TheDeleteFlagIsReadInAnyLetterCaseAndWrittenToTheSameLine) {
    // Key lookup ignores letter case, while a rewritten line keeps the spelling it was stored
    // with.
    for (const std::string stored : {"DelPAD", "DelPad", "DELPAD", "delpad"}) {
        SCOPED_TRACE(stored);
        writeIni("[Net]\r\n" + stored + "=1\r\nLogBack=0\r\n");
        auto d = open("Net");
        EXPECT_TRUE(box(*d, kDelPad)->isChecked());
        EXPECT_FALSE(box(*d, kLogBack)->isChecked());
        box(*d, kDelPad)->click();
        d->pressItem(resources::kIdOk);
        const std::vector<std::string> keys = settings::Document::parse(ini()).keyNames("Net");
        // The count compares exact spelling. With "delpad" stored, the two existing lines plus ten
        // added ones make twelve keys; a second line spelled DelPAD would make thirteen.
        EXPECT_EQ(std::count(keys.begin(), keys.end(), stored), 1);
        EXPECT_EQ(keys.size(), 12u);
        EXPECT_EQ(store_.find("Net", "DelPAD"), "0");
    }
    // Without the key, OK adds it under the macro's spelling.
    writeIni("[Net]\r\n");
    auto d = open("Net");
    box(*d, kDelPad)->click();
    d->pressItem(resources::kIdOk);
    // The line breaks on both sides make this match a whole line, so neither a longer key nor a
    // longer value can satisfy it.
    EXPECT_NE(ini().find("\r\nDelPAD=1\r\n"), std::string::npos);
}

TEST_F(PadDialog, AFreshlyRegisteredNetOpensWithTheSeparateLogTicked) {
    // The initial values are collected in a transaction and reach the store with commit(), so the
    // dialog must be opened after it.
    settings::Transaction e = store_.transaction();
    ASSERT_TRUE(settings::writeInitialValues(e, "Alpha"));
    ASSERT_TRUE(e.commit());
    auto d = open("Alpha");
    for (int id : kFlagItems) EXPECT_EQ(box(*d, id)->isChecked(), id == kLogBack) << id;
}

TEST_F(PadDialog, TypingAFileNameStopsAtTwelveBytesWithDoubleByteCharactersCountingTwo) {
    struct Case {
        const char* typed;
        const char* kept;
    };
    // The limit counts bytes in the Japanese code page, not characters: "ABCDEFGH.SIM" is 8 + 1 +
    // 3 = 12 bytes, and the six characters of "パッド一覧表" are 6 x 2 = 12. A refused character does
    // not end the input: at 11 bytes a two-byte character is turned away, but a following one-byte
    // letter is still taken.
    const Case cases[] = {
        {"ABCDEFGH.SIMXYZ", "ABCDEFGH.SIM"},
        {"ABCDEFGHIJKあL", "ABCDEFGHIJKL"},  // the 13th and 14th bytes are refused, L fits
        {"パッド一覧表です", "パッド一覧表"},
        {"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾ", "ｱｲｳｴｵｶｷｸｹｺｻｼ"},  // half-width katakana is one byte
    };
    // The PAD file name is left out because its field is disabled and takes no typing; it has a
    // test of its own.
    for (int id : {kSimFile, kGenFile, kTxtFile}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(id) + " " + c.typed);
            writeIni("[Net]\r\n");
            auto d = open("Net");
            // Characters are typed one at a time because the limit applies to typing; setting the
            // text at once would not exercise it.
            typeChars(field(*d, id), kit::fromUtf8(c.typed));
            EXPECT_EQ(field(*d, id)->text(), kit::fromUtf8(c.kept));
            d->pressItem(resources::kIdOk);
            const char* key = id == kSimFile ? "SIMFile" : id == kGenFile ? "GENFile" : "TXTFile";
            // The field holds Unicode while the file holds code page bytes, so the expected text
            // is converted before the comparison.
            EXPECT_EQ(store_.find("Net", key), sjis(c.kept));
        }
    }
}

TEST_F(PadDialog, AStoredFileNameLongerThanTheTypingLimitIsShownAndStoredWhole) {
    // Twelve double-byte characters and the four bytes of ".TXT" give 12 x 2 + 4 = 28.
    const std::string longName = sjis("とても長いファイル名の例.TXT");  // 28 bytes
    const std::string huge(300, 'f');
    writeIni("[Net]\r\nSIMFile=" + longName + "\r\nGENFile=" + huge +
             "\r\nTXTFile=ABCDEFGHIJKLMNOP\r\n");
    auto d = open("Net");
    EXPECT_EQ(field(*d, kSimFile)->text(), QStringLiteral("とても長いファイル名の例.TXT"));
    EXPECT_EQ(field(*d, kTxtFile)->text(), QStringLiteral("ABCDEFGHIJKLMNOP"));
    // Typing cannot make it longer; deleting is allowed.
    field(*d, kTxtFile)->setFocus();
    // The cursor goes to the end without marking text. With a selection the next key would replace
    // it instead of adding to it, and Backspace would delete more than the last letter.
    field(*d, kTxtFile)->end(false);
    QTest::keyClick(field(*d, kTxtFile), Qt::Key_Q);
    EXPECT_EQ(field(*d, kTxtFile)->text(), QStringLiteral("ABCDEFGHIJKLMNOP"));
    // From 16 letters to 15 the name is still over the limit of 12, so a shorter text is accepted
    // even when it does not fit yet.
    QTest::keyClick(field(*d, kTxtFile), Qt::Key_Backspace);
    EXPECT_EQ(field(*d, kTxtFile)->text(), QStringLiteral("ABCDEFGHIJKLMNO"));
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(store_.find("Net", "SIMFile"), longName);
    // An untouched name is still written back as it was read, so the 300 bytes in the file become
    // 255 after OK.
    EXPECT_EQ(store_.find("Net", "GENFile"), std::string(255, 'f'));  // read with 256 bytes
    EXPECT_EQ(store_.find("Net", "TXTFile"), "ABCDEFGHIJKLMNO");
}

TEST_F(PadDialog, ThePadFileSettingsAreShownDisabledAndStoredBack) {
    struct Case {
        std::string stored;  // lines of the section
        bool ticked;
        QString name;
        const char* savedFlag;
        std::string savedName;
    };
    const std::string name = sjis("未完成の名前.PAD");
    // The value 7 shows that a ticked box which was not changed keeps its stored value rather than
    // becoming 1. The last case has no keys, so OK adds both with their defaults.
    const Case cases[] = {
        {"DealPAD=1\r\nPADFile=" + name + "\r\n", true, QStringLiteral("未完成の名前.PAD"), "1",
         name},
        {"DealPAD=7\r\nPADFile=X.PAD\r\n", true, QStringLiteral("X.PAD"), "7", "X.PAD"},
        {"", false, QString(), "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        writeIni("[Net]\r\n" + c.stored);
        auto d = open("Net");
        EXPECT_FALSE(box(*d, kDealPad)->isEnabled());
        EXPECT_FALSE(field(*d, kPadFile)->isEnabled());
        EXPECT_EQ(box(*d, kDealPad)->isChecked(), c.ticked);
        EXPECT_EQ(field(*d, kPadFile)->text(), c.name);
        // Mouse and keyboard input is sent to the disabled items on purpose: the saved values
        // below must equal the stored ones, without an unticked box or a "zz" in the name.
        QTest::mouseClick(box(*d, kDealPad), Qt::LeftButton);
        QTest::keyClicks(field(*d, kPadFile), QStringLiteral("zz"));
        d->pressItem(resources::kIdOk);
        EXPECT_EQ(store_.find("Net", "DealPAD"), c.savedFlag);
        EXPECT_EQ(store_.find("Net", "PADFile"), c.savedName);
    }
}

TEST_F(PadDialog, OkStoresWhatTheUserChangedInPlace) {
    // The section holds two of the twelve keys and a foreign one, which shows three things at
    // once: existing lines are rewritten where they stand, missing keys are appended, and unknown
    // lines stay.
    writeIni(kOtherSections + "[Net]\r\nTXTFile=OLD.TXT\r\nUPLProt=Y\r\nComment=kept\r\n");
    auto d = open("Net");
    box(*d, kDealSim)->click();
    QTest::keyClicks(field(*d, kSimFile), QStringLiteral("NEW.SIM"));
    box(*d, kDealTxt)->click();
    field(*d, kTxtFile)->selectAll();
    // Clearing the name must leave an empty "TXTFile=" line in its place, not remove the key.
    QTest::keyClick(field(*d, kTxtFile), Qt::Key_Backspace);
    box(*d, kLogBack)->click();
    list(*d, kDownload)->setCurrentIndex(2);
    d->pressItem(resources::kIdOk);
    // TXTFile and UPLProt stay ahead of Comment; the other ten keys follow it in save order. Entry
    // 2 of the download list, Xmodem-1k, gives the X.
    EXPECT_EQ(
        ini(),
        kOtherSections +
            "[Net]\r\nTXTFile=\r\nUPLProt=Y\r\nComment=kept\r\nDealSIM=1\r\nSIMFile=NEW.SIM\r\n"
            "DealGEN=0\r\nGENFile=\r\nDealPAD=0\r\nPADFile=\r\nDealTXT=1\r\nDelPAD=0\r\n"
            "LogBack=1\r\nDNLProt=X\r\n");
}

TEST_F(PadDialog, CancelEscAndCloseWriteNothing) {
    for (test::CloseWay how : test::kCloseWays) {
        SCOPED_TRACE(static_cast<int>(how));
        writeIni(kOtherSections);
        auto d = open("Alpha");
        // A box, a name and a list are changed first, so a write on the way out would alter the
        // file.
        box(*d, kDealSim)->click();
        QTest::keyClicks(field(*d, kSimFile), QStringLiteral("A.SIM"));
        list(*d, kUpload)->setCurrentIndex(0);
        test::closeWithout(*d, how);
        EXPECT_EQ(d->result(), resources::kIdCancel);
        EXPECT_EQ(ini(), kOtherSections);
    }
}

TEST_F(PadDialog, AnUnlistedNameGetsItsOwnSectionAndTheNetListStaysAsItWas) {
    writeIni(kOtherSections);
    auto d = open("Gamma");
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(ini(), kOtherSections + section("Gamma", savedKeys({"0", "", "0", "", "0", "", "0",
                                                                  "", "0", "0", "Z", "Z"})));
    // OK writes the net's own section and does not register the name, so the list still holds just
    // Alpha.
    EXPECT_EQ(settings::readNetList(store_), std::vector<std::string>{"Alpha"});
}

TEST_F(PadDialog, ANameThatCannotNameASectionIsRefusedAndTheDialogStaysOpen) {
    // The section with an empty name is a trap: were an empty net name let through, the ticked box
    // would turn its DealSIM=0 into 1 and the file would differ.
    const std::string file = kOtherSections + "[]\r\nDealSIM=0\r\n";
    // In turn: empty, blanks, a line break that would split the section header, and two names
    // reserved for the program's own sections, which are recognised in another letter case and
    // with blanks around them.
    for (const std::string& name : {std::string(), std::string("  "), std::string("a\nb"),
                                    std::string("Peliron"), std::string(" ENTRY ")}) {
        SCOPED_TRACE(name);
        writeIni(file);
        // The recorded messages outlive one pass of the loop, and the count below expects exactly
        // one.
        messages_.clear();
        auto d = open(name);
        box(*d, kDealSim)->click();
        d->pressItem(resources::kIdOk);
        EXPECT_EQ(ini(), file);
        // The result stays 0 as long as the dialog has not been closed by OK or Cancel.
        EXPECT_EQ(d->result(), 0);
        EXPECT_TRUE(d->isOpen());
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_TRUE(messages_[0].text.contains(QStringLiteral("ネット名")));
    }
}

TEST_F(PadDialog, AFailedWriteShowsThePathAndKeepsTheDialogOpen) {
    writeIni(kOtherSections);
    // Order of declaration matters: the store uses this file system and the dialog uses the store,
    // so they must be destroyed in reverse, dialog first.
    test::RefusingFileSystem fs;
    settings::Store refusing(path_, fs);
    auto d = open("Alpha", &refusing);
    QTest::keyClicks(field(*d, kSimFile), QStringLiteral("A.SIM"));
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(d->result(), 0);
    EXPECT_TRUE(d->isOpen());
    // What the user typed must survive the failure, so that OK can be tried again.
    EXPECT_EQ(field(*d, kSimFile)->text(), QStringLiteral("A.SIM"));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.contains(kit::fromUtf8(path_)));
    EXPECT_EQ(ini(), kOtherSections);
}

}  // namespace
}  // namespace peliron::dialogs
