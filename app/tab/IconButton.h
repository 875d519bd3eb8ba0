#pragma once

#include <QIcon>
#include <QString>

class QToolButton;
class QWidget;

// The tool buttons of a tab's bars, raised only under the pointer.

// An icon-only tool button whose tooltip is also its accessible name.
QToolButton* iconButton(const QIcon& icon, const QString& toolTip, QWidget* parent);
// A tool button that shows its text, which is also its accessible name.
QToolButton* textButton(const QString& text, const QString& toolTip, QWidget* parent);
