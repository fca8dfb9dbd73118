#include "byteedit.h"

#include "text.h"

namespace peliron::kit {

ByteLimitValidator::ByteLimitValidator(QLineEdit* edit) : QValidator(edit), edit_(edit) {}

QValidator::State ByteLimitValidator::validate(QString& input, int&) const {
    if (input.contains(QChar('\r')) || input.contains(QChar('\n'))) return Invalid;
    int n = cp932Length(input);
    if (n < 0) return Invalid;
    if (limit_ >= 0 && n > limit_) {
        // A text set by the program may be longer than the limit: let the user shorten it.
        int before = cp932Length(edit_->text());
        if (n > before) return Invalid;
    }
    return Acceptable;
}

ByteLineEdit::ByteLineEdit(QWidget* parent)
    : QLineEdit(parent), validator_(new ByteLimitValidator(this)) {
    setValidator(validator_);
    connect(this, &QLineEdit::textEdited, this, [this] { edited_ = true; });
}

void ByteLineEdit::setBytes(std::string_view bytes) {
    original_ = std::string(bytes);
    setText(fromCp932(bytes));
    setModified(false);
    edited_ = false;
}

std::string ByteLineEdit::bytes() const {
    if (!edited_) return original_;
    return toCp932(text()).value_or(std::string());
}

}  // namespace peliron::kit
