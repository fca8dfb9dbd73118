// The dialog keyboard: Enter presses the default push button, Esc and the close box mean item
// 2, Tab follows template order over the tab stops, and mnemonics of labels and group boxes
// move the focus to the next control.
#include <QKeySequence>
#include <QPushButton>
#include <map>
#include <vector>

#include "kit/controls.h"
#include "kit_support.h"
#include "resources/templates.h"

namespace peliron::test {
namespace {

using resources::ItemKind;

// A plain dialog on a template that counts the commands of the push buttons it is told about.
class CountingDlg : public kit::Dialog {
  public:
    explicit CountingDlg(int number, std::vector<int> counted = {}) : kit::Dialog(nullptr, number) {
        for (int id : counted) onCommand(id, [this, id] { pressed.push_back(id); });
    }
    std::vector<int> pressed;
};

// The item number of the focus widget or of the control that it belongs to.
int focusOwner() {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (int id = itemNumber(w)) return id;
    return 0;
}

void pressKey(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target =
        QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, mods);
}

struct EnterCase {
    int templateNumber;
    int focusItem;  // 0: where the dialog puts the focus when shown
    int disabled;   // an item to disable first, 0 for none
    int result;     // the dialog's result afterwards, 0 while it stays open
};

std::ostream& operator<<(std::ostream& os, const EnterCase& c) {
    return os << "template " << c.templateNumber << " focus " << c.focusItem << " disabled "
              << c.disabled;
}

class EnterKey : public ::testing::TestWithParam<EnterCase> {};

TEST_P(EnterKey, PressesTheDefaultButton) {
    const EnterCase& c = GetParam();
    CountingDlg dlg(c.templateNumber);
    ASSERT_TRUE(dlg.create());
    if (c.disabled) dlg.enableItem(c.disabled, false);
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    if (c.focusItem) dlg.item(c.focusItem)->setFocus();
    pressKey(Qt::Key_Return);
    EXPECT_EQ(dlg.result(), c.result);
    EXPECT_EQ(dlg.dialogWidget()->isVisible(), c.result == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kit, EnterKey,
    ::testing::Values(EnterCase{17, 0, 0, 1},     // focus on the net list, item 1 is the default
                      EnterCase{17, 258, 0, 1},   // on a check box
                      EnterCase{33, 517, 0, 1},   // in an edit field
                      EnterCase{17, 0, 1, 0},     // the default button is disabled: inert
                      EnterCase{33, 514, 1, 0},   // likewise from an edit field
                      EnterCase{17, 2, 0, 2},     // a focused push button is pressed itself
                      EnterCase{153, 0, 0, 1}));  // the about box: its only button

TEST(EnterKey, InADialogWhoseDefaultIsAnotherButtonPressesThatOne) {
    CountingDlg dlg(resources::kNetDialog, {775});
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    dlg.item(771)->setFocus();
    pressKey(Qt::Key_Return);
    EXPECT_EQ(dlg.pressed, std::vector<int>{775});
    EXPECT_TRUE(dlg.dialogWidget()->isVisible());
    dlg.enableItem(775, false);
    pressKey(Qt::Key_Return);
    EXPECT_EQ(dlg.pressed, std::vector<int>{775}) << "disabled default: nothing";
}

TEST(EnterKey, InTheEditFieldOfADropDownComboPressesTheDefaultButton) {
    CountingDlg dlg(resources::kNetDialog, {775});
    kit::ComboBox* net = dlg.make<kit::ComboBox>(769, 51);
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    net->addString("OLD");
    EXPECT_EQ(focusOwner(), 769);
    QTest::keyClicks(QApplication::focusWidget(), "NEW");
    pressKey(Qt::Key_Return);
    EXPECT_EQ(dlg.pressed, std::vector<int>{775});
    EXPECT_EQ(net->getText(), "NEW");
    EXPECT_EQ(net->getCount(), 1) << "Enter adds nothing to the list";
}

TEST(CancelKeys, EscapeAndTheCloseBoxMeanItemTwo) {
    for (int number : {17, 33, 34, 35, 36, 153}) {
        {
            CountingDlg dlg(number);
            ASSERT_TRUE(dlg.create());
            ASSERT_TRUE(showActive(dlg.dialogWidget()));
            pressKey(Qt::Key_Escape);
            EXPECT_EQ(dlg.result(), 2) << number;
            EXPECT_FALSE(dlg.dialogWidget()->isVisible()) << number;
        }
        {
            CountingDlg dlg(number);
            ASSERT_TRUE(dlg.create());
            ASSERT_TRUE(showActive(dlg.dialogWidget()));
            dlg.dialogWidget()->close();
            EXPECT_EQ(dlg.result(), 2) << number;
            EXPECT_FALSE(dlg.dialogWidget()->isVisible()) << number;
        }
    }
}

TEST(CancelKeys, GoThroughTheHandlerOfItemTwo) {
    CountingDlg dlg(resources::kNetDialog, {2});
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    pressKey(Qt::Key_Escape);
    dlg.dialogWidget()->close();
    EXPECT_EQ(dlg.pressed, (std::vector<int>{2, 2}));
    EXPECT_TRUE(dlg.dialogWidget()->isVisible()) << "the handler decides; it did not close";
}

bool takesFocus(ItemKind k) {
    return k != ItemKind::Label && k != ItemKind::CenteredLabel && k != ItemKind::GroupBox;
}

class TabOrder : public ::testing::TestWithParam<int> {};

TEST_P(TabOrder, FocusChainIsTemplateOrder) {
    const int number = GetParam();
    const resources::DialogTemplate* t = resources::findDialog(number);
    ASSERT_NE(t, nullptr);
    std::vector<int> expected;
    for (const resources::DialogItem& it : t->items)
        if (takesFocus(it.kind)) expected.push_back(it.id);

    CountingDlg dlg(number);
    ASSERT_TRUE(dlg.create());
    QWidget* first = dlg.item(expected.front());
    std::vector<int> chain;
    QWidget* w = first;
    do {
        if (w->focusPolicy() != Qt::NoFocus && itemNumber(w)) chain.push_back(itemNumber(w));
        w = w->nextInFocusChain();
    } while (w && w != first && chain.size() < 100);
    EXPECT_EQ(chain, expected);
}

TEST_P(TabOrder, TabVisitsTheEnabledTabStopsInTemplateOrder) {
    const int number = GetParam();
    const resources::DialogTemplate* t = resources::findDialog(number);
    ASSERT_NE(t, nullptr);
    // A radio group is one stop, at its first button while none is selected.
    std::vector<int> stops;
    bool inRadioGroup = false;
    for (const resources::DialogItem& it : t->items) {
        const bool radio = it.kind == ItemKind::AutoRadio;
        if (radio && !(inRadioGroup && !(it.style & resources::style::Group)))
            stops.push_back(it.id);
        else if (!radio && takesFocus(it.kind) && (it.style & resources::style::TabStop) &&
                 !(it.style & resources::style::Disabled))
            stops.push_back(it.id);
        inRadioGroup = radio;
    }

    CountingDlg dlg(number);
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    EXPECT_EQ(focusOwner(), stops.front()) << "the first tab stop has the focus";
    std::vector<int> visited{focusOwner()};
    for (std::size_t i = 0; i < stops.size(); ++i) {
        pressKey(Qt::Key_Tab);
        visited.push_back(focusOwner());
    }
    std::vector<int> expected = stops;
    expected.push_back(stops.front());  // and round again
    EXPECT_EQ(visited, expected);

    pressKey(Qt::Key_Backtab);
    EXPECT_EQ(focusOwner(), stops.back());
}

INSTANTIATE_TEST_SUITE_P(Kit, TabOrder, ::testing::Values(17, 33, 34, 35, 36, 153));

// ネット接続's two radio groups, each with another button selected than its first.
class RadioGroupKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int id = 262; id <= 268; ++id)
            if (id != 265) radios_[id] = dlg_.make<kit::RadioButton>(id);
        ASSERT_TRUE(dlg_.create());
        radios_[263]->setCheck(1);
        radios_[268]->setCheck(1);
        ASSERT_TRUE(showActive(dlg_.dialogWidget()));
    }
    CountingDlg dlg_{resources::kConnectDialog};
    std::map<int, kit::RadioButton*> radios_;
};

TEST_F(RadioGroupKeys, TabEntersEachGroupAtItsSelectedButton) {
    ASSERT_EQ(focusOwner(), 257);
    std::vector<int> visited;
    for (int i = 0; i < 7; ++i) {
        pressKey(Qt::Key_Tab);
        visited.push_back(focusOwner());
    }
    EXPECT_EQ(visited, (std::vector<int>{258, 259, 260, 263, 268, 1, 2}));
    std::vector<int> back;
    for (int i = 0; i < 3; ++i) {
        pressKey(Qt::Key_Backtab);
        back.push_back(focusOwner());
    }
    EXPECT_EQ(back, (std::vector<int>{1, 268, 263}));
    EXPECT_EQ(radios_[263]->getCheck(), 1) << "Tab changes no selection";
    EXPECT_EQ(radios_[268]->getCheck(), 1);
}

TEST_F(RadioGroupKeys, AGroupsMnemonicFocusesTheSelectedButtonAndArrowsMoveFromThere) {
    dlg_.item(2)->setFocus();
    pressKey(Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(focusOwner(), 268);
    // Right from the last button wraps to the first and selects it.
    pressKey(Qt::Key_Right);
    EXPECT_EQ(focusOwner(), 266);
    EXPECT_EQ(radios_[266]->getCheck(), 1);
    EXPECT_EQ(radios_[268]->getCheck(), 0);
    pressKey(Qt::Key_Left);
    EXPECT_EQ(focusOwner(), 268);
    pressKey(Qt::Key_Up);
    EXPECT_EQ(focusOwner(), 267);
    EXPECT_EQ(radios_[267]->getCheck(), 1);
    // The group is entered at its new selection; the other group kept its own.
    dlg_.item(2)->setFocus();
    pressKey(Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(focusOwner(), 263);
    pressKey(Qt::Key_Tab);
    EXPECT_EQ(focusOwner(), 267);
}

TEST_F(RadioGroupKeys, ADisabledSelectionLeavesTheGroupReachable) {
    dlg_.enableItem(263, false);
    dlg_.item(260)->setFocus();
    pressKey(Qt::Key_Tab);
    EXPECT_EQ(focusOwner(), 262) << "the first usable button";
    pressKey(Qt::Key_Tab);
    EXPECT_EQ(focusOwner(), 268);
}

struct MnemonicCase {
    int templateNumber;
    Qt::Key key;
    int focus;    // the item that then has the focus
    int toggled;  // a check box that the mnemonic ticks, 0 for none
};

std::ostream& operator<<(std::ostream& os, const MnemonicCase& c) {
    return os << "template " << c.templateNumber << " Alt+" << static_cast<char>(c.key);
}

class Mnemonic : public ::testing::TestWithParam<MnemonicCase> {};

TEST_P(Mnemonic, MovesTheFocusToTheNextControl) {
    const MnemonicCase& c = GetParam();
    CountingDlg dlg(c.templateNumber);
    kit::CheckBox* box = c.toggled ? dlg.make<kit::CheckBox>(c.toggled) : nullptr;
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    // Start from the last push button, away from every target.
    QWidget* start = nullptr;
    for (QPushButton* b : dlg.dialogWidget()->findChildren<QPushButton*>())
        if (b->isEnabled()) start = b;
    ASSERT_NE(start, nullptr);
    start->setFocus();
    pressKey(c.key, Qt::AltModifier);
    QApplication::processEvents();
    EXPECT_EQ(focusOwner(), c.focus)
        << c.templateNumber << " Alt+" << QKeySequence(c.key).toString().toStdString();
    if (box) {
        EXPECT_TRUE(waitFor([box] { return box->getCheck() == 1; })) << "the check box is ticked";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kit, Mnemonic,
    ::testing::Values(
        MnemonicCase{17, Qt::Key_N, 257, 0},    // label "接続ホスト名(&N):"
        MnemonicCase{17, Qt::Key_S, 257, 0},    // group box "設定(&S)" comes before the list
        MnemonicCase{17, Qt::Key_A, 262, 0},    // group box "巡回パターン(&A)"
        MnemonicCase{17, Qt::Key_O, 266, 0},    // group box "ログアウト(&O)"
        MnemonicCase{17, Qt::Key_E, 258, 258},  // a check box's own mnemonic ticks it
        MnemonicCase{33, Qt::Key_H, 513, 0}, MnemonicCase{33, Qt::Key_E, 514, 0},
        MnemonicCase{33, Qt::Key_P, 515, 0}, MnemonicCase{33, Qt::Key_T, 516, 0},
        MnemonicCase{33, Qt::Key_M, 517, 0}, MnemonicCase{33, Qt::Key_L, 518, 0},
        MnemonicCase{34, Qt::Key_N, 769, 0},  // group box "ネット名(&N)"
        MnemonicCase{34, Qt::Key_I, 771, 0}, MnemonicCase{34, Qt::Key_P, 772, 0},
        MnemonicCase{34, Qt::Key_M, 773, 0},  // group box "メモ書き(&M)", past a plain label
        MnemonicCase{35, Qt::Key_M, 785, 0}, MnemonicCase{35, Qt::Key_S, 788, 0},
        MnemonicCase{36, Qt::Key_U, 811, 0}, MnemonicCase{36, Qt::Key_D, 812, 0},
        MnemonicCase{36, Qt::Key_G, 803, 803}));

TEST(ClassName, DialogsAnswerWithTheirClassName) {
    class TTestDlg : public kit::Dialog {
      public:
        TTestDlg() : kit::Dialog(nullptr, resources::kBasicDialog) {}
        std::string className() const override { return "TTestDlg"; }
    } own;
    kit::Dialog plain(nullptr, resources::kAboutDialog);
    ASSERT_TRUE(own.create());
    ASSERT_TRUE(plain.create());
    EXPECT_EQ(own.className(), "TTestDlg");
    EXPECT_EQ(own.dialogWidget()->objectName(), "TTestDlg");
    EXPECT_EQ(plain.className(), "TDialog");
    EXPECT_EQ(plain.dialogWidget()->objectName(), "TDialog");
    EXPECT_EQ(plain.dialogWidget()->windowTitle(), QString::fromUtf8("バージョン情報"));
    EXPECT_EQ(own.dialogWidget()->windowTitle(), QString::fromUtf8("基本設定"));
}

}  // namespace
}  // namespace peliron::test
