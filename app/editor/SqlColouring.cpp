#include "editor/SqlColouring.h"

#include <QSet>

#include <cstdlib>

namespace {

// The colouring expression. Against a plain port to PCRE2 it differs in three ways that keep
// it matching what it is meant to match:
// - the dollar-quote tag group always takes part (possibly empty), because PCRE2 never matches
//   a back-reference to an unset group, which would leave "$$ … $$" open to the end;
// - the quoted forms repeat possessively, so a 300,000-character literal needs no backtracking
//   stack (the greedy forms can never give characters back to the optional closing quote anyway);
// - \b, \d and \s follow Unicode (UseUnicodePropertiesOption), as in ICU.
const QString pattern = QStringLiteral(
    R"((--[^\n]*)|(/\*[\s\S]*?(?:\*/|$))|('(?:[^']++|'')*+'?)|(\$([A-Za-z_][A-Za-z0-9_]*+|)\$[\s\S]*?(?:\$\5\$|$))|("(?:[^"]++|"")*+"?)|(\b\d++(?:\.\d++)?(?:[eE][+-]?\d++)?\b)|([A-Za-z_][A-Za-z0-9_]*+))");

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

const QSet<QString>& keywordSet()
{
    static const QSet<QString> set(SqlColouring::keywords().cbegin(), SqlColouring::keywords().cend());
    return set;
}

constexpr qsizetype longestKeyword = 17;  // CURRENT_TIMESTAMP

// Which colour the first group that took part gives; words are decided by the caller.
SqlColour colourOfGroup(int group)
{
    switch (group) {
    case 1:
    case 2:
        return SqlColour::comment;
    case 3:
    case 4:
        return SqlColour::string;
    case 6:
        return SqlColour::identifier;
    case 7:
        return SqlColour::number;
    default:
        return SqlColour::keyword;
    }
}

} // namespace

const QRegularExpression& SqlColouring::expression()
{
    static const QRegularExpression re = [] {
        QRegularExpression compiled(pattern, QRegularExpression::UseUnicodePropertiesOption);
        if (!compiled.isValid())
            std::abort();  // a fixed pattern: failing here is a build fault
        compiled.optimize();
        return compiled;
    }();
    return re;
}

const QStringList& SqlColouring::keywords()
{
    static const QStringList list = keywordText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return list;
}

bool SqlColouring::isKeyword(QStringView upperWord)
{
    return keywordSet().contains(upperWord.toString());
}

QList<SqlColourSpan> SqlColouring::spans(const QString& text)
{
    QList<SqlColourSpan> out;
    if (text.size() >= limit)
        return out;
    // PCRE2 refuses a subject with a lone surrogate outright, which would leave the whole text
    // uncoloured: match a same-length copy with those units replaced instead.
    QString repaired;
    const QString* subject = &text;
    if (!QStringView(text).isValidUtf16()) {
        repaired = text;
        for (qsizetype i = 0; i < repaired.size(); ++i) {
            const QChar c = repaired.at(i);
            if (c.isHighSurrogate() && i + 1 < repaired.size() && repaired.at(i + 1).isLowSurrogate())
                ++i;
            else if (c.isSurrogate())
                repaired[i] = QChar::ReplacementCharacter;
        }
        subject = &repaired;
    }
    QString word;
    auto it = expression().globalMatch(*subject);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // One top-level group takes part in a match (the tag group only inside group 4), so the
        // last one that captured names it without asking each group.
        int group = m.lastCapturedIndex();
        if (group == 5)
            group = 4;
        if (group < 1 || group > 8)
            continue;
        const qsizetype start = m.capturedStart(0);
        const qsizetype length = m.capturedLength(0);
        if (group == 8) {
            if (start > 0 && subject->at(start - 1) == QLatin1Char('.'))
                continue;
            if (length > longestKeyword)
                continue;
            // Words are ASCII by the pattern: upper-case them into one reused buffer.
            word.resize(length);
            const QChar* from = subject->constData() + start;
            for (qsizetype i = 0; i < length; ++i) {
                const char16_t c = from[i].unicode();
                word[i] = QChar(c >= u'a' && c <= u'z' ? char16_t(c - 32) : c);
            }
            if (!keywordSet().contains(word))
                continue;
        }
        if (length > 0)
            out.append({start, length, colourOfGroup(group)});
    }
    return out;
}
