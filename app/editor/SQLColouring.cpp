/*
 * Colours SQL by running the lexer over the text and mapping token kinds to colours. Comments,
 * strings, quoted names and numbers map directly, `$n` parameters are coloured from the digit on,
 * and words are coloured only when their upper-cased ASCII form is a keyword. The lexer state
 * passes in and out of appendSpans, so text can be coloured piece by piece.
 */
#include "editor/SQLColouring.h"

#include <QSet>

#include <cstdlib>

namespace {

const QString keywordText = QStringLiteral(
    "SELECT FROM WHERE AND OR NOT IN IS NULL LIKE ILIKE BETWEEN EXISTS AS ON JOIN INNER LEFT RIGHT FULL "
    "OUTER CROSS NATURAL USING GROUP BY ORDER HAVING LIMIT OFFSET FETCH FIRST NEXT ROWS ONLY DISTINCT ALL "
    "ANY SOME UNION INTERSECT EXCEPT CASE WHEN THEN ELSE END INSERT INTO VALUES UPDATE SET DELETE "
    "RETURNING MERGE MATCHED UPSERT CONFLICT DO NOTHING REPLACE CREATE ALTER DROP TRUNCATE RENAME TO ADD "
    "COLUMN TABLE VIEW MATERIALIZED INDEX UNIQUE PRIMARY KEY FOREIGN REFERENCES CHECK DEFAULT CONSTRAINT "
    "SCHEMA DATABASE SEQUENCE FUNCTION PROCEDURE TRIGGER TYPE EXTENSION IF CASCADE RESTRICT TEMPORARY "
    "TEMP BEGIN COMMIT ROLLBACK SAVEPOINT RELEASE TRANSACTION START WITH RECURSIVE WINDOW OVER PARTITION "
    "FILTER ASC DESC NULLS LAST GRANT REVOKE EXPLAIN ANALYZE VERBOSE VACUUM REINDEX CLUSTER COPY SHOW "
    "PRAGMA ATTACH DETACH TRUE FALSE CAST COALESCE NULLIF GREATEST LEAST COUNT SUM AVG MIN MAX NOW "
    "CURRENT_DATE CURRENT_TIME CURRENT_TIMESTAMP INTEGER INT BIGINT SMALLINT SERIAL BIGSERIAL TEXT "
    "VARCHAR CHAR BOOLEAN BOOL NUMERIC DECIMAL REAL DOUBLE PRECISION FLOAT DATE TIME TIMESTAMP "
    "TIMESTAMPTZ INTERVAL JSON JSONB UUID BYTEA BLOB ARRAY LATERAL ROLLUP CUBE GROUPING SETS GENERATED "
    "ALWAYS IDENTITY STORED VIRTUAL WITHOUT ROWID AUTOINCREMENT COLLATE ESCAPE SIMILAR LANGUAGE RETURNS "
    "DECLARE");

// Built once from keywords() on first use, so each word costs one hash lookup rather than a scan
// of the list.
const QSet<QString>& keywordSet()
{
    static const QSet<QString> set(SQLColouring::keywords().cbegin(), SQLColouring::keywords().cend());
    return set;
}

// Longer words are skipped before any copying. This must grow if keywordText gains a longer
// keyword.
constexpr qsizetype longestKeyword = 17;  // CURRENT_TIMESTAMP

}  // namespace

const QStringList& SQLColouring::keywords()
{
    // SkipEmptyParts keeps a doubled or trailing space from adding an empty keyword.
    static const QStringList list = keywordText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return list;
}

QList<SQLColourSpan> SQLColouring::spans(QStringView text, Dialect dialect)
{
    QList<SQLColourSpan> out;
    if (text.size() >= limit)
        return out;
    LineState state;
    appendSpans(text, dialect, state, out);
    return out;
}

void SQLColouring::appendSpans(QStringView text, Dialect dialect, LineState& state, QList<SQLColourSpan>& out)
{
    namespace lx = ovrin::sql_lexer;
    lx::Lexer<char16_t> lexer(text.utf16(), size_t(text.size()),
                              dialect == Dialect::postgres ? lx::Dialect::postgres : lx::Dialect::sqlite,
                              std::move(state));
    QString word;
    lx::Token t{};
    while (lexer.next(t)) {
        qsizetype start = qsizetype(t.start);
        const qsizetype length = qsizetype(t.end - t.start);
        SQLColour colour;
        switch (t.kind) {
        case lx::Kind::comment:
            colour = SQLColour::comment;
            break;
        case lx::Kind::string:
            colour = SQLColour::string;
            break;
        case lx::Kind::quoted_name:
            colour = SQLColour::identifier;
            break;
        case lx::Kind::number:
            colour = SQLColour::number;
            break;
        case lx::Kind::parameter:
            // $1: the number is drawn as one.
            if (length < 2 || text[start] != u'$' || !text[start + 1].isDigit())
                continue;
            // The span skips the `$`: `$12` at 5 has end 8 and becomes 6 to 8, length 2. Parameter
            // forms other than `$` plus a digit get no span.
            ++start;
            colour = SQLColour::number;
            break;
        case lx::Kind::word: {
            // A word right after a dot, as in `t.order`, is never coloured.
            if (length > longestKeyword || (start > 0 && text[start - 1] == u'.'))
                continue;
            // Upper-cases a to z by hand. Any unit at 0x80 or above rules the word out, so no
            // locale case mapping is involved.
            word.resize(length);
            bool ascii = true;
            for (qsizetype i = 0; i < length; ++i) {
                const char16_t c = text[start + i].unicode();
                ascii = ascii && c < 0x80;
                word[i] = QChar(c >= u'a' && c <= u'z' ? char16_t(c - 32) : c);
            }
            if (!ascii || !keywordSet().contains(word))
                continue;
            colour = SQLColour::keyword;
            break;
        }
        // Any other token kind adds no span.
        default:
            continue;
        }
        out.append({start, qsizetype(t.end) - start, colour});
    }
    // Handing back the lexer's end state lets the next piece start inside a comment or string this
    // one left open.
    state = lexer.state();
}
