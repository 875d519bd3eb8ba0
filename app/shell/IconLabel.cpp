/*
 * Paints a QIcon as a square of the given size inside the label's contents, reporting that square
 * plus the margins as both its preferred and minimum size.
 */
#include "shell/IconLabel.h"

#include <QPainter>
#include <QStyle>

IconLabel::IconLabel(const QIcon& icon, int size, QWidget* parent)
    : QLabel(parent), icon_(icon), size_(size)
{
}

QSize IconLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(size_ + margins.left() + margins.right(), size_ + margins.top() + margins.bottom());
}

QSize IconLabel::minimumSizeHint() const
{
    return sizeHint();
}

void IconLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The square is placed within the contents rectangle by the label's alignment and layout
    // direction.
    const QRect box = QStyle::alignedRect(layoutDirection(), alignment(), QSize(size_, size_), contentsRect());
    // A disabled label draws the icon's disabled mode.
    icon_.paint(&painter, box, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

#include "moc_IconLabel.cpp"
