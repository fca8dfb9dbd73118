// Control objects: a dialog's constructor binds each to an item number; the kit finds the
// item's widget when it makes the dialog. Texts cross them as code page 932 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class QWidget;
class QCheckBox;
class QComboBox;
class QAbstractButton;

namespace peliron::kit {

class Dialog;
class ByteLineEdit;
class GroupBox;

class Control {
  public:
    Control(Dialog* parent, int id);
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    int id() const { return id_; }
    QWidget* widget() const { return widget_; }
    Dialog* dialog() const { return dialog_; }
    bool isEnabled() const;
    // Whether the control holds another value than the dialog's setup step left in it (the
    // user changed it, or the program did after the fill). A save writes back the stored
    // value of a control that is not modified, so that it never changes a key the user did
    // not change.
    virtual bool modified() const { return false; }

  protected:
    friend class Dialog;
    // Takes the item's widget; false when the item is of another kind.
    virtual bool bind(QWidget* w) = 0;
    // Notes the value that the setup step left, for modified().
    virtual void noteFilled() {}
    QWidget* widget_ = nullptr;

  private:
    Dialog* dialog_;
    int id_;
};

// An edit field. The text length is its buffer size including the NUL byte: typing stops
// one byte short of it, and it is the default capacity of getText.
class Edit : public Control {
  public:
    Edit(Dialog* parent, int id, int textLength);
    int textLength() const { return textLength_; }
    // Replaces the whole text; not bound by the typing limit.
    void setText(std::string_view bytes);
    // At most capacity - 1 bytes, never half a double-byte character; 0 means the text length.
    std::string getText(std::size_t capacity = 0) const;
    ByteLineEdit* lineEdit() const;
    bool modified() const override;

  protected:
    bool bind(QWidget* w) override;
    void noteFilled() override;

  private:
    int textLength_;
    std::string filled_;
};

class CheckBox : public Control {
  public:
    CheckBox(Dialog* parent, int id, GroupBox* group = nullptr);
    // 0 clears, any other value ticks; a radio button too, in its exclusive group.
    void setCheck(int state);
    // 0 (clear) or 1 (ticked).
    int getCheck() const;
    GroupBox* group() const { return group_; }
    bool modified() const override;

  protected:
    bool bind(QWidget* w) override;
    void noteFilled() override;
    QAbstractButton* button() const;
    // An attached group box hears of every click under its own item number.
    void notifyGroupOnClick();

  private:
    GroupBox* group_;
    int filled_ = 0;
};

class RadioButton : public CheckBox {
  public:
    using CheckBox::CheckBox;

  protected:
    bool bind(QWidget* w) override;
};

class GroupBox : public Control {
  public:
    using Control::Control;

  protected:
    bool bind(QWidget* w) override;
};

// A drop-down list (pick only) or drop-down combo (with an edit field); the list is unsorted.
class ComboBox : public Control {
  public:
    ComboBox(Dialog* parent, int id, int textLength);
    int textLength() const { return textLength_; }

    // Appends at the end; the new entry's position.
    int addString(std::string_view bytes);
    int getCount() const;
    // Selects; a position outside the list leaves nothing selected and the edit field empty.
    // Returns the position, or -1.
    int setSelIndex(int index);
    int getSelIndex() const;
    // The entry's bytes cut to capacity - 1 (0: the text length); empty for a bad position.
    std::string getString(int index, std::size_t capacity = 0) const;
    std::string getSelString(std::size_t capacity = 0) const;
    // Removes the entry; the number left, or -1 for a bad position.
    int deleteString(int index);
    // Removes every entry: nothing is selected, and the edit field keeps what it held.
    void clearList();
    // The text of the edit field; for a list without one, the selected entry.
    std::string getText(std::size_t capacity = 0) const;
    void setText(std::string_view bytes);
    QComboBox* combo() const;
    // Picking an entry from the list is a change even when it is the entry shown: the user
    // chose that value.
    bool modified() const override;

  protected:
    bool bind(QWidget* w) override;
    void noteFilled() override;

  private:
    int textLength_;
    int filledIndex_ = -1;
    std::string filledText_;
    bool picked_ = false;
};

}  // namespace peliron::kit
