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
        if (r.location <= cursor && cursor <= r.location + r.length)
            return textOf(r);
    }
    for (auto it = ranges.crbegin(); it != ranges.crend(); ++it) {
        if (it->location + it->length <= cursor)
            return textOf(*it);
    }
    return textOf(ranges.first());
}

QString EditorProxy::currentStatement() const
{
    if (!textView)
        return {};
    const QTextCursor cursor = textView->textCursor();
    if (cursor.hasSelection()) {
        // The selection exactly as typed: selectedText() would turn line breaks into U+2029.
        const QString text = textView->sqlText();
        return text.mid(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
    }
    return statementAt(textView->sqlText(), cursor.position(), dialect);
}

void EditorProxy::flashCurrentStatement() const
{
    if (!textView || textView->textCursor().hasSelection())
        return;
    const QString statement = currentStatement();
    if (statement.isEmpty())
        return;
    const qsizetype at = textView->sqlText().indexOf(statement);
    if (at >= 0)
        textView->flash(at, statement.size());
}
