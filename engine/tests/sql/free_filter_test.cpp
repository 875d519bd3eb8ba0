#include "sql/free_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin::sql {
namespace {

enum class Rules { both,
                   postgres,
                   sqlite };

struct Case {
    Rules rules;
    std::string filter;
    bool one_expression;
};

TEST(FreeFilter, OnlyOneExpressionInsideThePagesParenthesesPasses)
{
    const Case cases[] = {
        // Plain expressions, parentheses of their own, and text that only looks like escapes.
        {Rules::both, "qty = 3 AND id < 50", true},
        {Rules::both, "(a OR b) AND (c OR (d))", true},
        {Rules::both, "name = ')' OR name = '('", true},
        {Rules::both, "name = 'it''s; fine'", true},
        {Rules::both, "\"odd)name;\" = 1", true},
        {Rules::both, "a = 1 /* ) ; */", true},
        {Rules::both, "a = 1 -- ) ;\n", true},
        {Rules::both, "\xE2\x80\x83 a = 1 \xC2\xA0", true},
        {Rules::postgres, "a = $$ ) ; $$", true},
        {Rules::postgres, "a = $q$ ) ; $q$", true},
        {Rules::postgres, "a = E'\\' ) ; '", true},
        {Rules::postgres, "a = 1 /* /* ) */ ; */", true},
        {Rules::postgres, "a$b$ = 1", true},
        {Rules::sqlite, "[odd)name;] = 1", true},
        {Rules::sqlite, "`odd)name;` = 1", true},
        {Rules::sqlite, "a = '\\' OR b = ')'", true},

        // Leaving the page's parentheses or starting another statement.
        {Rules::both, "true); CREATE TABLE x(i int); SELECT 1 AS qty WHERE (true", false},
        {Rules::both, "true) OR (true", false},
        {Rules::both, "1 = 1; DELETE FROM t", false},
        {Rules::both, "1 = 1;", false},
        {Rules::both, "(1 = 1", false},
        {Rules::both, "a = 'open", false},
        {Rules::both, "\"open = 1", false},
        {Rules::both, "a = 1 /* open", false},
        {Rules::both, "a = 1 -- hides the closing parenthesis", false},
        // The server ends a comment at a carriage return on PostgreSQL only.
        {Rules::postgres, "a = 1 --\r); DROP TABLE t; --\n", false},
        {Rules::sqlite, "a = 1 --\r); DROP TABLE t; --\n", true},
        // A backslash before a quote: both readings of standard_conforming_strings must pass.
        {Rules::postgres, "a = 'x\\'' ); DROP TABLE t; --'", false},
        {Rules::postgres, "a = 'x\\' ); DROP TABLE t; --'", false},
        // Nested comments on PostgreSQL; SQLite ends a comment at the first */.
        {Rules::postgres, "a = 1 /* /* */ ); DROP TABLE t; -- */", true},
        {Rules::sqlite, "a = 1 /* /* */ ); DROP TABLE t; -- */", false},
        // A dollar quote opened right after a number, as PostgreSQL reads it.
        {Rules::postgres, "a = 1$q$ AND $q$ ); DROP TABLE t; -- $q$", false},
        // A number with an exponent ends before the "$": the dollar quote opens there (newer
        // servers refuse "1e5$" as trailing junk instead, which is safe either way).
        {Rules::postgres, "a = 1e5$q$ AND $q$ ); DROP TABLE t; -- $q$", false},
        {Rules::postgres, "a = 1e5$q$ ); DROP TABLE t; -- $q$", true},
        // SQLite reads "$name(" up to the first ")" as one parameter, quotes and ";" included.
        {Rules::sqlite, "$a(')) ; DROP TABLE t; SELECT 1 WHERE (')", false},
        {Rules::sqlite, "$a(;) IS NULL", true},
        {Rules::sqlite, "$a(x) IS NULL AND (b = 1)", true},
        {Rules::sqlite, "$a(x = 1", false},
        {Rules::postgres, "a = $q$ open", false},
        {Rules::postgres, "a = E'open\\'", false},
        {Rules::sqlite, "[open = 1", false},
    };
    for (const Case& c : cases) {
        if (c.rules != Rules::sqlite) {
            EXPECT_EQ(check_free_filter(c.filter, true).ok(), c.one_expression) << "postgres: " << c.filter;
        }
        if (c.rules != Rules::postgres) {
            EXPECT_EQ(check_free_filter(c.filter, false).ok(), c.one_expression) << "sqlite: " << c.filter;
        }
    }
}

TEST(FreeFilter, TheRefusalSaysWhy)
{
    EXPECT_EQ(check_free_filter("true) OR (true", true).error(),
              CoreError::make(code::request, "The free filter must be one expression: it closes a parenthesis it did not open"));
    EXPECT_EQ(check_free_filter("1 = 1; DELETE FROM t", false).error(),
              CoreError::make(code::request,
                              "The free filter must be one expression: it holds a \";\" that would end the statement"));
}

}  // namespace
}  // namespace ovrin::sql
