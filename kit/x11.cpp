/*
 * Reads and sets a top-level window's outer rectangle by talking to the X server directly. Both
 * public functions begin with framed(), which gathers the connection, the window id, the client
 * area on the root window and the four frame widths, or gives nothing when one of them cannot be
 * had. Reading adds the frame to the client area; placing takes it off the wanted size and sends a
 * single configure request. Queries wait for their replies, which Reply owns.
 */
#include "x11.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace peliron::kit {

namespace {

// xcb allocates replies with malloc, so they must go back through free, not delete.
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* connection() {
    // On another platform plugin this interface is null; the null connection then makes framed()
    // give up before any X call.
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // The 1 asks for an existing atom only: a name that no client has interned yields NONE, which
    // cardinals() counts as no values.
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// CARDINAL values of a window property, at most n of them; how many there were.
int cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
              uint32_t* out, int n) {
    if (property == XCB_ATOM_NONE) return 0;
    // The request's length is in 32-bit units, so n goes in as it is, while the reply's length is
    // in bytes: four extents come back as 16 / 4 = 4.
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, property, type, 0, static_cast<uint32_t>(n)), nullptr));
    // A property that is not there has format 0.
    if (!r || r->format != 32) return 0;
    const int got = std::min(n, xcb_get_property_value_length(r.get()) / 4);
    std::memcpy(out, xcb_get_property_value(r.get()), static_cast<std::size_t>(got) * 4);
    return got;
}

struct Framed {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    QRect client;              // on the root window
    uint32_t extents[4] = {};  // left, right, top, bottom
};

std::optional<Framed> framed(const QWidget* w) {
    Framed f;
    f.c = connection();
    // winId() would create a native window for a widget that has none, so the created state is
    // tested first.
    if (!f.c || !w || !w->isWindow() || !w->testAttribute(Qt::WA_WState_Created)) return {};
    f.window = static_cast<xcb_window_t>(w->winId());
    // The window manager tells the frame's width when it frames the window.
    if (cardinals(f.c, f.window, atom(f.c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, f.extents,
                  4) != 4)
        return {};
    Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(f.c, xcb_get_geometry(f.c, f.window), nullptr));
    if (!g) return {};
    // The geometry's own position is relative to the parent, which may be the window manager's
    // frame; translating the client's 0,0 gives its place on the root.
    Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        f.c, xcb_translate_coordinates(f.c, f.window, g->root, 0, 0), nullptr));
    if (!at) return {};
    f.client = QRect(at->dst_x, at->dst_y, g->width, g->height);
    return f;
}

}  // namespace

std::optional<QRect> x11OuterGeometry(const QWidget* w) {
    const std::optional<Framed> f = framed(w);
    if (!f) return {};
    // A client of 800x600 at 100,100 with extents 4, 4, 24, 4 gives 808x628 at 96,76. The casts
    // come before the minus, which would wrap on an unsigned value.
    const auto [l, r, t, b] = f->extents;
    return f->client.adjusted(-static_cast<int>(l), -static_cast<int>(t), static_cast<int>(r),
                              static_cast<int>(b));
}

bool x11PlaceOuter(const QWidget* w, const QRect& outer) {
    const std::optional<Framed> f = framed(w);
    if (!f) return false;
    const int l = static_cast<int>(f->extents[0]), r = static_cast<int>(f->extents[1]);
    const int t = static_cast<int>(f->extents[2]), b = static_cast<int>(f->extents[3]);
    // The position of a request is the frame's with north-west gravity, the client's with
    // static gravity (WM_NORMAL_HINTS, as Qt set it).
    uint32_t hints[18] = {};
    // Bit 9 of the flags says that the gravity, the last of the 18 values, is set. A shorter
    // property counts as north-west.
    const bool statics = cardinals(f->c, f->window, XCB_ATOM_WM_NORMAL_HINTS,
                                   XCB_ATOM_WM_SIZE_HINTS, hints, 18) == 18 &&
                         (hints[0] & (1u << 9)) && hints[17] == XCB_GRAVITY_STATIC;
    const int x = statics ? outer.x() + l : outer.x();
    const int y = statics ? outer.y() + t : outer.y();
    // The size is the client's under either gravity. The server refuses a zero size, and a
    // negative one would wrap to a huge number, hence the floor of 1.
    const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                               static_cast<uint32_t>(std::max(1, outer.width() - l - r)),
                               static_cast<uint32_t>(std::max(1, outer.height() - t - b))};
    xcb_configure_window(f->c, f->window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // xcb only queues the request; true tells that it was sent, not that the window manager
    // granted it.
    xcb_flush(f->c);
    return true;
}

}  // namespace peliron::kit
