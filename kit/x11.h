// The main window's placement in the X server's own pixels. Qt's coordinates are divided by
// the scale factor and rounded, so that at scale 1.5 or 2 a stored placement cannot be kept
// exactly through them; the window's frame, as the window manager reports it, is rounded too.
#pragma once

#include <QRect>
#include <optional>

class QWidget;

namespace peliron::kit {

// The outer rectangle (frame included) of a top-level window in screen pixels, once the
// window manager has framed it; nullopt on another window system or before.
std::optional<QRect> x11OuterGeometry(const QWidget* w);

// Asks for the outer rectangle (frame included) in screen pixels; false on another window
// system or while the frame is unknown.
bool x11PlaceOuter(const QWidget* w, const QRect& outer);

}  // namespace peliron::kit
