// Typing as the user does, for widget tests that link Qt's test library.
#pragma once

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>

namespace peliron::test {

// Types the text one character at a time: printable ASCII through the keyboard, everything
// else (Japanese) committed by the input method.
inline void typeChars(QLineEdit* e, const QString& text) {
    e->setFocus(Qt::OtherFocusReason);
    for (QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
            QTest::keyClick(e, static_cast<char>(c.unicode()));
        } else {
            QInputMethodEvent ime;
            ime.setCommitString(QString(c));
            QApplication::sendEvent(e, &ime);
        }
    }
}

}  // namespace peliron::test
