/*
 * Measures a dialog font and scales template coordinates by it, in integer arithmetic.
 */
#include "metrics.h"

#include <QFontMetrics>

namespace peliron::kit {

BaseUnits baseUnits(const QFont& font) {
    QFontMetrics fm(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    BaseUnits u;
    // Adding 26, half of 52, rounds to nearest: 390 gives 8, 389 gives 7.
    u.bx = (fm.horizontalAdvance(letters) + 26) / 52;
    u.by = fm.height();
    if (u.bx < 1) u.bx = 1;
    if (u.by < 1) u.by = 1;
    return u;
}

QRect dialogUnitsToPixels(const BaseUnits& u, int x, int y, int cx, int cy) {
    return QRect(x * u.bx / 4, y * u.by / 8, cx * u.bx / 4, cy * u.by / 8);
}

}  // namespace peliron::kit
