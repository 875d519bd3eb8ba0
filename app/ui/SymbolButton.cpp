/*
 * Lays out and paints a push button's symbol and text inside the rectangle a subclass gives
 * through contentRect(). The symbol sits at its left edge, then the gap, then the text, which
 * takes the rest and is elided on the right only when that rest is too narrow. contentSize()
 * reports the room the whole row needs, for a subclass to size itself by.
 */
#include "ui/SymbolButton.h"

#include <QPainter>
#include <QStyle>
#include <QtMath>

SymbolButton::SymbolButton(const QIcon& icon, const QString& text, int gap, QWidget* parent)
    : QPushButton(icon, text, parent), gap_(gap)
{
    setAccessibleName(text);
    setAutoDefault(false);
}

QSize SymbolButton::minimumSizeHint() const
{
    // The minimum equals the preferred size, so a layout never squeezes the button below the room
    // its whole text needs.
    return sizeHint();
}

QSize SymbolButton::contentSize() const
{
    const QFontMetricsF metrics(font());
    const int title = qCeil(metrics.horizontalAdvance(text()));
    const int line = qCeil(metrics.height());
    if (icon().isNull())
        return {title, line};
    return {iconSize().width() + gap_ + title, qMax(line, iconSize().height())};
}

QRect SymbolButton::iconRect() const
{
    const QRect inner = contentRect();
    if (icon().isNull())
        return QRect(inner.topLeft(), QSize(0, inner.height()));
    // Centres the symbol vertically: an inner rect with top 0 and height 20 has centre y 9, so a
    // 16 px icon starts at 9 - 8 + 1 = 2 and leaves two rows above and two below.
    return {QPoint(inner.left(), inner.center().y() - iconSize().height() / 2 + 1), iconSize()};
}

QRect SymbolButton::textRect() const
{
    QRect inner = contentRect();
    if (!icon().isNull())
        inner.setLeft(iconRect().right() + 1 + gap_);
    return inner;
}

QString SymbolButton::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width());
}

void SymbolButton::drawContent(QPainter& painter, const QPalette& colours) const
{
    if (!icon().isNull())
        icon().paint(&painter, iconRect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    style()->drawItemText(&painter, textRect(), Qt::AlignLeft | Qt::AlignVCenter, colours, isEnabled(), shownText(),
                          QPalette::ButtonText);
}

#include "moc_SymbolButton.cpp"
