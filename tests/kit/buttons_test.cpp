// Check boxes and radio buttons on the connect template: each run of radio buttons that a
// group item starts is exclusive on its own, and setCheck(0) can leave a group with none ticked.
#include <QAbstractButton>
#include <array>

#include "kit/controls.h"
#include "kit_support.h"
#include "resources/templates.h"

namespace peliron::test {
namespace {

// Ticks check boxes and radio buttons by program, mouse and arrow keys and compares the state of
// whole groups. ConnectButtonsDlg binds three check boxes and two radio groups of three to the
// items of the connect template, and each test builds its own. The dialog has to be created before
// its controls are used, and it is shown and made active before mouse or key events are sent.
// Tests that change one group also look at the other, since a button must affect its own group
// only.
class ConnectButtonsDlg : public kit::Dialog {
  public:
    ConnectButtonsDlg() : kit::Dialog(nullptr, resources::kConnectDialog) {
        for (int i = 0; i < 3; ++i) flag[i] = make<kit::CheckBox>(258 + i);
        patternGroup = make<kit::GroupBox>(261);
        // Items 262 to 264 are tied to group box 261, as 266 to 268 are to 265 below. Changing the
        // numbers also changes what the focus checks in the arrow key tests expect.
        for (int i = 0; i < 3; ++i) pattern[i] = make<kit::RadioButton>(262 + i, patternGroup);
        logoutGroup = make<kit::GroupBox>(265);
        for (int i = 0; i < 3; ++i) logout[i] = make<kit::RadioButton>(266 + i, logoutGroup);
        // The handler is bound to the group item and not to its buttons, so the count shows that a
        // button's click is passed on to its group.
        onNotify(261, 0, [this] { ++patternNotes; });
    }
    std::array<kit::CheckBox*, 3> flag{};
    kit::GroupBox* patternGroup;
    std::array<kit::RadioButton*, 3> pattern{};
    kit::GroupBox* logoutGroup;
    std::array<kit::RadioButton*, 3> logout{};
    int patternNotes = 0;
};

// Returns the states in item order, so one comparison covers the ticked button and the cleared
// ones together.
template <std::size_t N>
std::array<int, N> checks(const std::array<kit::RadioButton*, N>& group) {
    std::array<int, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = group[i]->getCheck();
    return out;
}

using Three = std::array<int, 3>;

void click(kit::Control* c) {
    QTest::mouseClick(c->widget(), Qt::LeftButton);
}

TEST(RadioButtons, EachGroupIsExclusiveAmongItselfOnly) {
    ConnectButtonsDlg dlg;
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    EXPECT_EQ(checks(dlg.pattern), (Three{0, 0, 0}));
    EXPECT_EQ(checks(dlg.logout), (Three{0, 0, 0}));

    // Ticked first, so that the click in the other group would clear it if the two groups were
    // one.
    dlg.logout[2]->setCheck(1);
    click(dlg.pattern[1]);
    EXPECT_EQ(checks(dlg.pattern), (Three{0, 1, 0}));
    EXPECT_EQ(checks(dlg.logout), (Three{0, 0, 1})) << "the logout group is not touched";

    click(dlg.pattern[2]);
    EXPECT_EQ(checks(dlg.pattern), (Three{0, 0, 1}));
    click(dlg.logout[0]);
    EXPECT_EQ(checks(dlg.logout), (Three{1, 0, 0}));
    EXPECT_EQ(checks(dlg.pattern), (Three{0, 0, 1}));
    // The two clicks on pattern buttons count; the click on logout[0] must not add a third.
    EXPECT_EQ(dlg.patternNotes, 2) << "clicks in the group reach the group's handler";

    // Ticking by the program also clears the others of the same group.
    dlg.pattern[0]->setCheck(1);
    EXPECT_EQ(checks(dlg.pattern), (Three{1, 0, 0}));
    EXPECT_EQ(checks(dlg.logout), (Three{1, 0, 0}));
}

TEST(RadioButtons, SetCheckZeroLeavesNoButtonOfTheGroupTicked) {
    ConnectButtonsDlg dlg;
    ASSERT_TRUE(dlg.create());
    dlg.pattern[1]->setCheck(1);
    dlg.logout[0]->setCheck(1);
    // Clearing the ticked button picks no other in its place, so the group reads 0, 0, 0.
    dlg.pattern[1]->setCheck(0);
    EXPECT_EQ(checks(dlg.pattern), (Three{0, 0, 0}));
    EXPECT_EQ(checks(dlg.logout), (Three{1, 0, 0}));
    // Clearing one that is not ticked changes nothing; the group still works afterwards.
    dlg.logout[1]->setCheck(0);
    EXPECT_EQ(checks(dlg.logout), (Three{1, 0, 0}));
    dlg.pattern[2]->setCheck(1);
    dlg.pattern[0]->setCheck(1);
    EXPECT_EQ(checks(dlg.pattern), (Three{1, 0, 0}));
}

TEST(RadioButtons, ArrowKeysMoveWithinTheGroupAndTickTheButton) {
    ConnectButtonsDlg dlg;
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    dlg.pattern[0]->setCheck(1);
    dlg.logout[0]->setCheck(1);
    dlg.pattern[0]->widget()->setFocus();
    // Each key goes to whatever has the focus at that moment, because the arrow moves the focus to
    // the next button. Item 263 is pattern[1] and 264 is pattern[2].
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(focusedItem(), 263);
    EXPECT_EQ(checks(dlg.pattern), (Three{0, 1, 0}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(focusedItem(), 264);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(focusedItem(), 263);
    EXPECT_EQ(checks(dlg.pattern), (Three{0, 1, 0}));
    EXPECT_EQ(checks(dlg.logout), (Three{1, 0, 0}));
}

TEST(RadioButtons, ArrowKeysWrapAtBothEndsOfTheGroup) {
    ConnectButtonsDlg dlg;
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    dlg.logout[2]->setCheck(1);
    dlg.logout[2]->widget()->setFocus();
    // Item 268 is the last of its group, so Down goes round to 266 and Up from there returns to
    // 268. A step out of the group would show as another item number.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(focusedItem(), 266);
    EXPECT_EQ(checks(dlg.logout), (Three{1, 0, 0}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(focusedItem(), 268);
    EXPECT_EQ(checks(dlg.logout), (Three{0, 0, 1}));
    // The other group stays as it was.
    EXPECT_EQ(checks(dlg.pattern), (Three{0, 0, 0}));
}

TEST(CheckBoxes, AnyNonZeroStateTicksAndZeroClears) {
    ConnectButtonsDlg dlg;
    ASSERT_TRUE(dlg.create());
    struct Case {
        int set;
        int read;
    };
    // The states are set in turn on one box. Zero comes before 2, so that 2 has to tick a cleared
    // box, and comes last, so that the box is clear when its neighbours are ticked below.
    for (Case c : {Case{1, 1}, Case{0, 0}, Case{2, 1}, Case{-1, 1}, Case{0, 0}}) {
        dlg.flag[1]->setCheck(c.set);
        EXPECT_EQ(dlg.flag[1]->getCheck(), c.read) << "setCheck(" << c.set << ")";
    }
    dlg.flag[0]->setCheck(1);
    dlg.flag[2]->setCheck(1);
    EXPECT_EQ(dlg.flag[1]->getCheck(), 0) << "check boxes are independent";
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    click(dlg.flag[1]);
    EXPECT_EQ(dlg.flag[1]->getCheck(), 1);
    EXPECT_EQ(dlg.flag[0]->getCheck(), 1);
}

}  // namespace
}  // namespace peliron::test
