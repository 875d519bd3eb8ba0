/*
 * Paints a fixed-size square widget as a filled, antialiased circle with no outline; setColor
 * repaints only when the colour actually changes.
 */
#include "workspace/ColorDot.h"

#include <QPainter>

ColorDot::ColorDot(int size, const QColor& color, QWidget* parent)
    : QWidget(parent), color_(color)
{
    setFixedSize(size, size);
}

void ColorDot::setColor(const QColor& color)
{
    if (color == color_)
        return;
    color_ = color;
    update();
}

void ColorDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(rect());
}

#include "moc_ColorDot.cpp"
