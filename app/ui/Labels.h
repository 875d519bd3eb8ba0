#pragma once

#include <QLabel>
#include <QString>

class QAction;

// Labels and tooltips that show their text as written: names, paths and messages from
// outside are never read as markup. Every label and tooltip of the program is made here.

// A label that stays plain text whatever is set on it later.
QLabel* plainLabel(const QString& text, QWidget* parent);
// A bold heading, its font `scale` times the usual size.
QLabel* titleLabel(const QString& text, qreal scale, QWidget* parent);
// A name (of a schema, table, connection, file…) as the text of a button, menu item or action
// shows it: as visibleName shows it, with each "&" doubled, since those controls read "&" as
// the mark of their shortcut letter ("R&D" would read "RD", and Alt+D would press it).
QString controlText(const QString& name);
// A name as a window's title shows it: as visibleName shows it, with "[*]" doubled, which a
// title reads as the place of its unsaved-changes mark (and drops while there are none).
QString windowTitleText(const QString& name);
// A tooltip that shows `text` as written: Qt reads a tooltip that looks like markup as
// markup, so such a text is escaped inside a paragraph of its own.
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget* widget, const QString& text);
void setPlainToolTip(QAction* action, const QString& text);
// `text` broken into at most `lines` lines of at most `width` pixels in `font` (anywhere where
// a word is too long, as in paths and addresses), the last one shortened with "…" when the text
// goes on; lines are joined with "\n".
QString linesOf(const QString& text, const QFont& font, int width, int lines);
// A warning in the warning colour, wrapped over as many lines as it needs.
QLabel* warningLabel(const QString& text, QWidget* parent);
// A secondary line in the muted colour, wrapped over as many lines as it needs.
QLabel* noteLabel(const QString& text, QWidget* parent);
