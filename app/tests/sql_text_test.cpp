// The SQL text functions: the read-only judgement per dialect, literals and identifiers, and
// how a listing shows a statement too long to lay out.
#include "tab/SQLText.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

struct ReadOnlyCase {
    const char* sql;
    bool sqlite;
    bool postgres;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os)
{
    *os << c.sql;
}

class ReadOnlyTest : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyTest, JudgesEachDialect)
{
    const ReadOnlyCase& c = GetParam();
    const QString sql = QString::fromUtf8(c.sql);
    EXPECT_EQ(isReadOnlySQL(sql, Dialect::sqlite), c.sqlite) << "sqlite: " << c.sql;
    EXPECT_EQ(isReadOnlySQL(sql, Dialect::postgres), c.postgres) << "postgres: " << c.sql;
}

const ReadOnlyCase readOnlyCases[] = {
    // Nothing to judge.
    {"", false, false},
    {" \t\n ", false, false},
    {"-- only a comment", false, false},
    {"/* never closed", false, false},
    {";", false, false},
    // Leading comments and case.
    {"  -- note\n/* block */ select * from t", true, true},
    {"Select a, b From t Where a > 1", true, true},
    // A non-ASCII space is a name character to both servers: "<U+00A0>SELECT" is one name.
    {"\u00a0SELECT 1", false, false},
    {"SELECT 1;", true, true},
    {"SELECT 1; -- done", true, true},
    {"SELECT 1; SELECT 2", true, true},
    // On PostgreSQL a BEGIN ATOMIC body holds its ";" (the engine splits it as one statement),
    // whatever stands between the two words.
    {"SELECT begin atomic; SELECT 2", true, false},
    {"SELECT BEGIN/* c */'x'+ATOMIC;SELECT", true, false},
    {"SELECT begin; SELECT atomic", true, true},
    // SELECT.
    {"SELECT * FROM t", true, true},
    {"SELECT * INTO t2 FROM t", false, false},
    {"SELECT *\nINTO t2 FROM t", false, false},
    {"SELECT *\tINTO t2 FROM t", false, false},
    {"SELECT * /* x */INTO t2 FROM t", false, false},
    {"SELECT *\u2028INTO t2 FROM t", true, true},  // "<U+2028>INTO" is a name: it fails to parse
    {"(SELECT 1)", false, false},
    {"SELECT ' into ' AS words", true, true},
    {"SELECT \"into\" FROM t", true, true},
    {"SELECT 'a; DELETE FROM t'", true, true},
    // WITH.
    {"WITH x AS (SELECT 1) SELECT * FROM x", true, true},
    {"WITH x AS (SELECT id FROM t) DELETE FROM t WHERE id IN (SELECT id FROM x)", false, false},
    {"with x as (select 1) merge into t using x on true when matched then delete", false, false},
    {"WITH d AS (delete\nfrom t RETURNING *) SELECT * FROM d", false, false},
    {"WITH d AS (DELETE/**/FROM t RETURNING *) SELECT 1", false, false},
    {"WITH a AS (SELECT 1) SELECT * INTO t2 FROM a", false, false},
    // EXPLAIN: only ANALYZE runs the statement.
    {"EXPLAIN SELECT 1", true, true},
    {"EXPLAIN ANALYZE SELECT 1", true, true},
    {"EXPLAIN ANALYZE DELETE FROM t", false, false},
    {"EXPLAIN (ANALYZE, BUFFERS) DELETE FROM t", false, false},
    {"EXPLAIN (COSTS off) DELETE FROM t", true, true},
    {"EXPLAIN QUERY PLAN DELETE FROM t", true, true},
    {"EXPLAIN ANALYZE WITH d AS (DELETE FROM t RETURNING 1) SELECT * FROM d", false, false},
    // An option written as a quoted name may be ANALYZE.
    {"EXPLAIN (\"analyze\") DELETE FROM t", false, false},
    {"EXPLAIN (U&\"analyze\") DELETE FROM t", false, false},
    {"EXPLAIN (\"costs\" off) SELECT 1", true, true},
    // SQLite sets a pragma as it prepares it, under EXPLAIN too.
    {"EXPLAIN PRAGMA foreign_keys = OFF", false, false},
    {"EXPLAIN QUERY PLAN PRAGMA locking_mode = EXCLUSIVE", false, false},
    {"EXPLAIN PRAGMA table_info(t)", true, true},
    // PRAGMA.
    {"PRAGMA table_info(t)", true, true},
    {"PRAGMA main.table_info('t')", true, true},
    {"PRAGMA journal_mode", true, true},
    {"PRAGMA user_version = 5", false, false},
    {"PRAGMA user_version(5)", false, false},
    {"PRAGMA journal_mode(WAL)", false, false},
    {"PRAGMA incremental_vacuum", false, false},
    // A pragma's name in quotes is not looked into.
    {"PRAGMA \"incremental_vacuum\"", false, false},
    {"PRAGMA 'optimize'", false, false},
    {"PRAGMA main.[optimize]", false, false},
    {"PRAGMA `incremental_vacuum`", false, false},
    {"PRAGMA \"main\".table_info(t)", true, true},
    // Always reading; everything else may write.
    {"SHOW search_path", true, true},
    {"VALUES (1), (2)", true, true},
    {"TABLE t", true, true},
    {"DESCRIBE t", true, true},
    {"INSERT INTO t VALUES (1)", false, false},
    {"UPDATE t SET a = 1", false, false},
    {"CREATE TABLE t (a int)", false, false},
    {"BEGIN", false, false},
    // A script is read-only only when every statement is.
    {"SELECT 1; DROP TABLE t", false, false},
    {"SELECT 1;\nDELETE FROM t", false, false},
    // A block comment ends after its opening.
    {"/*/ SELECT 1 */ DELETE FROM t", false, false},
    // PostgreSQL's comments nest; SQLite's end at the first "*/" (leaving a text that does not
    // parse in the second case, so nothing runs).
    {"/* /* */ DELETE FROM t */ SELECT 1", false, true},
    {"/* /* */ SELECT 1 */ DELETE FROM t", true, false},
    // A line comment ends at CR as well as LF on PostgreSQL; SQLite's ends at LF only.
    {"SELECT 1; -- x\rDELETE FROM t", true, false},
    {"SELECT 1; -- x\nDELETE FROM t", false, false},
    // "$" inside a name opens no dollar quote, whatever the character before it.
    {"WITH y AS (SELECT 1 AS x\u2003$a$), z AS (DELETE FROM t RETURNING 1) SELECT 1 --$a$", false, false},
    // Strings, quoted names and their escapes, per dialect.
    {"SELECT 'unterminated", false, false},
    {"SELECT 'a\\'; DELETE FROM t; --'", false, false},
    {"SELECT E'a\\'; DELETE FROM t; --'", false, true},
    {"SELECT $$ ; DELETE FROM t $$", false, true},
    {"SELECT $tag$ $$ ; DELETE $$ $tag$", false, true},
    {"SELECT $tag$ never closed", true, false},
    {"SELECT [into] FROM t", true, false},
    {"SELECT `a`; DELETE FROM t", false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyTest, ::testing::ValuesIn(readOnlyCases));

TEST(QuoteLiteral, DoublesQuotesAndEscapesBackslashesForPostgres)
{
    const struct {
        const char* text;
        bool postgres;
        const char* expected;
    } cases[] = {
        {"O'Brien", false, "'O''Brien'"},
        {"O'Brien", true, "'O''Brien'"},
        {"C:\\tmp", true, "E'C:\\\\tmp'"},
        {"C:\\tmp", false, "'C:\\tmp'"},
        {"it's C:\\x", true, "E'it''s C:\\\\x'"},
        {"", true, "''"},
        {"", false, "''"},
        {"blåbærgrød 😀", true, "'blåbærgrød 😀'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quoteLiteral(QString::fromUtf8(c.text), c.postgres), QString::fromUtf8(c.expected)) << c.text;
}

TEST(QuoteIdentifier, QuotesEachPartAndOmitsAnEmptySchema)
{
    EXPECT_EQ(quoteIdentifier(std::nullopt, u"t"), QStringLiteral("\"t\""));
    EXPECT_EQ(quoteIdentifier(QString(), u"t"), QStringLiteral("\"t\""));
    EXPECT_EQ(quoteIdentifier(QStringLiteral(" "), u"t"), QStringLiteral("\" \".\"t\""));
    EXPECT_EQ(quoteIdentifier(QStringLiteral("my\"s"), u"a\"b"), QStringLiteral("\"my\"\"s\".\"a\"\"b\""));
    EXPECT_EQ(quoteIdentifier(std::nullopt, u"a.b"), QStringLiteral("\"a.b\""));
}

// A token longer than the limit shows its first characters, a marker with its length and its
// closing quote; past a long line the rest of the statement is left out. A selection of a
// marker copies what it stands for, and one of everything the whole statement.
TEST(ShortenedSQL, ShowsLongTokensAndLinesCutAndMapsBackToTheWholeText)
{
    QLocale::setDefault(QLocale(QLocale::Danish, QLocale::Denmark));
    const struct {
        const char16_t* sql;
        Dialect dialect;
        SQLShortening limits;
        const char16_t* shown;
        const char16_t* hidden;  // what the marker stands for; empty: nothing left out
    } cases[] = {
        // The figures count the value's characters: its quotes are not, a doubled quote or an
        // escape string's backslash with its character is one.
        {u"UPDATE t SET b = X'0123456789' WHERE id = 1", Dialect::sqlite, {8, 3, 1000}, u"UPDATE t SET b = X'012…[viser de første 3 af 10 tegn]' WHERE id = 1", u"3456789"},
        {u"INSERT INTO t VALUES (decode('0123456789', 'hex'))", Dialect::postgres, {8, 3, 1000}, u"INSERT INTO t VALUES (decode('012…[viser de første 3 af 10 tegn]', 'hex'))", u"3456789"},
        {u"INSERT INTO t VALUES ('a\nbcdefghij')", Dialect::sqlite, {8, 3, 1000}, u"INSERT INTO t VALUES ('a\nb…[viser de første 3 af 11 tegn]')", u"cdefghij"},
        {u"SELECT \"abcdefghij\" FROM t", Dialect::postgres, {8, 3, 1000}, u"SELECT \"abc…[viser de første 3 af 10 tegn]\" FROM t", u"defghij"},
        {u"SELECT 'it''s a''b'", Dialect::sqlite, {8, 3, 1000}, u"SELECT 'it''…[viser de første 3 af 8 tegn]'", u"s a''b"},
        {u"SELECT E'a\\\\b\\\\cdef'", Dialect::postgres, {8, 3, 1000}, u"SELECT E'a\\\\b…[viser de første 3 af 8 tegn]'", u"\\\\cdef"},
        {u"SELECT $x$abcdefghij$x$", Dialect::postgres, {8, 3, 1000}, u"SELECT $x$abc…[viser de første 3 af 10 tegn]$x$", u"defghij"},
        {u"SELECT [abcdefghij] FROM t", Dialect::sqlite, {8, 3, 1000}, u"SELECT [abc…[viser de første 3 af 10 tegn]] FROM t", u"defghij"},
        {u"SELECT \"a\"\"bcdefghij\"", Dialect::sqlite, {8, 3, 1000}, u"SELECT \"a\"\"b…[viser de første 3 af 11 tegn]\"", u"cdefghij"},
        {u"SELECT 'abcdefghij", Dialect::sqlite, {8, 3, 1000}, u"SELECT 'abc…[viser de første 3 af 10 tegn]", u"defghij"},
        {u"SELECT 12345678901234", Dialect::sqlite, {8, 3, 1000}, u"SELECT 123…[viser de første 3 af 14 tegn]", u"45678901234"},
        // Never between the halves of a surrogate pair.
        {u"SELECT '😀😀😀😀'", Dialect::sqlite, {8, 3, 1000}, u"SELECT '😀…[viser de første 2 af 8 tegn]'", u"😀😀😀"},
        {u"UPDATE t SET a = 1, b = 2 WHERE id = 3", Dialect::sqlite, {100, 50, 20}, u"UPDATE t SET a = 1, …[resten af sætningen, 18 tegn, vises ikke]", u"b = 2 WHERE id = 3"},
        // A line counts from the last line feed shown, inside a string too.
        {u"SELECT 'aaaaa\nb', c, d", Dialect::sqlite, {100, 50, 10}, u"SELECT 'aaaaa\nb', c, d", u""},
        {u"UPDATE t SET b = X'0123456789' WHERE id = 1", Dialect::sqlite, {}, u"UPDATE t SET b = X'0123456789' WHERE id = 1", u""},
    };
    for (const auto& c : cases) {
        const QString sql = QString::fromUtf16(c.sql);
        const QString hidden = QString::fromUtf16(c.hidden);
        ShownText shown;
        EXPECT_EQ(appendShortenedSQL(shown, sql, 0, c.dialect, c.limits), !hidden.isEmpty()) << qPrintable(sql);
        EXPECT_EQ(shown.text(), QString::fromUtf16(c.shown));
        const auto [first, end] = shown.originalSpan(0, shown.text().size());
        EXPECT_EQ(sql.mid(first, end - first), sql) << qPrintable(sql);
        if (hidden.isEmpty())
            continue;
        // Any part of the marker stands for all it leaves out.
        const qsizetype marker = shown.text().indexOf(u'…');
        const auto [hiddenFirst, hiddenEnd] = shown.originalSpan(marker + 2, marker + 4);
        EXPECT_EQ(sql.mid(hiddenFirst, hiddenEnd - hiddenFirst), hidden) << qPrintable(sql);
    }
    QLocale::setDefault(QLocale::c());
}

}  // namespace
