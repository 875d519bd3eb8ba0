#pragma once

#include <QIcon>
#include <QString>

class QPixmap;
class QToolButton;

// A theme icon by its freedesktop name, or `glyph` drawn in the palette's text colour where
// the platform has no icon theme (the offscreen and bare X11 platforms).
QIcon glyphIcon(const QString& themeName, const QString& glyph);

// An icon-only tool button whose tooltip is also its accessible name.
QToolButton* iconButton(const QIcon& icon, const QString& toolTip, QWidget* parent);

// The primary-key mark: a small yellow key, `size` pixels square.
QPixmap keyMark(int size);
