// Text entry in code page 932 bytes: the typing limit counts bytes (a double-byte character
// counts two); characters that code page 932 cannot hold, CR and LF are refused.
#pragma once

#include <QLineEdit>
#include <QValidator>
#include <string>
#include <string_view>

namespace peliron::kit {

class ByteLimitValidator : public QValidator {
    Q_OBJECT
  public:
    explicit ByteLimitValidator(QLineEdit* edit);
    // Most bytes the user may type; -1 for no limit.
    void setLimit(int bytes) { limit_ = bytes; }
    int limit() const { return limit_; }
    // Refuses CR, LF and characters that code page 932 cannot hold. Of a change that would
    // pass the limit, only as much of the inserted text is kept as fits, whole characters; a
    // text longer than the limit (set by the program) may be kept or shortened.
    // A refusal, whole or in part, of what the user typed or pasted beeps.
    State validate(QString& input, int& pos) const override;
    // While set, texts are checked without a sound: the program is setting them.
    void setQuiet(bool on) { quiet_ = on; }

  private:
    State check(QString& input, int& pos) const;
    int limit_ = -1;
    bool quiet_ = false;
    // The text before the change being validated: QLineEdit already holds the new text when
    // it asks the validator.
    QString before_;
};

class ByteLineEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit ByteLineEdit(QWidget* parent = nullptr);
    void setLimit(int bytes) { validator_->setLimit(bytes); }
    int limit() const { return validator_->limit(); }
    // Shows the bytes; they come back unchanged from bytes() until the user edits the field,
    // so a stored value that is not valid code page 932 survives a save.
    void setBytes(std::string_view bytes);
    std::string bytes() const;

  private:
    ByteLimitValidator* validator_;
    std::string original_;
    bool edited_ = false;
};

}  // namespace peliron::kit
