/*
 * Looks each status colour up in one table holding a light and a dark shade for each use (text,
 * mark, symbol, fill); the window's lightness picks the shade. A colour missing from the table
 * falls back to the window text colour or, for fills, to transparent.
 */
#include "platform/StatusColors.h"

#include <QWidget>

#include <optional>

namespace {

// A colour on a light window and on a dark one.
struct Shade {
    QRgb light;
    QRgb dark;
};

// Text needs more contrast than a mark, so its shades lean further from the window. A fill
// carries its opacity (ARGB); a pending change fills its cell yellow, not orange.
struct NamedColor {
    StatusColor color;
    Shade text;
    Shade mark;
    Shade symbol;
    Shade fill;
};

constexpr NamedColor namedColors[] = {
    {StatusColor::warning, {0xd7261e, 0xff8a80}, {0xd7261e, 0xff6961}, {0xc42b1c, 0xff6961}, {0x33ff3b30, 0x33ff453a}},
    {StatusColor::pending, {0xb85c00, 0xffa040}, {0xf08c00, 0xff9f0a}, {0xc96a00, 0xff9f0a}, {0x47ffcc00, 0x47ffd60a}},
    {StatusColor::success, {0x1f8a3b, 0x57c878}, {0x2ea043, 0x32d74b}, {0x1e8e3e, 0x32d74b}, {0x3334c759, 0x3330d158}},
};

// The member pointer picks which of the four shades to read, so every public getter shares this
// one search.
std::optional<QRgb> shadeFor(StatusColor color, const QPalette& palette, Shade NamedColor::*use)
{
    for (const NamedColor& named : namedColors) {
        if (named.color == color) {
            const Shade& shade = named.*use;
            return isDarkPalette(palette) ? shade.dark : shade.light;
        }
    }
    return std::nullopt;
}

QColor opaqueShade(StatusColor color, const QPalette& palette, Shade NamedColor::*use)
{
    const std::optional<QRgb> shade = shadeFor(color, palette, use);
    // fromRgb ignores the top byte, so text, mark and symbol colours are always opaque.
    return shade ? QColor::fromRgb(*shade) : palette.color(QPalette::WindowText);
}

}  // namespace

bool isDarkPalette(const QPalette& palette)
{
    // A window below one half lightness counts as dark; exactly 0.5 counts as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor statusTextColor(StatusColor color, const QPalette& palette)
{
    return opaqueShade(color, palette, &NamedColor::text);
}

QColor statusMarkColor(StatusColor color, const QPalette& palette)
{
    return opaqueShade(color, palette, &NamedColor::mark);
}

QColor statusSymbolColor(StatusColor color, const QPalette& palette)
{
    return opaqueShade(color, palette, &NamedColor::symbol);
}

QColor statusFillColor(StatusColor color, const QPalette& palette)
{
    const std::optional<QRgb> shade = shadeFor(color, palette, &NamedColor::fill);
    // fromRgba keeps the opacity stored in the fill's top byte.
    return shade ? QColor::fromRgba(*shade) : QColor(Qt::transparent);
}

void setStatusTextColor(QWidget* widget, StatusColor color)
{
    QPalette palette = widget->palette();
    const QColor shade = statusTextColor(color, palette);
    // Both roles are set, so a label (window text) and a button (button text) take the same shade.
    palette.setColor(QPalette::WindowText, shade);
    palette.setColor(QPalette::ButtonText, shade);
    widget->setPalette(palette);
}
