// The literals of a save's statements come out as bound values of one shape, each the value
// its literal is.
#include "sqlite/bound_statement.h"

#include <gtest/gtest.h>

using ovrin::sqlite::bind_literals;
using ovrin::sqlite::BoundStatement;

namespace {

std::string values(const BoundStatement& bound)
{
    std::string out;
    for (const auto& value : bound.values)
        out += std::string(value.blob ? "blob[" : "text[") + std::string(value.bytes) + "]";
    return out;
}

}  // namespace

TEST(BoundStatement, TextAndBlobLiteralsAreTakenOutNumbersAndNamesStay)
{
    const struct {
        std::string statement;
        std::string shape;
        std::string values;
    } cases[] = {
        {R"(UPDATE "main"."t" SET "v" = 'it''s' WHERE rowid = '3' AND "n" = 1.5 AND "b" = X'4142' AND "w" IS NULL)",
         R"(UPDATE "main"."t" SET "v" = ? WHERE rowid = ? AND "n" = 1.5 AND "b" = ? AND "w" IS NULL)", "text[it's]text[3]blob[AB]"},
        {R"(INSERT INTO "we'ird?" ("a'?", "x") VALUES (CAST(x'00ff' AS TEXT), ''))", R"(INSERT INTO "we'ird?" ("a'?", "x") VALUES (CAST(? AS TEXT), ?))",
         std::string("blob[") + std::string("\0\xff", 2) + "]text[]"},
        {R"(UPDATE t SET "v" = 'a' COLLATE BINARY WHERE "X" = 'b')", R"(UPDATE t SET "v" = ? COLLATE BINARY WHERE "X" = ?)", "text[a]text[b]"},
        // A word that only ends in X is no blob literal's prefix; odd digits stay for SQLite to refuse.
        {R"(SELECT max'a', X'ABC')", R"(SELECT max?, X'ABC')", "text[a]"},
        {"DELETE FROM t WHERE k = -5", "DELETE FROM t WHERE k = -5", ""},
        // Many short values, each owning its bytes, as the list grows.
        {"VALUES (X'41', X'42', X'43', 'a''', X'44', X'45', X'46', X'47', X'48')", "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
         "blob[A]blob[B]blob[C]text[a']blob[D]blob[E]blob[F]blob[G]blob[H]"},
    };
    for (const auto& c : cases) {
        const BoundStatement bound = bind_literals(c.statement);
        EXPECT_EQ(bound.shape, c.shape) << c.statement;
        EXPECT_EQ(values(bound), c.values) << c.statement;
    }
}
