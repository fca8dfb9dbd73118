// Modal runs through the application object: the ending button's number, a negative result for a
// dialog that cannot be made, disposal of the dialog object in every case and the owner window
// disabled while the dialog runs.
#include <QDialog>
#include <QTimer>

#include "kit/controls.h"
#include "kit/metrics.h"
#include "kit/window.h"
#include "kit_support.h"
#include "resources/templates.h"
#include "tests/support/support.h"

namespace peliron::test {
namespace {

// A dialog that reports its own end and what it saw of its owner while it ran.
class WatchedDlg : public kit::Dialog {
  public:
    // The flag belongs to the caller and must outlive the dialog, because the destructor writes
    // through it.
    WatchedDlg(kit::Window* parent, int number, bool* destroyed)
        : kit::Dialog(parent, number), destroyed_(destroyed) {}
    ~WatchedDlg() override { *destroyed_ = true; }

  private:
    bool* destroyed_;
};

// Records the dialogs that the kit could not make, which the application puts in words.
class RecordingApp : public TestApp {
  public:
    std::vector<int> failedDialogs;

  protected:
    // Keeps the template number instead of passing the failure on, so a test can compare the whole
    // list and so also notice a dialog reported twice.
    void cannotCreateDialog(const kit::Dialog& d) override {
        failedDialogs.push_back(d.templateNumber());
    }
};

class ModalRun : public ::testing::Test {
  protected:
    // The message handler goes in before the owner is created, so messages from that step are
    // recorded too. The owner must exist as a window here, because the tests ask its handle
    // whether it is enabled.
    ModalRun() {
        kit::setMessageHandler([this](const kit::Message& m) { messages_.push_back(m); });
        owner_.attr.style = kit::ws::OverlappedWindow;
        owner_.attr.w = 300;
        owner_.attr.h = 60;
        owner_.create();
        owner_.show(kit::kShowNormal);
    }
    // The handler captures this fixture, so it is removed before messages_ and the other members
    // are destroyed.
    ~ModalRun() override { kit::setMessageHandler({}); }

    // Runs a dialog on the template through the application, doing `drive` once it is up.
    int run(int number, std::function<void(kit::Dialog&)> drive) {
        // Ownership passes to execDialog, so the raw pointer is kept for the callback, which uses
        // it only while the dialog is up.
        auto owned = std::make_unique<WatchedDlg>(&owner_, number, &destroyed_);
        WatchedDlg* dlg = owned.get();
        // Must be set up before execDialog, which does not return until the dialog has ended. The
        // owner and modal states are sampled before drive, since drive usually ends the dialog.
        whenModal([this, dlg, drive] {
            ownerEnabledMeanwhile_ = owner_.handle()->isEnabled();
            modal_ = QApplication::activeModalWidget() == dlg->dialogWidget();
            drive(*dlg);
        });
        return app_.execDialog(std::move(owned));
    }

    // Declared before owner_, so the application object is constructed first and destroyed after
    // the window.
    RecordingApp app_;
    kit::Window owner_{nullptr, "owner"};
    bool destroyed_ = false;
    // This and modal_ start at the values that the tests reject, so a callback that never ran
    // cannot pass as success.
    bool ownerEnabledMeanwhile_ = true;
    bool modal_ = false;
    std::vector<kit::Message> messages_;
};

struct EndCase {
    const char* what;
    int templateNumber;
    std::function<void(kit::Dialog&)> end;
    int result;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its description.
std::ostream& operator<<(std::ostream& os, const EndCase& c) {
    return os << c.what;
}

class ModalEnd : public ModalRun, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ModalEnd, ReturnsTheEndingButtonAndDisposesOfTheDialog) {
    const EndCase& c = GetParam();
    EXPECT_EQ(run(c.templateNumber, c.end), c.result) << c.what;
    EXPECT_TRUE(destroyed_) << c.what;
    EXPECT_FALSE(ownerEnabledMeanwhile_) << c.what;
    EXPECT_TRUE(modal_) << c.what;
    EXPECT_TRUE(owner_.handle()->isEnabled()) << c.what << ": the owner is enabled again";
    EXPECT_TRUE(messages_.empty()) << c.what;
}

// Sends the key where a user's typing would go, and to the dialog itself when no widget has the
// focus.
void key(kit::Dialog& d, Qt::Key k) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : d.dialogWidget();
    QTest::keyClick(target, k);
}

// Results 1 and 2 are the numbers of the pressed items, and Escape and the close box also give 2.
// The last case ends with 775, showing that the number given to closeDialog comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Kit, ModalEnd,
    ::testing::Values(EndCase{"OK button", 17, [](kit::Dialog& d) { d.pressItem(1); }, 1},
                      EndCase{"Cancel button", 17, [](kit::Dialog& d) { d.pressItem(2); }, 2},
                      EndCase{"Enter", 33, [](kit::Dialog& d) { key(d, Qt::Key_Return); }, 1},
                      EndCase{"Escape", 33, [](kit::Dialog& d) { key(d, Qt::Key_Escape); }, 2},
                      EndCase{"close box", 36, [](kit::Dialog& d) { d.dialogWidget()->close(); },
                              2},
                      EndCase{"about box button", 153, [](kit::Dialog& d) { d.pressItem(1); }, 1},
                      EndCase{"a handler ending with its own number", 34,
                              [](kit::Dialog& d) { d.closeDialog(775); }, 775}));

// Calls execDialog directly instead of run, because no dialog comes up for a callback to drive.
TEST_F(ModalRun, ATemplateThatDoesNotExistGivesANegativeResult) {
    auto dlg = std::make_unique<WatchedDlg>(&owner_, 99, &destroyed_);
    EXPECT_LT(app_.execDialog(std::move(dlg)), 0);
    EXPECT_TRUE(destroyed_);
    EXPECT_TRUE(owner_.handle()->isEnabled());
    EXPECT_EQ(app_.failedDialogs, std::vector<int>{99}) << "the kit reports it";
}

// The template itself exists here, so the failure comes from binding an edit control to item 257,
// which it lacks.
TEST_F(ModalRun, AControlBoundToAMissingItemGivesANegativeResult) {
    auto dlg = std::make_unique<WatchedDlg>(&owner_, resources::kAboutDialog, &destroyed_);
    dlg->make<kit::Edit>(257, 10);
    EXPECT_LT(app_.execDialog(std::move(dlg)), 0);
    EXPECT_TRUE(destroyed_);
}

TEST_F(ModalRun, AControlOfTheWrongKindGivesANegativeResult) {
    auto dlg = std::make_unique<WatchedDlg>(&owner_, resources::kConnectDialog, &destroyed_);
    dlg->make<kit::Edit>(257, 10);  // 257 is a list
    EXPECT_LT(app_.execDialog(std::move(dlg)), 0);
    EXPECT_TRUE(destroyed_);
}

// A null dialog gives 2, the same as the Cancel button, and not the negative result of a failed
// creation.
TEST_F(ModalRun, NoDialogObjectMeansCancel) {
    EXPECT_EQ(app_.execDialog(nullptr), 2);
}

// The inner execDialog runs inside the outer dialog's callback and returns 2 before closeDialog(2)
// ends the outer one. Capturing locals by reference works because run does not return until both
// are over.
TEST_F(ModalRun, ANestedDialogDisablesItsOwnerDialog) {
    bool innerDestroyed = false;
    bool outerEnabledMeanwhile = true;
    int inner = 0;
    const int outer = run(34, [&](kit::Dialog& d) {
        auto owned = std::make_unique<WatchedDlg>(&d, resources::kPatrolDialog, &innerDestroyed);
        WatchedDlg* child = owned.get();
        whenModal([&, child] {
            outerEnabledMeanwhile = d.dialogWidget()->isEnabled();
            child->pressItem(2);
        });
        inner = app_.execDialog(std::move(owned));
        d.closeDialog(2);
    });
    EXPECT_EQ(inner, 2);
    EXPECT_EQ(outer, 2);
    EXPECT_TRUE(innerDestroyed);
    EXPECT_FALSE(outerEnabledMeanwhile);
}

// Horizontal dialog units are quarters of bx and vertical ones eighths of by. With bx 8 and by 15,
// the offset 36, 36 becomes 72, 67 pixels and the size 200 by 130 becomes 400 by 243. Multiplying
// first matters: 36 / 8 * 15 would give 60 instead of 67.
TEST_F(ModalRun, ADialogStandsAtItsTemplatePlaceInTheOwnersClientArea) {
    owner_.handle()->move(120, 70);
    QApplication::processEvents();
    kit::Dialog dlg(&owner_, resources::kConnectDialog);  // at 36, 36 dialog units
    ASSERT_TRUE(dlg.create());
    const kit::BaseUnits u = kit::baseUnits(dlg.dialogWidget()->font());
    const QPoint origin = owner_.handle()->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(dlg.dialogWidget()->pos(), origin + QPoint(36 * u.bx / 4, 36 * u.by / 8));
    EXPECT_EQ(dlg.dialogWidget()->size(), QSize(200 * u.bx / 4, 130 * u.by / 8));
}

}  // namespace
}  // namespace peliron::test
