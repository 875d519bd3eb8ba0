/*
 * Finds the SQL statement to run or flash from the editor's text and caret, using the connection's
 * statement splitter for the dialect. A selection, when there is one, is taken exactly as typed
 * instead.
 */
#include "editor/EditorProxy.h"

#include "editor/SQLTextView.h"
#include "engine/EngineConnection.h"

QString EditorProxy::statementAt(const QString& text, qsizetype cursor, Dialect dialect)
{
    const QList<StatementRange> ranges = EngineConnection::splitStatements(text, dialect);
    if (ranges.isEmpty())
        return {};
    const auto textOf = [&](const StatementRange& r) { return text.mid(r.location, r.length); };
    for (const StatementRange& r : ranges) {
        // Both ends count, so a caret just after a statement's last character still belongs to it.
        // With ranges 0..9 and 10..18, a caret at 9 gives the first; one at 20 falls to the
        // backward loop and gives the second.
        if (r.location <= cursor && cursor <= r.location + r.length)
            return textOf(r);
    }
    for (auto it = ranges.crbegin(); it != ranges.crend(); ++it) {
        if (it->location + it->length <= cursor)
            return textOf(*it);
    }
    // Reached only when every statement starts after the caret.
    return textOf(ranges.first());
}

EditorProxy::Found EditorProxy::find(const QString& text, qsizetype cursor, Dialect dialect)
{
    Found found;
    found.statement = statementAt(text, cursor, dialect);
    if (!found.statement.isEmpty())
        found.firstAt = text.indexOf(found.statement);
    return found;
}

QString EditorProxy::currentStatement() const
{
    if (!textView)
        return {};
    const QTextCursor cursor = textView->textCursor();
    const QString text = textView->sqlText();
    // The selection exactly as typed: selectedText() would turn line breaks into U+2029.
    if (cursor.hasSelection())
        return text.mid(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
    return statementAt(text, cursor.position(), dialect);
}

void EditorProxy::flashCurrentStatement() const
{
    if (!textView || textView->textCursor().hasSelection())
        return;
    const Found found = find(textView->sqlText(), textView->textCursor().position(), dialect);
    if (found.firstAt >= 0)
        textView->flash(found.firstAt, found.statement.size());
}
