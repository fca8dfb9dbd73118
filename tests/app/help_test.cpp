// The help: ﾍﾙﾌﾟ → 目次 and F1 open one help window of the manual's pages, at the contents or at
// the page of the dialog that has the focus; it stays usable while a modal dialog runs.
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>

#include "app/pelironapp.h"
#include "app/pelironwin.h"
#include "app_support.h"
#include "help/helpwindow.h"
#include "kit/application.h"
#include "kit/dialog.h"
#include "resources/templates.h"

namespace peliron::test {
namespace {

// How long a window may take to come up on a loaded machine.
constexpr int kPatience = 10000;

// The popup of the menu bar with that title.
QMenu* popupOf(QMenuBar* bar, const char* title) {
    for (QAction* a : bar->actions())
        if (a->text() == QString::fromUtf8(title)) return a->menu();
    return nullptr;
}

QAction* menuItem(QMenu* popup, int id) {
    if (!popup) return nullptr;
    for (QAction* a : popup->actions())
        if (!a->isSeparator() && a->data().toInt() == id) return a;
    return nullptr;
}

QString fileName(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

// Every help window there is; the program must have at most one.
QList<help::HelpWindow*> helpWindows() {
    QList<help::HelpWindow*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* h = dynamic_cast<help::HelpWindow*>(w)) out << h;
    return out;
}

// The centre of the first link to `href` in the browser, in the coordinates of its window.
std::optional<QPoint> linkPoint(QTextBrowser* b, const QString& href) {
    for (QTextBlock block = b->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.charFormat().isAnchor() || f.charFormat().anchorHref() != href) continue;
            QTextCursor c(b->document());
            c.setPosition(f.position() + f.length() / 2);
            b->ensureCursorVisible();
            b->setTextCursor(c);
            b->ensureCursorVisible();
            const QPoint inViewport = b->cursorRect(c).center();
            return b->viewport()->mapTo(b->window(), inViewport);
        }
    return std::nullopt;
}

// Ends the modal dialog that runs when it goes out of scope, so that a failed check cannot
// leave the test waiting in the dialog's loop.
struct EndsTheModalDialog {
    ~EndsTheModalDialog() {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    }
};

// The application with its main window, run as the program runs it; `during` gets the main
// window once the loop runs and ends the loop itself.
class Help : public RunningAppTest {
  protected:
    void run(std::function<void(kit::Window&)> during) {
        EXPECT_EQ(runApp([during](kit::Window& w) {
                      during(w);
                      kit::postQuitMessage(0);
                  }),
                  0);
    }
    help::HelpWindow* shown() const { return app_ ? app_->helpWindow() : nullptr; }
    // Waits until the help window is up and shows that page.
    bool showsPage(const char* file) const {
        return waitFor(
            [&] {
                help::HelpWindow* h = shown();
                return h && h->isVisible() && fileName(h->shownFile()) == QLatin1String(file);
            },
            kPatience);
    }
};

TEST_F(Help, ContentsIsEnabledAndOpensTheContentsWhileTheReservationsStayGrayed) {
    run([this](kit::Window& w) {
        QMenu* helpMenu = popupOf(w.menuBar(), "ﾍﾙﾌﾟ(&H)");
        QAction* contents = menuItem(helpMenu, resources::kCmdContents);
        ASSERT_NE(contents, nullptr);
        EXPECT_EQ(contents->text(), QString::fromUtf8("目次(&I)"));
        EXPECT_TRUE(contents->isEnabled());
        // 予約(A) and its 発言予約, which shares the number 101, stay out of reach.
        QMenu* reserve = popupOf(w.menuBar(), "予約(&A)");
        ASSERT_NE(reserve, nullptr);
        EXPECT_FALSE(reserve->menuAction()->isEnabled());
        EXPECT_EQ(shown(), nullptr) << "no help window before it is asked for";

        contents->trigger();
        ASSERT_TRUE(showsPage("index.html"));
        EXPECT_EQ(shown()->browser()->documentTitle(), QString::fromUtf8("目次"));
        EXPECT_FALSE(shown()->browser()->toPlainText().isEmpty());
        EXPECT_FALSE(reserve->menuAction()->isEnabled()) << "still grayed after the help";
    });
}

TEST_F(Help, F1InTheMainWindowOpensTheContents) {
    run([this](kit::Window& w) {
        QTest::keyClick(w.handle()->windowHandle(), Qt::Key_F1);
        ASSERT_TRUE(showsPage("index.html"));
    });
}

// How a dialog is reached from the main window: a command, then perhaps a button of the
// dialog that it opens.
struct DialogCase {
    int number;
    int command;
    int button;  // in the dialog of the command; 0 when the command opens it
    const char* page;
    const char* caption;
};

std::ostream& operator<<(std::ostream& os, const DialogCase& c) {
    return os << c.number;
}

const DialogCase kDialogCases[] = {
    {17, 17, 0, "connect.html", "ネット接続"},   {33, 33, 0, "basic.html", "基本設定"},
    {34, 34, 0, "net.html", "LUMNETネット設定"}, {35, 34, 777, "patrol.html", "巡回設定"},
    {36, 34, 778, "pad.html", "PAD処理設定"},    {153, 153, 0, "about.html", "バージョン情報"},
};

class HelpInDialog : public Help, public ::testing::WithParamInterface<DialogCase> {};

// F1 opens the dialog's own page; the dialog stays open and modal, and still takes its keys.
TEST_P(HelpInDialog, F1OpensTheDialogsPage) {
    const DialogCase& c = GetParam();
    writeIni(sjis("[Entry]\r\n1=さくらネット\r\n"));
    bool checked = false;
    run([&](kit::Window& w) {
        auto atTheDialog = [&] {
            EndsTheModalDialog guard;
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
            EXPECT_EQ(d->windowTitle(), QString::fromUtf8(c.caption));
            QTest::keyClick(d->windowHandle(), Qt::Key_F1);
            ASSERT_TRUE(showsPage(c.page)) << "shows " << shown();
            EXPECT_TRUE(shown()->windowTitle().contains(QString::fromUtf8(c.caption)));
            EXPECT_TRUE(d->isVisible()) << "the dialog is still open";
            EXPECT_EQ(QApplication::activeModalWidget(), d);
            checked = true;
            QTest::keyClick(d->windowHandle(), Qt::Key_Escape);
        };
        if (c.button == 0) {
            whenModal(atTheDialog);
        } else {
            whenModal([&] {
                EndsTheModalDialog guard;
                auto* outer = QApplication::activeModalWidget();
                ASSERT_NE(outer, nullptr);
                whenModal(atTheDialog);
                if (auto* b = qobject_cast<QPushButton*>(itemOf(outer, c.button))) b->click();
                QTest::keyClick(outer->windowHandle(), Qt::Key_Escape);
            });
        }
        w.dispatchCommand(c.command);
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(App, HelpInDialog, ::testing::ValuesIn(kDialogCases));

TEST(HelpDialogs, EveryDialogTemplateIsAmongTheF1Cases) {
    for (const resources::DialogTemplate& t : resources::dialogs()) {
        bool listed = false;
        for (const DialogCase& c : kDialogCases) listed = listed || c.number == t.number;
        EXPECT_TRUE(listed) << "dialog " << t.number << " has no F1 case";
    }
}

TEST_F(Help, OneWindowIsReusedAndBroughtUpAgain) {
    run([this](kit::Window& w) {
        w.dispatchCommand(resources::kCmdContents);
        ASSERT_TRUE(showsPage("index.html"));
        help::HelpWindow* first = shown();
        // Read on elsewhere, then ask again: the same window, back at the contents.
        first->browser()->setSource(
            QUrl::fromLocalFile(first->manualDirectory() + QStringLiteral("/keyboard.html")));
        ASSERT_TRUE(showsPage("keyboard.html"));
        first->showMinimized();
        ASSERT_TRUE(waitFor([&] { return first->isMinimized(); }, kPatience));
        QTest::keyClick(w.handle()->windowHandle(), Qt::Key_F1);
        ASSERT_TRUE(showsPage("index.html"));
        EXPECT_EQ(shown(), first);
        EXPECT_FALSE(first->isMinimized());
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == first; }, kPatience));

        // Closed, it comes back as the same window.
        first->close();
        ASSERT_TRUE(waitFor([&] { return !first->isVisible(); }, kPatience));
        w.dispatchCommand(resources::kCmdContents);
        ASSERT_TRUE(showsPage("index.html"));
        EXPECT_EQ(shown(), first);
        EXPECT_EQ(helpWindows().size(), 1);
    });
}

// The help window is a top-level window of its own, not owned by the main window that a dialog
// disables, and not modal; its links work while a modal dialog waits.
TEST_F(Help, TheHelpWindowIsUsableWhileADialogRuns) {
    bool checked = false;
    run([&](kit::Window& w) {
        whenModal([&] {
            EndsTheModalDialog guard;
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            QTest::keyClick(d->windowHandle(), Qt::Key_F1);
            ASSERT_TRUE(showsPage("basic.html"));
            help::HelpWindow* h = shown();
            EXPECT_EQ(h->parentWidget(), nullptr);
            EXPECT_EQ(h->windowModality(), Qt::NonModal);
            EXPECT_EQ(h->windowHandle()->transientParent(), nullptr);
            EXPECT_FALSE(w.handle()->isEnabled()) << "the dialog's owner is disabled";
            EXPECT_TRUE(h->isEnabled());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(h));

            // A click on a link, delivered as the window system delivers it.
            const std::optional<QPoint> at = linkPoint(h->browser(), QStringLiteral("index.html"));
            ASSERT_TRUE(at.has_value());
            QTest::mouseClick(h->windowHandle(), Qt::LeftButton, Qt::NoModifier, *at);
            EXPECT_TRUE(showsPage("index.html")) << "the link was followed";
            // And back, with the window's own button.
            QPushButton* backButton = nullptr;
            for (QPushButton* b : h->findChildren<QPushButton*>())
                if (b->text() == QString::fromUtf8("戻る(&B)")) backButton = b;
            ASSERT_NE(backButton, nullptr);
            EXPECT_TRUE(backButton->isEnabled());
            const QPoint mid = backButton->mapTo(h, backButton->rect().center());
            QTest::mouseClick(h->windowHandle(), Qt::LeftButton, Qt::NoModifier, mid);
            EXPECT_TRUE(showsPage("basic.html")) << "back at the dialog's page";

            EXPECT_TRUE(d->isVisible()) << "the dialog still waits";
            checked = true;
            QTest::keyClick(d->windowHandle(), Qt::Key_Escape);
        });
        w.dispatchCommand(resources::kCmdBasic);
    });
    EXPECT_TRUE(checked);
}

// Without the mouse: Tab reaches the links of the page, Enter follows the one selected, and the
// window's buttons have their letters.
TEST_F(Help, TheKeyboardFollowsLinksAndGoesBack) {
    run([this](kit::Window& w) {
        w.dispatchCommand(resources::kCmdContents);
        ASSERT_TRUE(showsPage("index.html"));
        help::HelpWindow* h = shown();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(h));
        h->browser()->setFocus();
        QTest::keyClick(h->windowHandle(), Qt::Key_Tab);
        const QString selected = h->browser()->textCursor().charFormat().anchorHref();
        EXPECT_FALSE(selected.isEmpty()) << "Tab selects a link";
        QTest::keyClick(h->windowHandle(), Qt::Key_Return);
        EXPECT_TRUE(
            showsPage(fileName(selected).section(QLatin1Char('#'), 0, 0).toUtf8().constData()));
        QTest::keyClick(h->windowHandle(), Qt::Key_B, Qt::AltModifier);
        EXPECT_TRUE(showsPage("index.html")) << "Alt+B goes back";
        QTest::keyClick(h->windowHandle(), Qt::Key_Escape);
        EXPECT_TRUE(waitFor([&] { return !h->isVisible(); }, kPatience)) << "Esc closes it";
    });
}

// ---- where the manual is, and a manual that is not there

TEST(HelpManual, LiesBesideTheProgramsFolder) {
    EXPECT_EQ(help::manualDirFor(QStringLiteral("/usr/bin")),
              QStringLiteral("/usr/share/peliron/help"));
    EXPECT_EQ(help::manualDirFor(QStringLiteral("/opt/p/bin/")),
              QStringLiteral("/opt/p/share/peliron/help"));
}

TEST(HelpManual, TheBuildTreeHasTheManualWhereTheProgramLooks) {
    const QString dir = help::manualDirFor(QStringLiteral(PELIRON_BIN_DIR));
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/index.html")).isFile()) << dir.toStdString();
}

struct MissingCase {
    const char* what;
    std::function<void(const TempDir&)> make;  // the manual's folder
    int topic;
    const char* missing;  // the file named in the notice
};

std::ostream& operator<<(std::ostream& os, const MissingCase& c) {
    return os << c.what;
}

class HelpMissing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(HelpMissing, SaysSoInJapaneseInsteadOfABlankWindow) {
    const MissingCase& c = GetParam();
    TempDir dir;
    c.make(dir);
    const QString manual = QString::fromStdString(dir.path()) + QStringLiteral("/help");
    help::HelpWindow h(manual);
    h.showTopic(c.topic);
    EXPECT_TRUE(h.isVisible());
    EXPECT_TRUE(h.shownFile().isEmpty());
    const QString notice = h.notice();
    EXPECT_TRUE(notice.contains(QString::fromUtf8("ヘルプのページが見つかりません")))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains(QString::fromUtf8(c.missing))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(manual)) << "where the manual should be";
    EXPECT_EQ(h.windowTitle(), QString::fromUtf8("PELIRON ヘルプ"));
}

INSTANTIATE_TEST_SUITE_P(
    Help, HelpMissing,
    ::testing::Values(
        MissingCase{"no manual at all", [](const TempDir&) {}, kit::kHelpContents, "index.html"},
        MissingCase{"a manual without the dialog's page",
                    [](const TempDir& d) {
                        std::filesystem::create_directory((d / "help"));
                        writeFile((d / "help/index.html"),
                                  "<html><head><title>目次</title></head><body>目次</body></html>");
                    },
                    resources::kPadDialog, "pad.html"}));

// A missing page after a sound one: the notice stands in for it, and the next sound page shows.
TEST(HelpMissingPage, TheNextPageShowsAgain) {
    TempDir dir;
    std::filesystem::create_directory((dir / "help"));
    writeFile((dir / "help/index.html"),
              "<html><head><title>目次</title></head><body>目次の本文</body></html>");
    help::HelpWindow h(QString::fromStdString((dir / "help")));
    h.showTopic(kit::kHelpContents);
    EXPECT_EQ(fileName(h.shownFile()), QStringLiteral("index.html"));
    h.showTopic(resources::kNetDialog);
    EXPECT_FALSE(h.notice().isEmpty());
    h.showTopic(kit::kHelpContents);
    EXPECT_TRUE(h.notice().isEmpty());
    EXPECT_EQ(fileName(h.shownFile()), QStringLiteral("index.html"));
    EXPECT_TRUE(h.browser()->toPlainText().contains(QString::fromUtf8("目次の本文")));
    EXPECT_TRUE(h.windowTitle().contains(QString::fromUtf8("目次")));
}

}  // namespace
}  // namespace peliron::test
