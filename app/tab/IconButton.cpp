#include "tab/IconButton.h"

#include "ui/Labels.h"

#include <QToolButton>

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
