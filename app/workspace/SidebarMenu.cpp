#include "workspace/SidebarMenu.h"

#include "base/VisibleName.h"
#include "ui/Labels.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

SidebarMenu::SidebarMenu(const QIcon& icon, const QString& symbolName, const QString& tooltip, QWidget* parent)
    : QToolButton(parent), symbolName_(symbolName)
{
    setIcon(icon);
    setPlainToolTip(this, tooltip);
    setAccessibleName(tooltip);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Room at the right for the chevrons, which paintEvent draws.
    setStyleSheet(QStringLiteral("QToolButton { text-align: left; padding: 6px %1px 6px 10px; border-radius: 8px; "
                                 "background: rgba(128,128,128,0.15); } "
                                 "QToolButton::menu-indicator { image: none; width: 0; }")
                      .arg(10 + chevronWidth + 8));
    auto* menu = new QMenu(this);
    setMenu(menu);
}

// "chevron.up.chevron.down" at the trailing end, in the tertiary colour: it says the title
// is a choice that opens a menu.
void SidebarMenu::paintEvent(QPaintEvent* event)
{
    QToolButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ink = palette().color(QPalette::WindowText);
    ink.setAlphaF(0.55);
    QPen pen(ink, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    const qreal half = chevronWidth / 2.0;
    const QPointF centre(width() - 10 - half, height() / 2.0);
    const qreal rise = half * 0.6;
    const qreal gap = 1.5;
    QPainterPath up;
    up.moveTo(centre + QPointF(-half, -gap));
    up.lineTo(centre + QPointF(0, -gap - rise));
    up.lineTo(centre + QPointF(half, -gap));
    QPainterPath down;
    down.moveTo(centre + QPointF(-half, gap));
    down.lineTo(centre + QPointF(0, gap + rise));
    down.lineTo(centre + QPointF(half, gap));
    painter.drawPath(up);
    painter.drawPath(down);
}

void SidebarMenu::setChoices(const QString& title, const QStringList& items)
{
    title_ = title;
    items_ = items;
    setText(controlText(title));
    // Named by what it picks; what is picked is said too.
    setAccessibleDescription(visibleName(title));
    menu()->clear();
    for (const QString& item : items) {
        QAction* action = menu()->addAction(controlText(item), this, [this, item] { emit picked(item); });
        // Only the current item is checkable: an unchecked one would draw an empty box.
        action->setCheckable(item == title);
        action->setChecked(item == title);
    }
}

#include "moc_SidebarMenu.cpp"
