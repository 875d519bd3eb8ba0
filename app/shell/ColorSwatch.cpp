/*
 * A checkable round button for one ConnectionColor, sized to its 26 × 26 hint and named by the
 * colour's text for its tooltip and accessibility. paintEvent fills a circle with the colour's
 * gradient; a white inner ring and a faint outer ring are added only while the swatch is checked.
 */
#include "shell/ColorSwatch.h"

#include "connections/ConnectionColors.h"
#include "ui/Labels.h"

#include <QPainter>

ColorSwatch::ColorSwatch(ConnectionColor color, QWidget* parent) : QAbstractButton(parent), color_(color)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(textValue(color));
    setPlainToolTip(this, textValue(color));
    setFixedSize(sizeHint());
}

void ColorSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 4-point inset centres the 18-point circle in the 26-point button and leaves room for the
    // outer ring, drawn 2 points beyond it.
    const QRectF swatch(4, 4, 18, 18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colorGradient(color_, swatch));
    painter.drawEllipse(swatch);
    if (!isChecked())
        return;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawEllipse(swatch.adjusted(1, 1, -1, -1));
    QColor ring = palette().color(QPalette::WindowText);
    ring.setAlphaF(0.4);
    painter.setPen(QPen(ring, 1));
    painter.drawEllipse(swatch.adjusted(-2, -2, 2, 2));
}

#include "moc_ColorSwatch.cpp"
