/*
 * Builds the main window, a bar of fixed height, and ties its menu commands to their functions.
 * The placement lives in attr: the constructor fills it from the settings, evSize corrects its
 * height, and the destructor writes left, top and width back. The store is held by reference and
 * must therefore outlive the window.
 */
#include "pelironwin.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QWidget>
#include <cmath>
#include <cstdio>

#include "app/commands.h"
#include "resources/icon.h"
#include "resources/templates.h"
#include "settings/names.h"
#include "settings/store.h"

namespace peliron::app {

namespace key = settings::key;
using settings::kProgramSection;

TPelironWin::TPelironWin(kit::Window* parent, std::string_view title, settings::Store& store)
    : kit::Window(parent, title), store_(store) {
    attr.style = kit::ws::OverlappedWindow;
    attr.menu = resources::kMainMenu;
    // The values read are used as they are; the kit brings a bar that no screen shows onto one.
    attr.x = store_.getInt(kProgramSection, key::PosX, 0);
    attr.y = store_.getInt(kProgramSection, key::PosY, 0);
    attr.w = store_.getInt(kProgramSection, key::Width, fullScreenWidth());
    // The height is never stored; it is worked out from the current metrics.
    attr.h = fixedHeight();
    // The XOR removes the maximize box only because OverlappedWindow has that bit set; without it
    // there, this line would add the box.
    attr.style ^= kit::ws::MaximizeBox;

    // The returned outcome is not needed here, as connectCommand posts the quit message itself.
    onCommand(resources::kCmdConnect, [this] { connectCommand(*this, store_); });
    onCommand(resources::kCmdEditor, [this] { editorCommand(*this, store_); });
    // A top-level dialog's template number is the number of its command.
    for (int dialog : {resources::kCmdBasic, resources::kCmdNet, resources::kCmdAbout})
        onCommand(dialog, [this, dialog] { dialogCommand(dialog, *this, store_); });
    onCommand(resources::kCmdContents, [] { helpContentsCommand(); });
    onCommand(resources::kCmdEnvironment, [this] { environmentCommand(*this); });
    onCommand(resources::kCmdPatrol, [this] { patrolCommand(*this, store_); });
}

TPelironWin::~TPelironWin() {
    saveGeometry();
}

int TPelironWin::fullScreenWidth() {
    QScreen* s = QGuiApplication::primaryScreen();
    // Qt gives the width in logical pixels, and the ratio turns it into device pixels: 1280 at 1.5
    // gives 1920. With no screen the width is 640.
    return s ? static_cast<int>(std::lround(s->availableGeometry().width() * s->devicePixelRatio()))
             : 640;
}

int TPelironWin::fixedHeight() const {
    return menuLineHeight() + frameExtra().height();
}

void TPelironWin::setupWindow() {
    QWidget* w = handle();
    if (!w) return;
    w->setWindowIcon(QIcon(QPixmap(resources::pelironIcon())));
    // F1 is the help command of the menu: the contents.
    auto* f1 = new QShortcut(QKeySequence::HelpContents, w);
    // F1 goes through the command dispatch, so it runs the same handler as the menu item.
    QObject::connect(f1, &QShortcut::activated, w,
                     [this] { dispatchCommand(resources::kCmdContents); });
}

void TPelironWin::evSize(int kind) {
    if (kind != kit::kSizeRestored) return;
    attr.h = fixedHeight();
    holdHeight(attr.h);
    // moveWindow may bring another size event; the comparison ends the round once the frame has
    // the wanted height.
    if (handle() && toScreen(handle()->frameGeometry().height()) != attr.h)
        moveWindow(attr.x, attr.y, attr.w, attr.h);
}

void TPelironWin::saveGeometry() {
    settings::Transaction e = store_.transaction();
    // Values from -32768 to 32767 pass through the cast unchanged. The three writes share one
    // transaction and are committed together.
    e.writeInt(kProgramSection, key::PosX, static_cast<short>(attr.x));
    e.writeInt(kProgramSection, key::PosY, static_cast<short>(attr.y));
    e.writeInt(kProgramSection, key::Width, static_cast<short>(attr.w));
    if (settings::Status s = e.commit(); !s)
        std::fprintf(stderr, "PELIRON: the window placement was not saved: %s\n",
                     s.message().c_str());
}

}  // namespace peliron::app
