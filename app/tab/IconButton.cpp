/*
 * Builds the auto-raised tool buttons of a tab's bars. barButton sets their common tooltip,
 * accessible name and raise behaviour, and the two public functions add an icon or text.
 */
#include "tab/IconButton.h"

#include "ui/Labels.h"

#include <QToolButton>

namespace {

QToolButton* barButton(const QString& name, const QString& toolTip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    setPlainToolTip(button, toolTip);
    button->setAccessibleName(name);
    button->setAutoRaise(true);
    return button;
}

}  // namespace

QToolButton* iconButton(const QIcon& icon, const QString& toolTip, QWidget* parent)
{
    // An icon-only button has no text, so its tooltip also serves as its accessible name.
    QToolButton* button = barButton(toolTip, toolTip, parent);
    button->setIcon(icon);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

QToolButton* textButton(const QString& text, const QString& toolTip, QWidget* parent)
{
    QToolButton* button = barButton(text, toolTip, parent);
    button->setText(text);
    return button;
}
