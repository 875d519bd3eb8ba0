#pragma once

#include "engine/Dialect.h"
#include "base/VisibleName.h"

#include <QString>
#include <QStringView>

#include <optional>

// Pure SQL text helpers shared by the query editor, the workspace and the SQL INSERT export.
// None keeps state or touches the engine; all may run on any thread.

// True only when every statement of the text can only read. A token scanner that follows
// the dialect's comments, strings and quoted names; when it is unsure (an unclosed comment
// or string, an unknown statement) it answers false: "may write".
bool isReadOnlySQL(QStringView sql, Dialect dialect);

// The text without the white space both servers skip at its ends (space, TAB, LF, CR, FF).
// Any other character, U+00A0 or U+3000 too, is part of a name to the servers and stays.
QStringView trimmedSQL(QStringView sql);

// The text as an SQL string literal, as the engine writes one (ovrin/sql_quote.h):
// apostrophes doubled, and for PostgreSQL a text holding a backslash as E'...'.
QString quoteLiteral(QStringView text, bool postgres);

// A double-quoted identifier, "schema"."name" when the schema is present and not empty.
QString quoteIdentifier(const std::optional<QString>& schema, QStringView name);

// SQL as a read-only listing shows it: a quoted name as visibleName shows a name (its line
// breaks as codes, so it reads on one line), everything else as visibleMessage shows a text
// (line feeds stay, direction controls become codes, in strings and comments too).
ShownText shownSQL(QStringView sql, Dialect dialect);

// How a listing shows statements of any length at once (a value of megabytes would be laid
// out as one line of megabytes): a token (a literal, a name) of more than `longToken`
// characters shows its first `tokenShown`, a marker naming its length, and its closing quote;
// once a line shows `longLine` characters, the rest of the statement is left out behind a
// marker naming how much that is.
struct SQLShortening {
    qsizetype longToken = 10000;
    qsizetype tokenShown = 1000;
    qsizetype longLine = 100000;
};

// Appends a statement, the original's text from `at`, as shownSQL shows it, shortened as
// `shortening` says. True when something was left out.
bool appendShortenedSQL(ShownText& shown, QStringView statement, qsizetype at, Dialect dialect,
                        const SQLShortening& shortening);
