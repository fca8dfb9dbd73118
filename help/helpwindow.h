// The help window: the manual's pages in Qt's text browser, offline and in the program's own
// font. There is one for the whole program. It is a top-level window without an owner, so that
// a modal dialog, which disables its owner, leaves it usable: the user reads while filling in.
#pragma once

#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTextBrowser;

namespace peliron::help {

// Where the manual lies for a program in that folder: the install puts it beside bin/, and the
// build tree has the same layout.
QString manualDirFor(const QString& programDir);
// The manual of the running program.
QString manualDir();

class HelpWindow : public QWidget {
  public:
    explicit HelpWindow(QString manualDir);

    // Shows the page of the topic (a dialog template number, or kit::kHelpContents) and brings the
    // window up: restored, raised and active.
    void showTopic(int topic);

    QTextBrowser* browser() const { return browser_; }
    const QString& manualDirectory() const { return dir_; }
    // The file shown, empty while the notice about a missing page is shown.
    QString shownFile() const;
    // The notice about a missing page, while it is shown; empty otherwise.
    QString notice() const;

  private:
    void open(const QUrl& url);
    // The browser's page in place of a notice, and its title.
    void showBrowser();
    void showMissing(const QString& file);
    void updateTitle();
    // Sized and placed for the screen it opens on, the first time it is shown.
    void fitScreen();

    static constexpr QSize kDefaultSize{720, 600};

    QString dir_;
    QTextBrowser* browser_;
    QLabel* notice_;
    QStackedWidget* stack_;
    QPushButton* back_;
    QPushButton* forward_;
    bool missing_ = false;
    bool placed_ = false;
};

}  // namespace peliron::help
