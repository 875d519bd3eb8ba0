#pragma once

#include <QIcon>
#include <QPainter>
#include <QString>

#include <functional>

// The desktop theme's icon by its freedesktop name, or `fallback`'s where the theme has none.
// Both are looked up only when the icon is first drawn or measured: reading the theme's index
// and the style's images then happens after a window is on screen, and never for a view that
// is not shown.
QIcon themeIcon(const QString& themeName, std::function<QIcon()> fallback);

// A stand-in drawn in toolbar sizes (16 to 32 pixels): `draw` paints one size on a clear,
// antialiased square in the palette's text colour.
QIcon drawnIcon(const std::function<void(QPainter&, int size)>& draw);
