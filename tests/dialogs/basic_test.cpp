// The basic settings dialog on the real widgets: the fill from the program section, the save
// of all six values in one commit, the lists' positions, the typing limits, and "参照" with
// the file-open dialog, both answered through the kit's seam and driven as Qt's own dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/basicdlg.h"
#include "kit/byteedit.h"
#include "kit/filedialog.h"
#include "kit/text.h"
#include "resources/templates.h"
#include "settings/codepage.h"
#include "settings/names.h"
#include "tests/kit/kit_support.h"
#include "tests/support/support.h"
#include "tests/support/typing.h"

namespace peliron::dialogs {
namespace {

// The ids have to match the items of the template resources::kBasicDialog. HideTerm, Editor,
// DefMemo and DefLast are read through field(), Prompt and MessOut through list(). With a wrong id
// or kind of widget the cast in those helpers gives null, and the tests use the result unchecked.
constexpr int kHideTerm = 513, kEditor = 514, kPrompt = 515, kMessOut = 516, kDefMemo = 517,
              kDefLast = 518, kBrowse = 519;

using test::sjis;

using test::typeChars;

// The whole file that OK writes when there was none, compared byte for byte: the key order and the
// CRLF line ends count, and the two empty texts still get their keys.
const std::string kSavedDefaults =
    "[PELIRON]\r\nHideTerm=HIDETERM.EXE\r\nEditor=NOTEPAD.EXE\r\nPrompt=50\r\nMessOut=3\r\nDefMemo="
    "\r\n"
    "DefLast=\r\n";

// No value here equals its default, so a test can tell a value read from the file from one filled
// in. The [Entry] section at the end shows that a save leaves other sections alone.
const std::string kStored =
    "[PELIRON]\r\nHideTerm=C:\\HIDE\\HIDETERM.EXE\r\nEditor=/usr/bin/"
    "mousepad\r\nPrompt=100\r\nMessOut=7\r\n"
    "DefMemo=memo\r\nDefLast=bye\r\n[Entry]\r\n1=Alpha\r\n";

class BasicDialog : public test::SettingsFixture {
  protected:
    // The handler from answerBrowse() holds a pointer to this fixture, so it must be gone before
    // the fixture is.
    ~BasicDialog() override { kit::setOpenFileHandler({}); }

    // The dialog is shown but runs no loop of its own here, so the test goes on at once, presses
    // items itself and then reads result(). Without an argument the dialog works on the fixture's
    // store; the failed-write test passes another one.
    std::unique_ptr<TPelironEnvDlg> open(settings::Store* store = nullptr) {
        auto d = std::make_unique<TPelironEnvDlg>(nullptr, resources::kBasicDialog,
                                                  store ? *store : store_);
        EXPECT_TRUE(d->create());
        d->dialogWidget()->show();
        return d;
    }
    // Every browse is answered with this result, and its request is recorded.
    void answerBrowse(const kit::OpenFileResult& result) {
        // The result is captured by value because callers pass a temporary, which is gone long
        // before the button is pressed.
        kit::setOpenFileHandler([this, result](const kit::OpenFileRequest& r) {
            requests_.push_back(r);
            return result;
        });
    }
    static kit::ByteLineEdit* field(const kit::Dialog& d, int id) {
        return qobject_cast<kit::ByteLineEdit*>(d.item(id));
    }
    // A list without a selection has the index -1 and an empty currentText().
    static QComboBox* list(const kit::Dialog& d, int id) {
        return qobject_cast<QComboBox*>(d.item(id));
    }
    static QStringList entries(const QComboBox* c) {
        QStringList s;
        for (int i = 0; i < c->count(); ++i) s << c->itemText(i);
        return s;
    }
    // The order is HideTerm, Editor, Prompt, MessOut, DefMemo, DefLast. The browse tests change
    // positions 0 and 1 of this list to build what they expect.
    static QStringList texts(const kit::Dialog& d) {
        return {field(d, kHideTerm)->text(),     field(d, kEditor)->text(),
                list(d, kPrompt)->currentText(), list(d, kMessOut)->currentText(),
                field(d, kDefMemo)->text(),      field(d, kDefLast)->text()};
    }

    // Requests add up over the browses of one test, so loops that expect exactly one per case
    // clear this first.
    std::vector<kit::OpenFileRequest> requests_;
};

TEST_F(BasicDialog, WithoutAFileShowsTheDefaultsAndOkStoresThemInKeyOrder) {
    auto d = open();
    EXPECT_EQ(d->className(), "TPelironEnvDlg");
    EXPECT_EQ(d->dialogWidget()->windowTitle(), QStringLiteral("基本設定"));
    EXPECT_EQ(texts(*d), (QStringList{"HIDETERM.EXE", "NOTEPAD.EXE", "50", "3", "", ""}));
    EXPECT_EQ(entries(list(*d, kPrompt)), (QStringList{"0", "50", "100", "150", "200", "250", "300",
                                                       "350", "400", "450", "500"}));
    EXPECT_EQ(entries(list(*d, kMessOut)),
              (QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    // Opening must not create the file; it appears with OK.
    EXPECT_FALSE(iniExists());
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(d->result(), resources::kIdOk);
    EXPECT_FALSE(d->isOpen());
    EXPECT_EQ(ini(), kSavedDefaults);
}

TEST_F(BasicDialog, StoredValuesAreShownAndOkRewritesThemUnchanged) {
    writeIni(kStored);
    auto d = open();
    EXPECT_EQ(texts(*d), (QStringList{"C:\\HIDE\\HIDETERM.EXE", "/usr/bin/mousepad", "100", "7",
                                      "memo", "bye"}));
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(ini(), kStored);
}

// The shown entry is the value divided by the step, 50 for Prompt and 1 for MessOut, without the
// remainder: 75 gives position 1, "50", and 549 gives position 10, "500". 550 gives 11, one past
// the end, so nothing is selected.
TEST_F(BasicDialog, TheListsSelectByPositionAndOkStoresAListedValue) {
    struct Case {
        const char* key;
        const char* stored;  // nullptr: no such key
        const char* shown;   // empty: no entry selected
        int picked;          // the entry the user picks, or -1
        const char* saved;
    };
    // The rows agree with a value cut to 16 bits without a sign: 65536 shows as 0, while -5 counts
    // as 65531, far past the end. Text that is no number shows as 0, but an empty Prompt shows the
    // default 50.
    const Case cases[] = {
        // Untouched, a list leaves the stored value as it is, whatever it shows for it.
        {"Prompt", "75", "50", -1, "75"},
        {"Prompt", "549", "500", -1, "549"},
        {"Prompt", "500", "500", -1, "500"},
        {"Prompt", "49", "0", -1, "49"},
        {"Prompt", "0", "0", -1, "0"},
        {"Prompt", "", "50", -1, ""},
        {"Prompt", "x", "0", -1, "x"},
        // Past the last entry nothing is selected.
        {"Prompt", "550", "", -1, "550"},
        {"Prompt", "-5", "", -1, "-5"},
        {"Prompt", "65535", "", -1, "65535"},
        {"Prompt", "-50", "", -1, "-50"},
        {"MessOut", "10", "10", -1, "10"},
        {"MessOut", "0", "0", -1, "0"},
        {"MessOut", "11", "", -1, "11"},
        {"MessOut", "99", "", -1, "99"},
        {"MessOut", "-1", "", -1, "-1"},
        {"MessOut", "65536", "0", -1, "65536"},
        // A missing key gets what the list shows: the reader's default.
        {"Prompt", nullptr, "50", -1, "50"},
        {"MessOut", nullptr, "3", -1, "3"},
        // A picked entry stores its value, also the entry shown for another value.
        {"Prompt", "75", "50", 1, "50"},
        {"Prompt", "75", "50", 3, "150"},
        {"Prompt", "550", "", 0, "0"},
        {"Prompt", nullptr, "50", 10, "500"},
        {"MessOut", "99", "", 4, "4"},
        {"MessOut", "65536", "0", 0, "0"},
        {"MessOut", nullptr, "3", 10, "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.stored ? c.stored : "(missing)") + " picked " +
                     std::to_string(c.picked));
        // The key under test is the only one written, so the other list runs on its default. A
        // null "stored" must not reach the string addition, hence the two branches.
        writeIni(c.stored ? "[PELIRON]\r\n" + std::string(c.key) + "=" + c.stored + "\r\n"
                          : std::string("[PELIRON]\r\n"));
        auto d = open();
        // The string_view makes this compare the characters; two plain char pointers would compare
        // addresses.
        QComboBox* mine = list(*d, std::string_view(c.key) == "Prompt" ? kPrompt : kMessOut);
        EXPECT_EQ(mine->currentText(), QString::fromLatin1(c.shown));
        // An empty text alone could also come from an empty entry, so the index is checked as
        // well.
        EXPECT_EQ(mine->currentIndex() == -1, *c.shown == '\0');
        // Picking must count even when the entry is already the current one: Prompt=75 shows "50",
        // and picking "50" has to store 50. setCurrentIndex() with the same index would signal no
        // change.
        if (c.picked >= 0) test::pickEntry(mine, c.picked);
        d->pressItem(resources::kIdOk);
        EXPECT_EQ(store_.find("PELIRON", c.key), c.saved);
    }
}

TEST_F(BasicDialog, AnUntouchedUtf8MemoBeyondCodePage932SurvivesOk) {
    // In a UTF-8 file, café ✓ ok shows with '?' for é and ✓; untouched, OK keeps its bytes,
    // while the edited field next to it is stored.
    const std::string head =
        "\xEF\xBB\xBF[PELIRON]\r\nHideTerm=HIDETERM.EXE\r\nEditor=NOTEPAD.EXE"
        "\r\nPrompt=50\r\nMessOut=3\r\nDefMemo=caf\xC3\xA9 \xE2\x9C\x93 ok\r\n";
    // The byte order mark at the start of head makes this a UTF-8 file. DefLast is kept apart from
    // head because it is the one line that may differ after OK.
    writeIni(head + "DefLast=bye\r\n");
    auto d = open();
    // One '?' stands for each character, not for each byte: é takes two bytes in the file and ✓
    // takes three.
    EXPECT_EQ(field(*d, kDefMemo)->text(), QStringLiteral("caf? ? ok"));
    QTest::keyClick(field(*d, kDefLast), Qt::Key_End);  // a filled field starts at its beginning
    // This edit gives OK something to write. If the save took the memo from its field, the file
    // would now hold "caf? ? ok".
    QTest::keyClicks(field(*d, kDefLast), QStringLiteral("!"));
    d->pressItem(resources::kIdOk);
    EXPECT_FALSE(d->isOpen());
    EXPECT_EQ(ini(), head + "DefLast=bye!\r\n");
}

TEST_F(BasicDialog, AListLeftWithoutSelectionStoresWhatItShowedOnOpening) {
    writeIni(kStored);
    auto d = open();
    // Index -1 is a change by the user's side that leaves no position to turn into a value, so OK
    // has to fall back on the stored 100 and 7.
    list(*d, kPrompt)->setCurrentIndex(-1);
    list(*d, kMessOut)->setCurrentIndex(-1);
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(ini(), kStored);
}

// Prompt=100 opens at position 2; two steps down reach position 4, and 4 x 50 = 200. MessOut has a
// step of 1, so position 10 is stored as 10.
TEST_F(BasicDialog, PickedEntriesAreStoredAsPositionTimesStep) {
    writeIni(kStored);
    auto d = open();
    QComboBox* prompt = list(*d, kPrompt);
    prompt->setFocus();
    QTest::keyClick(prompt, Qt::Key_Down);  // 100 -> 150
    QTest::keyClick(prompt, Qt::Key_Down);  // -> 200
    list(*d, kMessOut)->setCurrentIndex(10);
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(store_.find("PELIRON", "Prompt"), "200");
    EXPECT_EQ(store_.find("PELIRON", "MessOut"), "10");
}

// A key with an empty value is not a missing key: the two program fields stay empty instead of
// showing HIDETERM.EXE and NOTEPAD.EXE. The four keys that are missing are added behind them with
// their defaults.
TEST_F(BasicDialog, AnEmptyProgramFieldStaysEmpty) {
    writeIni("[PELIRON]\r\nHideTerm=\r\nEditor=\r\n");
    auto d = open();
    EXPECT_EQ(field(*d, kHideTerm)->text(), QString());
    EXPECT_EQ(field(*d, kEditor)->text(), QString());
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(
        ini(),
        "[PELIRON]\r\nHideTerm=\r\nEditor=\r\nPrompt=50\r\nMessOut=3\r\nDefMemo=\r\nDefLast=\r\n");
}

TEST_F(BasicDialog, ALongStoredMemoIsShownAndStoredWholeButTypingCannotLengthenIt) {
    std::string memo;
    // In code page 932 each round adds two characters of two bytes and four of one. The 160 bytes
    // are far beyond the 70 that can be typed.
    for (int i = 0; i < 20; ++i) memo += sjis("巡回memo");  // 20 x 8 = 160 bytes
    const std::string huge(300, 'h');
    writeIni("[PELIRON]\r\nHideTerm=" + huge + "\r\nDefMemo=" + memo + "\r\nDefLast=" + memo +
             "\r\n");
    auto d = open();
    EXPECT_EQ(field(*d, kDefMemo)->text(), kit::fromCp932(memo));
    EXPECT_EQ(field(*d, kHideTerm)->text(), QString(255, 'h'));  // read with 256 bytes
    kit::ByteLineEdit* last = field(*d, kDefLast);
    last->setFocus();
    // A filled field has its cursor at the beginning, where Backspace would remove nothing. The
    // argument false moves the cursor without selecting text.
    last->end(false);
    // The text is already over the limit, so the key is refused, and the refusal must not cut the
    // text down to the limit.
    QTest::keyClick(last, Qt::Key_X);
    EXPECT_EQ(last->text(), kit::fromCp932(memo));
    // The memo ends in "memo", so the two keys remove "mo", one byte each. That is why the
    // expected value is two bytes shorter.
    QTest::keyClick(last, Qt::Key_Backspace);
    QTest::keyClick(last, Qt::Key_Backspace);
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(store_.find("PELIRON", "DefMemo"), memo);
    EXPECT_EQ(store_.find("PELIRON", "DefLast"), memo.substr(0, memo.size() - 2));
    // The field was given 255 of the 300 characters, and OK stores what the field holds.
    EXPECT_EQ(store_.find("PELIRON", "HideTerm"), std::string(255, 'h'));
}

TEST_F(BasicDialog, TypingStopsAtTheTextLengthLessOneWithDoubleByteCharactersCountingTwo) {
    struct Case {
        int id;
        std::string typed;  // UTF-8
        // The text expected in the field; it is converted to code page 932 before it is compared
        // with the stored bytes.
        std::string kept;
    };
    const std::string a69(69, 'a');
    std::string aa36, aa35;
    for (int i = 0; i < 36; ++i) aa36 += "あ";
    for (int i = 0; i < 35; ++i) aa35 += "あ";
    // The limits are 70 bytes for the memo texts and 255 for the programs. A refused character
    // does not end the typing: after 69 bytes あ would make 71 and is dropped, but the following b
    // makes 70 and is kept. Likewise え after 254 bytes would make 256.
    const Case cases[] = {
        {kDefMemo, a69 + "あb", a69 + "b"},  // あ would make 71 bytes
        {kDefLast, aa36, aa35},              // 70 bytes
        {kDefMemo, std::string(75, 'm'), std::string(70, 'm')},
        {kHideTerm, std::string(260, 'p'), std::string(255, 'p')},
        {kEditor, std::string(254, 'e') + "えe", std::string(254, 'e') + "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Both program keys are written empty because their defaults would otherwise take up part
        // of the limit. The memo fields are empty by default and need no key.
        writeIni("[PELIRON]\r\nHideTerm=\r\nEditor=\r\n");
        auto d = open();
        typeChars(field(*d, c.id), kit::fromUtf8(c.typed));
        EXPECT_EQ(field(*d, c.id)->text(), kit::fromUtf8(c.kept));
        d->pressItem(resources::kIdOk);
        const char* key = c.id == kDefMemo    ? "DefMemo"
                          : c.id == kDefLast  ? "DefLast"
                          : c.id == kHideTerm ? "HideTerm"
                                              : "Editor";
        EXPECT_EQ(store_.find("PELIRON", key), sjis(c.kept));
    }
}

TEST_F(BasicDialog, CancelEscAndCloseWriteNothing) {
    for (test::CloseWay how : test::kCloseWays) {
        SCOPED_TRACE(static_cast<int>(how));
        writeIni(kStored);
        auto d = open();
        // A text and a list are both changed, so an unchanged file shows that nothing was saved,
        // not that the same values were written again.
        QTest::keyClicks(field(*d, kDefMemo), QStringLiteral(" more"));
        list(*d, kPrompt)->setCurrentIndex(0);
        test::closeWithout(*d, how);
        EXPECT_EQ(d->result(), resources::kIdCancel);
        EXPECT_EQ(ini(), kStored);
    }
}

TEST_F(BasicDialog, AFailedWriteShowsThePathAndKeepsTheDialogOpen) {
    // A directory that will not take the new file, and a file its owner made read-only.
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only file" : "refused replacement");
        writeIni(kStored);
        messages_.clear();
        // The file system and its store are declared before the dialog, so they are destroyed
        // after it.
        test::RefusingFileSystem fs;
        settings::Store refusing(path_, fs);
        if (readOnly) {
            // This pass uses the fixture's ordinary store, so the mode of the file is what makes
            // the save fail. The mode is set back at the end of the pass, before the file is
            // written again.
            ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
        }
        auto d = open(readOnly ? &store_ : &refusing);
        QTest::keyClick(field(*d, kDefLast), Qt::Key_End);  // a filled field starts at its start
        QTest::keyClicks(field(*d, kDefLast), QStringLiteral("!"));
        d->pressItem(resources::kIdOk);
        // A result of 0 means the dialog has not been ended by OK or Cancel.
        EXPECT_EQ(d->result(), 0);
        EXPECT_TRUE(d->isOpen());
        // The typed text must survive the failure, so that the user can try again without entering
        // it anew.
        EXPECT_EQ(field(*d, kDefLast)->text(), QStringLiteral("bye!"));
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_TRUE(messages_[0].text.contains(kit::fromUtf8(path_)));
        // The message speaks of a read-only file in that case and not in the other.
        EXPECT_EQ(messages_[0].text.contains(QStringLiteral("読み取り専用")), readOnly);
        EXPECT_EQ(ini(), kStored);
        ::chmod(path_.c_str(), 0644);
    }
}

// ---- "参照"

TEST_F(BasicDialog, EveryBrowseAsksForAnExistingProgramStartingWithTheTerminalFilter) {
    // The answer ends on filter 3 with a file chosen. The second request must still start with
    // filter 1 and an empty name, so nothing is carried over from the first.
    answerBrowse({true, QStringLiteral("/opt/EDIT.EXE"), 3});
    auto d = open();
    d->pressItem(kBrowse);
    d->pressItem(kBrowse);
    ASSERT_EQ(requests_.size(), 2u);
    for (const kit::OpenFileRequest& r : requests_) {
        EXPECT_EQ(r.owner, d->dialogWidget());
        EXPECT_EQ(r.title, QStringLiteral("プログラムの参照"));
        ASSERT_EQ(r.filters.size(), 3u);
        EXPECT_EQ(r.filters[0].description, QStringLiteral("秀Term(HIDETERM.EXE)"));
        EXPECT_EQ(r.filters[0].pattern, QStringLiteral("HIDETERM.EXE"));
        EXPECT_EQ(r.filters[1].description, QStringLiteral("ﾃｷｽﾄｴﾃﾞｨﾀ(*.EXE)"));
        EXPECT_EQ(r.filters[1].pattern, QStringLiteral("*.EXE"));
        EXPECT_EQ(r.filters[2].description, QStringLiteral("すべてのﾌｧｲﾙ(*.*)"));
        EXPECT_EQ(r.filters[2].pattern, QStringLiteral("*.*"));
        // Filters are counted from 1 here, so this is filters[0], the terminal.
        EXPECT_EQ(r.filterIndex, 1);
        EXPECT_TRUE(r.fileName.isEmpty());
        EXPECT_EQ(r.defaultSuffix, QStringLiteral("EXE"));
        EXPECT_TRUE(r.fileMustExist);
    }
}

TEST_F(BasicDialog, TheFilterSelectedOnConfirmingDecidesTheField) {
    struct Case {
        int filterIndex;
        int into;
    };
    const QString path = QStringLiteral("/home/user/.wine/drive_c/HIDETERM/HIDETERM.EXE");
    // The same path is returned for all three filters. Its file name is HIDETERM.EXE even when it
    // goes into Editor, which shows that the filter decides and not the name.
    for (const Case& c : {Case{1, kHideTerm}, Case{2, kEditor}, Case{3, kEditor}}) {
        SCOPED_TRACE(c.filterIndex);
        writeIni(kStored);
        answerBrowse({true, path, c.filterIndex});
        auto d = open();
        const QStringList before = texts(*d);
        d->pressItem(kBrowse);
        QStringList expected = before;
        // Position 0 of texts() is HideTerm and position 1 is Editor; the other five values must
        // stay as they were.
        expected[c.into == kHideTerm ? 0 : 1] = path;
        EXPECT_EQ(texts(*d), expected);
        EXPECT_EQ(ini(), kStored);  // nothing is written before OK
        d->pressItem(resources::kIdOk);
        // The path is stored as it was chosen: it has no spaces, and its drive_c is not the one of
        // the test's own prefix.
        EXPECT_EQ(store_.find("PELIRON", c.into == kHideTerm ? "HideTerm" : "Editor"),
                  path.toStdString());
        EXPECT_EQ(store_.find("PELIRON", c.into == kHideTerm ? "Editor" : "HideTerm"),
                  c.into == kHideTerm ? "/usr/bin/mousepad" : "C:\\HIDE\\HIDETERM.EXE");
    }
}

TEST_F(BasicDialog, ACancelledBrowseChangesNothing) {
    writeIni(kStored);
    // A path comes along although the result says cancelled, so the dialog must go by the flag and
    // not by whether the path is empty.
    answerBrowse({false, QStringLiteral("/opt/IGNORED.EXE"), 1});
    auto d = open();
    const QStringList before = texts(*d);
    d->pressItem(kBrowse);
    // Without this check the test would also pass if the button did nothing.
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_EQ(texts(*d), before);
    d->pressItem(resources::kIdOk);
    EXPECT_EQ(ini(), kStored);
}

TEST_F(BasicDialog, ABrowseFollowedByCancelLeavesTheFileUnchanged) {
    writeIni(kStored);
    answerBrowse({true, QStringLiteral("/opt/HIDETERM.EXE"), 1});
    auto d = open();
    d->pressItem(kBrowse);
    EXPECT_EQ(field(*d, kHideTerm)->text(), QStringLiteral("/opt/HIDETERM.EXE"));
    d->pressItem(resources::kIdCancel);
    EXPECT_EQ(d->result(), resources::kIdCancel);
    EXPECT_EQ(ini(), kStored);
}

TEST_F(BasicDialog, APathThatTheFileCannotHoldIsReportedAndTheFieldKept) {
    // These characters exist in code page 932, so the path is accepted and stored in that
    // encoding. The Korean and emoji paths below have no form in it and are refused.
    const QString japanese = QStringLiteral("/home/ユーザー/秀Term/HIDETERM.EXE");
    // One slash and 254 letters fill the field exactly; the case with "x" added makes 256 bytes
    // and is refused.
    const QString longest = QStringLiteral("/") + QString(254, 'd');  // 255 bytes
    struct Case {
        QString path;
        bool taken;
    };
    for (const Case& c : {Case{japanese, true}, Case{longest, true}, Case{longest + "x", false},
                          Case{QStringLiteral("/home/사용자/HIDETERM.EXE"), false},
                          Case{QStringLiteral("/opt/\U0001F600/HIDETERM.EXE"), false}}) {
        SCOPED_TRACE(c.path.toStdString());
        writeIni(kStored);
        messages_.clear();
        answerBrowse({true, c.path, 1});
        auto d = open();
        d->pressItem(kBrowse);
        EXPECT_EQ(field(*d, kHideTerm)->text(),
                  c.taken ? c.path : QStringLiteral("C:\\HIDE\\HIDETERM.EXE"));
        EXPECT_EQ(messages_.size(), c.taken ? 0u : 1u);
        // A refused path does not block OK, which then stores the program that was there before.
        d->pressItem(resources::kIdOk);
        EXPECT_EQ(store_.find("PELIRON", "HideTerm"),
                  c.taken ? sjis(c.path.toStdString()) : std::string("C:\\HIDE\\HIDETERM.EXE"));
    }
}

TEST_F(BasicDialog, TheChooserOpensInTheFolderOfTheTerminalElseOnDriveC) {
    // The prefix of the test (WINEPREFIX), not yet made by Wine: C: is its drive_c.
    const std::string driveC = (dir_ / "wine/drive_c");
    test::writeFile((dir_ / "x"), "");
    std::filesystem::create_directories(driveC + "/HideTerm");
    std::filesystem::create_directories((dir_ / "native/bin"));
    // The folder and the file differ in case from the paths stored below, which a plain lookup on
    // a case-sensitive file system would not find.
    test::writeFile(driveC + "/HideTerm/hideterm.exe", "x");
    // Arguments such as " /x" or " a" do not belong to the path. When the program is missing, the
    // nearest folder above it that exists is used: native/gone/editor opens in native, and
    // C:\NOPE\HIDETERM.EXE in drive_c itself. A bare name or an empty value gives drive_c too.
    const struct {
        std::string hideTerm;
        std::string folder;
    } cases[] = {
        {"C:\\HIDETERM\\HIDETERM.EXE", driveC + "/HideTerm"},  // found as Wine finds it
        {"c:\\hideterm\\hideterm.exe /x", driveC + "/HideTerm"},
        {"C:\\HIDETERM\\NOPE.EXE", driveC + "/HideTerm"},  // the folder that is there
        {"C:\\NOPE\\HIDETERM.EXE", driveC},
        {"HIDETERM.EXE", driveC},  // not installed
        {"", driveC},
        {(dir_ / "native/bin/editor") + " a", (dir_ / "native/bin")},
        {(dir_ / "native/gone/editor"), (dir_ / "native")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hideTerm);
        writeIni("[PELIRON]\r\nHideTerm=" + c.hideTerm + "\r\n");
        requests_.clear();
        answerBrowse({false, {}, 1});
        auto d = open();
        d->pressItem(kBrowse);
        ASSERT_EQ(requests_.size(), 1u);
        // Both sides are resolved first, so links or redundant parts in the paths make no
        // difference. The weak form accepts a path whose end does not exist, so a wrong folder
        // fails the comparison instead of throwing.
        EXPECT_EQ(std::filesystem::weakly_canonical(requests_[0].directory.toStdString()),
                  std::filesystem::weakly_canonical(c.folder));
    }
}

TEST_F(BasicDialog, WithNoPrefixYetTheChooserOpensOnAMadeDriveCElseAtHome) {
    const std::string home = dir_ / "home";
    std::filesystem::create_directories(home);
    // HOME points into the test's own directory, so the fallback can be compared with a known
    // folder.
    settings::testing::EnvVar homeVar("HOME", home.c_str());
    const struct {
        std::string prefix;
        std::string folder;  // where the chooser opens
    } cases[] = {
        {dir_ / "new-wine", dir_ / "new-wine/drive_c"},  // made
        {dir_ / "afile/wine", home},                     // cannot be made: a file in the way
    };
    // A plain file stands where a directory is needed, so making the prefix below it fails
    // whatever the permissions are.
    test::writeFile(dir_ / "afile", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        settings::testing::EnvVar prefix("WINEPREFIX", c.prefix.c_str());
        requests_.clear();
        answerBrowse({false, {}, 1});
        // No settings file is written, so HideTerm is the bare default name and gives no folder of
        // its own to start in.
        auto d = open();
        d->pressItem(kBrowse);
        ASSERT_EQ(requests_.size(), 1u);
        EXPECT_EQ(requests_[0].directory.toStdString(), c.folder);
        // In the first case nothing has made this folder before the browse, so its existence shows
        // that the dialog made it.
        EXPECT_TRUE(std::filesystem::is_directory(c.folder));
    }
}

TEST_F(BasicDialog, AProgramPickedInsideThePrefixIsEnteredInItsWindowsForm) {
    const std::string driveC = (dir_ / "wine/drive_c");
    std::filesystem::create_directories(driveC + "/HideTerm");
    std::filesystem::create_directories(driveC + "/Program Files/Ed");
    std::filesystem::create_directories((dir_ / "elsewhere dir"));
    test::writeFile(driveC + "/HideTerm/HIDETERM.EXE", "x");
    test::writeFile(driveC + "/Program Files/Ed/ED.EXE", "x");
    test::writeFile((dir_ / "elsewhere dir/HIDETERM.EXE"), "x");
    test::writeFile((dir_ / "HT.EXE"), "x");
    // Two rules act independently. A path below drive_c turns into C: with backslashes, and a path
    // with a space is put in quotes, inside the prefix or outside it.
    const struct {
        std::string chosen;
        int filter;
        std::string stored;  // in the field's key after OK
    } cases[] = {
        {driveC + "/HideTerm/HIDETERM.EXE", 1, "C:\\HideTerm\\HIDETERM.EXE"},
        {driveC + "/Program Files/Ed/ED.EXE", 2, "\"C:\\Program Files\\Ed\\ED.EXE\""},
        {(dir_ / "HT.EXE"), 1, (dir_ / "HT.EXE")},  // outside the prefix: as it is
        {(dir_ / "elsewhere dir/HIDETERM.EXE"), 1,
         "\"" + (dir_ / "elsewhere dir/HIDETERM.EXE") + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        writeIni(kStored);
        answerBrowse({true, QString::fromStdString(c.chosen), c.filter});
        auto d = open();
        d->pressItem(kBrowse);
        d->pressItem(resources::kIdOk);
        EXPECT_EQ(store_.find("PELIRON", c.filter == 1 ? "HideTerm" : "Editor"), c.stored);
    }
}

// ---- Qt's own file-open dialog, as the default path opens it

// Ends a file-open dialog that a failed check left open, so that its modal loop returns.
void closeFileDialog() {
    // The cast gives null when no file dialog is active, so calling this after the dialog has
    // closed properly does nothing.
    if (auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) fd->reject();
}

// No handler is set in these tests, so pressing the browse button opens Qt's dialog and blocks
// until it closes. The programs lie in a directory of their own, apart from the settings file.
class RealFileDialog : public BasicDialog {
  protected:
    // Two pairs of names differ only in case, so that each pattern can be seen to match both
    // spellings. This needs a case-sensitive file system.
    RealFileDialog() {
        for (const char* name :
             {"HIDETERM.EXE", "hideterm.exe", "EDIT.EXE", "Edit.exe", "readme.txt"})
            test::writeFile((programs_ / name), "x");
    }
    // The names the dialog offers in the programs folder under its current filter.
    static QStringList offered(QFileDialog* fd, const QString& dir) {
        // The model loads a directory in the background, so the list can be short or empty at
        // first; the caller waits for it.
        auto* model = fd->findChild<QFileSystemModel*>();
        if (!model) return {};
        const QModelIndex root = model->index(dir);
        QStringList names;
        for (int i = 0; i < model->rowCount(root); ++i) {
            const QModelIndex ix = model->index(i, 0, root);
            // Files that the filter rules out can stay in the model as disabled rows, so the flag
            // is checked and not just the presence of a row.
            if (!model->isDir(ix) && (model->flags(ix) & Qt::ItemIsEnabled))
                names << model->fileName(ix);
        }
        // The sort puts capitals before small letters, and the expected lists are written in that
        // order: EDIT.EXE, Edit.exe, HIDETERM.EXE, hideterm.exe.
        names.sort();
        return names;
    }

    test::TempDir programs_;
};

TEST_F(RealFileDialog, OffersTheFiltersAndMatchesPatternsInAnyCaseAndTheFilterDecidesTheField) {
    struct Case {
        int filter;      // counted from 1
        QString choose;  // typed into the name field
        QStringList offered;
        int into;
        QString chosen;  // file name of the path that arrives
    };
    const QString dir = QString::fromStdString(programs_.path());
    const Case cases[] = {
        {1, "HIDETERM.EXE", {"HIDETERM.EXE", "hideterm.exe"}, kHideTerm, "HIDETERM.EXE"},
        {2,
         "EDIT.EXE",
         {"EDIT.EXE", "Edit.exe", "HIDETERM.EXE", "hideterm.exe"},
         kEditor,
         "EDIT.EXE"},
        {3,
         "HIDETERM.EXE",
         {"EDIT.EXE", "Edit.exe", "HIDETERM.EXE", "hideterm.exe", "readme.txt"},
         kEditor,
         "HIDETERM.EXE"},
        // A name typed without an extension gets ".EXE".
        {2, "EDIT", {"EDIT.EXE", "Edit.exe", "HIDETERM.EXE", "hideterm.exe"}, kEditor, "EDIT.EXE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        writeIni(kStored);
        auto d = open();
        // Both rounds use the same settings dialog, whose field already holds the chosen path in
        // the second one.
        for (int round = 0; round < 2; ++round) {
            // The second round checks that a browse starts afresh after the first one.
            QString title;
            QStringList filtersShown, offeredNames;
            // Neither -2 nor the "?" below can pass the later checks, so they fail if the code
            // inside the dialog never runs.
            int startFilter = -2;
            QString startName = QStringLiteral("?");
            // This has to be set up before the button is pressed, because pressItem() does not
            // return until the file dialog has closed.
            test::whenModal([&] {
                // A failed ASSERT leaves just this lambda. The guard then rejects the dialog;
                // without it the modal loop would go on and the test would hang.
                const auto end = qScopeGuard(closeFileDialog);
                auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(fd, nullptr);
                title = fd->windowTitle();
                // These object names belong to the widgets of Qt's own dialog; a native one would
                // not offer them.
                auto* types = fd->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
                auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(types, nullptr);
                ASSERT_NE(name, nullptr);
                filtersShown = entries(types);
                startFilter = types->currentIndex();
                startName = name->text();
                // The starting filter and name are read before this point, since the steps from
                // here on change the dialog.
                fd->setDirectory(dir);
                types->setFocus();
                // Filter 1 needs no key, filter 3 needs two.
                for (int i = 1; i < c.filter; ++i) QTest::keyClick(types, Qt::Key_Down);
                (void)QTest::qWaitFor([&] { return offered(fd, dir) == c.offered; }, 5000);
                // The result of the wait is ignored on purpose: after a timeout the names are
                // still collected, and the later comparison shows what was offered instead.
                offeredNames = offered(fd, dir);
                QTest::keyClicks(name, c.choose);
                auto* buttons = fd->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
                ASSERT_NE(buttons, nullptr);
                QPushButton* openButton = buttons->button(QDialogButtonBox::Open);
                ASSERT_NE(openButton, nullptr);
                EXPECT_TRUE(openButton->isEnabled());
                // Accepting the dialog ends its modal loop, and pressItem() below returns with the
                // path already in the field.
                QTest::mouseClick(openButton, Qt::LeftButton);
            });
            d->pressItem(kBrowse);
            EXPECT_EQ(title, QStringLiteral("プログラムの参照"));
            EXPECT_EQ(filtersShown, (QStringList{QStringLiteral("秀Term(HIDETERM.EXE)"),
                                                 QStringLiteral("ﾃｷｽﾄｴﾃﾞｨﾀ(*.EXE)"),
                                                 QStringLiteral("すべてのﾌｧｲﾙ(*.*)")}));
            EXPECT_EQ(startFilter, 0);
            EXPECT_EQ(startName, QString());
            EXPECT_EQ(offeredNames, c.offered);
            EXPECT_EQ(field(*d, c.into)->text(), dir + "/" + c.chosen);
        }
        // The field that the filter does not select keeps its stored program through both rounds.
        EXPECT_EQ(field(*d, c.into == kHideTerm ? kEditor : kHideTerm)->text(),
                  c.into == kHideTerm ? QStringLiteral("/usr/bin/mousepad")
                                      : QStringLiteral("C:\\HIDE\\HIDETERM.EXE"));
        EXPECT_EQ(ini(), kStored);
    }
}

TEST_F(RealFileDialog, ACancelledDialogChangesNothing) {
    writeIni(kStored);
    auto d = open();
    const QStringList before = texts(*d);
    // If the file dialog never opened, the unchanged values alone would let the test pass.
    bool seen = false;
    test::whenModal([&] {
        const auto end = qScopeGuard(closeFileDialog);
        auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(fd, nullptr);
        seen = true;
        fd->setDirectory(QString::fromStdString(programs_.path()));
        // A file is selected before Cancel, so there is a path that could be taken over by
        // mistake.
        fd->selectFile(QStringLiteral("HIDETERM.EXE"));
        auto* buttons = fd->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(buttons, nullptr);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    d->pressItem(kBrowse);
    EXPECT_TRUE(seen);
    EXPECT_EQ(texts(*d), before);
    EXPECT_EQ(ini(), kStored);
}

}  // namespace
}  // namespace peliron::dialogs
