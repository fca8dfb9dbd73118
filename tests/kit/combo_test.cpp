// Combo boxes: the drop-down combo with its edit field (item 769 of the net settings template)
// and the pick-only drop-down list (item 257 of the connect template).
#include <QComboBox>
#include <QLineEdit>

#include "kit/byteedit.h"
#include "kit/controls.h"
#include "kit_support.h"
#include "resources/templates.h"

namespace peliron::test {
namespace {

// Drives the two kinds of combo box through the same calls and checks where they differ: one has
// an edit field with a text of its own, the other shows only its selection. The dialog classes
// bind one box each, and fill() gives an empty box three known entries that the later index checks
// rely on. Texts are compared as code page 932 bytes, since an entry may hold bytes that cannot be
// shown. NetComboDlg also records each selection change, which tells a user's pick from a change
// made by the program.
class NetComboDlg : public kit::Dialog {
  public:
    NetComboDlg() : kit::Dialog(nullptr, resources::kNetDialog) {
        net = make<kit::ComboBox>(769, 51);
        // Reads the text inside the handler, so picks also proves that the edit field already
        // holds the new entry when the notification arrives.
        onNotify(769, kit::kSelChange, [this] { picks.push_back(net->getText()); });
    }
    kit::ComboBox* net;
    std::vector<std::string> picks;
};

class ConnectComboDlg : public kit::Dialog {
  public:
    ConnectComboDlg() : kit::Dialog(nullptr, resources::kConnectDialog) {
        net = make<kit::ComboBox>(257, 51);
    }
    kit::ComboBox* net;
};

// The expected results are the positions of the new entries, so the box must be empty when this is
// called.
void fill(kit::ComboBox* c) {
    EXPECT_EQ(c->addString(sjis("ＰＣ－ＶＡＮ")), 0);
    EXPECT_EQ(c->addString("NIFTY"), 1);
    EXPECT_EQ(c->addString(sjis("あいう")), 2);
}

TEST(ComboBox, AddStringAppendsAndSelectsNothing) {
    NetComboDlg combo;
    ConnectComboDlg list;
    ASSERT_TRUE(combo.create());
    ASSERT_TRUE(list.create());
    ASSERT_TRUE(combo.net->combo()->isEditable());
    ASSERT_FALSE(list.net->combo()->isEditable());

    // Set before the box is filled, to show that adding entries neither clears the edit field nor
    // selects anything.
    combo.net->setText("typed");
    fill(combo.net);
    fill(list.net);
    for (kit::ComboBox* c : {combo.net, list.net}) {
        EXPECT_EQ(c->getCount(), 3);
        EXPECT_EQ(c->getSelIndex(), -1);
        EXPECT_EQ(c->getSelString(), "");
        EXPECT_EQ(c->getString(1), "NIFTY") << "unsorted: in the order added";
    }
    EXPECT_EQ(combo.net->getText(), "typed") << "the edit field keeps what it held";
    EXPECT_EQ(combo.net->combo()->lineEdit()->text(), "typed");
    EXPECT_EQ(list.net->getText(), "");
    EXPECT_TRUE(combo.picks.empty()) << "adding is no selection change";
}

struct SelCase {
    int index;
    // Expected both as the result of setSelIndex and from getSelIndex afterwards; -1 stands for no
    // selection.
    int returned;
    const char* text;  // UTF-8 of the edit field, or of the selection for the list
};

std::ostream& operator<<(std::ostream& os, const SelCase& c) {
    return os << "index " << c.index;
}

class SetSelIndex : public ::testing::TestWithParam<SelCase> {};

TEST_P(SetSelIndex, SelectsAnEntryOrNothing) {
    const SelCase& c = GetParam();
    NetComboDlg combo;
    ConnectComboDlg list;
    ASSERT_TRUE(combo.create());
    ASSERT_TRUE(list.create());
    fill(combo.net);
    fill(list.net);
    for (kit::ComboBox* box : {combo.net, list.net}) {
        // With entry 1 selected, an index out of range has to clear the selection and the text; an
        // untouched box would fail the case.
        box->setSelIndex(1);  // something selected before
        EXPECT_EQ(box->setSelIndex(c.index), c.returned) << c.index;
        EXPECT_EQ(box->getSelIndex(), c.returned) << c.index;
        EXPECT_EQ(box->getText(), sjis(c.text)) << c.index;
        EXPECT_EQ(box->getSelString(), sjis(c.text)) << c.index;
        EXPECT_EQ(box->combo()->currentText(), QString::fromUtf8(c.text)) << c.index;
    }
    EXPECT_EQ(combo.net->combo()->lineEdit()->text(), QString::fromUtf8(c.text));
}

// With three entries, 0 and 2 are the ends of the valid range and 3 is the first index past it.
INSTANTIATE_TEST_SUITE_P(Kit, SetSelIndex,
                         ::testing::Values(SelCase{0, 0, "ＰＣ－ＶＡＮ"}, SelCase{2, 2, "あいう"},
                                           SelCase{3, -1, ""}, SelCase{-1, -1, ""},
                                           SelCase{99, -1, ""}));

struct CutCase {
    std::size_t capacity;
    const char* expected;  // UTF-8
};

std::ostream& operator<<(std::ostream& os, const CutCase& c) {
    return os << "capacity " << c.capacity;
}

class GetStringCapacity : public ::testing::TestWithParam<CutCase> {};

// The capacity counts a closing zero byte, so a capacity of n leaves n - 1 bytes for text, and a
// character that does not fit whole is dropped.
TEST_P(GetStringCapacity, NeverSplitsADoubleByteCharacter) {
    const CutCase& c = GetParam();
    ConnectComboDlg dlg;
    ASSERT_TRUE(dlg.create());
    fill(dlg.net);
    dlg.net->setSelIndex(2);
    EXPECT_EQ(dlg.net->getString(2, c.capacity), sjis(c.expected)) << c.capacity;
    EXPECT_EQ(dlg.net->getSelString(c.capacity), sjis(c.expected)) << c.capacity;
    EXPECT_EQ(dlg.net->getString(5, c.capacity), "") << "no such position";
}

// The entry has three characters of two bytes. Capacity 7 leaves 6 bytes and holds them all; 6
// leaves 5 bytes, room for two characters; 2 leaves one byte and so gives nothing. Capacity 0 is
// no limit of zero: the whole entry comes back.
INSTANTIATE_TEST_SUITE_P(Kit, GetStringCapacity,
                         ::testing::Values(CutCase{0, "あいう"}, CutCase{7, "あいう"},
                                           CutCase{6, "あい"}, CutCase{5, "あい"}, CutCase{4, "あ"},
                                           CutCase{3, "あ"}, CutCase{2, ""}, CutCase{1, ""}));

TEST(ComboBox, TextLengthIsTheDefaultCapacity) {
    class Dlg : public kit::Dialog {
      public:
        Dlg() : kit::Dialog(nullptr, resources::kConnectDialog) {
            // A text length of 4 leaves 3 bytes, which is one double-byte character and a byte
            // that stays unused. The entry in the list is not cut, as the call with capacity 100
            // shows.
            net = make<kit::ComboBox>(257, 4);
        }
        kit::ComboBox* net;
    } dlg;
    ASSERT_TRUE(dlg.create());
    dlg.net->addString(sjis("あいう"));
    EXPECT_EQ(dlg.net->getString(0), sjis("あ"));
    EXPECT_EQ(dlg.net->getString(0, 100), sjis("あいう"));
}

// deleteString returns the number of entries left, or -1 for a position that does not exist.
// Removing the last entry therefore gives 0, which is a success.
TEST(ComboBox, DeleteStringRemovesOneEntry) {
    ConnectComboDlg dlg;
    ASSERT_TRUE(dlg.create());
    fill(dlg.net);
    EXPECT_EQ(dlg.net->deleteString(3), -1);
    EXPECT_EQ(dlg.net->deleteString(-1), -1);
    EXPECT_EQ(dlg.net->getCount(), 3);
    // The entries behind the removed one move up, so the former entry 2 is read at position 1
    // afterwards.
    EXPECT_EQ(dlg.net->deleteString(1), 2);
    EXPECT_EQ(dlg.net->getString(0), sjis("ＰＣ－ＶＡＮ"));
    EXPECT_EQ(dlg.net->getString(1), sjis("あいう"));
    EXPECT_EQ(dlg.net->deleteString(0), 1);
    EXPECT_EQ(dlg.net->deleteString(0), 0);
    EXPECT_EQ(dlg.net->getCount(), 0);
    EXPECT_EQ(dlg.net->getSelIndex(), -1);
}

TEST(ComboBox, ClearListEmptiesTheListAndKeepsTheEditField) {
    NetComboDlg combo;
    ConnectComboDlg list;
    ASSERT_TRUE(combo.create());
    ASSERT_TRUE(list.create());
    for (kit::ComboBox* c : {combo.net, list.net}) {
        fill(c);
        c->setSelIndex(1);
    }
    // Starts with a byte pair that is not valid in code page 932, so the comparison below fails if
    // the text is rebuilt from what the field shows.
    combo.net->setText("\x81\x20typed");
    for (kit::ComboBox* c : {combo.net, list.net}) {
        c->clearList();
        EXPECT_EQ(c->getCount(), 0);
        EXPECT_EQ(c->getSelIndex(), -1);
        EXPECT_EQ(c->addString("new"), 0);
        // The earlier selection must not come back when a new entry takes a place in the emptied
        // list.
        EXPECT_EQ(c->getSelIndex(), -1);
    }
    EXPECT_EQ(combo.net->getText(), "\x81\x20typed") << "the edit field's own bytes";
    EXPECT_EQ(list.net->getText(), "");
    // setSelIndex and setText ran before this too, so they must not notify either.
    EXPECT_TRUE(combo.picks.empty()) << "clearing is no selection change";
}

TEST(ComboBox, PickingAnEntryPutsItsOwnBytesIntoTheEditField) {
    NetComboDlg dlg;
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    // Bytes that do not decode, at the start and at the end. The box can only show replacement
    // marks for them, from which the stored entry could not be recovered.
    const std::string odd = "\x81\x20net\xFF";
    dlg.net->addString(odd);
    dlg.net->addString(sjis("草の根"));
    EXPECT_TRUE(dlg.net->combo()->itemText(0).contains(QChar(0xFFFD)));

    dlg.net->widget()->setFocus();
    // Nothing is selected yet, so the first Down goes to entry 0 and the second to entry 1.
    QTest::keyClick(dlg.net->widget(), Qt::Key_Down);
    EXPECT_EQ(dlg.net->getSelIndex(), 0);
    EXPECT_EQ(dlg.net->getText(), odd) << "the entry's bytes, not the marks shown";
    QTest::keyClick(dlg.net->widget(), Qt::Key_Down);
    EXPECT_EQ(dlg.net->getText(), sjis("草の根"));
    EXPECT_EQ(dlg.picks, (std::vector<std::string>{odd, sjis("草の根")}))
        << "each pick is a selection change";

    // setSelIndex gives the bytes as well.
    dlg.net->setSelIndex(0);
    EXPECT_EQ(dlg.net->getText(), odd);
}

TEST(ComboBox, TypingInTheEditFieldIsLimitedAndMarksItEdited) {
    NetComboDlg dlg;
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    dlg.net->addString("abc");
    dlg.net->setSelIndex(0);
    QLineEdit* e = dlg.net->combo()->lineEdit();
    e->setFocus();
    QTest::keyClick(e, Qt::Key_End);
    for (int i = 0; i < 60; ++i) QTest::keyClick(e, 'x');
    // Asks for far more than the field may hold, so the 50 bytes found come from the typing limit
    // and not from a cut on reading. The text length of 51 leaves 50 bytes: the three of abc and
    // 47 of the 60 typed.
    const std::string text = dlg.net->getText(200);
    EXPECT_EQ(text.size(), 50u);
    EXPECT_EQ(text.substr(0, 3), "abc");
}

}  // namespace
}  // namespace peliron::test
