#include "dialog.h"

#include <qdrawutil.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTextLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "kit/application.h"
#include "kit/byteedit.h"
#include "kit/controls.h"
#include "kit/metrics.h"
#include "kit/text.h"
#include "resources/templates.h"

namespace peliron::kit {

using resources::ItemKind;
namespace style = resources::style;

// The dialog window: Esc and the close box mean item 2, Enter the default push button.
class DialogWidget : public QDialog {
  public:
    explicit DialogWidget(Dialog* owner) : owner_(owner) {}
    std::vector<QWidget*> focusOrder;  // items that take the focus, in template order

    void reject() override { owner_->dispatchCommand(resources::kIdCancel); }

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            for (QPushButton* pb : findChildren<QPushButton*>()) {
                if (pb->isDefault() && pb->isVisible()) {
                    if (pb->isEnabled()) pb->click();
                    return;
                }
            }
            // No default push button: Enter means item 1, as the dialog manager has it.
            if (QWidget* ok = owner_->item(resources::kIdOk); ok && ok->isEnabled())
                owner_->dispatchCommand(resources::kIdOk);
            return;
        }
        QDialog::keyPressEvent(e);
    }
    void showEvent(QShowEvent* e) override {
        QDialog::showEvent(e);
        for (QWidget* w : focusOrder) {
            if (w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }

  private:
    Dialog* owner_;
};

namespace {

// The button of a radio group that the keyboard enters it at: the selected one, or the first
// usable one while none is selected. Any other widget stands for itself.
QWidget* groupEntry(QWidget* w) {
    auto* button = qobject_cast<QRadioButton*>(w);
    QButtonGroup* group = button ? button->group() : nullptr;
    if (!group) return w;
    if (QAbstractButton* checked = group->checkedButton(); checked && checked->isEnabled())
        return checked;
    for (QAbstractButton* b : group->buttons())
        if (b->isEnabled()) return b;
    return w;
}

// A radio group is one tab stop, at its entry button; the others take the focus by click and
// by the arrow keys.
void updateGroupTabStop(QButtonGroup* group) {
    const QList<QAbstractButton*> buttons = group->buttons();
    if (buttons.isEmpty()) return;
    QWidget* entry = groupEntry(buttons.front());
    for (QAbstractButton* b : buttons)
        b->setFocusPolicy(b == entry ? Qt::StrongFocus : Qt::ClickFocus);
}

// A group box whose mnemonic moves the focus to the next control that takes it; a radio group
// there gets it at its selected button.
class MnemonicGroupBox : public QGroupBox {
  public:
    using QGroupBox::QGroupBox;
    QWidget* next = nullptr;

  protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Shortcut) {
            if (next) groupEntry(next)->setFocus(Qt::ShortcutFocusReason);
            return true;
        }
        return QGroupBox::event(e);
    }
    // Drawn as the dialog manager draws it: the frame starts at the middle of the title, which
    // interrupts its top line, so that the controls that the template places below the title
    // sit inside the frame.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QFontMetrics fm = fontMetrics();
        // An etched line, as the style would draw it but without the room it keeps for a title
        // above the frame.
        qDrawShadeRect(&p, rect().adjusted(0, fm.height() / 2, 0, 0), palette(), true, 1);
        if (title().isEmpty()) return;
        const int indent = fm.averageCharWidth();
        const QSize text = fm.size(Qt::TextShowMnemonic, title());
        const QRect at(indent, 0, text.width() + 2, fm.height());
        p.fillRect(at, palette().window());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::WindowText));
        // The whole height: a rectangle just one line high loses the mnemonic underline.
        p.drawText(QRect(at.left() + 1, 0, at.width(), height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, title());
    }
};

// Arrow keys move among the radio buttons of a group and tick the one they reach, wrapping
// at both ends as the dialog manager does.
class RadioArrows : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        const int step = (key == Qt::Key_Down || key == Qt::Key_Right) ? 1
                         : (key == Qt::Key_Up || key == Qt::Key_Left)  ? -1
                                                                       : 0;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        QButtonGroup* group = button ? button->group() : nullptr;
        if (step == 0 || !group) return false;
        std::vector<QAbstractButton*> usable;
        for (QAbstractButton* b : group->buttons())
            if (b == button || (b->isEnabled() && b->isVisible())) usable.push_back(b);
        const auto at = std::find(usable.begin(), usable.end(), button);
        if (at == usable.end() || usable.size() < 2) return true;
        const auto n = static_cast<std::ptrdiff_t>(usable.size());
        QAbstractButton* next =
            usable[static_cast<std::size_t>(((at - usable.begin()) + step + n) % n)];
        next->setFocus(Qt::TabFocusReason);
        if (!next->isChecked()) next->click();
        return true;
    }
};

bool takesFocus(ItemKind k) {
    switch (k) {
        case ItemKind::Label:
        case ItemKind::CenteredLabel:
        case ItemKind::GroupBox:
            return false;
        default:
            return true;
    }
}

}  // namespace

Dialog::Dialog(Window* parent, int templateNumber)
    : Window(parent, ""), templateNumber_(templateNumber) {}

Dialog::~Dialog() {
    // The control objects go with the dialog; the widgets go with the window.
    owned_.clear();
}

QDialog* Dialog::dialogWidget() const {
    return dialog_;
}

QWidget* Dialog::item(int id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

void Dialog::enableItem(int id, bool on) {
    QWidget* w = item(id);
    if (!w) return;
    w->setEnabled(on);
    if (auto* b = qobject_cast<QRadioButton*>(w); b && b->group()) updateGroupTabStop(b->group());
}

bool Dialog::isItemEnabled(int id) const {
    QWidget* w = item(id);
    return w && w->isEnabled();
}

bool Dialog::isOpen() const {
    return dialog_ && dialog_->isVisible();
}

namespace {

// A modal dialog with a title bar, a system menu and a close box, and no other buttons.
constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowCloseButtonHint;

// Makes the widget of each item kind; radio buttons join the group begun by the last item
// with the group style.
class ItemMaker {
  public:
    ItemMaker(Dialog* owner, QDialog* dlg)
        : owner_(owner), dlg_(dlg), radioArrows_(new RadioArrows(dlg)) {}

    QWidget* make(const resources::DialogItem& it) {
        if (it.style & style::Group) radioGroup_ = nullptr;
        const QString text = fromUtf8(it.text);
        switch (it.kind) {
            case ItemKind::Label:
            case ItemKind::CenteredLabel:
                return label(text, it.kind == ItemKind::CenteredLabel);
            case ItemKind::GroupBox:
                return new MnemonicGroupBox(text, dlg_);
            case ItemKind::Edit:
                return edit(text, it.style & style::Password);
            case ItemKind::DropDownList:
            case ItemKind::DropDownCombo:
                return comboBox(it.kind == ItemKind::DropDownCombo);
            case ItemKind::AutoCheckBox:
                return checkBox(text, it.style & style::LeftText);
            case ItemKind::AutoRadio:
                return radioButton(text);
            case ItemKind::DefPushButton:
            case ItemKind::PushButton:
                return pushButton(text, it.id, it.kind == ItemKind::DefPushButton);
        }
        return nullptr;
    }

  private:
    QWidget* label(const QString& text, bool centered) {
        auto* l = new QLabel(text, dlg_);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment((centered ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        // A label may reach below its template rectangle (see labelHeight): the control under
        // it still gets the clicks.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        return l;
    }
    QWidget* edit(const QString& text, bool password) {
        auto* e = new ByteLineEdit(dlg_);
        auto bytes = toCp932(text);
        e->setBytes(bytes.value_or(std::string()));
        if (password) e->setEchoMode(QLineEdit::Password);
        return e;
    }
    QWidget* comboBox(bool editable) {
        auto* c = new QComboBox(dlg_);
        if (editable) {
            c->setEditable(true);
            c->setLineEdit(new ByteLineEdit(c));
            c->setInsertPolicy(QComboBox::NoInsert);
            c->setCompleter(nullptr);
        }
        return c;
    }
    QWidget* checkBox(const QString& text, bool leftText) {
        auto* b = new QCheckBox(text, dlg_);
        if (leftText) b->setLayoutDirection(Qt::RightToLeft);
        return b;
    }
    QWidget* radioButton(const QString& text) {
        auto* b = new QRadioButton(text, dlg_);
        b->setAutoExclusive(false);
        if (!radioGroup_) {
            radioGroup_ = new QButtonGroup(dlg_);
            radioGroup_->setExclusive(true);
            QButtonGroup* group = radioGroup_;
            QObject::connect(group, &QButtonGroup::buttonToggled, dlg_,
                             [group] { updateGroupTabStop(group); });
        }
        radioGroup_->addButton(b);
        b->installEventFilter(radioArrows_);
        return b;
    }
    QWidget* pushButton(const QString& text, int id, bool isDefault) {
        auto* b = new QPushButton(text, dlg_);
        b->setAutoDefault(true);
        b->setDefault(isDefault);
        Dialog* owner = owner_;
        QObject::connect(b, &QPushButton::clicked, dlg_,
                         [owner, id] { owner->dispatchCommand(id); });
        return b;
    }

    Dialog* owner_;
    QDialog* dlg_;
    RadioArrows* radioArrows_;
    QButtonGroup* radioGroup_ = nullptr;
};

// The height that a one-line label needs for its text and the underline of its mnemonic. The
// font's own height can be less: a character that the font lacks comes from a fallback font
// (the Japanese one, under a desktop locale that prefers another), which may stand taller.
int labelHeight(const QLabel* l) {
    QTextLayout layout(QString(l->text()).remove(QLatin1Char('&')), l->font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return 0;
    }
    line.setLineWidth(QWIDGETSIZE_MAX);
    layout.endLayout();
    const QFontMetrics fm(l->font());
    const int below = std::max(static_cast<int>(std::ceil(line.descent())),
                               fm.underlinePos() + fm.lineWidth() + 1);
    return static_cast<int>(std::ceil(line.ascent())) + below;
}

// Labels and group boxes never take the focus; the others by click, and by Tab with the tab
// stop style. A radio group is a tab stop of its own (updateGroupTabStop).
void setFocusPolicy(QWidget* w, const resources::DialogItem& it) {
    if (!takesFocus(it.kind))
        w->setFocusPolicy(Qt::NoFocus);
    else if (it.kind != ItemKind::AutoRadio)
        w->setFocusPolicy((it.style & style::TabStop) ? Qt::StrongFocus : Qt::ClickFocus);
}

// Tab order is template order.
void setTabOrder(const std::vector<QWidget*>& focusOrder) {
    for (std::size_t i = 1; i < focusOrder.size(); ++i)
        QWidget::setTabOrder(focusOrder[i - 1], focusOrder[i]);
}

// A label's or group box's mnemonic moves the focus to the next control that takes it.
void wireMnemonics(const std::vector<std::pair<QWidget*, ItemKind>>& made) {
    for (std::size_t i = 0; i < made.size(); ++i) {
        auto [w, kind] = made[i];
        if (takesFocus(kind)) continue;
        QWidget* next = nullptr;
        for (std::size_t j = i + 1; j < made.size() && !next; ++j)
            if (takesFocus(made[j].second)) next = made[j].first;
        if (auto* l = qobject_cast<QLabel*>(w); l && next && l->text().contains('&'))
            l->setBuddy(next);
        if (auto* g = dynamic_cast<MnemonicGroupBox*>(w)) g->next = next;
    }
}

}  // namespace

void Dialog::build(const resources::DialogTemplate& t) {
    auto* dlg = new DialogWidget(this);
    dialog_ = dlg;
    setHandle(dlg);
    dlg->setObjectName(QString::fromStdString(className()));
    dlg->setWindowTitle(fromUtf8(t.caption));
    dlg->setWindowFlags(kDialogFlags);
    dlg->setModal(true);
    // F1: the application's help at this dialog's page; the dialog stays open.
    auto* f1 = new QShortcut(QKeySequence::HelpContents, dlg);
    QObject::connect(f1, &QShortcut::activated, dlg, [this] {
        if (Application* app = Application::current()) app->help(templateNumber_);
    });

    const BaseUnits u = baseUnits(dlg->font());
    dlg->setFixedSize(dialogUnitsToPixels(u, 0, 0, t.cx, t.cy).size());

    ItemMaker maker(this, dlg);
    std::vector<std::pair<QWidget*, ItemKind>> made;
    for (const resources::DialogItem& it : t.items) {
        QWidget* w = maker.make(it);
        QRect g = dialogUnitsToPixels(u, it.x, it.y, it.cx, it.cy);
        if (auto* c = qobject_cast<QComboBox*>(w)) g.setHeight(c->sizeHint().height());
        // One line of text: never cut below its underline. Taller labels wrap within theirs.
        if (auto* l = qobject_cast<QLabel*>(w); l && g.height() <= u.by)
            g.setHeight(std::max(g.height(), labelHeight(l)));
        w->setGeometry(g);
        setFocusPolicy(w, it);
        if (it.style & style::Disabled) w->setEnabled(false);
        w->setProperty("peliron_item", it.id);
        if (it.id != resources::kNoItem && !items_.count(it.id)) items_[it.id] = w;
        made.emplace_back(w, it.kind);
        if (takesFocus(it.kind)) dlg->focusOrder.push_back(w);
    }
    setTabOrder(dlg->focusOrder);
    wireMnemonics(made);
    for (QButtonGroup* g : dlg->findChildren<QButtonGroup*>()) updateGroupTabStop(g);
}

bool Dialog::create() {
    const resources::DialogTemplate* t = resources::findDialog(templateNumber_);
    if (!t) return false;
    build(*t);
    for (Control* c : controls_) {
        QWidget* w = item(c->id());
        if (!w || !c->bind(w)) {
            delete dialog_.data();
            setHandle(nullptr);
            items_.clear();
            return false;
        }
    }
    // Placed relative to the owner's client area.
    if (parent() && parent()->handle()) {
        const BaseUnits u = baseUnits(dialog_->font());
        const QRect r = dialogUnitsToPixels(u, t->x, t->y, 0, 0);
        dialog_->move(parent()->handle()->mapToGlobal(QPoint(0, 0)) + r.topLeft());
    }
    setupWindow();
    // What the fill left is what a save keeps for a control the user does not change.
    for (Control* c : controls_) c->noteFilled();
    return true;
}

namespace {

struct OwnerState {
    QPointer<QWidget> top;
    QPointer<QWidget> focus;
    std::vector<std::pair<QPointer<QAction>, bool>> actions;
};

OwnerState keepOwnerState(QWidget* owner) {
    OwnerState s;
    if (!owner) return s;
    QWidget* top = owner->window();
    s.top = top;
    s.focus = top->focusWidget();
    for (QMenu* m : top->findChildren<QMenu*>()) {
        s.actions.emplace_back(m->menuAction(), m->menuAction()->isEnabled());
        for (QAction* a : m->actions()) s.actions.emplace_back(a, a->isEnabled());
    }
    return s;
}

void restoreOwnerState(const OwnerState& s) {
    for (const auto& [action, enabled] : s.actions)
        if (action) action->setEnabled(enabled);
    if (s.focus && s.focus->isEnabled()) s.focus->setFocus(Qt::OtherFocusReason);
    // The owner is the active window again once its dialog has ended.
    if (s.top && s.top->isVisible()) s.top->activateWindow();
}

}  // namespace

int Dialog::execute() {
    if (!dialog_) return 2;
    QWidget* owner = parent() ? parent()->handle() : nullptr;
    // Modal to its owner's windows only: the help window, which has no owner, stays usable.
    dialog_->setWindowModality(Qt::WindowModal);
    if (owner) {
        dialog_->winId();
        if (QWidget* top = owner->window(); top && top->windowHandle())
            dialog_->windowHandle()->setTransientParent(top->windowHandle());
    }
    const bool ownerWasEnabled = owner && owner->isEnabled();
    // Disabling the owner takes the focus from its control and re-enabling it turns on every
    // menu item it holds; both come back as they were, as the dialog manager has it.
    const OwnerState kept = keepOwnerState(owner);
    if (ownerWasEnabled) owner->setEnabled(false);
    result_ = 0;
    int r = dialog_->exec();
    if (ownerWasEnabled) owner->setEnabled(true);
    restoreOwnerState(kept);
    if (result_ == 0) result_ = r != 0 ? r : resources::kIdCancel;
    if (dialog_) dialog_->hide();
    return result_;
}

void Dialog::closeDialog(int result) {
    result_ = result;
    if (dialog_) dialog_->done(result);
}

void Dialog::ok() {
    closeDialog(resources::kIdOk);
}
void Dialog::cancel() {
    closeDialog(resources::kIdCancel);
}

void Dialog::defaultCommand(int id) {
    if (id == resources::kIdOk) ok();
    if (id == resources::kIdCancel) cancel();
}

void Dialog::pressItem(int id) {
    if (auto* b = qobject_cast<QAbstractButton*>(item(id))) {
        if (b->isEnabled()) b->click();
        return;
    }
    dispatchCommand(id);
}

void Dialog::onNotify(int id, int code, std::function<void()> handler) {
    notifies_[{id, code}] = std::move(handler);
}

void Dialog::dispatchNotify(int id, int code) {
    auto it = notifies_.find({id, code});
    if (it != notifies_.end()) it->second();
}

}  // namespace peliron::kit
