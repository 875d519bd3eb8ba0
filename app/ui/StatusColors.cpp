/*
 * Picks status colours (warning, pending, success) that read well on the given palette. A window
 * colour with lightness under one half counts as a dark scheme and selects the dark variant of
 * each pair. Text and mark colours are separate pairs, and setStatusTextColor writes the text
 * shade into a widget's own palette.
 */
#include "ui/StatusColors.h"

#include <QWidget>

bool isDarkPalette(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor statusTextColor(StatusColor color, const QPalette& palette)
{
    const bool dark = isDarkPalette(palette);
    switch (color) {
    case StatusColor::warning: return dark ? QColor(0xff, 0x8a, 0x80) : QColor(0xd7, 0x26, 0x1e);
    case StatusColor::pending: return dark ? QColor(0xff, 0xa0, 0x40) : QColor(0xb8, 0x5c, 0x00);
    case StatusColor::success: return dark ? QColor(0x57, 0xc8, 0x78) : QColor(0x1f, 0x8a, 0x3b);
    }
    return palette.color(QPalette::WindowText);
}

QColor statusMarkColor(StatusColor color, const QPalette& palette)
{
    const bool dark = isDarkPalette(palette);
    switch (color) {
    case StatusColor::warning: return dark ? QColor(0xff, 0x69, 0x61) : QColor(0xd7, 0x26, 0x1e);
    case StatusColor::pending: return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xf0, 0x8c, 0x00);
    case StatusColor::success: return dark ? QColor(0x32, 0xd7, 0x4b) : QColor(0x2e, 0xa0, 0x43);
    }
    return palette.color(QPalette::WindowText);
}

void setStatusTextColor(QWidget* widget, StatusColor color)
{
    QPalette palette = widget->palette();
    const QColor shade = statusTextColor(color, palette);
    // Both roles get the shade, so labels (WindowText) and buttons (ButtonText) alike draw their
    // text in it.
    palette.setColor(QPalette::WindowText, shade);
    palette.setColor(QPalette::ButtonText, shade);
    widget->setPalette(palette);
}
