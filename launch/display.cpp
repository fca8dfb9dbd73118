/*
 * Tests an X display by connecting to it and closing the connection at once, and puts a failure
 * into words. libxcb is loaded through libraryOnDemand instead of being called directly, and the
 * outcome of that load is kept for later checks. A library that cannot be used is reported as a
 * display that cannot be checked, apart from one that cannot be opened.
 */
#include "launch/display.h"

#include <xcb/xcb.h>

#include "launch/ondemand.h"

namespace peliron::launch {

namespace {

// libxcb, loaded at the first check: only a Windows terminal's start needs a display.
struct Xcb {
    // decltype takes the exact signature from the header without needing the symbol at link time.
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    std::string why;  // why it cannot be used
};

const Xcb& xcb() {
    // The static is set once, even with several threads calling; a failed load is remembered too
    // and not tried again.
    static const Xcb loaded = [] {
        Xcb x;
        void* library = libraryOnDemand("libxcb.so.1", x.why);
        // A null connect is the one mark of an unusable library, so it is cleared when any of the
        // three functions is lacking.
        if (!functionOf(library, "xcb_connect", x.connect, x.why) ||
            !functionOf(library, "xcb_connection_has_error", x.hasError, x.why) ||
            !functionOf(library, "xcb_disconnect", x.disconnect, x.why))
            x.connect = nullptr;
        return x;
    }();
    return loaded;
}

const char* connectionError(int code) {
    switch (code) {
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "it lacks an extension";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
            return "a request was too long";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "the display name cannot be read";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "it has no such screen";
        default:
            return "no X server answers there, or it refused the connection";
    }
}

}  // namespace

std::optional<std::string> displayProblem(const char* display) {
    if (display == nullptr || *display == '\0') return std::string("DISPLAY is not set");
    const Xcb& x = xcb();
    if (x.connect == nullptr)
        return "the display " + std::string(display) + " cannot be checked: " + x.why;
    // xcb_connect returns an object even when it fails, never null. The error is read from it
    // before xcb_disconnect frees it, which a failed connection needs as well.
    xcb_connection_t* c = x.connect(display, nullptr);
    const int error = x.hasError(c);
    x.disconnect(c);
    if (error == 0) return std::nullopt;
    return "the display " + std::string(display) + " cannot be opened: " + connectionError(error);
}

}  // namespace peliron::launch
