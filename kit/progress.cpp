#include "kit/progress.h"

#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>

namespace peliron::kit {

namespace {

// A box that Esc and the close button leave where it is.
class ProgressBox : public QDialog {
  public:
    using QDialog::QDialog;
    void reject() override {}
};

}  // namespace

void runWithProgress(QWidget* owner, const QString& caption, const QString& text,
                     const std::function<void()>& work) {
    ProgressBox box(owner);
    box.setObjectName(QStringLiteral("progress"));
    box.setWindowTitle(caption);
    box.setWindowFlag(Qt::WindowCloseButtonHint, false);
    box.setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&box);
    auto* label = new QLabel(text, &box);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* bar = new QProgressBar(&box);
    bar->setRange(0, 0);  // no end known: the bar moves to and fro
    bar->setTextVisible(false);
    layout->addWidget(bar);

    QThread* thread = QThread::create(work);
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    box.show();
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    delete thread;
    box.hide();
}

}  // namespace peliron::kit
