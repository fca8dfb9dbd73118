// Whether a control changed since the dialog's setup step filled it: the user's clicks,
// typing and picks count, and so do the program's changes after the fill; a control changed
// back to what the fill left does not, except a list whose entry the user picked.
#include <QLineEdit>
#include <functional>

#include "kit/byteedit.h"
#include "kit/controls.h"
#include "kit_support.h"
#include "resources/templates.h"

namespace peliron::test {
namespace {

// The PAD template's first check box and file name field, and its upload list, filled with a
// ticked box, a text that is not valid code page 932 and the last of three entries.
class FilledDlg : public kit::Dialog {
  public:
    FilledDlg() : kit::Dialog(nullptr, resources::kPadDialog) {
        box = make<kit::CheckBox>(801);
        edit = make<kit::Edit>(802, 13);
        list = make<kit::ComboBox>(811, 16);
    }
    kit::CheckBox* box;
    kit::Edit* edit;
    kit::ComboBox* list;

  protected:
    void setupWindow() override {
        box->setCheck(1);
        edit->setText("\x81\x20odd");
        for (const char* name : {"Xmodem", "Ymodem", "Zmodem"}) list->addString(name);
        list->setSelIndex(2);
    }
};

void pick(kit::ComboBox* c, int index) {
    pickEntry(c->combo(), index);
}

void click(kit::Control* c) {
    QTest::mouseClick(c->widget(), Qt::LeftButton);
}

struct Case {
    const char* what;
    std::function<void(FilledDlg&)> act;
    bool box, edit, list;  // modified afterwards
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

class Modified : public ::testing::TestWithParam<Case> {};

TEST_P(Modified, TellsWhichControlsDifferFromTheFill) {
    const Case& c = GetParam();
    FilledDlg dlg;
    ASSERT_TRUE(dlg.create());
    ASSERT_TRUE(showActive(dlg.dialogWidget()));
    c.act(dlg);
    EXPECT_EQ(dlg.box->modified(), c.box);
    EXPECT_EQ(dlg.edit->modified(), c.edit);
    EXPECT_EQ(dlg.list->modified(), c.list);
}

INSTANTIATE_TEST_SUITE_P(
    Kit, Modified,
    ::testing::Values(
        Case{"nothing done", [](FilledDlg&) {}, false, false, false},
        Case{"the box clicked", [](FilledDlg& d) { click(d.box); }, true, false, false},
        Case{"the box clicked twice",
             [](FilledDlg& d) {
                 click(d.box);
                 click(d.box);
             },
             false, false, false},
        Case{"a letter typed",
             [](FilledDlg& d) {
                 d.edit->lineEdit()->setFocus();
                 QTest::keyClick(d.edit->lineEdit(), Qt::Key_End);
                 QTest::keyClick(d.edit->lineEdit(), Qt::Key_X);
             },
             false, true, false},
        Case{"another entry picked", [](FilledDlg& d) { pick(d.list, 0); }, false, false, true},
        Case{"the entry shown picked", [](FilledDlg& d) { pick(d.list, 2); }, false, false, true},
        Case{"the program changes them after the fill",
             [](FilledDlg& d) {
                 d.box->setCheck(0);
                 d.edit->setText("new");
                 d.list->setSelIndex(0);
             },
             true, true, true},
        Case{"the program sets what the fill left",
             [](FilledDlg& d) {
                 d.box->setCheck(1);
                 d.edit->setText("\x81\x20odd");
                 d.list->setSelIndex(2);
             },
             false, false, false}));

}  // namespace
}  // namespace peliron::test
