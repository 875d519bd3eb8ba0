/*
 * Builds the windows' icons from theme lookups, with either the style's standard pixmap or a shape
 * painted here as the fallback, from the program's own symbols where they exist, and from a key
 * mark painted by hand. The fallbacks go to themeIcon as lambdas rather than as finished icons.
 */
#include "platform/Icons.h"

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
            // The stroke grows with the icon but never falls below 1.5 pixels: at 16 pixels it is
            // 1.6, at 12 it stays 1.5.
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

QIcon glyphIcon(const QString& themeName, const QString& glyph)
{
    return themeIcon(themeName, [glyph] {
        return drawnIcon([&glyph](QPainter& painter, int size) {
            painter.setRenderHint(QPainter::TextAntialiasing);
            QFont font = QApplication::font();
            // The glyph fills 80% of the square; at 16 pixels the font's pixel size is 13.
            font.setPixelSize(qRound(size * 0.8));
            font.setBold(true);
            painter.setFont(font);
            painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph);
        });
    });
}

QPixmap keyMark(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor yellow(0xe0, 0xa8, 0x00);
    painter.setPen(QPen(yellow, size / 7.0, Qt::SolidLine, Qt::RoundCap));
    // The bow sits 30% across with a radius of 22%, the shaft ends at 92%, and the teeth hang at
    // 80% and 66%.
    const qreal r = size * 0.22;
    const QPointF bow(size * 0.3, size * 0.5);
    painter.drawEllipse(bow, r, r);
    painter.drawLine(QPointF(bow.x() + r, bow.y()), QPointF(size * 0.92, bow.y()));
    painter.drawLine(QPointF(size * 0.8, bow.y()), QPointF(size * 0.8, bow.y() + size * 0.2));
    painter.drawLine(QPointF(size * 0.66, bow.y()), QPointF(size * 0.66, bow.y() + size * 0.15));
    return pixmap;
}

QIcon keyIcon()
{
    static const QIcon icon = [] {
        QIcon drawn;
        // One pixmap per listed size lets QIcon pick an exact match at each of these sizes.
        for (int size : {12, 14, 16, 20, 24, 28, 32})
            drawn.addPixmap(keyMark(size));
        return drawn;
    }();
    return icon;
}
