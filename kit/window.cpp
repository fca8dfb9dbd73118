#include "window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QResizeEvent>

#include "kit/application.h"
#include "kit/text.h"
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
        owner_->kitMoved();
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        if (owner_->menuBar_) owner_->menuBar_->setGeometry(0, 0, width(), height());
        owner_->kitResized();
    }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        // Minimised or maximised: the size notification of that kind, the placement frozen.
        // Restored: the geometry still is the old one here; its own events follow.
        if (e->type() == QEvent::WindowStateChange && !owner_->placing_ &&
            owner_->sizeKind() != kSizeRestored)
            owner_->evSize(owner_->sizeKind());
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

// Builds the menu bar from its template; with an owner, the items deliver their commands to it.
void fillMenuBar(QMenuBar* bar, const resources::MenuTemplate& m, Window* owner) {
    bar->setNativeMenuBar(false);
    for (const resources::MenuPopup& p : m.popups) {
        QMenu* popup = bar->addMenu(fromUtf8(p.title));
        popup->menuAction()->setEnabled(!p.grayed);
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

}  // namespace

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
    w->move(attr.x, attr.y);
    w->resize(std::max(1, attr.w), std::max(1, attr.h));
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
    kitResized();
    kitMoved();
}

QSize Window::frameExtra() const {
    if (!widget_) return {0, 0};
    return widget_->frameGeometry().size() - widget_->size();
}

int Window::menuLineHeight() const {
    if (menuBar_) return menuBar_->heightForWidth(QWIDGETSIZE_MAX);
    // Not made yet: measure a menu bar built from the same template.
    const resources::MenuTemplate* m = resources::findMenu(attr.menu);
    if (!m) return 0;
    QMenuBar probe;
    fillMenuBar(&probe, *m, nullptr);
    return probe.heightForWidth(QWIDGETSIZE_MAX);
}

void Window::moveWindow(int x, int y, int w, int h) {
    if (!widget_) return;
    const QSize extra = frameExtra();
    // Only what changes is set: each placement is a request that the window system may adjust.
    if (widget_->frameGeometry().topLeft() != QPoint(x, y)) widget_->move(x, y);
    const QSize client(std::max(1, w - extra.width()), std::max(1, h - extra.height()));
    if (widget_->size() != client) widget_->resize(client);
}

int Window::sizeKind() const {
    const Qt::WindowStates s = widget_->windowState();
    if (s & Qt::WindowMinimized) return kSizeMinimized;
    if (s & (Qt::WindowMaximized | Qt::WindowFullScreen)) return kSizeMaximized;
    return kSizeRestored;
}

void Window::kitMoved() {
    if (!widget_ || placing_ || sizeKind() != kSizeRestored) return;
    const QRect outer = widget_->frameGeometry();
    attr.x = outer.x();
    attr.y = outer.y();
}

void Window::kitResized() {
    if (!widget_ || placing_) return;
    const int kind = sizeKind();
    if (kind == kSizeRestored) {
        const QSize extra = frameExtra();
        if (extra != extra_) {
            // The window manager has just framed the window: keep the outer size. The position
            // already counts the frame (Qt places a new window by its frame).
            extra_ = extra;
            const QSize client(std::max(1, attr.w - extra.width()),
                               std::max(1, attr.h - extra.height()));
            if (widget_->size() != client) widget_->resize(client);
        }
        const QRect outer = widget_->frameGeometry();
        attr.w = outer.width();
        attr.h = outer.height();
    }
    evSize(kind);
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
