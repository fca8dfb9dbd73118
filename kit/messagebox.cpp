#include "messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace peliron::kit {

namespace {
MessageHandler& handler() {
    static MessageHandler h;
    return h;
}
std::function<void()>& beepHandler() {
    static std::function<void()> h;
    return h;
}
}  // namespace

void beep() {
    if (beepHandler())
        beepHandler()();
    else
        QApplication::beep();
}

void setBeepHandler(std::function<void()> handler) {
    beepHandler() = std::move(handler);
}

void setMessageHandler(MessageHandler h) {
    handler() = std::move(h);
}

void messageBox(QWidget* owner, const Message& message) {
    if (handler()) {
        handler()(message);
        return;
    }
    QMessageBox::Icon icon = message.icon == MessageIcon::Information ? QMessageBox::Information
                             : message.icon == MessageIcon::Warning   ? QMessageBox::Warning
                                                                      : QMessageBox::Critical;
    QMessageBox box(icon, message.caption, message.text, QMessageBox::Ok, owner);
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(QStringLiteral("了解"));
    box.exec();
}

}  // namespace peliron::kit
