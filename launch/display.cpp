#include "launch/display.h"

#include <xcb/xcb.h>

namespace peliron::launch {

namespace {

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
    xcb_connection_t* c = xcb_connect(display, nullptr);
    const int error = xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (error == 0) return std::nullopt;
    return "the display " + std::string(display) + " cannot be opened: " + connectionError(error);
}

}  // namespace peliron::launch
