/*
 * Shows the environment checks in a read-only text view and lets the user start the mending, with
 * both jobs run on detached threads so the window stays responsive. The constructor starts the
 * first round of checks. Mending reports its steps one by one and then leads into a new round of
 * checks, whose result ends the cycle. The text kept in steps_ carries the mending report across
 * that second round, and busy_ spans the whole cycle.
 */
#include "dialogs/checkdlg.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <thread>

namespace peliron::dialogs {

namespace {

using launch::Language;

QString ja(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Runs the work beside the window and hands its result to the window's thread, unless the
// dialog has gone meanwhile.
template <class Work, class Done>
void beside(QPointer<TPelironCheckDlg> dialog, Work work, Done done) {
    // Nothing joins or cancels this thread, so work runs to its end even after the dialog is
    // closed. The result is posted to the application object, which does not depend on the dialog,
    // and the pointer is tested only there, on the thread that owns the dialog.
    std::thread([dialog, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [dialog, done = std::move(done), result = std::move(result)]() mutable {
                if (dialog) done(dialog.data(), std::move(result));
            },
            Qt::QueuedConnection);
    }).detach();
}

}  // namespace

QString checkLine(const launch::Check& check) {
    const char* mark = check.verdict == launch::Verdict::Pass   ? "✓"
                       : check.verdict == launch::Verdict::Fail ? "✗"
                                                                : "－";
    QString line = QString::fromUtf8(mark) + ' ' +
                   ja(launch::topicName(check.topic, Language::Japanese)) + QStringLiteral(": ") +
                   ja(launch::findingText(check, Language::Japanese));
    const std::string fix = launch::fixText(check, Language::Japanese);
    if (!fix.empty()) line += QStringLiteral("\n    → ") + ja(fix);
    return line;
}

TPelironCheckDlg::TPelironCheckDlg(QWidget* parent, Checker check, Mender mend)
    : QDialog(parent), check_(std::move(check)), mend_(std::move(mend)) {
    setWindowTitle(QStringLiteral("環境の確認"));
    setObjectName(QStringLiteral("TPelironCheckDlg"));
    view_ = new QPlainTextEdit(this);
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setMinimumSize(560, 360);
    auto* buttons = new QDialogButtonBox(this);
    fix_ = buttons->addButton(QStringLiteral("修正(&F)"), QDialogButtonBox::ActionRole);
    fix_->setObjectName(QStringLiteral("fix"));
    QPushButton* close =
        buttons->addButton(QStringLiteral("閉じる(&C)"), QDialogButtonBox::RejectRole);
    close->setDefault(true);
    connect(fix_, &QPushButton::clicked, this, [this] { startMending(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_);
    layout->addWidget(buttons);
    startChecks();
}

// Does not test busy_, because the end of mending calls it with busy_ still set.
void TPelironCheckDlg::startChecks() {
    busy_ = true;
    fix_->setEnabled(false);
    view_->setPlainText(steps_ + QStringLiteral("確認しています…"));
    beside(this, check_,
           [](TPelironCheckDlg* d, std::vector<launch::Check> checks) { d->showChecks(checks); });
}

void TPelironCheckDlg::startMending() {
    if (busy_) return;
    busy_ = true;
    fix_->setEnabled(false);
    steps_.clear();
    view_->setPlainText(QString());
    // Each step is shown as it happens: making a prefix takes a minute.
    QPointer<TPelironCheckDlg> self(this);
    // Called from the worker, so it captures the step by value for the later call. Steps and final
    // result are posted to the same object, so steps posted from the worker are shown before the
    // result is handled.
    const Progress progress = [self](const launch::Step& step) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, step] {
                if (self) self->showStep(step);
            },
            Qt::QueuedConnection);
    };
    beside(
        this, [mend = mend_, progress] { return mend(progress); },
        [](TPelironCheckDlg* d, std::vector<launch::Step> steps) {
            // An empty list also counts as no change. The extra newline sets the steps apart from
            // the checks that follow.
            bool changed = false;
            for (const launch::Step& s : steps) changed = changed || s.changed();
            if (!changed) d->steps_ += QStringLiteral("変更はありません\n");
            d->steps_ += '\n';
            d->startChecks();
        });
}

void TPelironCheckDlg::showStep(const launch::Step& step) {
    const QString text = ja(launch::stepText(step, Language::Japanese));
    // This text is shown but not added to steps_, so the next step or the new checks replace it.
    if (step.change == launch::Change::MakingPrefix) {
        view_->setPlainText(steps_ + text);
        return;
    }
    steps_ += (step.failed() ? QStringLiteral("✗ ") : QStringLiteral("修正: ")) + text + '\n';
    view_->setPlainText(steps_);
}

void TPelironCheckDlg::showChecks(const std::vector<launch::Check>& checks) {
    QString text = steps_;
    for (const launch::Check& c : checks) text += checkLine(c) + '\n';
    text += launch::allPassed(checks)
                ? QStringLiteral("\nすべて揃っています。")
                : QStringLiteral("\n✗ の項目を直してください。「修正」で直せるものもあります。");
    view_->setPlainText(text);
    // The cycle ends here: until now a click on the button could not start a second mending.
    busy_ = false;
    fix_->setEnabled(true);
}

}  // namespace peliron::dialogs
