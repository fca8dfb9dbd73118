// Every label and group box of every dialog shows the underlined letter of its mnemonic,
// whichever fonts the desktop's locale makes the text fall back to.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QImage>
#include <QLabel>

#include "kit/dialog.h"
#include "kit_support.h"
#include "resources/templates.h"

namespace peliron::test {
namespace {

// The text as it shows with the mnemonic's mark taken out: the same letters, no underline.
QString withoutMark(QString text) {
    return text.remove(QLatin1Char('&'));
}

class Underlines : public ::testing::TestWithParam<int> {};

TEST_P(Underlines, EveryLabelAndGroupBoxShowsItsMnemonicLetter) {
    kit::Dialog d(nullptr, GetParam());
    ASSERT_TRUE(d.create());
    ASSERT_TRUE(showActive(d.dialogWidget()));
    int seen = 0;
    for (QWidget* w : d.dialogWidget()->findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(w);
        auto* box = qobject_cast<QGroupBox*>(w);
        const QString text = label ? label->text() : box ? box->title() : QString();
        if (!text.contains(QLatin1Char('&'))) continue;
        ++seen;
        const QImage marked = w->grab().toImage();
        if (label) label->setText(withoutMark(text));
        if (box) box->setTitle(withoutMark(text));
        const QImage plain = w->grab().toImage();
        EXPECT_NE(marked, plain) << "no underline under the mnemonic of " << text.toStdString()
                                 << " in dialog " << GetParam();
    }
    EXPECT_GT(seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Kit, Underlines,
                         ::testing::Values(resources::kConnectDialog, resources::kBasicDialog,
                                           resources::kNetDialog, resources::kPatrolDialog,
                                           resources::kPadDialog));

}  // namespace
}  // namespace peliron::test
