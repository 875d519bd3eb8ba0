#pragma once

#include "engine/Dialect.h"

#include <ovrin/sql_lexer.h>

#include <QList>
#include <QString>
#include <QStringList>

// What a stretch of SQL is coloured as.
enum class SQLColour { comment,
                       string,
                       identifier,
                       number,
                       keyword };

struct SQLColourSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    SQLColour colour = SQLColour::comment;

    qsizetype end() const { return start + length; }
    bool operator==(const SQLColourSpan&) const = default;
};

// The SQL editor's colouring, on the server's own token rules (ovrin/sql_lexer.h), so what
// is drawn as a string or comment is what the server skips; and the keyword list that
// completion shares. Pure and QtCore only, so every rule is testable without a widget.
class SQLColouring {
public:
    // Texts this long or longer (in UTF-16 code units) are not coloured, so a huge script
    // never makes typing wait for a pass.
    static constexpr qsizetype limit = 400000;

    // Where a line ends: inside a comment, string, quoted name or dollar quote, or not.
    using LineState = ovrin::sql_lexer::State<char16_t>;

    // The upper-case keywords in list order (completion offers them in this order).
    static const QStringList& keywords();

    // The coloured stretches of the text in text order; empty at or above `limit`.
    static QList<SQLColourSpan> spans(QStringView text, Dialect dialect = Dialect::postgres);
    // The coloured stretches of one piece of text that starts in `state` (positions from the
    // piece's start), appended to `out`; `state` is left as it stands at the piece's end.
    static void appendSpans(QStringView text, Dialect dialect, LineState& state, QList<SQLColourSpan>& out);
};
