#include "byteedit.h"

#include <algorithm>

#include "messagebox.h"
#include "text.h"

namespace peliron::kit {

ByteLimitValidator::ByteLimitValidator(QLineEdit* edit) : QValidator(edit) {
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { before_ = text; });
}

QValidator::State ByteLimitValidator::validate(QString& input, int& pos) const {
    const QString asked = input;
    const State s = check(input, pos);
    // Qt also checks the unchanged text (before Enter, say): only a change refused beeps.
    if (!quiet_ && asked != before_ && (s == Invalid || input != asked)) beep();
    return s;
}

QValidator::State ByteLimitValidator::check(QString& input, int& pos) const {
    if (input.contains(QChar('\r')) || input.contains(QChar('\n'))) return Invalid;
    const int n = cp932Length(input);
    if (n < 0) return Invalid;
    if (limit_ < 0 || n <= limit_ || n <= cp932Length(before_)) return Acceptable;

    // Too long: the inserted part is what lies between the text kept before and after it.
    const qsizetype most = std::min(input.size(), before_.size());
    qsizetype head = 0;
    while (head < most && input[head] == before_[head]) ++head;
    qsizetype tail = 0;
    while (tail < most - head &&
           input[input.size() - 1 - tail] == before_[before_.size() - 1 - tail])
        ++tail;
    const QString inserted = input.mid(head, input.size() - head - tail);
    int room = limit_ - cp932Length(input.left(head) + input.right(tail));
    QString kept;
    for (char32_t cp : inserted.toUcs4()) {
        const QString ch = QString::fromUcs4(&cp, 1);
        const int bytes = cp932Length(ch);
        if (bytes > room) break;
        kept += ch;
        room -= bytes;
    }
    if (kept.isEmpty()) return Invalid;
    input = input.left(head) + kept + input.right(tail);
    pos = static_cast<int>(head + kept.size());
    return Acceptable;
}

ByteLineEdit::ByteLineEdit(QWidget* parent)
    : QLineEdit(parent), validator_(new ByteLimitValidator(this)) {
    setValidator(validator_);
    connect(this, &QLineEdit::textEdited, this, [this] { edited_ = true; });
}

void ByteLineEdit::setBytes(std::string_view bytes) {
    original_ = std::string(bytes);
    // A text set by the program is not bound by the typing limit. Validated against the
    // limit here, a longer text would count as invalid input, and Qt then lets the next
    // keystroke through unchecked.
    const int limit = validator_->limit();
    validator_->setLimit(-1);
    validator_->setQuiet(true);
    setText(fromCp932(bytes));
    validator_->setQuiet(false);
    validator_->setLimit(limit);
    // The beginning shows, as in a Windows edit field, however long the text.
    setCursorPosition(0);
    setModified(false);
    edited_ = false;
}

std::string ByteLineEdit::bytes() const {
    if (!edited_) return original_;
    return toCp932(text()).value_or(std::string());
}

}  // namespace peliron::kit
