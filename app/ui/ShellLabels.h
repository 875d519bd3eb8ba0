#pragma once

#include <QLabel>
#include <QString>

// Labels of the shell's windows. Every one shows its text as written: names, paths and
// messages from outside are never read as markup.
QLabel* plainLabel(const QString& text, QWidget* parent);
// A bold heading, its font `scale` times the usual size.
QLabel* titleLabel(const QString& text, qreal scale, QWidget* parent);
// A tooltip that shows `text` as written: Qt reads a tooltip that looks like markup as
// markup, so such a text is escaped inside a paragraph of its own.
QString plainToolTip(const QString& text);
// `text` broken into at most `lines` lines of at most `width` pixels in `font` (anywhere where
// a word is too long, as in paths and addresses), the last one shortened with "…" when the text
// goes on; lines are joined with "\n".
QString linesOf(const QString& text, const QFont& font, int width, int lines);
// A warning in red, wrapped over as many lines as it needs.
QLabel* warningLabel(const QString& text, QWidget* parent);
// A secondary line in the muted colour, wrapped over as many lines as it needs.
QLabel* noteLabel(const QString& text, QWidget* parent);
