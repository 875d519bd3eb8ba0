#include "sql/split_statements.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin::sql {
namespace {

enum class Rules { both,
                   postgres,
                   sqlite };

struct Case {
    Rules rules;
    std::string text;
    std::vector<Range> ranges;
};

void check(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        if (c.rules != Rules::sqlite) {
            EXPECT_EQ(split_statements(c.text, true), c.ranges) << "postgres rules: " << c.text;
        }
        if (c.rules != Rules::postgres) {
            EXPECT_EQ(split_statements(c.text, false), c.ranges) << "sqlite rules: " << c.text;
        }
    }
}

TEST(SplitStatements, SharedRules)
{
    check({
        {Rules::both, "SELECT 1; SELECT 2;", {{0, 8}, {10, 18}}},
        {Rules::both, "  SELECT 1 ;  SELECT 2  ", {{2, 10}, {14, 22}}},
        {Rules::both, "SELECT 1;;  ; -- only a comment\n;SELECT 2", {{0, 8}, {33, 41}}},
        {Rules::both, "SELECT 1; -- trailing comment", {{0, 8}}},
        {Rules::both, "SELECT 1 -- note", {{0, 16}}},
        {Rules::both, "-- header\nSELECT 1; /* a */ SELECT 2", {{0, 18}, {20, 36}}},
        {Rules::both, R"(SELECT 'a;b', "c;d"; SELECT 2)", {{0, 19}, {21, 29}}},
        {Rules::both, "SELECT 'it''s;'; SELECT 2", {{0, 15}, {17, 25}}},
        {Rules::both, "SELECT 'unterminated; SELECT 2", {{0, 30}}},
        {Rules::postgres, "SELECT [a;b]", {{0, 9}, {10, 12}}},
        {Rules::sqlite, "SELECT [a;b]; SELECT 2", {{0, 12}, {14, 22}}},
        {Rules::both, "SELECT '\xC3\xA9'; SELECT 2", {{0, 11}, {13, 21}}},
        // Non-ASCII spaces are name characters to both servers: they are a statement of their own.
        {Rules::both, "SELECT 1;\xC2\xA0;SELECT 2", {{0, 8}, {9, 11}, {12, 20}}},
        {Rules::both, "BEGIN; INSERT INTO t VALUES (1); COMMIT;", {{0, 5}, {7, 31}, {33, 39}}},
        {Rules::both, "", {}},
        {Rules::both, " \t\r\n\f", {}},
        {Rules::both, "-- x", {}},
        {Rules::both, "/* ; */ ; /**/", {}},
        {Rules::both, "SELECT 1 -- a;b\nFROM t; x", {{0, 22}, {24, 25}}},
        {Rules::sqlite, "SELECT `a;b`; SELECT 2", {{0, 12}, {14, 22}}},
        {Rules::postgres, "SELECT `a;b`; SELECT 2", {{0, 9}, {10, 12}, {14, 22}}},
        {Rules::both, R"(SELECT "a"";b"; SELECT 2)", {{0, 14}, {16, 24}}},
        {Rules::both, R"(SELECT "a; SELECT 2)", {{0, 19}}},
        {Rules::both, "SELECT 4/2; SELECT 1-1", {{0, 10}, {12, 22}}},
        // Only the server's own white space lies outside a statement's range; U+3000, U+2029,
        // U+2003 and U+0085 are read as parts of names, so they stay in what runs.
        {Rules::postgres, "\v;SELECT 1\xE3\x80\x80\xE2\x80\xA9", {{2, 16}}},
        {Rules::sqlite, "\v;SELECT 1\xE3\x80\x80\xE2\x80\xA9", {{0, 1}, {2, 16}}},
        {Rules::both, "\xE2\x80\x83SELECT \xC3\xA9\xC2\x85", {{0, 14}}},
        // SQLite ends a line comment at LF only; PostgreSQL at CR too.
        {Rules::sqlite, "SELECT 1 -- a\r; DELETE FROM t\n; SELECT 2", {{0, 29}, {32, 40}}},
        {Rules::postgres, "SELECT 1 -- a\r; DELETE FROM t\n; SELECT 2", {{0, 13}, {16, 29}, {32, 40}}},
        // A "$" inside a name opens no dollar quote, whatever precedes it.
        {Rules::postgres, "SELECT 1 AS x\xE2\x80\x83$a$; DELETE FROM t; SELECT 1 --$a$", {{0, 19}, {21, 34}, {36, 50}}},
        {Rules::both, "SELECT CASE WHEN a THEN 1 END; SELECT 2", {{0, 29}, {31, 39}}},
    });
}

TEST(SplitStatements, EscapeStringsOnlyOnPostgres)
{
    check({
        {Rules::postgres, R"(SELECT E'a\';b'; SELECT 2)", {{0, 15}, {17, 25}}},
        {Rules::sqlite, R"(SELECT E'a\';b'; SELECT 2)", {{0, 12}, {13, 25}}},
        {Rules::postgres, R"(E'\';x'; SELECT 1)", {{0, 7}, {9, 17}}},
        {Rules::sqlite, R"(E'\';x'; SELECT 1)", {{0, 4}, {5, 17}}},
        {Rules::postgres, R"((e'\';x');1)", {{0, 9}, {10, 11}}},
        // An e that ends a longer word, ASCII or not, opens no escape string.
        {Rules::postgres, R"(xe'\';1)", {{0, 5}, {6, 7}}},
        {Rules::postgres, "\xC3\xA9"
                          R"(e'\';1)",
         {{0, 6}, {7, 8}}},
        {Rules::postgres, R"(SELECT E'\\'; SELECT 2)", {{0, 12}, {14, 22}}},
        {Rules::postgres, R"(SELECT E'a\)", {{0, 11}}},
    });
}

TEST(SplitStatements, DollarQuotesOnlyOnPostgres)
{
    check({
        {Rules::postgres, "SELECT $$a;b$$; SELECT $f$ x; $$ y $f$; SELECT 3", {{0, 14}, {16, 38}, {40, 48}}},
        {Rules::sqlite, "SELECT $$a;b$$; SELECT 3", {{0, 10}, {11, 14}, {16, 24}}},
        {Rules::postgres, "SELECT $1; SELECT 2", {{0, 9}, {11, 19}}},
        {Rules::postgres, "SELECT $1$; SELECT 2", {{0, 10}, {12, 20}}},
        {Rules::postgres, "SELECT a$$; SELECT 2", {{0, 10}, {12, 20}}},
        // Tags compare with their letter case.
        {Rules::postgres, "SELECT $a$ $A$; $b$ $a$; SELECT 2", {{0, 23}, {25, 33}}},
        {Rules::postgres, "SELECT $x$ a; b", {{0, 15}}},
        {Rules::postgres, "SELECT $", {{0, 8}}},
        {Rules::postgres, "SELECT $x", {{0, 9}}},
    });
}

TEST(SplitStatements, BlockComments)
{
    check({
        {Rules::postgres, "/* a /* b */ ; c */ SELECT 1; SELECT 2", {{0, 28}, {30, 38}}},
        {Rules::sqlite, "/* a /* b */ ; c */ SELECT 1; SELECT 2", {{15, 28}, {30, 38}}},
        {Rules::postgres, "/* a /* b */ SELECT 1; SELECT 2", {}},
        {Rules::sqlite, "/* a /* b */ SELECT 1; SELECT 2", {{0, 21}, {23, 31}}},
        // The "*" of the opening "/*" never closes it.
        {Rules::both, "/*/ ; */ SELECT 1", {{0, 17}}},
        {Rules::both, "SELECT 1 /* ; */; SELECT 2 /* open ;", {{0, 16}, {18, 36}}},
    });
}

TEST(SplitStatements, BodiesThatHoldSemicolons)
{
    check({
        {Rules::sqlite,
         "CREATE TRIGGER t AFTER INSERT ON x BEGIN INSERT INTO y VALUES (1); UPDATE z SET a = CASE WHEN 1 "
         "THEN 2 END; END; SELECT 1",
         {{0, 111}, {113, 121}}},
        {Rules::postgres, "CREATE TRIGGER t AFTER INSERT ON x BEGIN INSERT INTO y VALUES (1); END; SELECT 1", {{0, 65}, {67, 70}, {72, 80}}},
        {Rules::sqlite, "CREATE TEMP TRIGGER IF NOT EXISTS t AFTER DELETE ON x BEGIN DELETE FROM y; END; SELECT 1", {{0, 78}, {80, 88}}},
        {Rules::postgres,
         "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true THEN 2 "
         "END; END; SELECT 3",
         {{0, 105}, {107, 115}}},
        {Rules::sqlite, "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END; SELECT 3", {{0, 66}, {68, 71}, {73, 81}}},
        {Rules::postgres, "select 1; begin atomic select 2; end; select 3", {{0, 8}, {10, 36}, {38, 46}}},
        {Rules::sqlite,
         "CREATE TRIGGER t BEFORE UPDATE ON x BEGIN SELECT CASE WHEN 1 THEN RAISE(ABORT, 'no;') END; END; "
         "SELECT 1",
         {{0, 94}, {96, 104}}},
        // TRIGGER opens a body only among the first six words of a CREATE statement.
        {Rules::sqlite, "CREATE a b c d TRIGGER BEGIN x; END; SELECT 1", {{0, 35}, {37, 45}}},
        {Rules::sqlite, "CREATE a b c d e TRIGGER BEGIN x; END; SELECT 1", {{0, 32}, {34, 37}, {39, 47}}},
        {Rules::sqlite, "SELECT TRIGGER BEGIN x; END", {{0, 22}, {24, 27}}},
        // More END than openers counts as no nesting.
        {Rules::sqlite, "CREATE TRIGGER t END END BEGIN x; y; END; SELECT 1", {{0, 32}, {34, 35}, {37, 40}, {42, 50}}},
        // Comments and literals between BEGIN and ATOMIC do not matter; a ";" does.
        {Rules::postgres, "begin /* c */ 'lit' atomic select 1; end; select 2", {{0, 40}, {42, 50}}},
        {Rules::postgres, "BEGIN; ATOMIC; x", {{0, 5}, {7, 13}, {15, 16}}},
        {Rules::postgres,
         "CREATE PROCEDURE p() BEGIN ATOMIC SELECT 1; BEGIN ATOMIC SELECT 2; END; SELECT 3; END; SELECT 4",
         {{0, 85}, {87, 95}}},
        // A body without its END runs to the end of the text.
        {Rules::postgres, "CREATE FUNCTION f() BEGIN ATOMIC SELECT 1; SELECT 2;;", {{0, 53}}},
        {Rules::sqlite, "CREATE TRIGGER t BEGIN SELECT 1;", {{0, 32}}},
    });
}

}  // namespace
}  // namespace ovrin::sql
