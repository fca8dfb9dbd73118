#include "messagebox.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace peliron::kit {

namespace {
MessageHandler& handler() {
    static MessageHandler h;
    return h;
}
}  // namespace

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
