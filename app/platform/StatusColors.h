#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

// The colours that say something about a state, named instead of written as numbers. Each
// follows the palette: a darker shade on a light window, a lighter one on a dark window, so it
// reads on both.
enum class StatusColor {
    warning,  // failed, cannot be done, stops a run
    pending,  // not saved yet, cut short, under way
    success,  // done, connected
};

bool isDarkPalette(const QPalette& palette);
// For text on the palette's window.
QColor statusTextColor(StatusColor color, const QPalette& palette);
// For a mark without text (a dot): the brighter colour.
QColor statusMarkColor(StatusColor color, const QPalette& palette);
// For a symbol drawn in the colour of what it says: deep enough on a light window that its
// red also reads as text.
QColor statusSymbolColor(StatusColor color, const QPalette& palette);
// For a cell's background (a changed, new or deleted cell): a wash of the colour, faint enough
// that the palette's own text reads over it.
QColor statusFillColor(StatusColor color, const QPalette& palette);
// `widget`'s text (a label's and a button's) in `color`.
void setStatusTextColor(QWidget* widget, StatusColor color);
