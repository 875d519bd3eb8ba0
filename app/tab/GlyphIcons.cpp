/*
 * Small drawing helpers for a tab's bars. glyphIcon asks themeIcon for a named icon and passes a
 * painter of the glyph as its fallback. keyMark paints a yellow key on a transparent square with
 * lines scaled to its size.
 */
#include "tab/GlyphIcons.h"

#include "platform/ThemeIcon.h"
#include "ui/Labels.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

QIcon glyphIcon(const QString& themeName, const QString& glyph)
{
    // The glyph is captured by value, so the fallback can still draw it after this call returns.
    return themeIcon(themeName, [glyph] {
        return drawnIcon([&glyph](QPainter& painter, int size) {
            painter.setRenderHint(QPainter::TextAntialiasing);
            QFont font = QApplication::font();
            // For example, a 20 px square gets a 16 px bold glyph.
            font.setPixelSize(qRound(size * 0.8));
            font.setBold(true);
            painter.setFont(font);
            painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph);
        });
    });
}

QToolButton* iconButton(const QIcon& icon, const QString& toolTip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(icon);
    setPlainToolTip(button, toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

QPixmap keyMark(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor yellow(0xe0, 0xa8, 0x00);
    // The pen width grows with the mark: size 14 gives a 2 px stroke with round ends.
    painter.setPen(QPen(yellow, size / 7.0, Qt::SolidLine, Qt::RoundCap));
    const qreal r = size * 0.22;
    // For size 20, the ring is centred at (6, 10) with a radius of 4.4, and the shaft runs from
    // its right edge at x = 10.4 to x = 18.4.
    const QPointF bow(size * 0.3, size * 0.5);
    painter.drawEllipse(bow, r, r);
    painter.drawLine(QPointF(bow.x() + r, bow.y()), QPointF(size * 0.92, bow.y()));
    // Two teeth hang down from the shaft at 80% and 66% of the width, 20% and 15% of the size
    // long.
    painter.drawLine(QPointF(size * 0.8, bow.y()), QPointF(size * 0.8, bow.y() + size * 0.2));
    painter.drawLine(QPointF(size * 0.66, bow.y()), QPointF(size * 0.66, bow.y() + size * 0.15));
    return pixmap;
}
