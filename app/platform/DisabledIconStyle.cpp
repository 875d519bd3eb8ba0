#include "platform/DisabledIconStyle.h"

#include <QPainter>

namespace {

// What is left of a disabled icon: faint on a light window and a dark one alike.
constexpr double disabledOpacity = 0.35;

}  // namespace

DisabledIconStyle::DisabledIconStyle(QStyle* base)
    : QProxyStyle(base)
{
}

QPixmap DisabledIconStyle::generatedIconPixmap(QIcon::Mode iconMode, const QPixmap& pixmap,
                                               const QStyleOption* option) const
{
    if (iconMode != QIcon::Disabled || pixmap.isNull())
        return QProxyStyle::generatedIconPixmap(iconMode, pixmap, option);
    QPixmap faded(pixmap.size());
    faded.setDevicePixelRatio(pixmap.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(disabledOpacity);
    painter.drawPixmap(0, 0, pixmap);
    painter.end();
    return faded;
}

#include "moc_DisabledIconStyle.cpp"
