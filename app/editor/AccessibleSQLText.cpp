/*
 * Gives assistive technology the SQL editor's text through Qt's text and editable-text
 * accessibility interfaces. Reads such as the value, character count and text ranges come from the
 * exactText_ callback, while the caret, selection and character geometry come from the wrapped
 * QPlainTextEdit's cursor and document. Every delete, insert or replace request is handed to the
 * replace_ callback as a from/to range plus text, so the editor decides how it goes in. Caret and
 * selection changes all go through select(), which clamps offsets to the document.
 */
#include "editor/AccessibleSQLText.h"

#include <QPlainTextEdit>

#include <algorithm>
#include <utility>

AccessibleSQLText::AccessibleSQLText(QPlainTextEdit* editor, ExactText exactText, Replace replace)
    : QAccessibleWidget(editor, QAccessible::EditableText), exactText_(std::move(exactText)), replace_(std::move(replace))
{
}

// Returning this, cast to the matching base, is how Qt finds the text and editable-text interfaces
// on this object; without it a screen reader would see no text interface at all.
void* AccessibleSQLText::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

// Read-only is taken from the view on every call, so a later setReadOnly on the editor shows up at
// once, and editable is always its opposite.
QAccessible::State AccessibleSQLText::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.selectableText = true;
    s.readOnly = view()->isReadOnly();
    s.editable = !s.readOnly;
    return s;
}

// Only the Value text is the exact text; the name, description and other texts stay the widget's.
QString AccessibleSQLText::text(QAccessible::Text t) const
{
    return t == QAccessible::Value ? exactText_() : QAccessibleWidget::text(t);
}

// A plain text edit has at most one selection, so any index other than 0, or no selection, gives
// the range 0..0.
void AccessibleSQLText::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    const QTextCursor cursor = view()->textCursor();
    const bool selected = selectionIndex == 0 && cursor.hasSelection();
    *startOffset = selected ? cursor.selectionStart() : 0;
    *endOffset = selected ? cursor.selectionEnd() : 0;
}

int AccessibleSQLText::selectionCount() const
{
    return view()->textCursor().hasSelection() ? 1 : 0;
}

void AccessibleSQLText::addSelection(int startOffset, int endOffset)
{
    select(startOffset, endOffset);
}

// Collapses the selection onto the caret and keeps the caret where it was.
void AccessibleSQLText::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        select(cursorPosition(), cursorPosition());
}

void AccessibleSQLText::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        select(startOffset, endOffset);
}

int AccessibleSQLText::cursorPosition() const
{
    return view()->textCursor().position();
}

void AccessibleSQLText::setCursorPosition(int position)
{
    select(position, position);
}

// The length is held at zero or more, so a reversed range such as (5, 3) reads mid(5, 0), an empty
// string.
QString AccessibleSQLText::text(int startOffset, int endOffset) const
{
    return exactText_().mid(startOffset, std::max(0, endOffset - startOffset));
}

int AccessibleSQLText::characterCount() const
{
    return int(exactText_().size());
}

// The document counts a final paragraph separator, so characterCount() - 1 is the last caret
// position; the box starts at the caret, is as tall as the caret and as wide as that character of
// the exact text, then moves into screen coordinates.
QRect AccessibleSQLText::characterRect(int offset) const
{
    QTextCursor cursor(view()->document());
    cursor.setPosition(std::clamp(offset, 0, view()->document()->characterCount() - 1));
    const QRect caret = view()->cursorRect(cursor);
    const QRect rect(caret.topLeft(), QSize(view()->fontMetrics().horizontalAdvance(exactText_().mid(offset, 1)), caret.height()));
    return rect.translated(view()->viewport()->mapToGlobal(QPoint(0, 0)));
}

int AccessibleSQLText::offsetAtPoint(const QPoint& point) const
{
    return view()->cursorForPosition(view()->viewport()->mapFromGlobal(point)).position();
}

void AccessibleSQLText::scrollToSubstring(int startIndex, int endIndex)
{
    select(startIndex, endIndex);
    view()->ensureCursorVisible();
}

// No formatting attributes are reported, so one empty run spans the whole text.
QString AccessibleSQLText::attributes(int, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

void AccessibleSQLText::deleteText(int startOffset, int endOffset)
{
    replace_(startOffset, endOffset, QString());
}

void AccessibleSQLText::insertText(int offset, const QString& text)
{
    replace_(offset, offset, text);
}

void AccessibleSQLText::replaceText(int startOffset, int endOffset, const QString& text)
{
    replace_(startOffset, endOffset, text);
}

QPlainTextEdit* AccessibleSQLText::view() const
{
    return static_cast<QPlainTextEdit*>(widget());
}

// For "ab" the document counts 3 characters, so length is 2 and select(-1, 9) selects 0..2; the
// anchor is placed before the KeepAnchor move, so from greater than to gives a backward selection.
void AccessibleSQLText::select(int from, int to)
{
    const int length = view()->document()->characterCount() - 1;
    QTextCursor cursor = view()->textCursor();
    cursor.setPosition(std::clamp(from, 0, length));
    cursor.setPosition(std::clamp(to, 0, length), QTextCursor::KeepAnchor);
    view()->setTextCursor(cursor);
}
