/*
 * Shows the manual's HTML pages in a window with contents, back and forward buttons, and a notice
 * where a page is missing. Topics and clicked links both go through open, which checks that the
 * target is a local file before the browser gets it. The flag missing_ says which of the two
 * stacked widgets is current; the title, shownFile and notice all read it, so it is set before the
 * title is updated. Back and forward act on the browser's own history and return to the browser
 * through its sourceChanged signal.
 */
#include "helpwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>

#include "help/pages.h"
#include "kit/text.h"

#ifndef PELIRON_MANUAL_RELDIR
#error "PELIRON_MANUAL_RELDIR: the manual's folder relative to the programs' folder"
#endif

namespace peliron::help {

// Works on the text of the path alone: ".." and doubled slashes are folded, and nothing checks
// that the folder exists. A missing folder shows up later as a missing page.
QString manualDirFor(const QString& programDir) {
    return QDir::cleanPath(programDir + QStringLiteral("/") +
                           QStringLiteral(PELIRON_MANUAL_RELDIR));
}

// Needs the application object to exist, since Qt derives the programs' folder from it.
QString manualDir() {
    return manualDirFor(QCoreApplication::applicationDirPath());
}

HelpWindow::HelpWindow(QString manualDir) : dir_(std::move(manualDir)) {
    setObjectName(QStringLiteral("PelironHelp"));
    setWindowFlag(Qt::Window);

    browser_ = new QTextBrowser(this);
    // Links are followed here, so that a missing page gets the notice, not a blank window; no
    // page leaves the manual.
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    browser_->setSearchPaths({dir_});

    auto* contents = new QPushButton(QStringLiteral("目次(&C)"), this);
    back_ = new QPushButton(QStringLiteral("戻る(&B)"), this);
    forward_ = new QPushButton(QStringLiteral("進む(&F)"), this);
    for (QPushButton* b : {contents, back_, forward_}) b->setAutoDefault(false);
    // The history starts empty; from here on the browser's availability signals switch the two
    // buttons.
    back_->setEnabled(false);
    forward_->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(contents);
    buttons->addWidget(back_);
    buttons->addWidget(forward_);
    buttons->addStretch();
    // The notice about a missing page stands in the browser's place, which keeps its own page
    // and history.
    notice_ = new QLabel(this);
    notice_->setTextFormat(Qt::RichText);
    notice_->setWordWrap(true);
    notice_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice_->setMargin(12);
    stack_ = new QStackedWidget(this);
    stack_->addWidget(browser_);
    stack_->addWidget(notice_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(stack_);

    connect(contents, &QPushButton::clicked, this, [this] { showTopic(kit::kHelpContents); });
    connect(back_, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward_, &QPushButton::clicked, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, back_, &QPushButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QPushButton::setEnabled);
    connect(browser_, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { open(browser_->source().resolved(url)); });
    // Back and forward lead to pages that were there.
    connect(browser_, &QTextBrowser::sourceChanged, this, &HelpWindow::showBrowser);
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);

    resize(kDefaultSize);
    updateTitle();
}

// The page is opened and the window placed before it is shown, so it does not appear empty or
// jump. Raising and activating serve a later call, when the window may be open behind others.
void HelpWindow::showTopic(int topic) {
    open(QUrl::fromLocalFile(dir_ + QStringLiteral("/") + kit::fromUtf8(pageFor(topic))));
    if (!isVisible() && !placed_) fitScreen();
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void HelpWindow::fitScreen() {
    // Set even if no screen is found below, so placement is tried once and later calls keep the
    // size and position the user chose.
    placed_ = true;
    // The screen that it opens on: the active window's, else the primary one.
    const QWidget* active = QApplication::activeWindow();
    const QScreen* s = active ? active->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    // Room for the frame and caption that the window manager adds, which is not known yet.
    const int line = fontMetrics().height();
    // With a line of 20 and 1024x768 available, the room is 984x688. On a tiny screen this could
    // fall to zero or less, hence the lower bound of 1x1 below.
    const QSize room = s->availableGeometry().size() - QSize(2 * line, 4 * line);
    const QSize fitted = kDefaultSize.boundedTo(room).expandedTo(QSize(1, 1));
    resize(fitted);
    const QRect avail = s->availableGeometry();
    // Centred across; downwards three lines are set aside for the caption first. A window 688 high
    // on 768 starts at (768 - 688 - 60) / 2 = 10. The max keeps the top edge from rising above the
    // available area.
    move(avail.x() + (avail.width() - fitted.width()) / 2,
         avail.y() + std::max(0, (avail.height() - fitted.height() - 3 * line) / 2));
}

void HelpWindow::open(const QUrl& url) {
    const QString file = url.toLocalFile();
    // The local path leaves out the "#x" part, so the check looks at the file alone while
    // setSource below still gets the anchor. A folder is refused like a missing file.
    if (!url.isLocalFile() || !QFileInfo(file).isFile()) {
        showMissing(url.isLocalFile() ? file : url.toString());
        return;
    }
    browser_->setSource(url);
    // Called directly as well, so that the notice goes away even when the page asked for is the
    // one the browser already holds.
    showBrowser();
}

void HelpWindow::showBrowser() {
    missing_ = false;
    stack_->setCurrentWidget(browser_);
    updateTitle();
}

// Behind a notice the browser still holds its last page, so its source must not be reported as the
// page shown.
QString HelpWindow::shownFile() const {
    return missing_ ? QString() : browser_->source().toLocalFile();
}

QString HelpWindow::notice() const {
    return missing_ ? notice_->text() : QString();
}

void HelpWindow::showMissing(const QString& file) {
    missing_ = true;
    // The label renders rich text, so both paths are escaped; a "<" or "&" in a folder name would
    // otherwise be read as markup.
    notice_->setText(
        QStringLiteral("<h1>ヘルプのページが見つかりません</h1>"
                       "<p>このページがありません: <code>%1</code></p>"
                       "<p>PELIRON のマニュアルは、プログラムと一緒に <code>%2</code> "
                       "にインストールされます。PELIRON をインストールし直してください。</p>")
            .arg(file.toHtmlEscaped(), dir_.toHtmlEscaped()));
    stack_->setCurrentWidget(notice_);
    updateTitle();
}

// A page without a title, and the notice, get the plain window title.
void HelpWindow::updateTitle() {
    const QString page = missing_ ? QString() : browser_->documentTitle();
    setWindowTitle(page.isEmpty() ? QStringLiteral("PELIRON ヘルプ")
                                  : QStringLiteral("PELIRON ヘルプ - %1").arg(page));
}

}  // namespace peliron::help
