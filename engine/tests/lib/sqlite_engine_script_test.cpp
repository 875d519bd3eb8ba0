// Scripts on a SQLite file through the engine's C functions: the metadata text, cells,
// row limits and the error records.
#include "sqlite/engine_calls.h"
#include "sqlite/scratch_dir.h"

#include <gtest/gtest.h>

using namespace ovrin::test;

namespace {

// Runs scripts and browse requests on a fresh SQLite file through EngineConnection, and checks the
// metadata record, the cell texts, row limits and error records that come back. Each test gets its
// own scratch directory and a connection to script.db in it. dir is declared before conn, so it is
// built first and its file path exists when conn is created.
class SqliteEngineScript : public ::testing::Test {
protected:
    ScratchDir dir;
    EngineConnection conn{sqlite_options(dir.file("script.db"))};
};

}  // namespace

TEST_F(SqliteEngineScript, MetadataMessagesAndCells)
{
    ASSERT_EQ(conn.connect_error(), "");
    const Ran ran = conn.query(
        "CREATE TABLE m(id INTEGER PRIMARY KEY, r REAL, b BLOB, t TEXT);\n"
        "INSERT INTO m(r, b, t) VALUES (2, x'0A0B', 'to'), (1e20, NULL, NULL), (0.1, zeroblob(5000), '');\n"
        "-- the rows\nSELECT r, b, t, r * 1 AS expr FROM m ORDER BY id");
    ASSERT_EQ(ran.error, "");
    Json meta = ran.meta;
    // elapsed_ms differs on every run, so only its type is checked before it is erased and the
    // rest is compared exactly.
    ASSERT_TRUE(meta["elapsed_ms"].is_number_float());
    meta.erase("elapsed_ms");
    // The SQL comment before the SELECT does not count as a statement. affected is 3, from the
    // INSERT, and messages has one entry per statement.
    EXPECT_EQ(meta, Json::parse(R"({"columns":[{"name":"r","type":"REAL","numeric":true},
      {"name":"b","type":"BLOB","numeric":false},{"name":"t","type":"TEXT","numeric":false},
      {"name":"expr","type":"","numeric":true}],"rows":3,"affected":3,
      "messages":["CREATE OK","INSERT 3","SELECT 3"],"truncated":false,"statements":3,"hidden_leading":0})"));
    ASSERT_EQ(ran.rows.size(), 3u);
    // A REAL that holds 2 reads "2.0", and a blob reads as 0x plus hex. The expression r * 1 has
    // no declared type but is still marked numeric.
    EXPECT_EQ(ran.rows[0], (std::vector<std::optional<std::string>>{"2.0", "0x0A0B", "to", "2.0"}));
    EXPECT_EQ(ran.rows[1], (std::vector<std::optional<std::string>>{"1e20", std::nullopt, std::nullopt, "1e20"}));
    // zeroblob(5000) is cut off after 8192 hex digits, which is 4096 bytes, followed by a UTF-8
    // ellipsis.
    EXPECT_EQ(ran.rows[2][1], "0x" + std::string(8192, '0') + "\xE2\x80\xA6");
    EXPECT_EQ(ran.rows[2][2], "");
}

TEST_F(SqliteEngineScript, RowLimitAndReturning)
{
    ASSERT_EQ(conn.query("CREATE TABLE n(id INTEGER PRIMARY KEY, v INT)").error, "");
    const Ran inserted = conn.query("INSERT INTO n(v) VALUES (10), (20), (30) RETURNING id, v");
    ASSERT_EQ(inserted.error, "");
    EXPECT_EQ(inserted.meta["messages"], Json::array({"INSERT 3"}));
    // With RETURNING, affected is null while the message still counts the 3 inserted rows.
    EXPECT_TRUE(inserted.meta["affected"].is_null());
    EXPECT_EQ(inserted.rows.size(), 3u);

    const struct {
        uint64_t max_rows;
        size_t rows;
        bool truncated;
    } limits[] = {{0, 0, true}, {2, 2, true}, {3, 3, false}, {100, 3, false}};
    for (const auto& l : limits) {
        const Ran ran = conn.query("SELECT v FROM n ORDER BY id", l.max_rows);
        ASSERT_EQ(ran.error, "");
        EXPECT_EQ(ran.rows.size(), l.rows) << l.max_rows;
        EXPECT_EQ(ran.meta["truncated"], l.truncated) << l.max_rows;
        // The SELECT message counts the rows returned, not the rows in the table.
        EXPECT_EQ(ran.meta["messages"], Json::array({"SELECT " + std::to_string(l.rows)}));
    }
}

TEST_F(SqliteEngineScript, ErrorRecords)
{
    ASSERT_EQ(conn.query("CREATE TABLE e(id INTEGER PRIMARY KEY)").error, "");
    const struct {
        std::string request;
        std::string error;
    } cases[] = {
        {R"({"sql":"SELEC 1"})",
         R"({"error":{"code":"QUERY","message":"near \"SELEC\": syntax error in SELEC 1 at offset 0"}})"},
        {R"x({"sql":"INSERT INTO e VALUES (1);\n  INSERT INTO e VALUES (1)"})x",
         R"({"error":{"code":"QUERY","message":"UNIQUE constraint failed: e.id"}})"},
        {R"({"sql":"SELECT 1;\u0000SELECT 2"})",
         R"({"error":{"code":"QUERY","message":"The SQL contains a NUL character at byte offset 9; SQLite cannot read past it"}})"},
        {R"({"max_rows":5})", R"({"error":{"code":"REQUEST","message":"Nothing to run"}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conn.query_json(c.request).error, c.error) << c.request;
}

TEST_F(SqliteEngineScript, BrowsePageCarriesTheRowIdentity)
{
    ASSERT_EQ(conn.query("CREATE TABLE p(name TEXT); INSERT INTO p VALUES ('a'), ('b'), ('c')").error, "");
    // Sorting names descending gives c, b, a. Offset 1 and limit 2 leave b and a, led by their
    // rowids 3-1 and 2-1, that is 2 and 1.
    const Ran page = conn.query_json(
        R"({"browse":{"table":"p","limit":2,"offset":1,"with_rowid":true,"order":[{"column":"name","descending":true}]},"max_rows":2})");
    ASSERT_EQ(page.error, "");
    EXPECT_EQ(page.meta["hidden_leading"], 1);
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.rows[0], (std::vector<std::optional<std::string>>{"2", "b"}));
    EXPECT_EQ(page.rows[1], (std::vector<std::optional<std::string>>{"1", "a"}));
}

// A page asked for its cells' storage classes carries them after the row identity, one letter
// per data cell: values whose texts read alike are told apart. Without the row identity they
// lead; a PostgreSQL-only or absent flag leaves the page as it was.
TEST_F(SqliteEngineScript, BrowsePageCarriesItsCellsStorageClasses)
{
    ASSERT_EQ(conn.query("CREATE TABLE c(a, b); INSERT INTO c VALUES (1, '1'), (X'41', '0x41'), (1.0, NULL), (9e999, 'inf')").error, "");
    const struct {
        const char* browse;
        size_t hidden;
        std::vector<std::vector<std::optional<std::string>>> rows;
    } cases[] = {
        {R"({"table":"c","with_rowid":true,"with_classes":true})", 2, {{"1", "it", "1", "1"}, {"2", "bt", "0x41", "0x41"}, {"3", "rn", "1.0", std::nullopt}, {"4", "rt", "inf", "inf"}}},
        {R"({"table":"c","with_classes":true})", 1, {{"it", "1", "1"}, {"bt", "0x41", "0x41"}, {"rn", "1.0", std::nullopt}, {"rt", "inf", "inf"}}},
        {R"({"table":"c","with_rowid":true})", 1, {{"1", "1", "1"}, {"2", "0x41", "0x41"}, {"3", "1.0", std::nullopt}, {"4", "inf", "inf"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.browse);
        const Ran page = conn.query_json(R"({"browse":)" + std::string(c.browse) + "}");
        ASSERT_EQ(page.error, "");
        EXPECT_EQ(page.meta["hidden_leading"], c.hidden);
        EXPECT_EQ(page.rows, c.rows);
        const bool classes = std::string_view(c.browse).find("with_classes") != std::string_view::npos;
        // The last hidden column is the classes column when classes were asked for, and the rowid
        // column otherwise.
        EXPECT_EQ(page.meta["columns"][c.hidden - 1]["name"], classes ? "__ovrin_classes__" : "__ovrin_rowid__");
        // Table c has two data columns, and they follow the hidden ones.
        EXPECT_EQ(page.meta["columns"].size(), c.hidden + 2);
    }
}
