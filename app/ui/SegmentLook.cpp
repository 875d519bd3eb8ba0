/*
 * Styles a checkable button so that, while checked, it fills with the palette's highlight colour
 * like a selected segment.
 */
#include "ui/SegmentLook.h"

#include <QAbstractButton>
#include <QString>

void lookLikeSegment(QAbstractButton* button)
{
    button->setStyleSheet(QStringLiteral(
        "QPushButton:checked, QToolButton:checked { background-color: palette(highlight); color: palette(highlighted-text); "
        "border: 1px solid palette(highlight); border-radius: 3px; padding: 3px 8px; }"));
}
