/*
 * Creates one shortcut each for Return and Enter, parented to the scope, so both keys are taken
 * there even when no button is connected.
 */
#include "ui/ReturnKey.h"

#include <QAbstractButton>
#include <QShortcut>

void pressOnReturn(QWidget* scope, QAbstractButton* button)
{
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), scope, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        if (button)
            QObject::connect(shortcut, &QShortcut::activated, button, &QAbstractButton::click);
    }
}
