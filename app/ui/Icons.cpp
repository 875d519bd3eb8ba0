/*
 * Builds icons from a theme name, handing themeIcon a callable for the fallback: the style's
 * standard pixmap, or a plus sign drawn with the painter. Where hasSymbol reports the program's
 * own symbol, that symbol goes before either.
 */
#include "ui/Icons.h"

#include "platform/ThemeIcon.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

QIcon desktopIcon(const QString& themeName, QStyle::StandardPixmap fallback, SymbolTint tint)
{
    auto standard = [fallback] { return QApplication::style()->standardIcon(fallback); };
    return themeIcon(themeName, standard, {}, tint);
}

QIcon addIcon()
{
    return themeIcon(QStringLiteral("list-add"), [] {
        return drawnIcon([](QPainter& painter, int size) {
            QPen pen = painter.pen();
            // The stroke grows with the icon: at 30 pixels it is 3 wide, and at 15 or below it
            // stays 1.5.
            pen.setWidthF(qMax(1.5, size / 10.0));
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            const qreal margin = size * 0.2;
            painter.drawLine(QPointF(size / 2.0, margin), QPointF(size / 2.0, size - margin));
            painter.drawLine(QPointF(margin, size / 2.0), QPointF(size - margin, size / 2.0));
        });
    });
}

QIcon ownSymbol(const QString& name, const QIcon& otherwise)
{
    return hasSymbol(name) ? symbolIcon(name) : otherwise;
}

QIcon desktopSymbol(const QString& name, QStyle::StandardPixmap fallback)
{
    return ownSymbol(name, desktopIcon(name, fallback));
}
