/*
 * Icons for the shell that prefer the desktop theme. themeIcon gets a theme name and a fallback
 * maker. shellIcon falls back to a standard icon of the application style. addIcon draws its own
 * plus sign at four sizes.
 */
#include "shell/ShellIcons.h"

#include "platform/ThemeIcon.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

QIcon shellIcon(const QString& themeName, QStyle::StandardPixmap fallback)
{
    return themeIcon(themeName, [fallback] { return QApplication::style()->standardIcon(fallback); });
}

QIcon addIcon()
{
    return themeIcon(QStringLiteral("list-add"), [] {
        QIcon icon;
        for (int size : {16, 20, 24, 32}) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            // Drawn in the palette's text colour at the time the icon is made. Pen width is
            // size/10 but at least 1.5: 32 gives 3.2, 16 gives 1.6.
            painter.setPen(QPen(QApplication::palette().color(QPalette::Text), qMax(1.5, size / 10.0), Qt::SolidLine,
                Qt::RoundCap));
            // A 20% margin at each end: at 16 px each stroke runs from 3.2 to 12.8.
            const qreal margin = size * 0.2;
            painter.drawLine(QPointF(size / 2.0, margin), QPointF(size / 2.0, size - margin));
            painter.drawLine(QPointF(margin, size / 2.0), QPointF(size - margin, size / 2.0));
            painter.end();
            icon.addPixmap(pixmap);
        }
        return icon;
    });
}
