/*
 * Tests change_statement, which turns a request::Changes batch of updates, inserts and deletes on
 * one table into ChangeStatement objects. Each object carries a kind, a by_rowid flag and a
 * BoundSql with the full text, a shape with "?" placeholders and the values bound in order. An
 * optional ChangeTarget says what the table needs beyond the plain statement: extra key terms,
 * typeof checks, OR ABORT, the text encoding, numeric columns, and which kinds a rule makes it
 * refuse. The tests check the exact text per dialect, SQLite's bound values, whole-batch failures,
 * and the smaller helpers add_assignment, insert_column, add_insert_value and add_key_condition.
 */
#include "sql/change_statement.h"
#include "sql/bound_value_print.h"
#include "sql/key_condition.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ovrin::sql {
namespace {

using request::Change;
using request::Changes;
using request::Delete;
using request::Entry;
using request::Insert;
using request::Update;

// Records a test failure carrying the error message when the batch is refused, then returns an
// empty vector so the caller's comparison fails too instead of reading an error as a value.
std::vector<ChangeStatement> built(const Changes& changes, bool postgres)
{
    auto result = change_statement(changes, postgres);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? result.value() : std::vector<ChangeStatement>{};
}

// Keeps only each statement's full text.
std::vector<std::string> statements(const Changes& changes, bool postgres)
{
    std::vector<std::string> texts;
    for (const auto& statement : built(changes, postgres))
        texts.push_back(statement.sql.text);
    return texts;
}

// Seven changes that give six statements, because the final update sets nothing and is dropped.
// The batch also has an insert with no columns, a delete keyed by the rowid name, and an update
// whose key holds a NULL.
Changes people(const char* schema)
{
    return {schema,
            "people",
            {
                Update{{{"id", "7"}}, {{"name", "it's"}, {"note", std::nullopt}}},
                Insert{{{"name", "Oak"}, {"age", "30"}}},
                Insert{{}},
                Delete{{{"id", "9"}}},
                Delete{{{"__ovrin_rowid__", "12"}}},
                Update{{{"a", "1"}, {"b", std::nullopt}}, {{"c", "x"}}},
                Update{{{"id", "1"}}, {}},
            }};
}

// The worked batch, byte for byte: a table with nothing loose gets exactly these statements.
TEST(ChangeStatement, WorkedBatchOnBothDialects)
{
    // Insert{{}} becomes DEFAULT VALUES, a NULL key value becomes IS NULL, and on SQLite the rowid
    // name in a key becomes rowid.
    const std::vector<std::string> sqlite = {
        R"(UPDATE "main"."people" SET "name" = 'it''s', "note" = NULL WHERE "id" = '7')",
        R"(INSERT INTO "main"."people" ("name", "age") VALUES ('Oak', '30'))",
        R"(INSERT INTO "main"."people" DEFAULT VALUES)",
        R"(DELETE FROM "main"."people" WHERE "id" = '9')",
        R"(DELETE FROM "main"."people" WHERE rowid = '12')",
        R"(UPDATE "main"."people" SET "c" = 'x' WHERE "a" = '1' AND "b" IS NULL)",
    };
    EXPECT_EQ(statements(people("main"), false), sqlite);

    // PostgreSQL has no rowid: the name is a column's like any other.
    std::vector<std::string> postgres = sqlite;
    // Swaps the first quoted "main" (6 characters with its quotes) for "public"; only the rowid
    // delete then differs.
    for (auto& statement : postgres)
        statement.replace(statement.find("\"main\""), 6, "\"public\"");
    postgres[4] = R"(DELETE FROM "public"."people" WHERE "__ovrin_rowid__" = '12')";
    EXPECT_EQ(statements(people("public"), true), postgres);

    // Updates and deletes name their row; the row identity is SQLite's.
    for (const bool pg : {false, true}) {
        std::vector<ChangeStatement::Kind> kinds;
        std::vector<bool> by_rowid;
        for (const auto& statement : built(people(pg ? "public" : "main"), pg)) {
            kinds.push_back(statement.kind);
            by_rowid.push_back(statement.by_rowid);
        }
        using K = ChangeStatement::Kind;
        EXPECT_EQ(kinds, (std::vector<K>{K::update, K::insert, K::insert, K::remove, K::remove, K::update}));
        // by_rowid is true only for the delete keyed by the rowid name, and only on SQLite.
        EXPECT_EQ(by_rowid, (std::vector<bool>{false, false, false, false, !pg, false}));
    }
}

// A blob, a bare number and a text of bytes that are not UTF-8, where a JSON string would not
// give the value back: in an insert, a set and a key alike.
TEST(ChangeStatement, BlobAndNumberValuesAreWrittenAsTheirOwnLiterals)
{
    using request::ValueForm;
    // ValueForm marks a value as hex for a blob, a bare number, or hex bytes for a text. An
    // unmarked value such as "s" stays a quoted text even when it looks like a number, and an
    // empty blob is still a literal.
    const Changes exact{std::nullopt,
                        "t",
                        {Insert{{{"b", "00FF41", ValueForm::blob}, {"e", "", ValueForm::blob}, {"n", "-5", ValueForm::number}, {"s", "5"}, {"t", "41FF27425c", ValueForm::text_bytes}}},
                         Update{{{"b", "0a", ValueForm::blob}}, {{"r", "2.5e-7", ValueForm::number}}}}};
    EXPECT_EQ(statements(exact, false),
              (std::vector<std::string>{R"(INSERT INTO "t" ("b", "e", "n", "s", "t") VALUES (X'00FF41', X'', -5, '5', CAST(X'41FF27425c' AS TEXT)))",
                                        R"(UPDATE "t" SET "r" = 2.5e-7 WHERE "b" = X'0a')"}));
    // On PostgreSQL blobs go through decode(..., 'hex'). The text_bytes value is written as its
    // raw bytes in an E'' literal, with its quote and backslash escaped like any other text.
    EXPECT_EQ(statements(exact, true),
              (std::vector<std::string>{
                  // The bytes in a literal of the session's encoding, which a SQL_ASCII database keeps.
                  "INSERT INTO \"t\" (\"b\", \"e\", \"n\", \"s\", \"t\") VALUES (decode('00FF41', 'hex'), decode('', 'hex'), -5, '5', E'A\xFF''B\\\\')",
                  R"(UPDATE "t" SET "r" = 2.5e-7 WHERE "b" = decode('0a', 'hex'))"}));
}

// What SQLite runs: the statement's shape, a "?" for each value, and the values bound there,
// each the value its literal means. A number, and a text that a column of numeric affinity
// would read as a number, is bound as the number read exactly; NULL stays in the shape, and
// the preview's text is as before. PostgreSQL runs the text itself, which binds nothing.
TEST(ChangeStatement, SqliteBindsEachValueInTheShape)
{
    using request::ValueForm;
    using V = BoundValue;
    // "k" gets an extra COLLATE BINARY term in every key, and "n" and "r" are the columns with
    // numeric affinity.
    ChangeTarget target{{{"k", ExactTerm::binary_collation}}, {"k"}};
    target.numeric = {"n", "r"};
    const struct {
        const char* name;
        Change change;
        std::string text;
        std::string shape;
        std::vector<V> values;
    } cases[] = {
        {"texts, quotes and NULL",
         Update{{{"k", "it's"}}, {{"v", "a?b"}, {"w", std::nullopt}, {"x", ""}}},
         R"(UPDATE "t" SET "v" = 'a?b', "w" = NULL, "x" = '' WHERE "k" = 'it''s' AND "k" = 'it''s' COLLATE BINARY)",
         R"(UPDATE "t" SET "v" = ?, "w" = NULL, "x" = ? WHERE "k" = ? AND "k" = ? COLLATE BINARY)",
         {V::of_text("a?b"), V::of_text(""), V::of_text("it's"), V::of_text("it's")}},
        {"a quoted name and a text holding NUL, which goes as its bytes",
         Delete{{{"__ovrin_rowid__", "4"}, {"a\"b", std::string("x\0'", 3)}, {"a\"b", "y'"}}},
         R"(DELETE FROM "t" WHERE rowid = '4' AND "a""b" = CAST(X'780027' AS TEXT) AND "a""b" = 'y''')",
         R"(DELETE FROM "t" WHERE rowid = ? AND "a""b" = ? AND "a""b" = ?)",
         {V::of_integer(4), V::of_text(std::string("x\0'", 3)), V::of_text("y'")}},
        {"blobs and texts of bytes",
         Insert{{{"b", "00ff41", ValueForm::blob}, {"e", "", ValueForm::blob}, {"t", "41FF00", ValueForm::text_bytes}}},
         R"(INSERT INTO "t" ("b", "e", "t") VALUES (X'00ff41', X'', CAST(X'41FF00' AS TEXT)))",
         R"(INSERT INTO "t" ("b", "e", "t") VALUES (?, ?, CAST(? AS TEXT)))",
         {V::of_blob(std::string("\0\xff"
                                 "A",
                                 3)),
          V::of_blob(""), V::of_text(std::string("A\xff\0", 3))}},
        {"numbers as integers and doubles",
         Insert{{{"u", "-9223372036854775808", ValueForm::number}, {"w", "9223372036854775808", ValueForm::number}, {"x", "0.002684131858351092", ValueForm::number}, {"y", "-0.0", ValueForm::number}}},
         R"(INSERT INTO "t" ("u", "w", "x", "y") VALUES (-9223372036854775808, 9223372036854775808, 0.002684131858351092, -0.0))",
         R"(INSERT INTO "t" ("u", "w", "x", "y") VALUES (?, ?, ?, ?))",
         {V::of_integer(INT64_MIN), V::of_real(9223372036854775808.0), V::of_real(0.002684131858351092), V::of_real(-0.0)}},
        {"texts in columns of numeric affinity, the row identity an integer",
         Update{{{"__ovrin_rowid__", "3"}, {"r", "2.529690101282625e-301"}, {"v", "1.5"}}, {{"n", " 7 "}, {"r", "x"}}},
         R"(UPDATE "t" SET "n" = ' 7 ', "r" = 'x' WHERE rowid = '3' AND "r" = '2.529690101282625e-301' AND "v" = '1.5')",
         R"(UPDATE "t" SET "n" = ?, "r" = ? WHERE rowid = ? AND "r" = ? AND "v" = ?)",
         {V::of_integer(7), V::of_text("x"), V::of_integer(3), V::of_real(2.529690101282625e-301), V::of_text("1.5")}},
    };
    for (const auto& c : cases) {
        // Names the case in every failure inside this iteration.
        SCOPED_TRACE(c.name);
        auto sqlite = change_statement(Changes{std::nullopt, "t", {c.change}}, false, target);
        ASSERT_TRUE(sqlite.ok()) << sqlite.error().message;
        ASSERT_EQ(sqlite->size(), 1u);
        EXPECT_EQ(sqlite->front().sql.text, c.text);
        EXPECT_EQ(sqlite->front().sql.shape, c.shape);
        EXPECT_EQ(sqlite->front().sql.values, c.values);
        auto postgres = change_statement(Changes{std::nullopt, "t", {c.change}}, true, target);
        ASSERT_TRUE(postgres.ok()) << postgres.error().message;
        // PostgreSQL runs the text itself, so its shape equals the text and nothing is bound.
        EXPECT_EQ(postgres->front().sql.shape, postgres->front().sql.text);
        EXPECT_TRUE(postgres->front().sql.values.empty());
    }
    // The key's terms alone carry their own values, for the counts that tell why a row was missed.
    auto keyed = change_statement(Changes{std::nullopt, "t", {Delete{{{"__ovrin_rowid__", "3"}, {"r", "0.5"}}}}}, false, target);
    ASSERT_TRUE(keyed.ok());
    // where() gives only the key terms, with their own bound values.
    EXPECT_EQ(keyed->front().where().shape, R"(rowid = ? AND "r" = ?)");
    EXPECT_EQ(keyed->front().where().values, (std::vector<V>{V::of_integer(3), V::of_real(0.5)}));
    // For a row named by its rowid, identity() is the rowid term alone; add appends the literal to
    // the text and binds the value at a "?".
    EXPECT_EQ(keyed->front().identity(), BoundSql("rowid = ").add("'3'", V::of_integer(3)));
}

// Where SQLite keeps text as UTF-16 it reads a blob cast to text as units: a text that is not
// UTF-8 (a surrogate alone, by its three bytes) or holds NUL is written as its units in the
// file's byte order, so that the statement as shown means what the bound one does. UTF-8 text
// is written as before.
TEST(ChangeStatement, TextsNotUtf8AreWrittenAsTheirUnitsWhereTextIsUtf16)
{
    using V = BoundValue;
    // The key is given as text_bytes. "w" is raw bytes that are not valid UTF-8, and "v" holds a
    // NUL.
    const Change change = Update{{{"k", "EDA08041", request::ValueForm::text_bytes}, {"w", "\xed\xb0\x80"}},
                                 {{"v", std::string("a\0b", 3)}, {"x", "plain"}}};
    // The bound values are the same for both byte orders and follow statement order: the assigned
    // values first, then the key terms.
    const std::vector<V> values{V::of_text(std::string("a\0b", 3)), V::of_text("plain"), V::of_text("\xed\xa0\x80"
                                                                                                    "A"),
                                V::of_text("\xed\xb0\x80")};
    const struct {
        TextUnits units;
        const char* text;
    } cases[] = {
        {TextUnits::utf16le, R"(UPDATE "t" SET "v" = CAST(X'610000006200' AS TEXT), "x" = 'plain' WHERE "k" = CAST(X'00D84100' AS TEXT) AND "w" = CAST(X'00DC' AS TEXT))"},
        {TextUnits::utf16be, R"(UPDATE "t" SET "v" = CAST(X'006100000062' AS TEXT), "x" = 'plain' WHERE "k" = CAST(X'D8000041' AS TEXT) AND "w" = CAST(X'DC00' AS TEXT))"},
    };
    // Only the texts that are not UTF-8 or hold a NUL become CAST of their units in the target's
    // byte order; "plain" stays a literal. The shape and the values do not depend on the units.
    for (const auto& c : cases) {
        ChangeTarget target;
        target.text_units = c.units;
        auto built = change_statement(Changes{std::nullopt, "t", {change}}, false, target);
        ASSERT_TRUE(built.ok()) << built.error().message;
        EXPECT_EQ(built->front().sql.text, c.text);
        EXPECT_EQ(built->front().sql.shape,
                  R"(UPDATE "t" SET "v" = CAST(? AS TEXT), "x" = ? WHERE "k" = CAST(? AS TEXT) AND "w" = CAST(? AS TEXT))");
        EXPECT_EQ(built->front().sql.values, values);
    }
    // An empty target writes UTF-8 bytes: the NUL text and the text_bytes key use CAST of their
    // bytes, while "w" is written raw.
    auto utf8 = change_statement(Changes{std::nullopt, "t", {change}}, false, {});
    ASSERT_TRUE(utf8.ok());
    EXPECT_EQ(utf8->front().sql.text, "UPDATE \"t\" SET \"v\" = CAST(X'610062' AS TEXT), \"x\" = 'plain' WHERE \"k\" = "
                                      "CAST(X'EDA08041' AS TEXT) AND \"w\" = '\xed\xb0\x80'");
}

// The backslash doubling and E prefix seen in the filters apply to assigned values as well.
TEST(ChangeStatement, BackslashesAndQuotesPerDialect)
{
    const Changes files{"s", "files", {Update{{{"id", "1"}}, {{"path", R"(C:\tmp\new)"}}}}};
    EXPECT_EQ(statements(files, false),
              std::vector<std::string>{R"(UPDATE "s"."files" SET "path" = 'C:\tmp\new' WHERE "id" = '1')"});
    EXPECT_EQ(statements(files, true),
              std::vector<std::string>{R"(UPDATE "s"."files" SET "path" = E'C:\\tmp\\new' WHERE "id" = '1')"});

    // An absent schema and an empty schema both give an unqualified table name.
    for (const std::optional<std::string>& schema : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const Changes weird{schema, R"(we"ird)", {Insert{{{R"(col"x)", R"(a"b)"}}}}};
        EXPECT_EQ(statements(weird, true),
                  std::vector<std::string>{R"(INSERT INTO "we""ird" ("col""x") VALUES ('a"b'))"});
    }

    // Blank and empty values are kept as literals. In an INSERT column list, and in SET, the rowid
    // name is an ordinary column; only the key turns it into rowid.
    const Changes blanks{std::nullopt, "t", {Insert{{{"a", " "}, {"b", ""}, {"__ovrin_rowid__", "3"}}}}};
    EXPECT_EQ(statements(blanks, false),
              std::vector<std::string>{R"(INSERT INTO "t" ("a", "b", "__ovrin_rowid__") VALUES (' ', '', '3'))"});
    const Changes rowid_set{std::nullopt, "t", {Update{{{"__ovrin_rowid__", "3"}}, {{"__ovrin_rowid__", "4"}}}}};
    EXPECT_EQ(statements(rowid_set, false),
              std::vector<std::string>{R"(UPDATE "t" SET "__ovrin_rowid__" = '4' WHERE rowid = '3')"});
}

// An update or delete with an empty key refuses the whole batch on both dialects. The message
// names the first such change in batch order. An update that sets nothing still fails when its key
// is empty, while one with a key passes and is dropped.
TEST(ChangeStatement, AKeylessChangeFailsTheWholeBatch)
{
    struct Case {
        std::vector<Change> changes;
        const char* message;
    } cases[] = {
        {{Delete{{{"id", "1"}}}, Delete{{}}}, "Cannot delete a row without a primary key"},
        {{Update{{}, {}}}, "Cannot update a row without a primary key"},
        {{Update{{}, {{"a", "1"}}}, Delete{{}}}, "Cannot update a row without a primary key"},
        {{Insert{{}}, Update{{{"id", "1"}}, {}}, Delete{{}}, Update{{}, {}}},
         "Cannot delete a row without a primary key"},
    };
    for (const auto& c : cases) {
        for (bool pg : {false, true}) {
            const auto result = change_statement(Changes{std::nullopt, "t", c.changes}, pg);
            ASSERT_FALSE(result.ok());
            // The refusal is a query error whose message says which kind lacked a key.
            EXPECT_EQ(result.error(), CoreError::make(code::query, c.message));
        }
    }
}

// Where the plain statement could reach another row than the one read, or a conflict clause
// or a rule could do something else than the change, the table's target says so, and the
// statement gets what makes it exact, in plain SQL.
TEST(ChangeStatement, WhatATableNeedsBeyondThePlainStatement)
{
    // sql holds the expected full text of each statement, and identity holds what identity()
    // returns for it.
    struct Case {
        const char* name;
        ChangeTarget target;
        bool postgres;
        Changes changes;
        std::vector<std::string> sql;
        std::vector<std::string> identity;
    } cases[] = {
        {"SQLite: a key with a collation of its own, which its index keeps",
         {{{"k", ExactTerm::binary_collation}}, {"k"}},
         false,
         {std::nullopt, "t", {Update{{{"k", "abc"}}, {{"v", "x"}}}, Delete{{{"k", "7", request::ValueForm::number}}}}},
         {R"(UPDATE "t" SET "v" = 'x' WHERE "k" = 'abc' AND "k" = 'abc' COLLATE BINARY)", R"(DELETE FROM "t" WHERE "k" = 7)"},
         {R"("k" = 'abc')", R"("k" = 7)"}},
        {"SQLite: a row named by its rowid, with every stored value",
         {{{"v", ExactTerm::binary_collation}}},
         false,
         {"main", "t", {Delete{{{"__ovrin_rowid__", "3"}, {"n", "1.5", request::ValueForm::number}, {"v", "c"}, {"w", std::nullopt}}}}},
         {R"(DELETE FROM "main"."t" WHERE rowid = '3' AND "n" = 1.5 AND "v" = 'c' COLLATE BINARY AND "w" IS NULL)"},
         {"rowid = '3'"}},
        {"SQLite: numbers in columns that keep their storage class also name it",
         [] {
             // An immediately invoked lambda sets the target's fields by name. Only the "classed"
             // columns get a typeof check: -1 is checked as 'integer', 1.0 and 1e20 as 'real', and
             // 9223372036854775808, beyond an int64, as 'real'.
             ChangeTarget target;
             target.classed = {"n", "r", "big", "k"};
             target.primary_key = {"k"};
             return target;
         }(),
         false,
         {std::nullopt, "t", {Delete{{{"__ovrin_rowid__", "3"}, {"n", "-1", request::ValueForm::number}, {"r", "1.0", request::ValueForm::number}, {"big", "9223372036854775808", request::ValueForm::number}, {"i", "1", request::ValueForm::number}, {"v", "1"}, {"b", "01", request::ValueForm::blob}}}, Update{{{"k", "1e20", request::ValueForm::number}}, {{"v", "x"}}}}},
         {R"(DELETE FROM "t" WHERE rowid = '3' AND "n" = -1 AND typeof("n") = 'integer' AND "r" = 1.0 AND typeof("r") = 'real' AND "big" = 9223372036854775808 AND typeof("big") = 'real' AND "i" = 1 AND "v" = '1' AND "b" = X'01')",
          R"(UPDATE "t" SET "v" = 'x' WHERE "k" = 1e20 AND typeof("k") = 'real')"},
         {"rowid = '3'", R"("k" = 1e20)"}},
        {"SQLite: a column named like the row identity is that column",
         {{}, {"__ovrin_rowid__"}, true},
         false,
         {std::nullopt, "t", {Delete{{{"__ovrin_rowid__", "3"}}}}},
         {R"(DELETE FROM "t" WHERE "__ovrin_rowid__" = '3')"},
         {R"("__ovrin_rowid__" = '3')"}},
        {"SQLite: a conflict clause that could replace or skip rows",
         {{}, {}, false, true},
         false,
         {std::nullopt, "t", {Update{{{"k", "1"}}, {{"k", "2"}}}, Insert{{{"k", "1"}}}, Insert{{}}, Delete{{{"k", "3"}}}}},
         {R"(UPDATE OR ABORT "t" SET "k" = '2' WHERE "k" = '1')", R"(INSERT OR ABORT INTO "t" ("k") VALUES ('1'))",
          R"(INSERT OR ABORT INTO "t" DEFAULT VALUES)", R"(DELETE FROM "t" WHERE "k" = '3')"},
         {R"("k" = '1')", "", "", R"("k" = '3')"}},
        {"PostgreSQL: types whose = is looser than their text, and a nondeterministic collation",
         {{{"n", ExactTerm::text}, {"s", ExactTerm::c_collation}, {"c", ExactTerm::text_c_collation}}},
         true,
         {"public", "t", {Update{{{"n", "1.0"}, {"s", "Ab"}, {"c", "(1,x)"}, {"tableoid", "16402"}}, {{"v", "x"}}}}},
         {R"(UPDATE "public"."t" SET "v" = 'x' WHERE "n" = '1.0' AND "n"::text = '1.0' AND "s" = 'Ab' AND "s" = 'Ab' COLLATE "C" AND "c" = '(1,x)' AND "c"::text = '(1,x)' COLLATE "C" AND "tableoid" = '16402')"},
         {R"("n" = '1.0' AND "s" = 'Ab' AND "c" = '(1,x)' AND "tableoid" = '16402')"}},
    };
    // identity() is the plain key terms, without the collation, cast and typeof extras. It is the
    // rowid term alone when the rowid names the row, and empty for an insert.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = change_statement(c.changes, c.postgres, c.target);
        ASSERT_TRUE(result.ok()) << result.error().message;
        std::vector<std::string> sql;
        std::vector<std::string> identity;
        for (const auto& statement : *result) {
            sql.push_back(statement.sql.text);
            identity.push_back(statement.identity().text);
        }
        EXPECT_EQ(sql, c.sql);
        EXPECT_EQ(identity, c.identity);
    }
}

// A rewrite rule that does something else instead of a change could still report its count:
// such a change is refused with its statement, the others of the table are not.
TEST(ChangeStatement, ChangesThatARuleReplacesAreRefused)
{
    // With this flag set, a DELETE in the batch refuses the whole batch, and the message includes
    // the refused statement's text.
    ChangeTarget target;
    target.instead_of_delete = true;
    const Changes kept{"public", "r", {Update{{{"id", "1"}}, {{"v", "x"}}}, Insert{{{"id", "2"}}}}};
    // The default target refuses nothing, so both changes give statements.
    EXPECT_EQ(statements(kept, true).size(), 2u);
    auto refused = change_statement(Changes{"public", "r", {Update{{{"id", "1"}}, {{"v", "x"}}}, Delete{{{"id", "3"}}}}}, true, target);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), CoreError::make(code::query, R"(A rewrite rule of the table does something else instead of a DELETE, so nothing was saved: DELETE FROM "public"."r" WHERE "id" = '3')"));
    // The same target, not an empty one: only its DELETEs are refused.
    auto other_kinds = change_statement(kept, true, target);
    ASSERT_TRUE(other_kinds.ok()) << other_kinds.error().message;
    EXPECT_EQ(other_kinds->size(), 2u);
    // Resetting the target clears instead_of_delete before only instead_of_update is set.
    target = {};
    target.instead_of_update = true;
    auto update = change_statement(kept, true, target);
    ASSERT_FALSE(update.ok());
    // rfind at position 0 returning 0 checks that the message starts with this text.
    EXPECT_EQ(update.error().message.rfind("A rewrite rule of the table does something else instead of an UPDATE", 0), 0u);
}

// An empty batch, and a batch whose only update sets nothing, both give no statements.
TEST(ChangeStatement, EmptyBatchGivesNoStatements)
{
    EXPECT_TRUE(statements(Changes{std::nullopt, "t", {}}, true).empty());
    EXPECT_TRUE(statements(Changes{std::nullopt, "t", {Update{{{"id", "1"}}, {}}}}, false).empty());
}

// The text lambda calls a single piece with the dialect flag, false and UTF-8 units, then keeps
// the text. A NULL value is written as NULL while the string "NULL" is quoted. insert_column
// quotes the rowid name as a column. An empty key gives an empty condition.
TEST(ChangePieces, AssignmentsColumnsValuesAndKeyTerms)
{
    const auto text = [](auto add, const Entry& entry, bool postgres) {
        BoundSql out;
        add(out, entry, postgres, false, TextUnits::utf8);
        return out.text;
    };
    const auto where = [](const std::vector<Entry>& key, bool postgres) {
        BoundSql out;
        add_key_condition(out, key, postgres);
        return out.text;
    };
    const Entry null_value{"n", std::nullopt};
    const Entry backslash{R"(q"c)", R"(O'Br\en)"};
    EXPECT_EQ(text(add_assignment, null_value, true), R"("n" = NULL)");
    EXPECT_EQ(text(add_assignment, backslash, true), R"("q""c" = E'O''Br\\en')");
    EXPECT_EQ(text(add_assignment, backslash, false), R"("q""c" = 'O''Br\en')");
    EXPECT_EQ(insert_column({"__ovrin_rowid__", "1"}), R"("__ovrin_rowid__")");
    EXPECT_EQ(text(add_insert_value, null_value, false), "NULL");
    EXPECT_EQ(text(add_insert_value, {"x", "NULL"}, false), "'NULL'");
    // Only key terms name the row identity by rowid, and only on SQLite.
    EXPECT_EQ(where({{"__ovrin_rowid__", "17"}}, false), "rowid = '17'");
    EXPECT_EQ(where({{"__ovrin_rowid__", "17"}}, true), R"("__ovrin_rowid__" = '17')");
    EXPECT_EQ(where({{"n", "17", request::ValueForm::number}, {"b", "0A", request::ValueForm::blob}}, false), R"("n" = 17 AND "b" = X'0A')");
    EXPECT_EQ(where({{"id", "5"}, {"isbn", std::nullopt}}, true), R"("id" = '5' AND "isbn" IS NULL)");
    EXPECT_EQ(where({{R"(k"y)", R"(a\b)"}}, true), R"("k""y" = E'a\\b')");
    EXPECT_EQ(where({}, true), "");
}

}  // namespace
}  // namespace ovrin::sql
