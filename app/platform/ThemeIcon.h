#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPainter>
#include <QString>

#include <functional>

// The colour of the program's own symbol: the palette's text colour, its secondary text colour
// (a quiet mark beside a name), or the colour of what the symbol says (done, a warning, a
// danger) in a shade that stands out from the window.
enum class SymbolTint { text,
                        secondary,
                        success,
                        warning,
                        danger };
QColor tintColour(SymbolTint tint, const QPalette& palette);

// The desktop theme's icon by its freedesktop name; where the theme has none, the program's own
// symbol of that name (or of `symbol`, when given) in `tint`, and `fallback`'s where
// there is no such symbol either. Looked up only when the icon is first drawn or measured:
// reading the theme's index then happens after a window is on screen, and never for a view
// that is not shown.
QIcon themeIcon(const QString& themeName, std::function<QIcon()> fallback, const QString& symbol = {},
                SymbolTint tint = SymbolTint::text);

// The program's own symbol `name` (a freedesktop icon name), drawn sharp at every size and
// scale in the palette's text colour as it is when drawn, so it follows a light or dark
// palette, or in its tint's colour. Null when there is no such symbol.
QIcon symbolIcon(const QString& name, SymbolTint tint = SymbolTint::text);
bool hasSymbol(const QString& name);

// A stand-in drawn in toolbar sizes (16 to 32 pixels): `draw` paints one size on a clear,
// antialiased square in the palette's text colour.
QIcon drawnIcon(const std::function<void(QPainter&, int size)>& draw);
