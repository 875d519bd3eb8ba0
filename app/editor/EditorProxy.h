#pragma once

#include "engine/Dialect.h"

#include <QPointer>
#include <QString>

class SQLTextView;

// Links a query screen to its text view: what Ctrl+Return runs, and the brief highlight of it.
class EditorProxy {
public:
    QPointer<SQLTextView> textView;
    Dialect dialect = Dialect::postgres;

    // The selection as it stands, or else the statement around the caret.
    QString currentStatement() const;
    // Highlights the first occurrence of the current statement when nothing is selected.
    void flashCurrentStatement() const;

    // The statement of `text` that a caret at `cursor` (UTF-16 units) stands in: the one it
    // touches, else the one before it, else the first; empty when the splitter finds none.
    static QString statementAt(const QString& text, qsizetype cursor, Dialect dialect);

    // That statement, and where its text first occurs in `text` (what flashes; -1 for none).
    // Touches no widget: it may run on any thread.
    struct Found {
        QString statement;
        qsizetype firstAt = -1;
    };
    static Found find(const QString& text, qsizetype cursor, Dialect dialect);
};
