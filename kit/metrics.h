// Dialog units: x·bx/4 and y·by/8 pixels, bx the average width of "A"-"Z" and "a"-"z" in the
// dialog font and by its height.
#pragma once

#include <QFont>
#include <QRect>

namespace peliron::kit {

struct BaseUnits {
    int bx = 8;
    int by = 16;
};

BaseUnits baseUnits(const QFont& font);
QRect dialogUnitsToPixels(const BaseUnits& u, int x, int y, int cx, int cy);

}  // namespace peliron::kit
