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

TEST(ChangeStatement, WorkedBatchOnBothDialects)
{
    const std::vector<std::string> sqlite = {
        R"(UPDATE "main"."people" SET "name" = 'it''s', "note" = NULL WHERE "id" = '7')",
        R"(INSERT INTO "main"."people" ("name", "age") VALUES ('Oak', '30'))",
        R"(INSERT INTO "main"."people" DEFAULT VALUES)",
        R"(DELETE FROM "main"."people" WHERE "id" = '9')",
        R"(DELETE FROM "main"."people" WHERE rowid = '12')",
        R"(UPDATE "main"."people" SET "c" = 'x' WHERE "a" = '1' AND "b" IS NULL)",
    };
    EXPECT_EQ(statements(people("main"), false), sqlite);

    std::vector<std::string> postgres = sqlite;
    for (auto& s : postgres)
        s.replace(s.find("\"main\""), 6, "\"public\"");
    EXPECT_EQ(statements(people("public"), true), postgres);

    // Updates and deletes name their row by key; inserts do not.
    for (const bool pg : {false, true}) {
        std::vector<bool> keyed;
        for (const auto& statement : built(people(pg ? "public" : "main"), pg))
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
              std::vector<std::string>{R"(UPDATE "s"."files" SET "path" = 'C:\tmp\new' WHERE "id" = '1')"});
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
    const Changes rowid_set{std::nullopt, "t", {Update{{{"__ovrin_rowid__", "3"}}, {{"__ovrin_rowid__", "4"}}}}};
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
    EXPECT_EQ(key_condition({{"__ovrin_rowid__", "17"}}, false), "rowid = '17'");
    EXPECT_EQ(key_condition({{"id", "5"}, {"isbn", std::nullopt}}, true), R"("id" = '5' AND "isbn" IS NULL)");
    EXPECT_EQ(key_condition({{R"(k"y)", R"(a\b)"}}, true), R"("k""y" = E'a\\b')");
    EXPECT_EQ(key_condition({}, true), "");
}

}  // namespace
}  // namespace ovrin::sql
