#include "sql/change_statement.h"
#include "sql/key_condition.h"

#include <gtest/gtest.h>

namespace ovrin::sql {
namespace {

using request::Change;
using request::Changes;
using request::Delete;
using request::Entry;
using request::Insert;
using request::Update;

std::vector<ChangeStatement> built(const Changes& changes, bool postgres)
{
    auto result = change_statement(changes, postgres);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? result.value() : std::vector<ChangeStatement>{};
}

std::vector<std::string> statements(const Changes& changes, bool postgres)
{
    std::vector<std::string> texts;
    for (const auto& statement : built(changes, postgres))
        texts.push_back(statement.sql);
    return texts;
}

Entry rowid(const char* value) { return {"", value, request::ValueForm::text, request::KeyName::rowid}; }

Changes people(const char* schema)
{
    return {schema,
            "people",
            {
                Update{{{"id", "7"}}, {{"name", "it's"}, {"note", std::nullopt}}},
                Insert{{{"name", "Oak"}, {"age", "30"}}},
                Insert{{}},
                Delete{{{"id", "9"}}},
                Delete{{rowid("12")}},
                Update{{{"a", "1"}, {"b", std::nullopt}}, {{"c", "x"}}},
                Update{{{"id", "1"}}, {}},
            }};
}

TEST(ChangeStatement, WorkedBatchOnBothDialects)
{
    // On SQLite a text key also compares its bytes, whatever the column's collation.
    const std::vector<std::string> sqlite = {
        R"(UPDATE "main"."people" SET "name" = 'it''s', "note" = NULL WHERE "id" = '7' AND "id" = '7' COLLATE BINARY)",
        R"(INSERT INTO "main"."people" ("name", "age") VALUES ('Oak', '30'))",
        R"(INSERT INTO "main"."people" DEFAULT VALUES)",
        R"(DELETE FROM "main"."people" WHERE "id" = '9' AND "id" = '9' COLLATE BINARY)",
        R"(DELETE FROM "main"."people" WHERE rowid = '12')",
        R"(UPDATE "main"."people" SET "c" = 'x' WHERE "a" = '1' AND "a" = '1' COLLATE BINARY AND "b" IS NULL)",
    };
    EXPECT_EQ(statements(people("main"), false), sqlite);

    Changes pg_people = people("public");
    pg_people.changes[4] = Delete{{{"id", "12"}, {"", "16402", request::ValueForm::text, request::KeyName::tableoid}}};
    const std::vector<std::string> postgres = {
        R"(UPDATE "public"."people" SET "name" = 'it''s', "note" = NULL WHERE "id" = '7')",
        R"(INSERT INTO "public"."people" ("name", "age") VALUES ('Oak', '30'))",
        R"(INSERT INTO "public"."people" DEFAULT VALUES)",
        R"(DELETE FROM "public"."people" WHERE "id" = '9')",
        R"(DELETE FROM "public"."people" WHERE "id" = '12' AND tableoid = '16402')",
        R"(UPDATE "public"."people" SET "c" = 'x' WHERE "a" = '1' AND "b" IS NULL)",
    };
    EXPECT_EQ(statements(pg_people, true), postgres);

    // Updates and deletes name their row by key; inserts do not.
    for (const bool pg : {false, true}) {
        std::vector<bool> keyed;
        for (const auto& statement : built(pg ? pg_people : people("main"), pg))
            keyed.push_back(statement.keyed);
        EXPECT_EQ(keyed, (std::vector<bool>{true, false, false, true, true, true}));
    }
}

// A blob, a bare number and a text of bytes that are not UTF-8, where a JSON string would not
// give the value back: in an insert, a set and a key alike.
TEST(ChangeStatement, BlobAndNumberValuesAreWrittenAsTheirOwnLiterals)
{
    using request::ValueForm;
    const Changes exact{std::nullopt,
                        "t",
                        {Insert{{{"b", "00FF41", ValueForm::blob}, {"e", "", ValueForm::blob}, {"n", "-5", ValueForm::number}, {"s", "5"}, {"t", "41FF42", ValueForm::text_bytes}}},
                         Update{{{"b", "0a", ValueForm::blob}}, {{"r", "2.5e-7", ValueForm::number}}}}};
    EXPECT_EQ(statements(exact, false),
              (std::vector<std::string>{R"(INSERT INTO "t" ("b", "e", "n", "s", "t") VALUES (X'00FF41', X'', -5, '5', CAST(X'41FF42' AS TEXT)))",
                                        R"(UPDATE "t" SET "r" = 2.5e-7 WHERE "b" = X'0a')"}));
    EXPECT_EQ(statements(exact, true),
              (std::vector<std::string>{
                  R"(INSERT INTO "t" ("b", "e", "n", "s", "t") VALUES (decode('00FF41', 'hex'), decode('', 'hex'), -5, '5', convert_from(decode('41FF42', 'hex'), 'UTF8')))",
                  R"(UPDATE "t" SET "r" = 2.5e-7 WHERE "b" = decode('0a', 'hex'))"}));
}

TEST(ChangeStatement, BackslashesAndQuotesPerDialect)
{
    const Changes files{"s", "files", {Update{{{"id", "1"}}, {{"path", R"(C:\tmp\new)"}}}}};
    EXPECT_EQ(statements(files, false),
              std::vector<std::string>{R"(UPDATE "s"."files" SET "path" = 'C:\tmp\new' WHERE "id" = '1' AND "id" = '1' COLLATE BINARY)"});
    EXPECT_EQ(statements(files, true),
              std::vector<std::string>{R"(UPDATE "s"."files" SET "path" = E'C:\\tmp\\new' WHERE "id" = '1')"});

    for (const std::optional<std::string>& schema : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const Changes weird{schema, R"(we"ird)", {Insert{{{R"(col"x)", R"(a"b)"}}}}};
        EXPECT_EQ(statements(weird, true),
                  std::vector<std::string>{R"(INSERT INTO "we""ird" ("col""x") VALUES ('a"b'))"});
    }

    const Changes blanks{std::nullopt, "t", {Insert{{{"a", " "}, {"b", ""}, {"__ovrin_rowid__", "3"}}}}};
    EXPECT_EQ(statements(blanks, false),
              std::vector<std::string>{R"(INSERT INTO "t" ("a", "b", "__ovrin_rowid__") VALUES (' ', '', '3'))"});
    const Changes rowid_set{std::nullopt, "t", {Update{{rowid("3")}, {{"__ovrin_rowid__", "4"}}}}};
    EXPECT_EQ(statements(rowid_set, false),
              std::vector<std::string>{R"(UPDATE "t" SET "__ovrin_rowid__" = '4' WHERE rowid = '3')"});
}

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
            EXPECT_EQ(result.error(), CoreError::make(code::query, c.message));
        }
    }
}

// A checked batch reads each keyed row's check value again before changing it; a key may
// name a system column only on its own server.
TEST(ChangeStatement, ChecksAndSystemKeysPerDialect)
{
    const Entry tableoid{"", "16402", request::ValueForm::text, request::KeyName::tableoid};
    Changes checked{"s", "t", {Update{{{"k", "a"}}, {{"v", "x"}}, "seen1"}, Insert{{{"v", "y"}}}, Delete{{rowid("4")}, "seen2"}}, {"k"}};
    auto lite = built(checked, false);
    ASSERT_EQ(lite.size(), 3u);
    EXPECT_EQ(lite[0].check, R"(SELECT ovrin_check("t"."k") FROM "s"."t" WHERE "k" = 'a' AND "k" = 'a' COLLATE BINARY LIMIT 2)");
    EXPECT_EQ(lite[0].seen, "seen1");
    // The statement itself names the row by the value its page read, so nothing comes between
    // the check and the change.
    EXPECT_EQ(lite[0].sql, R"(UPDATE "s"."t" SET "v" = 'x' WHERE "k" = 'a' AND "k" = 'a' COLLATE BINARY AND ovrin_check("t"."k") = 'seen1')");
    EXPECT_EQ(lite[1].check, "");
    EXPECT_EQ(lite[2].check, R"(SELECT ovrin_check("t"."k") FROM "s"."t" WHERE rowid = '4' LIMIT 2)");
    checked.changes[2] = Delete{{{"k", "b"}, tableoid}, "seen2"};
    auto pg = built(checked, true);
    ASSERT_EQ(pg.size(), 3u);
    EXPECT_EQ(pg[0].check, R"(SELECT ROW(tableoid, "k")::text FROM "s"."t" WHERE "k" = 'a' LIMIT 2)");
    EXPECT_EQ(pg[2].check, R"(SELECT ROW(tableoid, "k")::text FROM "s"."t" WHERE "k" = 'b' AND tableoid = '16402' LIMIT 2)");
    EXPECT_EQ(pg[2].sql, R"(DELETE FROM "s"."t" WHERE "k" = 'b' AND tableoid = '16402' AND ROW(tableoid, "k")::text = 'seen2' COLLATE "C")");

    struct Case {
        Changes changes;
        bool postgres;
        std::string message;
    } cases[] = {
        {{std::nullopt, "t", {Delete{{rowid("1")}}}}, true, "A rowid key names a SQLite row; PostgreSQL rows have none"},
        {{std::nullopt, "t", {Update{{tableoid}, {{"v", "1"}}}}}, false, "A tableoid key names a PostgreSQL table; SQLite has none"},
        {{std::nullopt, "t", {Delete{{{"k", "1"}}, "x"}}}, false, "A change carries a check value, but the batch names no check columns"},
        {{std::nullopt, "t", {Delete{{{"k", "1"}}}}, {"k"}}, true, R"(A change of a row carries no check value: DELETE FROM "t" WHERE "k" = '1')"},
    };
    for (const auto& c : cases) {
        const auto result = change_statement(c.changes, c.postgres);
        ASSERT_FALSE(result.ok()) << c.message;
        EXPECT_EQ(result.error(), CoreError::make(code::query, c.message));
    }
}

TEST(ChangeStatement, EmptyBatchGivesNoStatements)
{
    EXPECT_TRUE(statements(Changes{std::nullopt, "t", {}}, true).empty());
    EXPECT_TRUE(statements(Changes{std::nullopt, "t", {Update{{{"id", "1"}}, {}}}}, false).empty());
}

TEST(ChangePieces, AssignmentsColumnsValuesAndKeyTerms)
{
    const Entry null_value{"n", std::nullopt};
    const Entry backslash{R"(q"c)", R"(O'Br\en)"};
    EXPECT_EQ(assignment(null_value, true), R"("n" = NULL)");
    EXPECT_EQ(assignment(backslash, true), R"("q""c" = E'O''Br\\en')");
    EXPECT_EQ(assignment(backslash, false), R"("q""c" = 'O''Br\en')");
    EXPECT_EQ(insert_column({"__ovrin_rowid__", "1"}), R"("__ovrin_rowid__")");
    EXPECT_EQ(insert_value(null_value, false), "NULL");
    EXPECT_EQ(insert_value({"x", "NULL"}, false), "'NULL'");
    // The row identity is its own kind of entry: a column of that name is a column like any other.
    EXPECT_EQ(key_condition({rowid("17")}, false), "rowid = '17'");
    EXPECT_EQ(key_condition({{"__ovrin_rowid__", "17"}}, false),
              R"("__ovrin_rowid__" = '17' AND "__ovrin_rowid__" = '17' COLLATE BINARY)");
    EXPECT_EQ(key_condition({{"__ovrin_rowid__", "17"}}, true), R"("__ovrin_rowid__" = '17')");
    EXPECT_EQ(key_condition({{"n", "17", request::ValueForm::number}, {"b", "0A", request::ValueForm::blob}}, false),
              R"("n" = 17 AND "b" = X'0A')");
    EXPECT_EQ(key_condition({{"id", "5"}, {"isbn", std::nullopt}}, true), R"("id" = '5' AND "isbn" IS NULL)");
    EXPECT_EQ(key_condition({{R"(k"y)", R"(a\b)"}}, true), R"("k""y" = E'a\\b')");
    EXPECT_EQ(key_condition({}, true), "");
}

}  // namespace
}  // namespace ovrin::sql
