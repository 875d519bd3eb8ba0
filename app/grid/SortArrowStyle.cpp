/*
 * Draws a header's sort indicator as a filled triangle, pointing up for ascending and down for
 * descending, and leaves every other primitive, and any widget that is not a header, to the
 * proxied style.
 */
#include "grid/SortArrowStyle.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

SortArrowStyle::SortArrowStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
}

void SortArrowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
    const auto* header = qobject_cast<const QHeaderView*>(widget);
    if (element != PE_IndicatorHeaderArrow || !header || !option) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const bool up = header->sortIndicatorOrder() == Qt::AscendingOrder;
    const QRectF area = option->rect;
    // The triangle is at most 9 wide and never wider than the rect is wide or tall; its height is
    // half the width plus 0.5, rounded: width 9 gives 5, width 6 gives round(3.5) = 4.
    const qreal width = std::min({area.width(), area.height(), qreal(9)});
    const qreal height = std::round(width / 2 + 0.5);
    const QPointF centre = area.center();
    const qreal left = centre.x() - width / 2, right = centre.x() + width / 2;
    const qreal top = centre.y() - height / 2, bottom = centre.y() + height / 2;
    QPainterPath arrow;
    // For ascending, the base runs along the bottom edge and the apex sits at the top centre;
    // descending is the mirror image.
    if (up) {
        arrow.moveTo(left, bottom);
        arrow.lineTo(right, bottom);
        arrow.lineTo(centre.x(), top);
    } else {
        arrow.moveTo(left, top);
        arrow.lineTo(right, top);
        arrow.lineTo(centre.x(), bottom);
    }
    arrow.closeSubpath();
    // Save and restore keep the antialiasing, the empty pen and the text-coloured brush from
    // leaking into the caller's later drawing.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(option->palette.color(QPalette::ButtonText));
    painter->drawPath(arrow);
    painter->restore();
}

#include "moc_SortArrowStyle.cpp"
