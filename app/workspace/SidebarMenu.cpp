#include "workspace/SidebarMenu.h"

#include "engine/VisibleName.h"

#include <QMenu>

SidebarMenu::SidebarMenu(const QIcon& icon, const QString& symbolName, const QString& tooltip, QWidget* parent)
    : QToolButton(parent), symbolName_(symbolName)
{
    setIcon(icon);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QToolButton { text-align: left; padding: 6px 10px; border-radius: 8px; "
                                 "background: rgba(128,128,128,0.15); } "
                                 "QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* menu = new QMenu(this);
    setMenu(menu);
}

void SidebarMenu::setChoices(const QString& title, const QStringList& items)
{
    title_ = title;
    items_ = items;
    setText(visibleName(title));
    menu()->clear();
    for (const QString& item : items) {
        QAction* action = menu()->addAction(visibleName(item).replace(QLatin1Char('&'), QStringLiteral("&&")), this, [this, item] { emit picked(item); });
        action->setCheckable(true);
        action->setChecked(item == title);
    }
}

#include "moc_SidebarMenu.cpp"
