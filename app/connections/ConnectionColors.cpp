/*
 * Maps each connection colour to a fixed RGB value and builds the vertical gradient drawn from it;
 * colorGradient goes through displayColor, so the two always agree on the base colour.
 */
#include "connections/ConnectionColors.h"

QColor displayColor(ConnectionColor color)
{
    // The platform's standard palette, so the nine stay distinct and gray stays neutral.
    switch (color) {
    case ConnectionColor::gray:
        return QColor(142, 142, 147);
    case ConnectionColor::red:
        return QColor(255, 59, 48);
    case ConnectionColor::orange:
        return QColor(255, 149, 0);
    case ConnectionColor::yellow:
        return QColor(255, 204, 0);
    case ConnectionColor::green:
        return QColor(52, 199, 89);
    case ConnectionColor::teal:
        return QColor(48, 176, 199);
    case ConnectionColor::blue:
        return QColor(0, 122, 255);
    case ConnectionColor::purple:
        return QColor(175, 82, 222);
    case ConnectionColor::pink:
        return QColor(255, 45, 85);
    }
    // Reached only for a value outside the nine cases, such as one cast from an integer; it falls
    // back to gray's value.
    return QColor(142, 142, 147);
}

QLinearGradient colorGradient(ConnectionColor color, const QRectF& box)
{
    const QColor base = displayColor(color);
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    // The top stop is a brighter shade (QColor::lighter with factor 118); the bottom stop is the
    // exact display colour.
    gradient.setColorAt(0, base.lighter(118));
    gradient.setColorAt(1, base);
    return gradient;
}
