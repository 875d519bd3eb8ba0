#pragma once

#include "platform/ThemeIcon.h"

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStyle>

// The icons the windows use, made from the theme, the program's own symbols (ThemeIcon.h) or
// drawn here; every layer above reaches them from this one place.

// An icon from the desktop's theme by its freedesktop name; where the theme has none (as under
// the offscreen and bare X11 platforms) the program's own symbol in `tint`, or the style's
// stand-in. Looked up when first drawn.
QIcon desktopIcon(const QString& themeName, QStyle::StandardPixmap fallback, SymbolTint tint = SymbolTint::text);

// "Add": the theme's list-add, or a plus drawn in the palette's text colour.
QIcon addIcon();

// The program's own symbol of that name, without asking the desktop's theme (reading the
// theme's index would delay the connections window's first frame); `otherwise` where the
// program has no such symbol.
QIcon ownSymbol(const QString& name, const QIcon& otherwise);
// The same, with desktopIcon's where the program has no such symbol.
QIcon desktopSymbol(const QString& name, QStyle::StandardPixmap fallback);

// A theme icon by its freedesktop name, or `glyph` drawn in the palette's text colour where
// the platform has no icon theme (the offscreen and bare X11 platforms).
QIcon glyphIcon(const QString& themeName, const QString& glyph);

// The primary-key mark: a small yellow key, `size` pixels square.
QPixmap keyMark(int size);
// The same mark as an icon (a grid's header), drawn for each size it is shown at.
QIcon keyIcon();
