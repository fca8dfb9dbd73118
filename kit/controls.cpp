/*
 * Each control object wraps one Qt widget and moves its value in and out as code page 932 bytes.
 * Dialog::create calls bind, which checks the widget's kind, stores it and connects its signals;
 * after the dialog's setup step it calls noteFilled, and modified later compares the present value
 * with that snapshot. Until bind succeeds widget_ is null, and the value methods then do nothing
 * or return an empty value, 0 or -1. User clicks and picks go back to the dialog through
 * dispatchNotify.
 */
#include "controls.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>

#include "kit/byteedit.h"
#include "kit/dialog.h"
#include "kit/text.h"
#include "settings/codepage.h"

namespace peliron::kit {

namespace {

// Capacity counts the closing NUL. With capacity 0 and a text length of 21, at most 20 bytes come
// back.
std::string cut(std::string_view bytes, std::size_t capacity, int textLength) {
    if (capacity == 0) capacity = static_cast<std::size_t>(textLength);
    return std::string(settings::cutToCapacity(bytes, capacity));
}

// Each entry carries its original bytes beside the displayed text, so reading it back does not
// depend on converting that text.
constexpr int kBytesRole = Qt::UserRole + 1;

std::string itemBytes(const QComboBox* c, int index) {
    QByteArray b = c->itemData(index, kBytesRole).toByteArray();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

}  // namespace

Control::Control(Dialog* parent, int id) : dialog_(parent), id_(id) {
    if (parent) parent->addControl(this);
}

bool Control::isEnabled() const {
    return widget_ && widget_->isEnabled();
}

// ---- edit field

Edit::Edit(Dialog* parent, int id, int textLength) : Control(parent, id), textLength_(textLength) {}

bool Edit::bind(QWidget* w) {
    auto* e = qobject_cast<ByteLineEdit*>(w);
    if (!e) return false;
    widget_ = e;
    // The limit leaves room for the NUL: a text length of 21 lets the user type 20 bytes, and 0
    // gives -1, no limit.
    e->setLimit(textLength_ > 0 ? textLength_ - 1 : -1);
    return true;
}

ByteLineEdit* Edit::lineEdit() const {
    // The cast holds because bind stores nothing but a ByteLineEdit.
    return static_cast<ByteLineEdit*>(widget_);
}

void Edit::setText(std::string_view bytes) {
    if (widget_) lineEdit()->setBytes(bytes);
}

std::string Edit::getText(std::size_t capacity) const {
    if (!widget_) return {};
    return cut(lineEdit()->bytes(), capacity, textLength_);
}

void Edit::noteFilled() {
    // Takes the uncut bytes, as modified does, so a text longer than the field's length still
    // compares equal while untouched.
    filled_ = widget_ ? lineEdit()->bytes() : std::string();
}

bool Edit::modified() const {
    return widget_ && lineEdit()->bytes() != filled_;
}

// ---- check box and radio button

CheckBox::CheckBox(Dialog* parent, int id, GroupBox* group) : Control(parent, id), group_(group) {}

QAbstractButton* CheckBox::button() const {
    return static_cast<QAbstractButton*>(widget_);
}

bool CheckBox::bind(QWidget* w) {
    auto* b = qobject_cast<QCheckBox*>(w);
    if (!b) return false;
    widget_ = b;
    notifyGroupOnClick();
    return true;
}

void CheckBox::notifyGroupOnClick() {
    if (!group_) return;
    Dialog* d = dialog();
    const int gid = group_->id();
    // clicked comes from the user or from click(), not from setChecked, so setCheck does not
    // notify the group. With the button as context, the connection ends with it.
    QObject::connect(button(), &QAbstractButton::clicked, button(),
                     [d, gid] { d->dispatchNotify(gid, 0); });
}

void CheckBox::setCheck(int state) {
    if (!widget_) return;
    QAbstractButton* b = button();
    QButtonGroup* g = b->group();
    if (state == 0 && g && g->exclusive()) {
        // An exclusive group (the radio buttons of a dialog) will not clear its checked button
        // on its own.
        g->setExclusive(false);
        b->setChecked(false);
        g->setExclusive(true);
        return;
    }
    b->setChecked(state != 0);
}

int CheckBox::getCheck() const {
    return widget_ && button()->isChecked() ? 1 : 0;
}

void CheckBox::noteFilled() {
    filled_ = getCheck();
}

bool CheckBox::modified() const {
    return getCheck() != filled_;
}

// Needs its own bind because CheckBox::bind accepts only a QCheckBox; the inherited methods work
// through QAbstractButton, the base of both.
bool RadioButton::bind(QWidget* w) {
    auto* b = qobject_cast<QRadioButton*>(w);
    if (!b) return false;
    widget_ = b;
    notifyGroupOnClick();
    return true;
}

bool GroupBox::bind(QWidget* w) {
    if (!qobject_cast<QGroupBox*>(w)) return false;
    widget_ = w;
    return true;
}

// ---- combo box

ComboBox::ComboBox(Dialog* parent, int id, int textLength)
    : Control(parent, id), textLength_(textLength) {}

QComboBox* ComboBox::combo() const {
    return static_cast<QComboBox*>(widget_);
}

bool ComboBox::bind(QWidget* w) {
    auto* c = qobject_cast<QComboBox*>(w);
    if (!c) return false;
    widget_ = c;
    if (auto* e = qobject_cast<ByteLineEdit*>(c->lineEdit())) {
        e->setLimit(textLength_ > 0 ? textLength_ - 1 : -1);
        // Typing a listed name selects nothing: only picking from the list changes the
        // selection (Qt would select the matching entry when the edit field loses the focus).
        QObject::disconnect(e, SIGNAL(editingFinished()), c, nullptr);
        // Picking an entry puts its own bytes into the edit field.
        QObject::connect(c, &QComboBox::currentIndexChanged, e, [c, e](int index) {
            if (index >= 0) e->setBytes(itemBytes(c, index));
        });
    }
    Dialog* d = dialog();
    const int cid = id();
    QObject::connect(c, &QComboBox::activated, c, [this, d, cid](int) {
        // Set before the dispatch, so a handler that asks modified already sees the pick.
        // activated also fires when the entry picked is the current one, which an index comparison
        // would miss.
        picked_ = true;
        d->dispatchNotify(cid, kSelChange);
    });
    return true;
}

void ComboBox::noteFilled() {
    filledIndex_ = getSelIndex();
    // npos is passed because 0 would cut the text to the text length.
    filledText_ = getText(std::string::npos);
    picked_ = false;
}

bool ComboBox::modified() const {
    return picked_ || getSelIndex() != filledIndex_ || getText(std::string::npos) != filledText_;
}

int ComboBox::addString(std::string_view bytes) {
    if (!widget_) return -1;
    QComboBox* c = combo();
    auto* e = qobject_cast<ByteLineEdit*>(c->lineEdit());
    // Read before addItem: Qt selects the first entry added to an empty list, and the handler from
    // bind then overwrites the edit field.
    const std::string kept = e ? e->bytes() : std::string();
    const int before = c->currentIndex();
    c->addItem(fromCp932(bytes), QVariant());
    const int index = c->count() - 1;
    c->setItemData(index, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                   kBytesRole);
    if (before == -1 && c->currentIndex() != -1) {
        // Adding an entry selects nothing, and leaves the edit field as it was.
        const QSignalBlocker block(c);
        // Deselecting also clears the edit field, so the kept bytes go back afterwards.
        c->setCurrentIndex(-1);
        if (e) e->setBytes(kept);
    }
    return index;
}

int ComboBox::getCount() const {
    return widget_ ? combo()->count() : 0;
}

int ComboBox::setSelIndex(int index) {
    if (!widget_) return -1;
    QComboBox* c = combo();
    if (index < 0 || index >= c->count()) {
        c->setCurrentIndex(-1);
        if (auto* e = qobject_cast<ByteLineEdit*>(c->lineEdit())) e->setBytes("");
        return -1;
    }
    c->setCurrentIndex(index);
    // Needed although bind connects a handler: when index is already current, Qt sends no change
    // signal and typed text would stay.
    if (auto* e = qobject_cast<ByteLineEdit*>(c->lineEdit())) e->setBytes(itemBytes(c, index));
    return index;
}

int ComboBox::getSelIndex() const {
    return widget_ ? combo()->currentIndex() : -1;
}

std::string ComboBox::getString(int index, std::size_t capacity) const {
    if (!widget_ || index < 0 || index >= combo()->count()) return {};
    return cut(itemBytes(combo(), index), capacity, textLength_);
}

std::string ComboBox::getSelString(std::size_t capacity) const {
    return getString(getSelIndex(), capacity);
}

// A result of 0 means that the last entry went; only -1 is a refusal.
int ComboBox::deleteString(int index) {
    if (!widget_ || index < 0 || index >= combo()->count()) return -1;
    combo()->removeItem(index);
    return combo()->count();
}

void ComboBox::clearList() {
    if (!widget_) return;
    QComboBox* c = combo();
    auto* e = qobject_cast<ByteLineEdit*>(c->lineEdit());
    const std::string kept = e ? e->bytes() : std::string();
    // Blocked signals keep the clearing from reaching the handlers as a change of selection.
    const QSignalBlocker block(c);
    c->clear();
    if (e) e->setBytes(kept);
}

std::string ComboBox::getText(std::size_t capacity) const {
    if (!widget_) return {};
    if (auto* e = qobject_cast<ByteLineEdit*>(combo()->lineEdit()))
        return cut(e->bytes(), capacity, textLength_);
    return getSelString(capacity);
}

void ComboBox::setText(std::string_view bytes) {
    if (!widget_) return;
    // The selection stays as it is, so text and selected entry may differ; a list without an edit
    // field ignores the call.
    if (auto* e = qobject_cast<ByteLineEdit*>(combo()->lineEdit())) e->setBytes(bytes);
}

}  // namespace peliron::kit
