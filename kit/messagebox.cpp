#include "messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMessageBox>
#include <QRegularExpression>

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
// U+2060 WORD JOINER: no line break on either side of it, and no glyph.
constexpr QChar kWordJoiner(0x2060);

// A box that copies (Ctrl+C) the message as it was given, without the joiners of its paths.
class Box : public QMessageBox {
  public:
    Box(QMessageBox::Icon icon, const Message& m, QWidget* owner)
        : QMessageBox(icon, m.caption, keepPathsWhole(m.text), QMessageBox::Ok, owner),
          message_(m) {}

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e != QKeySequence::Copy) return QMessageBox::keyPressEvent(e);
        QGuiApplication::clipboard()->setText(message_.caption + QChar('\n') + message_.text);
    }

  private:
    Message message_;
};

}  // namespace

QString keepPathsWhole(const QString& text) {
    // A path starts a word ("/etc/locale.gen", "~/.wine", "C:\\T\\HT.EXE") and runs to the
    // next space or Japanese punctuation.
    static const QRegularExpression path(
        QStringLiteral(R"((?<![^\s(「『:：])(?:~?/|[A-Za-z]:\\)[^\s、。」』()（）]+)"));
    QString out;
    qsizetype from = 0;
    for (auto it = path.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(from, m.capturedStart() - from);
        const QString whole = m.captured();
        for (qsizetype i = 0; i < whole.size(); ++i) {
            out += whole[i];
            const bool lead = whole[i].isHighSurrogate();
            if (i + 1 < whole.size() && !lead) out += kWordJoiner;
        }
        from = m.capturedEnd();
    }
    return out + text.mid(from);
}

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
    Box box(icon, message, owner);
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(QStringLiteral("了解"));
    box.exec();
}

}  // namespace peliron::kit
