// Qt's own texts in Japanese whatever the locale: the file chooser of 参照 and the edit fields'
// context menu.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTranslator>
#include <memory>

#include "kit/filedialog.h"
#include "kit/startup.h"
#include "kit_support.h"
#include "tests/support/files.h"

namespace peliron::test {
namespace {

// Qt's English texts of these widgets, mnemonics removed.
const QStringList kEnglish = {"Look in:",
                              "File name:",
                              "Files of type:",
                              "Open",
                              "Cancel",
                              "Back",
                              "Forward",
                              "Parent Directory",
                              "Create New Folder",
                              "List View",
                              "Detail View",
                              "Undo",
                              "Redo",
                              "Cut",
                              "Copy",
                              "Paste",
                              "Delete",
                              "Select All"};

// Takes a copy because it strips the mnemonic marks. The whole remaining text must equal an entry,
// letter case included: "&Open" counts as English, "Open file" does not.
bool english(QString text) {
    text.remove(QChar('&'));
    return kEnglish.contains(text.trimmed());
}

// Translators and the default locale belong to the whole process, so each test installs them anew
// and the destructor takes them away for the tests that follow.
class Japanese : public ::testing::Test {
  protected:
    // A constructor cannot use ASSERT, so the result is kept and each test checks it first.
    Japanese() { loaded_ = kit::installJapaneseTranslations(*qApp); }
    ~Japanese() override {
        // findChildren returns a list of its own, so deleting the translators while walking it is
        // fine. It takes every translator below the application object, whoever installed it.
        for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
        // The default locale becomes C whatever it was before the test.
        QLocale::setDefault(QLocale::c());
    }
    bool loaded_ = false;
};

TEST_F(Japanese, TheEditFieldsContextMenu) {
    ASSERT_TRUE(loaded_) << "qtbase_ja.qm is missing (Debian package qt6-translations-l10n)";
    QLineEdit edit;
    edit.setText(QStringLiteral("text"));
    // The caller owns the menu that this call creates, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    int items = 0;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        ++items;
        EXPECT_FALSE(english(a->text())) << a->text().toStdString();
    }
    // Without a lower bound an empty menu would pass, since the loop would have nothing to object
    // to.
    EXPECT_GE(items, 6);
}

TEST_F(Japanese, TheFileChooser) {
    ASSERT_TRUE(loaded_);
    kit::OpenFileRequest request;
    request.title = QStringLiteral("プログラムの選択");
    request.filters = {{QStringLiteral("プログラム"), QStringLiteral("*.EXE")}};
    request.filterIndex = 1;
    QFileDialog dialog;
    kit::setUpOpenFileDialog(dialog, request);
    // show() returns at once, unlike exec(), so the test can look through the widgets while the
    // dialog is open.
    dialog.show();
    int texts = 0;
    for (QLabel* l : dialog.findChildren<QLabel*>()) {
        if (l->text().isEmpty()) continue;
        ++texts;
        EXPECT_FALSE(english(l->text())) << l->text().toStdString();
    }
    // Buttons that show only an icon have their words in the tool tip, so both texts are checked,
    // but only a visible text adds to the count.
    for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) {
        EXPECT_FALSE(english(b->text())) << b->text().toStdString();
        EXPECT_FALSE(english(b->toolTip())) << b->toolTip().toStdString();
        if (!b->text().isEmpty()) ++texts;
    }
    EXPECT_GE(texts, 4) << "the labels and buttons were looked at";
    dialog.hide();
}

TEST_F(Japanese, TheFileChoosersListNamesTypesInJapanese) {
    ASSERT_TRUE(loaded_);
    TempDir dir;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir / "HIDETERM")));
    // The type shown for a file comes from its extension, so two bytes of content are enough.
    writeFile(dir / "EDIT.EXE", "MZ");
    kit::OpenFileRequest request;
    request.title = QStringLiteral("プログラムの選択");
    request.filters = {{QStringLiteral("すべて"), QStringLiteral("*")}};
    request.directory = QString::fromStdString(dir.path());
    QFileDialog dialog;
    kit::setUpOpenFileDialog(dialog, request);
    dialog.show();
    auto* model = dialog.findChild<QFileSystemModel*>();
    // Stops here if the dialog has no such model, because the lines below use the pointer.
    ASSERT_NE(model, nullptr);
    const QModelIndex folder = model->index(QString::fromStdString(dir / "HIDETERM"));
    const QModelIndex file = model->index(QString::fromStdString(dir / "EDIT.EXE"));
    // The model collects file details in the background and the type stays empty until they
    // arrive, so the test waits for the folder's type before it compares.
    EXPECT_TRUE(waitFor([&] { return !model->type(folder).isEmpty(); }));
    EXPECT_EQ(model->type(folder), QStringLiteral("フォルダー"));
    EXPECT_EQ(model->type(file), QStringLiteral("EXE ファイル"));
    dialog.hide();
}

// Position does not depend on language, so this test does without the fixture and its
// translations.
TEST(FileChooser, OpensCentredOnTheDialogThatAskedForIt) {
    QWidget owner;
    owner.setGeometry(400, 300, 500, 300);
    // The owner is shown first, so that its frame geometry is that of a real window when the
    // dialog is placed.
    ASSERT_TRUE(showActive(&owner));
    kit::OpenFileRequest request;
    request.owner = &owner;
    request.filters = {{QStringLiteral("すべて"), QStringLiteral("*")}};
    QFileDialog dialog(&owner);
    kit::setUpOpenFileDialog(dialog, request);
    dialog.show();
    const QPoint centre = dialog.frameGeometry().center();
    const QPoint wanted = owner.frameGeometry().center();
    // The distance is the horizontal plus the vertical offset. A little slack is needed because
    // centres are whole pixels: without a frame the owner's is (649, 449), from (400 + 899) / 2
    // and (300 + 599) / 2 rounded down.
    EXPECT_LE((centre - wanted).manhattanLength(), 4)
        << "at " << dialog.x() << "," << dialog.y() << " for an owner centred at " << wanted.x()
        << "," << wanted.y();
    dialog.hide();
}

}  // namespace
}  // namespace peliron::test
