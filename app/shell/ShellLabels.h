#pragma once

#include <QLabel>
#include <QString>

// Labels of the shell's windows. Every one shows its text as written: names, paths and
// messages from outside are never read as markup.
QLabel* plainLabel(const QString& text, QWidget* parent);
// A bold heading, its font `scale` times the usual size.
QLabel* titleLabel(const QString& text, qreal scale, QWidget* parent);
// A secondary line in the muted colour, wrapped over as many lines as it needs.
QLabel* noteLabel(const QString& text, QWidget* parent);
