#include "ui/LinkButton.h"

#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QtMath>

namespace {

// Between the symbol and the text, and around both (room for the focus frame).
constexpr int gap = 4;
constexpr int margin = 2;

}  // namespace

LinkButton::LinkButton(const QIcon& icon, const QString& text, QWidget* parent)
    : QPushButton(icon, text, parent)
{
    setFlat(true);
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
}

LinkButton::LinkButton(const QString& text, QWidget* parent)
    : LinkButton(QIcon(), text, parent)
{
}

QSize LinkButton::sizeHint() const
{
    // Rounded up: a text a fraction wider than its rounded width would be shortened.
    const QFontMetricsF metrics(font());
    int width = qCeil(metrics.horizontalAdvance(text())) + 2 * margin;
    int height = qCeil(metrics.height());
    if (!icon().isNull()) {
        width += iconSize().width() + gap;
        height = qMax(height, iconSize().height());
    }
    return {width, height + 2 * margin};
}

QSize LinkButton::minimumSizeHint() const
{
    return sizeHint();
}

QRect LinkButton::iconRect() const
{
    const QRect inner = rect().adjusted(margin, margin, -margin, -margin);
    if (icon().isNull())
        return QRect(inner.topLeft(), QSize(0, inner.height()));
    return {QPoint(inner.left(), inner.center().y() - iconSize().height() / 2 + 1), iconSize()};
}

QRect LinkButton::textRect() const
{
    QRect inner = rect().adjusted(margin, margin, -margin, -margin);
    if (!icon().isNull())
        inner.setLeft(iconRect().right() + 1 + gap);
    return inner;
}

QString LinkButton::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width());
}

void LinkButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    if (!icon().isNull())
        icon().paint(&painter, iconRect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    QPalette colours = palette();
    colours.setColor(QPalette::ButtonText, palette().color(isEnabled() ? QPalette::Link : QPalette::PlaceholderText));
    painter.drawItemText(textRect(), Qt::AlignLeft | Qt::AlignVCenter, colours, isEnabled(), shownText(),
                         QPalette::ButtonText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

#include "moc_LinkButton.cpp"
