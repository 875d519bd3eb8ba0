#pragma once

#include <QIcon>
#include <QString>

class QToolButton;
class QWidget;

// An icon-only tool button whose tooltip is also its accessible name.
QToolButton* iconButton(const QIcon& icon, const QString& toolTip, QWidget* parent);
