#pragma once

#include <QIcon>
#include <QPainter>
#include <QString>

#include <functional>

// The desktop theme's icon by its freedesktop name; where the theme has none, the program's own
// symbol of that name (or of `symbol`, when given), and `fallback`'s where there is no such
// symbol either. Looked up only when the icon is first drawn or measured: reading the theme's
// index then happens after a window is on screen, and never for a view that is not shown.
QIcon themeIcon(const QString& themeName, std::function<QIcon()> fallback, const QString& symbol = {});

// The program's own symbol `name` (a freedesktop icon name), drawn sharp at every size and
// scale in the palette's text colour as it is when drawn, so it follows a light or dark
// palette. Null when there is no such symbol.
QIcon symbolIcon(const QString& name);
bool hasSymbol(const QString& name);

// A stand-in drawn in toolbar sizes (16 to 32 pixels): `draw` paints one size on a clear,
// antialiased square in the palette's text colour.
QIcon drawnIcon(const std::function<void(QPainter&, int size)>& draw);
