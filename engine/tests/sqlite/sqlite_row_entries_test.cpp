// Catalog rows into reply entries, and stored rows into cell texts.
#include "sqlite/row_entries.h"

#include <gtest/gtest.h>

using namespace ovrin;
using namespace ovrin::sqlite;
using json::Value;

namespace {
// An empty optional stands for an SQL NULL cell wherever a Row below is built.
const std::optional<std::string> null;
}

TEST(SqliteRowEntries, SchemaNamesLeaveOutTempAndNull)
{
    // The second cell holds the schema name. The test expects the rows named temp and the row with
    // a NULL name to be dropped, and the others to keep their order: main, then aux.
    const std::vector<Row> rows = {{"0", "main", "/x.db"}, {"1", "temp", ""}, {"2", null, ""}, {"3", "aux", "/y"}};
    EXPECT_EQ(schema_names(rows), (std::vector<std::string>{"main", "aux"}));
}

TEST(SqliteRowEntries, ObjectEntrySystemNeedsTheFullPrefix)
{
    // system is true only when the name starts with the whole prefix "sqlite_". "sqlitefoo" and
    // the bare "sqlite" lack the underscore, so both give false.
    EXPECT_EQ(object_entry({"sqlite_sequence", "table"}),
              (Value{{"name", "sqlite_sequence"}, {"kind", "table"}, {"system", true}}));
    EXPECT_EQ(object_entry({"sqlitefoo", "view"}), (Value{{"name", "sqlitefoo"}, {"kind", "view"}, {"system", false}}));
    EXPECT_EQ(object_entry({"sqlite", "table"})["system"], false);
    // NULL cells and a row with no cells at all both give empty strings and system false, so a
    // short row is read without going past its end.
    EXPECT_EQ(object_entry({null, null}), (Value{{"name", ""}, {"kind", ""}, {"system", false}}));
    EXPECT_EQ(object_entry({}), (Value{{"name", ""}, {"kind", ""}, {"system", false}}));
}

TEST(SqliteRowEntries, IndexColumnsSkipExpressions)
{
    // A row whose name cell is NULL (an expression column, here marked -2 in the second cell) is
    // skipped. The names come out in row order, not in the order of the second cell's numbers, so
    // name (3) comes before id (1).
    const std::vector<Row> rows = {{"0", "-2", null}, {"1", "3", "name"}, {"2", "1", "id"}};
    EXPECT_EQ(index_columns(rows), (std::vector<std::string>{"name", "id"}));
}

TEST(SqliteRowEntries, ForeignKeyEntryPerColumnPair)
{
    // The entry's name is "fk_" plus the first cell. The NULL target column becomes JSON null, and
    // the last cell ("NONE") appears nowhere in the entry.
    const Row row = {"0", "1", "parent", "b", null, "CASCADE", "NO ACTION", "NONE"};
    EXPECT_EQ(foreign_key_entry(row), (Value{{"name", "fk_0"}, {"column", "b"}, {"references_table", "parent"}, {"references_column", nullptr}, {"on_update", "CASCADE"}, {"on_delete", "NO ACTION"}}));
    // With a one-cell row, a NULL id adds nothing after "fk_", and every missing cell reads as
    // null.
    EXPECT_EQ(foreign_key_entry({null})["name"], "fk_");
    EXPECT_TRUE(foreign_key_entry({null})["column"].is_null());
}

TEST(SqliteRowEntries, DdlStatementsEndWithSemicolon)
{
    // A row whose statement is NULL is skipped. Each remaining statement gets a semicolon
    // appended.
    const std::vector<Row> rows = {{"CREATE TABLE t(a)"}, {null}, {"CREATE INDEX i ON t(a)"}};
    EXPECT_EQ(ddl_statements(rows), (std::vector<std::string>{"CREATE TABLE t(a);", "CREATE INDEX i ON t(a);"}));
}

TEST(SqliteRowEntries, StructureColumnFromTableXinfo)
{
    // cid, name, type, notnull, dflt_value, pk, hidden
    EXPECT_EQ(structure_column({"0", "id", "INTEGER", "0", null, "1", "0"}),
              (Value{{"name", "id"},
                     {"type", "INTEGER"},
                     {"nullable", false},
                     {"default", nullptr},
                     {"primary_key", 1},
                     {"numeric", true},
                     {"comment", nullptr}}));
    // A NULL type becomes "". notnull "0" makes the column nullable. The default text is kept as
    // written, quotes included.
    const Value plain = structure_column({"1", "note", null, "0", "'x'", "0", "0"});
    EXPECT_EQ(plain["type"], "");
    EXPECT_EQ(plain["nullable"], true);
    EXPECT_EQ(plain["default"], "'x'");
    EXPECT_EQ(plain["numeric"], false);
    EXPECT_EQ(structure_column({"2", "n", "TEXT", "1", null, "0", "0"})["nullable"], false);
    // A hidden value of 2 still yields an entry, while a hidden value of 1 yields a null Value, so
    // that column must be left out by the caller.
    EXPECT_EQ(structure_column({"3", "g", "INT", "0", null, "0", "2"})["name"], "g");
    EXPECT_TRUE(structure_column({"4", "h", "", "0", null, "0", "1"}).is_null());
    // The pk cell must parse as a whole number: "+2" gives 2, while "x", the empty text and "+-2"
    // all fall back to 0.
    for (const char* pk : {"+2", "x", "", "+-2"})
        EXPECT_EQ(structure_column({"5", "k", "", "0", null, pk, "0"})["primary_key"], std::string(pk) == "+2" ? 2 : 0)
            << pk;
}

// A catalog row holds the bytes SQLite holds, a byte-coded cell read back: the reply codes
// them once, never twice.
TEST(SqliteRowEntries, RowTextsAreTheStoredBytes)
{
    result::ResultSet set;
    set.columns = {{"a", "", false}, {"b", "", false}, {"c", "", false}, {"d", "", false}};
    set.push_text("ok");
    set.push_null();
    // Both cells hold raw bytes, one of them a byte that is never valid UTF-8. row_texts must hand
    // each cell back byte for byte, not coded a second time.
    set.push_checked("a\xff"
                     "b",
                     2);
    set.push_checked("\xf4\x8f\xbe\x80", 3);
    // The row count is set by hand after the four pushes, which together make up row 0.
    set.rows = 1;
    const Row row = row_texts(set, 0);
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[0], "ok");
    // The NULL cell comes back as an empty optional, not as an empty text.
    EXPECT_FALSE(row[1]);
    EXPECT_EQ(row[2], "a\xff"
                      "b");
    EXPECT_EQ(row[3], "\xf4\x8f\xbe\x80");
}

TEST(SqliteRowEntries, ResultColumnsTakeTheDeclaredType)
{
    // Only a numeric declared type marks a column numeric. A NULL declared type (an expression
    // column) becomes "" and not numeric, and "varchar(9)" is kept verbatim.
    const auto columns = result_columns({{"id", "INTEGER"}, {"expr", std::nullopt}, {"name", "varchar(9)"}});
    EXPECT_EQ(columns, (std::vector<result::ColumnMeta>{{"id", "INTEGER", true}, {"expr", "", false}, {"name", "varchar(9)", false}}));
}
