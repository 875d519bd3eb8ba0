/*
 * Keeps a field's text exact by sending every whole-text read, replace, append, paste, drop and
 * copy through the break-keeping helpers of SQLEditorText rather than the plain-text calls of the
 * edit. A typed Return is handled here, outside those helpers, so that the break it makes is a
 * bare block with no remembered kind.
 */
#include "workspace/FieldTextEdit.h"

#include "editor/SQLEditorText.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>

QString FieldTextEdit::exactText() const
{
    return SQLEditorText::exactTextKeepingBreaks(document());
}

void FieldTextEdit::setExactText(QStringView text)
{
    SQLEditorText::setTextKeepingBreaks(document(), text);
    // The caret is moved to the start after the replace, whatever position it held before.
    moveCursor(QTextCursor::Start);
}

void FieldTextEdit::appendExactText(QStringView text)
{
    // A cursor of its own at the end, so the user's caret and selection stay where they are while
    // pieces are added.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    SQLEditorText::insertKeepingBreaks(cursor, text);
}

void FieldTextEdit::keyPressEvent(QKeyEvent* event)
{
    // Return (and Shift+Return, which would insert U+2028) makes a line feed of its own, never
    // a copy of the remembered break next to it.
    if (!isReadOnly()
        && (event->matches(QKeySequence::InsertParagraphSeparator) || event->matches(QKeySequence::InsertLineSeparator))) {
        QTextCursor cursor = textCursor();
        QTextCharFormat plain = cursor.charFormat();
        // Without clearing this property, the new block's format would carry the kind of break
        // remembered at the caret.
        plain.clearProperty(SQLEditorText::breakProperty);
        // The removal of the selection and the new block make one step to undo.
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        cursor.insertBlock(cursor.blockFormat(), plain);
        cursor.endEditBlock();
        // The edit was made on a copy of the caret, so the widget's caret is set to land after the
        // new break.
        setTextCursor(cursor);
        ensureCursorVisible();
        return;
    }
    PlainTextEdit::keyPressEvent(event);
}

void FieldTextEdit::insertFromMimeData(const QMimeData* source)
{
    const QString text = pastedText(source);
    // A null text, like a read-only editor, leaves the document untouched.
    if (text.isNull() || isReadOnly())
        return;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    SQLEditorText::insertKeepingBreaks(cursor, text);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

QMimeData* FieldTextEdit::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    // The selection's range is read from the document, so the clipboard gets the remembered
    // breaks, not the shown ones; with nothing selected the range is empty.
    data->setText(SQLEditorText::exactTextKeepingBreaks(document(), cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

#include "moc_FieldTextEdit.cpp"
