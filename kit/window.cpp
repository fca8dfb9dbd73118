#include "window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "kit/application.h"
#include "kit/text.h"
#include "kit/x11.h"
#include "resources/templates.h"

namespace peliron::kit {

// The top-level widget of a main window: a bare client area holding the menu bar, so that no
// layout can push the height past the one menu line that the program asks for.
class FrameWidget : public QWidget {
  public:
    explicit FrameWidget(Window* owner) : owner_(owner) {}

  protected:
    void moveEvent(QMoveEvent* e) override {
        QWidget::moveEvent(e);
        owner_->kitPlaced(false);
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (owner_->menuBar_) owner_->menuBar_->setGeometry(0, 0, width(), height());
        owner_->kitPlaced(true);
    }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        // Minimised or maximised: the size notification of that kind, the placement frozen.
        // Restored: the geometry still is the old one here; its own events follow.
        if (e->type() == QEvent::WindowStateChange && !owner_->placing_ &&
            owner_->sizeKind() != kSizeRestored) {
            owner_->applyHeldHeight();
            owner_->evSize(owner_->sizeKind());
        }
    }
    void closeEvent(QCloseEvent* e) override {
        // The window may always close: it has no child windows. Closing it ends the loop.
        e->accept();
        Application* app = Application::current();
        QCoreApplication::exit(app ? app->status() : 0);
    }

  private:
    Window* owner_;
};

namespace {

// A popup of the bar that its mnemonic opens while the bar is too narrow to show its title:
// Qt places it where the title would stand on a wide bar, away from the window. It opens
// below the button that holds the titles that do not fit, as when opened from there.
class NarrowBarPopup : public QObject {
  public:
    NarrowBarPopup(QMenuBar* bar, QMenu* popup) : QObject(popup), bar_(bar), popup_(popup) {
        popup->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != popup_ || e->type() != QEvent::Show || !bar_) return false;
        if (bar_->rect().contains(bar_->actionGeometry(popup_->menuAction()))) return false;
        auto* more = bar_->findChild<QWidget*>(QStringLiteral("qt_menubar_ext_button"));
        // Opened from that button's list, it stands beside the list, where Qt put it.
        if (QMenu* list = more ? more->findChild<QMenu*>() : nullptr; list && list->isVisible())
            return false;
        const QWidget* under = more && more->isVisible() ? more : bar_.data();
        QPoint at = under->mapToGlobal(QPoint(0, under->height()));
        if (const QScreen* screen = bar_->screen()) {
            const QRect area = screen->availableGeometry();
            at.setX(std::clamp(at.x(), area.left(),
                               std::max(area.left(), area.right() + 1 - popup_->width())));
        }
        popup_->move(at);
        return false;
    }

  private:
    QPointer<QMenuBar> bar_;
    QMenu* popup_;
};

// Builds the menu bar from its template; with an owner, the items deliver their commands to it.
void fillMenuBar(QMenuBar* bar, const resources::MenuTemplate& m, Window* owner) {
    bar->setNativeMenuBar(false);
    for (const resources::MenuPopup& p : m.popups) {
        QMenu* popup = bar->addMenu(fromUtf8(p.title));
        new NarrowBarPopup(bar, popup);
        popup->menuAction()->setEnabled(!p.grayed);
        // A grayed popup's menu is disabled itself: enabling the window again would otherwise
        // enable the popup's entry with it.
        if (p.grayed) popup->setEnabled(false);
        for (const resources::MenuItem& it : p.items) {
            if (it.id == 0 && it.text.empty()) {
                popup->addSeparator();
                continue;
            }
            QAction* a = popup->addAction(fromUtf8(it.text));
            a->setData(it.id);
            a->setEnabled(!it.grayed);
            if (!owner) continue;
            const int id = it.id;
            QObject::connect(a, &QAction::triggered, bar,
                             [owner, id] { owner->dispatchCommand(id); });
        }
    }
}

// How much of the caption's width a screen must show for the user to take hold of it.
constexpr int kCaptionGrip = 64;

// The available area of each screen in screen pixels. Qt keeps a screen's origin as the
// window system has it and divides its size by the scale factor.
std::vector<QRect> screensInPixels() {
    std::vector<QRect> out;
    for (const QScreen* s : QGuiApplication::screens()) {
        const double k = s->devicePixelRatio();
        const QRect g = s->geometry(), a = s->availableGeometry();
        const QPoint at = g.topLeft() + (a.topLeft() - g.topLeft()) * k;
        out.emplace_back(at, QSize(static_cast<int>(std::lround(a.width() * k)),
                                   static_cast<int>(std::lround(a.height() * k))));
    }
    return out;
}

long long distanceSquared(const QRect& a, const QRect& b) {
    const long long dx = std::max({0, b.left() - a.right(), a.left() - b.right()});
    const long long dy = std::max({0, b.top() - a.bottom(), a.top() - b.bottom()});
    return dx * dx + dy * dy;
}

}  // namespace

QPoint ontoScreens(const QRect& outer, const std::vector<QRect>& screens) {
    const QRect* nearest = nullptr;
    for (const QRect& s : screens) {
        if (s.isEmpty()) continue;
        const QRect shown = outer.intersected(s);
        if (shown.height() == std::min(outer.height(), s.height()) &&
            shown.width() >= std::min(outer.width(), kCaptionGrip))
            return outer.topLeft();
        if (!nearest || distanceSquared(outer, s) < distanceSquared(outer, *nearest)) nearest = &s;
    }
    if (!nearest) return outer.topLeft();
    const auto along = [](int at, int size, int lo, int room) {
        return size >= room ? lo : std::clamp(at, lo, lo + room - size);
    };
    return {along(outer.x(), outer.width(), nearest->x(), nearest->width()),
            along(outer.y(), outer.height(), nearest->y(), nearest->height())};
}

Window::Window(Window* parent, std::string_view title) : parent_(parent), title_(title) {}

Window::~Window() {
    delete widget_.data();
}

bool Window::create() {
    auto* w = new FrameWidget(this);
    w->setObjectName(QString::fromStdString(className()));
    w->setWindowTitle(fromUtf8(title_));
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if (attr.style & ws::Caption) flags |= Qt::WindowTitleHint;
    if (attr.style & ws::SysMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (attr.style & ws::MinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
    if (attr.style & ws::MaximizeBox) flags |= Qt::WindowMaximizeButtonHint;
    w->setWindowFlags(flags);
    setHandle(w);

    if (const resources::MenuTemplate* m = resources::findMenu(attr.menu)) {
        menuBar_ = new QMenuBar(w);
        fillMenuBar(menuBar_, *m, this);
    }
    w->setMinimumSize(1, 1);
    // A placement that no screen shows (a screen unplugged, a file from a larger desktop)
    // comes onto the nearest one.
    const QPoint onScreen = ontoScreens(
        QRect(attr.x, attr.y, std::max(1, attr.w), std::max(1, attr.h)), screensInPixels());
    attr.x = onScreen.x();
    attr.y = onScreen.y();
    // Qt places a new window by its frame; the client area is the outer size until the window
    // manager has said how wide its frame is (see kitPlaced).
    w->move(toLogical(attr.x), toLogical(attr.y));
    w->resize(std::max(1, toLogical(attr.w)), std::max(1, toLogical(attr.h)));
    setupWindow();
    return true;
}

void Window::show(int showCommand) {
    if (!widget_) return;
    // The events sent while Qt first shows the window carry the position before it has allowed
    // for the frame; the placement is read back once the window is up. Later shows (a restore)
    // get their geometry through the events that follow.
    const bool appearing = !widget_->isVisible();
    placing_ = appearing;
    switch (showCommand) {
        case kShowMinimized:
        case 6:
        case 7:
            widget_->showMinimized();
            break;
        case kShowMaximized:
            widget_->setMaximumHeight(QWIDGETSIZE_MAX);
            widget_->setMinimumHeight(1);
            widget_->showMaximized();
            break;
        default:
            widget_->showNormal();
            widget_->raise();
            widget_->activateWindow();
            break;
    }
    if (!appearing) return;
    placing_ = false;
    exactTries_ = kExactTries;
    kitPlaced(true);
}

double Window::scale() const {
    if (widget_) return widget_->devicePixelRatioF();
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->devicePixelRatio() : 1.0;
}

int Window::toLogical(int screenPixels) const {
    return static_cast<int>(std::lround(screenPixels / scale()));
}

int Window::toScreen(int logical) const {
    return static_cast<int>(std::lround(logical * scale()));
}

QMargins Window::frameMargins() const {
    QWindow* h = widget_ ? widget_->windowHandle() : nullptr;
    return h ? h->frameMargins() : QMargins();
}

bool Window::frameKnown() const {
    // A window manager frames a titled window some time after it is mapped; until it has said
    // how wide the frame is, Qt's frame rectangle is the client area.
    if (!frameMargins().isNull()) return true;
    return QGuiApplication::platformName() != QLatin1String("xcb") ||
           !(widget_->windowFlags() & Qt::WindowTitleHint);
}

QSize Window::frameExtra() const {
    const QMargins m = frameMargins();
    return {toScreen(m.left() + m.right()), toScreen(m.top() + m.bottom())};
}

int Window::menuLineHeight() const {
    if (menuBar_) return toScreen(menuBar_->heightForWidth(QWIDGETSIZE_MAX));
    // Not made yet: measure a menu bar built from the same template.
    const resources::MenuTemplate* m = resources::findMenu(attr.menu);
    if (!m) return 0;
    QMenuBar probe;
    fillMenuBar(&probe, *m, nullptr);
    return toScreen(probe.heightForWidth(QWIDGETSIZE_MAX));
}

void Window::holdHeight(int h) {
    heldHeight_ = h;
    applyHeldHeight();
}

void Window::applyHeldHeight() {
    if (!widget_ || heldHeight_ <= 0) return;
    // The window system itself keeps the height of the normal placement, so that a drag of the
    // bottom edge never changes it, whatever the window manager does with a program's requests
    // during the drag. Maximised, the window fills the screen.
    int lo = 1, hi = QWIDGETSIZE_MAX;
    if (sizeKind() == kSizeRestored) {
        const QMargins m = frameMargins();
        lo = hi = std::max(1, toLogical(heldHeight_) - m.top() - m.bottom());
    }
    if (widget_->minimumHeight() != lo) widget_->setMinimumHeight(lo);
    if (widget_->maximumHeight() != hi) widget_->setMaximumHeight(hi);
}

void Window::moveWindow(int x, int y, int w, int h) {
    if (!widget_) return;
    if (sizeKind() == kSizeRestored && x11PlaceOuter(widget_, QRect(x, y, w, h))) return;
    const QMargins m = frameMargins();
    // Only what changes is set: each placement is a request that the window system may adjust,
    // and a needless one races the user's own drag.
    const QPoint at(toLogical(x), toLogical(y));
    if (widget_->frameGeometry().topLeft() != at) widget_->move(at);
    const QSize client(std::max(1, toLogical(w) - m.left() - m.right()),
                       std::max(1, toLogical(h) - m.top() - m.bottom()));
    if (widget_->size() != client) widget_->resize(client);
}

int Window::sizeKind() const {
    const Qt::WindowStates s = widget_->windowState();
    if (s & Qt::WindowMinimized) return kSizeMinimized;
    if (s & (Qt::WindowMaximized | Qt::WindowFullScreen)) return kSizeMaximized;
    return kSizeRestored;
}

// Screen pixels of a logical value, keeping the stored one while it still gives that value, so
// that an unmoved window saves what it read at any scale.
int Window::follow(int stored, int logical) const {
    return toLogical(stored) == logical ? stored : toScreen(logical);
}

Window::Framing Window::placeFramed() {
    const std::optional<QRect> now = x11OuterGeometry(widget_);
    if (!now || exactTries_ == 0) return Framing::ByQt;
    // Its height known now, the bar comes wholly onto the screen.
    const QPoint on = ontoScreens(QRect(attr.x, attr.y, attr.w, now->height()), screensInPixels());
    const bool moved = on != QPoint(attr.x, attr.y);
    attr.x = on.x();
    attr.y = on.y();
    // At scale 1 Qt's pixels are the server's, and Qt places the window exactly.
    if (scale() == 1.0 && !moved) {
        exactTries_ = 0;
        return Framing::ByQt;
    }
    const QRect goal(attr.x, attr.y, attr.w, now->height());
    if (*now == goal) {
        exactTries_ = 0;
        return Framing::Exact;
    }
    --exactTries_;
    return x11PlaceOuter(widget_, goal) ? Framing::Asked : Framing::ByQt;
}

void Window::kitPlaced(bool resized) {
    if (!widget_ || placing_) return;
    const int kind = sizeKind();
    if (kind == kSizeRestored && frameKnown()) {
        bool justFramed = false;  // a resize of the kit's own is under way
        const QMargins m = frameMargins();
        if (m != extra_) {
            // The window manager has just framed the window: keep the outer width that the
            // attributes ask for (the position already counts the frame); the height follows
            // from the size processing with the frame now known.
            extra_ = m;
            resized = true;
            justFramed = true;
            const Framing framing = placeFramed();
            // The event of the server's answer goes on from here.
            if (framing == Framing::Asked) return;
            const int client = std::max(1, toLogical(attr.w) - m.left() - m.right());
            if (framing == Framing::ByQt && widget_->width() != client) {
                placing_ = true;  // the events of this resize are not the user's placement
                widget_->resize(client, widget_->height());
                placing_ = false;
            }
        }
        const std::optional<QRect> exact = x11OuterGeometry(widget_);
        if (exact && justFramed) {
            // The server has not seen the kit's resize yet: the attributes stand.
        } else if (exact) {
            // The attributes' placement is asked for in the server's pixels until the window
            // stands there, a few times at most, in case the window manager moves it.
            // Qt sizes the client in its own pixels: a width within one of them of the
            // attributes' is the width they ask for.
            const bool sameWidth =
                std::abs(exact->width() - attr.w) < static_cast<int>(std::ceil(scale()));
            if (exactTries_ > 0 && (exact->topLeft() != QPoint(attr.x, attr.y) || !sameWidth)) {
                --exactTries_;
                x11PlaceOuter(widget_, QRect(attr.x, attr.y, attr.w, exact->height()));
                return;
            }
            exactTries_ = 0;
            attr.x = exact->x();
            attr.y = exact->y();
            if (!sameWidth) attr.w = exact->width();
            attr.h = exact->height();
        } else {
            const QRect outer = widget_->frameGeometry();
            attr.x = follow(attr.x, outer.x());
            attr.y = follow(attr.y, outer.y());
            attr.w = follow(attr.w, outer.width());
            attr.h = follow(attr.h, outer.height());
        }
    }
    if (resized) evSize(kind);
}

void Window::dispatchCommand(int id) {
    auto it = commands_.find(id);
    if (it != commands_.end()) {
        it->second();
        return;
    }
    defaultCommand(id);
}

void Window::defaultCommand(int id) {
    if (id == resources::kCmdExit) closeWindow();
}

void Window::closeWindow() {
    if (widget_) widget_->close();
}

}  // namespace peliron::kit
