// Group boxes drawn as the dialog manager draws them: the frame starts at the middle of the
// title, so that every control that a template places in a group box sits inside its frame.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QImage>

#include "kit/dialog.h"
#include "kit_support.h"
#include "resources/templates.h"

namespace peliron::test {
namespace {

// The first row of the frame's top line in a picture of the box alone: the highest row near
// its left edge that is not the background.
int frameTop(const QImage& shot, QRgb background) {
    int top = shot.height();
    for (int x = 0; x <= 3; ++x)
        for (int y = 0; y < top; ++y)
            if (shot.pixel(x, y) != background) {
                top = y;
                break;
            }
    return top;
}

class GroupBoxes : public ::testing::TestWithParam<int> {};

TEST_P(GroupBoxes, TheFrameStartsAtTheMiddleOfTheTitleAndHoldsItsControls) {
    kit::Dialog d(nullptr, GetParam());
    ASSERT_TRUE(d.create());
    ASSERT_TRUE(showActive(d.dialogWidget()));
    QWidget* dlg = d.dialogWidget();
    const QRgb background = dlg->palette().window().color().rgb();
    const auto boxes = dlg->findChildren<QGroupBox*>();
    for (QGroupBox* box : boxes) {
        const QRect r = box->geometry();
        const int half = box->fontMetrics().height() / 2;
        const int top = r.top() + frameTop(box->grab().toImage(), background);
        const std::string title = box->title().toStdString();
        EXPECT_LE(top, r.top() + half + 1) << title << " in dialog " << GetParam();
        EXPECT_GE(top, r.top() + half - 2) << title << " in dialog " << GetParam();
        for (QWidget* w : dlg->findChildren<QWidget*>()) {
            if (w == box || w->parentWidget() != dlg || qobject_cast<QGroupBox*>(w)) continue;
            const QRect g = w->geometry();
            if (!r.contains(g.center())) continue;
            EXPECT_GT(g.top(), top) << "the frame line runs through item " << itemNumber(w)
                                    << " of " << title << " in dialog " << GetParam();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kit, GroupBoxes,
                         ::testing::Values(resources::kConnectDialog, resources::kBasicDialog,
                                           resources::kNetDialog, resources::kPatrolDialog,
                                           resources::kPadDialog, resources::kAboutDialog));

}  // namespace
}  // namespace peliron::test
