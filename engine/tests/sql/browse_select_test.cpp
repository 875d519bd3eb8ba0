/*
 * Tests the text builders behind a table browse: browse_select and count_select turn a
 * request::Browse into a page query or a row count, filter_condition turns one filter into one
 * condition, and value_list, quote_literal, like_pattern, quote_ident and regclass_literal are the
 * quoting pieces they rely on. Every builder takes a flag that picks PostgreSQL (true) or SQLite
 * (false), and each test compares the exact string it returns. where_clause joins the filter
 * conditions with AND, skips filters that give no condition, and appends the free filter, trimmed
 * and wrapped in parentheses.
 */
#include "sql/browse_select.h"
#include "sql/filter_condition.h"
#include "sql/like_pattern.h"
#include "sql/quote.h"
#include "sql/value_list.h"
#include "sql/where_clause.h"

#include <gtest/gtest.h>

namespace ovrin::sql {
namespace {

using request::Browse;
using request::Filter;
using request::Order;

// Builds one request that uses every part of a browse; each call gives a fresh copy, so the page
// and count builders see the same input.
Browse books(const char* schema)
{
    Browse b;
    b.schema = schema;
    b.table = "books";
    b.limit = 200;
    b.offset = 400;
    b.with_rowid = true;
    // Each order pair is a column and a flag; true gives DESC, as the expected ORDER BY "year"
    // DESC, "title" ASC shows.
    b.order = {{"year", true}, {"title", false}};
    // Two filters give nothing in the output: "between" is not a known operator, and the empty
    // piece in "3, 7,,12" is dropped, which leaves IN ('3', '7', '12').
    b.filters = {{"title", "contains", "it's 50%"},
                 {"year", ">=", "1950"},
                 {"author_id", "in", "3, 7,,12"},
                 {"isbn", "is_not_empty", std::nullopt},
                 {"pages", "between", "1"}};
    // The spaces around the free filter are trimmed before it is wrapped, which gives AND (pages >
    // 100).
    b.raw_filter = " pages > 100 ";
    return b;
}

// The same request gives different SQL per dialect. SQLite prepends the rowid alias and writes
// contains as LIKE with ESCAPE '\'. PostgreSQL drops the alias, casts the column to text for ILIKE
// and is_not_empty, and writes the pattern as an E'' literal with its backslash doubled. The count
// uses the same WHERE but drops the alias, ORDER BY, LIMIT and OFFSET.
TEST(BrowseSelect, BooksPageAndCountOnBothDialects)
{
    struct Case {
        const char* schema;
        bool postgres;
        const char* page;
        const char* count;
    } cases[] = {
        {"main", false,
         R"(SELECT rowid AS "__ovrin_rowid__", * FROM "main"."books" WHERE "title" LIKE '%it''s 50\%%' ESCAPE '\' AND "year" >= '1950' AND "author_id" IN ('3', '7', '12') AND "isbn" <> '' AND (pages > 100) ORDER BY "year" DESC, "title" ASC LIMIT 200 OFFSET 400)",
         R"(SELECT count(*) FROM "main"."books" WHERE "title" LIKE '%it''s 50\%%' ESCAPE '\' AND "year" >= '1950' AND "author_id" IN ('3', '7', '12') AND "isbn" <> '' AND (pages > 100))"},
        {"public", true,
         R"(SELECT * FROM "public"."books" WHERE "title"::text ILIKE E'%it''s 50\\%%' AND "year" >= '1950' AND "author_id" IN ('3', '7', '12') AND "isbn"::text <> '' AND (pages > 100) ORDER BY "year" DESC, "title" ASC LIMIT 200 OFFSET 400)",
         R"(SELECT count(*) FROM "public"."books" WHERE "title"::text ILIKE E'%it''s 50\\%%' AND "year" >= '1950' AND "author_id" IN ('3', '7', '12') AND "isbn"::text <> '' AND (pages > 100))"},
    };
    for (const auto& c : cases) {
        // Streaming the schema names which dialect failed.
        EXPECT_EQ(browse_select(books(c.schema), c.postgres), c.page) << c.schema;
        EXPECT_EQ(count_select(books(c.schema), c.postgres), c.count) << c.schema;
    }
}

struct OperatorCase {
    const char* op;
    const char* postgres;
    const char* sqlite;
};

// Every accepted operator, with a value holding both "_" and "\". Comparisons and like/not_like
// keep the value as written. The contains family escapes "_" and "\" with a backslash and adds "%"
// on the open side or sides. On PostgreSQL any literal holding a backslash gets the E prefix and
// doubles it. Example: contains on SQLite gives '%a\_b\\c%'.
TEST(FilterCondition, EveryOperatorOnBothDialects)
{
    const OperatorCase cases[] = {
        {"=", R"("title" = E'a_b\\c')", R"("title" = 'a_b\c')"},
        {"!=", R"("title" <> E'a_b\\c')", R"("title" <> 'a_b\c')"},
        {"<", R"("title" < E'a_b\\c')", R"("title" < 'a_b\c')"},
        {">", R"("title" > E'a_b\\c')", R"("title" > 'a_b\c')"},
        {"<=", R"("title" <= E'a_b\\c')", R"("title" <= 'a_b\c')"},
        {">=", R"("title" >= E'a_b\\c')", R"("title" >= 'a_b\c')"},
        {"contains", R"("title"::text ILIKE E'%a\\_b\\\\c%')", R"("title" LIKE '%a\_b\\c%' ESCAPE '\')"},
        {"not_contains", R"("title"::text NOT ILIKE E'%a\\_b\\\\c%')",
         R"("title" NOT LIKE '%a\_b\\c%' ESCAPE '\')"},
        {"starts_with", R"("title"::text ILIKE E'a\\_b\\\\c%')", R"("title" LIKE 'a\_b\\c%' ESCAPE '\')"},
        {"ends_with", R"("title"::text ILIKE E'%a\\_b\\\\c')", R"("title" LIKE '%a\_b\\c' ESCAPE '\')"},
        {"like", R"("title"::text LIKE E'a_b\\c')", R"("title" LIKE 'a_b\c')"},
        {"not_like", R"("title"::text NOT LIKE E'a_b\\c')", R"("title" NOT LIKE 'a_b\c')"},
        {"in", R"("title" IN (E'a_b\\c'))", R"("title" IN ('a_b\c'))"},
        {"not_in", R"("title" NOT IN (E'a_b\\c'))", R"("title" NOT IN ('a_b\c'))"},
        {"is_null", R"("title" IS NULL)", R"("title" IS NULL)"},
        {"is_not_null", R"("title" IS NOT NULL)", R"("title" IS NOT NULL)"},
        {"is_empty", R"("title"::text = '')", R"("title" = '')"},
        {"is_not_empty", R"("title"::text <> '')", R"("title" <> '')"},
    };
    for (const auto& c : cases) {
        // The filter is a column, an operator and an optional value.
        const Filter f{"title", c.op, R"(a_b\c)"};
        EXPECT_EQ(filter_condition(f, true), c.postgres) << c.op;
        EXPECT_EQ(filter_condition(f, false), c.sqlite) << c.op;
    }
}

// Operators are matched exactly, so a different case, a trailing space or "==" gives nullopt on
// both dialects. An in/not_in list gives nullopt when every piece trims to nothing, and so does an
// absent value.
TEST(FilterCondition, UnknownOperatorsAndEmptyListsGiveNoCondition)
{
    for (const char* op : {"between", "IN", "Contains", "", "==", "in "}) {
        EXPECT_EQ(filter_condition({"a", op, "1"}, false), std::nullopt) << op;
        EXPECT_EQ(filter_condition({"a", op, "1"}, true), std::nullopt) << op;
    }
    // Per the expected nullopt, the multibyte sequences in the last value are trimmed like the
    // ASCII blanks, which leaves no piece.
    for (const char* value : {"", " , ,\t,", ",,", "\xC2\xA0,\xE3\x80\x80"}) {
        EXPECT_EQ(filter_condition({"a", "in", value}, false), std::nullopt) << value;
        EXPECT_EQ(filter_condition({"a", "not_in", value}, true), std::nullopt) << value;
    }
    EXPECT_EQ(filter_condition({"a", "in", std::nullopt}, false), std::nullopt);
}

// When a value is absent, an operator that needs one treats it as the empty text. So = compares
// with '' and contains becomes the pattern '%%'.
TEST(FilterCondition, AbsentValueIsTheEmptyText)
{
    struct Case {
        const char* op;
        const char* sql;
    } cases[] = {
        {"=", R"("a" = '')"},
        {"contains", R"("a" LIKE '%%' ESCAPE '\')"},
        {"not_contains", R"("a" NOT LIKE '%%' ESCAPE '\')"},
        {"like", R"("a" LIKE '')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filter_condition({"a", c.op, std::nullopt}, false), c.sql);
}

// Names double their double quotes and values double their single quotes. Spaces and newlines stay
// inside the literal, the rowid name is an ordinary quoted column here, and statement-like text
// stays inside one literal.
TEST(FilterCondition, NamesAndValuesAreQuotedNotInterpreted)
{
    EXPECT_EQ(filter_condition({R"(we"ird)", "=", "it's"}, true), R"("we""ird" = 'it''s')");
    EXPECT_EQ(filter_condition({"__ovrin_rowid__", "=", "1"}, false), R"("__ovrin_rowid__" = '1')");
    EXPECT_EQ(filter_condition({"a", "=", " x "}, false), R"("a" = ' x ')");
    // A newline alone does not need the E prefix on PostgreSQL; only a backslash does.
    EXPECT_EQ(filter_condition({"a", "=", "line\nbreak"}, true), "\"a\" = 'line\nbreak'");
    EXPECT_EQ(filter_condition({"a", "contains", "'; DROP TABLE t; --"}, false),
              R"("a" LIKE '%''; DROP TABLE t; --%' ESCAPE '\')");
}

// On SQLite a column of numeric affinity reads a text that is a number with SQLite's own reader:
// there a number it would read as a neighbouring double becomes a literal it reads exactly,
// in a comparison and in a list. Every other value, column and dialect keeps its text literal.
TEST(FilterCondition, ANumberSQLiteMisreadsIsWrittenExactlyInANumericColumn)
{
    // `inexact`: the filter compares with a number SQLite misreads, whatever the column.
    const struct {
        const char* op;
        const char* value;
        // Whether the column has numeric affinity, the third argument of filter_condition.
        bool numeric;
        bool postgres;
        const char* sql;
        bool inexact;
    } cases[] = {
        {"=", "0.002684131858351092", true, false, R"("k" = 0.0026841318583510922)", true},
        {"<", " -0.002684131858351092\t", true, false, R"("k" < -0.0026841318583510922)", true},
        {">=", "+2.529690101282625e-301", true, false, R"("k" >= 2.5296901012826251e-301)", true},
        {"in", "0.5, 0.002684131858351092,x", true, false, R"("k" IN ('0.5', 0.0026841318583510922, 'x'))", true},
        {"not_in", "1,2", true, false, R"("k" NOT IN ('1', '2'))", false},
        {"=", "0.0026841318583510918", true, false, R"("k" = '0.0026841318583510918')", false},
        {"=", "9223372036854775807", true, false, R"("k" = '9223372036854775807')", false},
        {"=", "0.002684131858351092", false, false, R"("k" = '0.002684131858351092')", true},
        {"=", "0.002684131858351092", true, true, R"("k" = '0.002684131858351092')", true},
        {"contains", "0.002684131858351092", true, false, R"("k" LIKE '%0.002684131858351092%' ESCAPE '\')", false},
        {"=", "0.002684131858351092x", true, false, R"("k" = '0.002684131858351092x')", false},
    };
    // compares_inexact_number looks only at the filter, so it is true in the non-numeric and
    // PostgreSQL rows even though their SQL keeps the text. The rows show the rewrite trims the
    // value, drops a leading "+", and in a list changes only the misread piece. A 19-digit
    // integer, a value SQLite reads exactly and a value with trailing text stay as text literals.
    for (const auto& c : cases) {
        const Filter f{"k", c.op, c.value};
        EXPECT_EQ(filter_condition(f, c.postgres, c.numeric), c.sql) << c.op << " " << c.value;
        EXPECT_EQ(compares_inexact_number(f), c.inexact) << c.op << " " << c.value;
    }
}

// Splits on commas, trims each piece, drops empty pieces and quotes the rest for the dialect. An
// input with no pieces gives "", which filter_condition turns into no condition.
TEST(ValueList, SplitsTrimsAndDrops)
{
    EXPECT_EQ(value_list("a, b ,,c", false), "'a', 'b', 'c'");
    // Trimming goes beyond ASCII whitespace: the multibyte sequences at the ends of this piece are
    // removed, as the tab and newline are.
    EXPECT_EQ(value_list("\xE2\x80\x83x\xC2\x85,\ty\n", false), "'x', 'y'");
    EXPECT_EQ(value_list("1,2", true), "'1', '2'");
    EXPECT_EQ(value_list(R"(it's,a\b)", true), R"('it''s', E'a\\b')");
    EXPECT_EQ(value_list(" , ", true), "");
    // A non-breaking space inside a piece is kept.
    EXPECT_EQ(value_list("a\xC2\xA0"
                         "b",
                         false),
              "'a\xC2\xA0"
              "b'");
}

// Single quotes are doubled on both dialects. A backslash matters only on PostgreSQL, where it is
// doubled and the literal gets the E prefix. Example: \' becomes E'\\''' there. The empty text is
// ''.
TEST(QuoteLiteral, BackslashesOnlyMatterOnPostgres)
{
    EXPECT_EQ(quote_literal("it's", true), "'it''s'");
    EXPECT_EQ(quote_literal("it's", false), "'it''s'");
    EXPECT_EQ(quote_literal(R"(C:\tmp\new)", true), R"(E'C:\\tmp\\new')");
    EXPECT_EQ(quote_literal(R"(C:\tmp\new)", false), R"('C:\tmp\new')");
    EXPECT_EQ(quote_literal(R"(\')", true), R"(E'\\''')");
    EXPECT_EQ(quote_literal("", true), "''");
    // SQLite ends a statement at a NUL: a text holding one goes as its bytes.
    EXPECT_EQ(quote_literal(std::string_view("a\0b'", 4), false), "CAST(X'61006227' AS TEXT)");
}

// The arguments, as the cases show, are the value, the PostgreSQL flag, a leading "%" and a
// trailing "%". Only "%", "_" and "\" are escaped, so "*", "?" and brackets pass through. An empty
// value with both wildcards gives '%%'.
TEST(LikePattern, EscapesOnlyTheThreeSpecials)
{
    EXPECT_EQ(like_pattern(R"(50%_\x)", false, true, true), R"('%50\%\_\\x%')");
    EXPECT_EQ(like_pattern(R"(50%_\x)", true, false, false), R"(E'50\\%\\_\\\\x')");
    EXPECT_EQ(like_pattern("plain*?[]", true, false, true), "'plain*?[]%'");
    EXPECT_EQ(like_pattern("", true, true, true), "'%%'");
}

// An absent or empty schema gives a bare name. A dot inside a name is not split, and embedded
// double quotes are doubled, so t""x becomes "t""""x". rowid and the rowid alias are quoted like
// any name.
TEST(QuoteIdent, QualifiesOnlyWithANonEmptySchema)
{
    EXPECT_EQ(quote_ident(std::nullopt, "books"), R"("books")");
    EXPECT_EQ(quote_ident(std::string(), "books"), R"("books")");
    EXPECT_EQ(quote_ident(std::string("main"), "a.b"), R"("main"."a.b")");
    EXPECT_EQ(quote_ident(std::string(R"(s"c)"), R"(t""x)"), R"("s""c"."t""""x")");
    EXPECT_EQ(quote_ident(""), R"("")");
    EXPECT_EQ(quote_ident("__ovrin_rowid__"), R"("__ovrin_rowid__")");
    EXPECT_EQ(quote_ident("rowid"), R"("rowid")");
}

// Quotes the qualified name as identifiers first, then quotes that whole string as a literal
// before ::regclass. So the double quotes survive inside it, a single quote is doubled, and a
// backslash brings the E prefix.
TEST(RegclassLiteral, KeepsIdentifierQuotesInsideTheLiteral)
{
    EXPECT_EQ(regclass_literal(std::string("public"), "books"), R"('"public"."books"'::regclass)");
    EXPECT_EQ(regclass_literal(std::nullopt, "it's"), R"('"it''s"'::regclass)");
    EXPECT_EQ(regclass_literal(std::string("s"), R"(a\b)"), R"(E'"s"."a\\b"'::regclass)");
}

// A non-empty result starts with a space, so it can follow the FROM clause directly. Filters that
// give no condition are skipped and the others keep their order. A free filter that trims to
// nothing, an empty one, or only unknown filters give "".
TEST(WhereClause, FiltersInOrderThenTheFreeFilter)
{
    const std::vector<Filter> two = {{"a", "=", "1"}, {"a", "between", "2"}, {"a", "!=", "3"}};
    EXPECT_EQ(where_clause(two, std::nullopt, false), R"( WHERE "a" = '1' AND "a" <> '3')");
    EXPECT_EQ(where_clause({}, std::string(" x > 1\n"), false), " WHERE (x > 1)");
    EXPECT_EQ(where_clause({{"a", "is_null", {}}}, std::string("b"), true),
              R"( WHERE "a" IS NULL AND (b))");
    EXPECT_EQ(where_clause({}, std::string(" \t\xE3\x80\x80"), true), "");
    EXPECT_EQ(where_clause({}, std::string(), true), "");
    EXPECT_EQ(where_clause({{"a", "nope", {}}}, std::nullopt, true), "");
}

// Covers the defaults. Leaving limit unset gives LIMIT 1000, a limit of 0 comes out as LIMIT 1, a
// zero offset is omitted, a blank free filter adds nothing, and UINT64_MAX is printed in full.
// Nothing here depends on the dialect, so both give the same text.
TEST(BrowseSelect, SmallerCases)
{
    Browse books_only;
    books_only.table = "books";
    Browse empty_schema = books_only;
    empty_schema.schema = "";
    empty_schema.limit = 0;
    Browse loans;
    loans.table = "loans";
    loans.filters = {{"returned", "is_null", std::nullopt}};
    loans.raw_filter = "   ";
    Browse big;
    big.table = "t";
    big.limit = UINT64_MAX;
    big.offset = UINT64_MAX;
    // In ORDER BY the rowid name is an ordinary quoted column.
    big.order = {{"__ovrin_rowid__", false}, {R"(o"k)", true}};

    // Each case holds a reference, which is valid because the Browse objects outlive the array.
    const struct {
        const Browse& browse;
        const char* sql;
    } cases[] = {
        {books_only, R"(SELECT * FROM "books" LIMIT 1000)"},
        {empty_schema, R"(SELECT * FROM "books" LIMIT 1)"},
        {loans, R"(SELECT * FROM "loans" WHERE "returned" IS NULL LIMIT 1000)"},
        {big, R"(SELECT * FROM "t" ORDER BY "__ovrin_rowid__" ASC, "o""k" DESC LIMIT 18446744073709551615 OFFSET 18446744073709551615)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(browse_select(c.browse, false), c.sql);
        EXPECT_EQ(browse_select(c.browse, true), c.sql);
    }
}

// with_rowid adds the rowid alias only on SQLite; PostgreSQL ignores the flag.
TEST(BrowseSelect, RowIdentityOnlyOnSqlite)
{
    Browse b;
    b.schema = "main";
    b.table = "t";
    b.with_rowid = true;
    EXPECT_EQ(browse_select(b, false), R"(SELECT rowid AS "__ovrin_rowid__", * FROM "main"."t" LIMIT 1000)");
    EXPECT_EQ(browse_select(b, true), R"(SELECT * FROM "main"."t" LIMIT 1000)");
}

// Order, limit, offset and with_rowid all leave the count unchanged on both dialects; the filters
// alone shape it.
TEST(CountSelect, IgnoresOrderLimitOffsetAndRowIdentity)
{
    Browse plain;
    plain.table = "t";
    plain.filters = {{"a", "=", "1"}};
    Browse paged = plain;
    paged.order = {{"a", true}};
    paged.limit = 5;
    paged.offset = 10;
    paged.with_rowid = true;
    for (bool pg : {false, true}) {
        EXPECT_EQ(count_select(paged, pg), count_select(plain, pg));
        EXPECT_EQ(count_select(plain, pg), R"(SELECT count(*) FROM "t" WHERE "a" = '1')");
    }
}

}  // namespace
}  // namespace ovrin::sql
