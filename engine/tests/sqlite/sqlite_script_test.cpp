// Scripts run statement after statement into the result store: which rows are kept,
// messages, counts, row limits, cell texts and failures.
#include "scratch_dir.h"
#include "sqlite/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

using namespace ovrin;

namespace {

using Cells = std::vector<std::optional<std::string>>;

// Each call gives a fresh in-memory database holding t with ids 1 to 8, n 1 to 8 and labels a to
// h, so a case that changes t cannot affect the next one. On a failed open it records a failed
// expectation and returns nullptr, which is why every caller asserts the pointer first.
std::shared_ptr<sqlite::Connection> fixture()
{
    config::Config c;
    c.path = ":memory:";
    c.startup_sql =
        "CREATE TABLE t(id INTEGER PRIMARY KEY, n INT, label TEXT);"
        "INSERT INTO t(n, label) VALUES (1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e'),(6,'f'),(7,'g'),(8,'h');";
    auto conn = sqlite::open(c);
    EXPECT_TRUE(conn) << conn.error().message;
    return conn ? conn.value() : nullptr;
}

// Reads every cell through cell(r, c), turning a missing cell into nullopt, so comparisons tell
// NULL apart from empty text.
std::vector<Cells> all_rows(const result::ResultSet& set)
{
    std::vector<Cells> rows;
    for (uint64_t r = 0; r < set.rows; ++r) {
        Cells row;
        for (uint64_t c = 0; c < set.columns.size(); ++c) {
            auto cell = set.cell(r, c);
            row.push_back(cell ? std::optional<std::string>(*cell) : std::nullopt);
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

TEST(SqliteScript, KeepsTheLastResultAndReportsEveryStatement)
{
    // 1000 is above any row count a case produces, so the limit never cuts a result.
    const uint64_t all = 1000;
    const struct {
        const char* sql;
        uint64_t max_rows;
        // These are the rows of the last statement only, even when that statement returns none:
        // UPDATE; SELECT 1; SELECT ... WHERE 0 ends with no rows.
        std::vector<Cells> rows;
        // There is one message per statement. A statement that counts rows gives its verb and
        // count (two SELECTs of one row each give "SELECT 1" twice), others give verb plus OK. A
        // REPLACE with RETURNING reports as "SELECT 1", but a plain REPLACE reports as "REPLACE
        // 1".
        std::vector<std::string> messages;
        // This holds the change count of the last changing statement, not a sum: UPDATE 3 then
        // UPDATE 5 gives 5. A later SELECT keeps it (UPDATE 8; SELECT ... gives 8). A statement
        // with RETURNING leaves it empty.
        std::optional<uint64_t> affected;
        // This counts the statements run. A script of only white space and comments counts 0 and
        // yields no messages.
        uint64_t statements;
        // This is true only when a row lay beyond the limit. A limit of 0 on t is truncated, but
        // on an empty result it is not. A limit of 3 is truncated over 8 rows, but not over
        // exactly 3.
        bool truncated;
    } cases[] = {
        {"", all, {}, {}, std::nullopt, 0, false},
        {"  -- nothing\n /* at all */ ", all, {}, {}, std::nullopt, 0, false},
        {"SELECT 1 AS a; SELECT 2 AS b", all, {{"2"}}, {"SELECT 1", "SELECT 1"}, std::nullopt, 2, false},
        {"CREATE TABLE x(a); INSERT INTO x VALUES (1),(2)", all, {}, {"CREATE OK", "INSERT 2"}, 2, 2, false},
        {"UPDATE t SET n = n WHERE id <= 2; SELECT label FROM t WHERE id = 1", all, {{"a"}}, {"UPDATE 2", "SELECT 1"}, 2, 2, false},
        {"UPDATE t SET n = 0 WHERE id <= 3; UPDATE t SET n = 1 WHERE id <= 5", all, {}, {"UPDATE 3", "UPDATE 5"}, 5, 2, false},
        {"INSERT INTO t(n) VALUES (10), (11) RETURNING id", all, {{"9"}, {"10"}}, {"INSERT 2"}, std::nullopt, 1, false},
        {"DELETE FROM t WHERE id > 6 RETURNING label", all, {{"g"}, {"h"}}, {"DELETE 2"}, std::nullopt, 1, false},
        {"REPLACE INTO t(id, n) VALUES (1, 9) RETURNING n", all, {{"9"}}, {"SELECT 1"}, std::nullopt, 1, false},
        {"-- first\nUPDATE t SET n = 1 WHERE id = 1; /* then */ DELETE FROM t WHERE id = 2", all, {}, {"UPDATE 1", "DELETE 1"}, 1, 2, false},
        {"REPLACE INTO t(id, n) VALUES (3, 30)", all, {}, {"REPLACE 1"}, 1, 1, false},
        {"PRAGMA user_version = 3; BEGIN; COMMIT", all, {}, {"PRAGMA OK", "BEGIN OK", "COMMIT OK"}, std::nullopt, 3, false},
        {"SELECT id FROM t", 0, {}, {"SELECT 0"}, std::nullopt, 1, true},
        {"SELECT id FROM t WHERE 0", 0, {}, {"SELECT 0"}, std::nullopt, 1, false},
        {"SELECT id FROM t", 3, {{"1"}, {"2"}, {"3"}}, {"SELECT 3"}, std::nullopt, 1, true},
        {"SELECT id FROM t WHERE id <= 3", 3, {{"1"}, {"2"}, {"3"}}, {"SELECT 3"}, std::nullopt, 1, false},
        {"UPDATE t SET n = 2; SELECT 1; SELECT id FROM t WHERE 0", all, {}, {"UPDATE 8", "SELECT 1", "SELECT 0"}, 8, 3, false},
    };
    // Each case gets its own connection because several change t, and the RETURNING ids 9 and 10
    // rely on t holding exactly 8 rows.
    for (const auto& c : cases) {
        auto conn = fixture();
        ASSERT_TRUE(conn);
        auto result = sqlite::query(*conn, c.sql, c.max_rows);
        ASSERT_TRUE(result) << c.sql << ": " << result.error().message;
        const auto& set = *result.value();
        EXPECT_EQ(all_rows(set), c.rows) << c.sql;
        EXPECT_EQ(set.messages, c.messages) << c.sql;
        EXPECT_EQ(set.affected, c.affected) << c.sql;
        EXPECT_EQ(set.statements, c.statements) << c.sql;
        EXPECT_EQ(set.truncated, c.truncated) << c.sql;
        // ends keeps one end offset per cell, so its size is rows times columns in every case,
        // empty results included.
        EXPECT_EQ(set.ends.size(), set.rows * set.columns.size()) << c.sql;
        EXPECT_GE(set.elapsed_ms, 0.0);
    }
}

// A statement without result columns may still step through rows (PRAGMA incremental_vacuum
// frees one page a row): it runs to its end.
TEST(SqliteScript, AStatementWithoutColumnsRunsToItsEnd)
{
    auto conn = fixture();
    ASSERT_TRUE(conn);
    // The helper yields "?" when the count fails or returns no single row, so a broken read fails
    // the comparison instead of dereferencing an empty cell.
    const auto freelist = [&] {
        auto counted = sqlite::query(*conn, "PRAGMA freelist_count", 10);
        return counted && counted.value()->rows == 1 ? std::string(*counted.value()->cell(0, 0)) : std::string("?");
    };
    // Switching an existing database to incremental auto_vacuum takes effect only after VACUUM.
    // Deleting the 40 rows of 4000-byte blobs then leaves free pages behind.
    auto made = sqlite::query(*conn,
                              "PRAGMA auto_vacuum = INCREMENTAL; VACUUM; CREATE TABLE big(b); WITH RECURSIVE n(i) AS (SELECT 1 "
                              "UNION ALL SELECT i + 1 FROM n WHERE i < 40) INSERT INTO big SELECT randomblob(4000) FROM n; DELETE FROM big",
                              10);
    ASSERT_TRUE(made) << made.error().message;
    // The freelist must hold pages before the vacuum, or the final check of "0" would prove
    // nothing.
    ASSERT_NE(freelist(), "0");
    auto vacuumed = sqlite::query(*conn, "PRAGMA incremental_vacuum", 10);
    ASSERT_TRUE(vacuumed) << vacuumed.error().message;
    EXPECT_EQ(vacuumed.value()->messages, std::vector<std::string>{"PRAGMA OK"});
    // An empty freelist shows that the column-less statement was stepped to its end, not stopped
    // after its first step.
    EXPECT_EQ(freelist(), "0");
}

TEST(SqliteScript, CellTextsAndColumnTypes)
{
    auto conn = fixture();
    ASSERT_TRUE(conn);
    auto result = sqlite::query(*conn,
                                "SELECT id, 2.0 AS two, 1e20 AS big, 0.1 AS tenth, 1e-7 AS tiny, -42 AS neg,"
                                " x'00FF' AS blob, x'' AS empty_blob, NULL AS absent, '' AS empty, 'æ' AS text,"
                                " count(*) OVER () AS total, CASE id WHEN 1 THEN 'x' ELSE 2 END AS mixed"
                                " FROM t WHERE id <= 2",
                                100);
    ASSERT_TRUE(result) << result.error().message;
    const auto& set = *result.value();
    // Only row 0 is checked. REALs follow real_text, blobs show as 0x hex (an empty blob as "0x"),
    // NULL stays absent and '' stays an empty text.
    EXPECT_EQ(all_rows(set)[0], (Cells{"1", "2.0", "1e20", "0.1", "1e-7", "-42", "0x00FF", "0x", std::nullopt, "", "æ", "2", "x"}));
    // Only id carries a declared type. An expression column is numeric when its values are
    // numbers; mixed gives 'x' in row 1, so it is not numeric.
    const std::vector<result::ColumnMeta> columns = {
        {"id", "INTEGER", true},
        {"two", "", true},
        {"big", "", true},
        {"tenth", "", true},
        {"tiny", "", true},
        {"neg", "", true},
        {"blob", "", false},
        {"empty_blob", "", false},
        {"absent", "", false},
        {"empty", "", false},
        {"text", "", false},
        {"total", "", true},
        {"mixed", "", false},
    };
    EXPECT_EQ(set.columns, columns);

    auto blob = sqlite::query(*conn, "SELECT zeroblob(5000)", 1);
    ASSERT_TRUE(blob);
    const auto cell = blob.value()->cell(0, 0);
    ASSERT_TRUE(cell);
    // A 5000-byte blob fetched under a limit of 1 row shows its first 4096 bytes as 8192 hex
    // digits and then an ellipsis.
    EXPECT_EQ(*cell, "0x" + std::string(8192, '0') + "\xE2\x80\xA6");
}

TEST(SqliteScript, EmptyTextsAtTheStartOfAResult)
{
    // Each case puts an empty text first in the result, before any byte is stored. It must read
    // back as an empty string, not as NULL.
    const struct {
        const char* sql;
        std::vector<Cells> rows;
    } cases[] = {
        {"SELECT ''", {{""}}},
        {"SELECT '', 'b'", {{"", "b"}}},
        {"SELECT NULL, '', ''", {{std::nullopt, "", ""}}},
        {"SELECT '' FROM t WHERE id <= 2", {{""}, {""}}},
        {"SELECT substr(label, 2) AS rest, label FROM t WHERE id <= 2", {{"", "a"}, {"", "b"}}},
    };
    // One connection serves every case, since none of them changes data.
    auto conn = fixture();
    ASSERT_TRUE(conn);
    for (const auto& c : cases) {
        auto result = sqlite::query(*conn, c.sql, 100);
        ASSERT_TRUE(result) << c.sql << ": " << result.error().message;
        const auto& set = *result.value();
        EXPECT_EQ(all_rows(set), c.rows) << c.sql;
        EXPECT_EQ(set.ends.size(), set.rows * set.columns.size()) << c.sql;
    }
}

// A database stored in UTF-16 hands its texts over converted: each cell still reads back
// as the same UTF-8, whatever kind of value sits beside it.
TEST(SqliteScript, TextsOfAUtf16DatabaseReadBackAsUtf8)
{
    for (const char* encoding : {"UTF-16le", "UTF-16be"}) {
        config::Config c;
        c.path = ":memory:";
        // The rows pair non-ASCII text, empty text, NULL, a blob and a 5000-character text (printf
        // repeats 'w') with other kinds of value in the next column.
        c.startup_sql = std::string("PRAGMA encoding = '") + encoding + "'; CREATE TABLE u(a, b); INSERT INTO u VALUES ('æøå \xF0\x9F\x98\x80', 1),"
                                                                        " ('', NULL), (NULL, 2.5), (x'41', 'z'), (printf('%.*c', 5000, 'w'), '');";
        auto conn = sqlite::open(c);
        ASSERT_TRUE(conn) << conn.error().message;
        auto check = sqlite::query(*conn.value(), "PRAGMA encoding", 1);
        ASSERT_TRUE(check);
        // Confirms the encoding really took hold; otherwise the test would run against a UTF-8
        // database and prove nothing.
        EXPECT_EQ(check.value()->cell(0, 0), encoding);
        auto result = sqlite::query(*conn.value(), "SELECT a, b FROM u ORDER BY rowid", 10);
        ASSERT_TRUE(result) << result.error().message;
        // The blob x'41' shows as hex, not as the text it would spell.
        EXPECT_EQ(all_rows(*result.value()), (std::vector<Cells>{{"æøå \xF0\x9F\x98\x80", "1"}, {"", std::nullopt}, {std::nullopt, "2.5"}, {"0x41", "z"}, {std::string(5000, 'w'), ""}}))
            << encoding;
    }
}

TEST(SqliteScript, NumericGuessLooksAtTheFirstFiftyRowsOnly)
{
    auto conn = fixture();
    ASSERT_TRUE(conn);
    // late_text holds numbers for x up to 50 and then a word, yet is numeric, since only the first
    // 50 rows are looked at. late_number is NULL in those rows, so it is not numeric. digits is
    // number-like text and counts as numeric.
    const char* sql =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 60)"
        " SELECT CASE WHEN x > 50 THEN 'word' ELSE x END AS late_text,"
        " CASE WHEN x > 50 THEN 1 END AS late_number, x || '' AS digits FROM c";
    auto result = sqlite::query(*conn, sql, 100);
    ASSERT_TRUE(result) << result.error().message;
    const auto& columns = result.value()->columns;
    EXPECT_TRUE(columns[0].numeric);
    EXPECT_FALSE(columns[1].numeric);
    EXPECT_TRUE(columns[2].numeric);
}

TEST(SqliteScript, LargeResultsKeepEveryCellInOrder)
{
    auto conn = fixture();
    ASSERT_TRUE(conn);
    const uint64_t n = 600000;  // more cells and bytes than one gathering block holds
    // Every seventh x is NULL. The other cells are prefixes of length x % 10, so multiples of 10
    // give an empty text, which must stay distinct from NULL.
    auto result = sqlite::query(*conn,
                                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 600000)"
                                " SELECT x, CASE WHEN x % 7 = 0 THEN NULL ELSE substr('abcdefghij', 1, x % 10) END"
                                " FROM c",
                                n);
    ASSERT_TRUE(result) << result.error().message;
    const auto& set = *result.value();
    ASSERT_EQ(set.rows, n);
    EXPECT_FALSE(set.truncated);
    // The last end offset equals the text size, so no bytes lie after the final cell.
    EXPECT_EQ(set.ends.back(), set.text.size());
    // After gathering, the text buffer is trimmed to within a page of its size.
    EXPECT_LT(set.text.capacity() - set.text.size(), size_t{4096}) << "more than a page left over";
    const std::string letters = "abcdefghij";
    for (uint64_t x = 1; x <= n; ++x) {
        ASSERT_EQ(set.cell(x - 1, 0), std::to_string(x));
        const auto second = set.cell(x - 1, 1);
        if (x % 7 == 0)
            ASSERT_FALSE(second) << x;
        else
            ASSERT_EQ(second, letters.substr(0, x % 10)) << x;
    }

    // hex() returns text, not a blob, so its 6,000,000 characters are kept in full rather than cut
    // like a blob, and the cell after it must still read "end".
    auto big = sqlite::query(*conn, "SELECT 'start', hex(zeroblob(3000000)), 'end'", 1);
    ASSERT_TRUE(big);
    EXPECT_EQ(big.value()->cell(0, 1), std::string(6000000, '0'));
    EXPECT_EQ(big.value()->cell(0, 2), "end");
}

TEST(SqliteScript, FailuresStopTheScriptAndKeepEarlierEffects)
{
    const struct {
        const char* sql;
        std::string message;
    } cases[] = {
        {"CREATE TABLE e(a); INSERT INTO e VALUES (1); SELEC 2; INSERT INTO e VALUES (3); SELECT 1",
         "near \"SELEC\": syntax error in  SELEC 2; INSERT INTO e VALUES (3); SELECT 1 at offset 1"},
        {"CREATE TABLE e(a); INSERT INTO e VALUES (1); INSERT INTO t(id) VALUES (1)", "UNIQUE constraint failed: t.id"},
        {"CREATE TABLE e(a); INSERT INTO e VALUES (1); SELECT * FROM nope", "no such table: nope"},
    };
    // Each case uses a fresh fixture so that table e starts absent.
    for (const auto& c : cases) {
        auto conn = fixture();
        ASSERT_TRUE(conn);
        auto result = sqlite::query(*conn, c.sql, 100);
        ASSERT_FALSE(result) << c.sql;
        EXPECT_EQ(result.error(), CoreError::make(code::query, c.message));
        // e holds exactly 1 row: the statements before the failure kept their effect, and none
        // after it ran (the INSERT of 3 in the first case).
        auto after = sqlite::query(*conn, "SELECT count(*) FROM e", 1);
        ASSERT_TRUE(after);
        EXPECT_EQ(after.value()->cell(0, 0), "1") << c.sql;
    }
}

TEST(SqliteScript, NulInTheScriptEndsItWithAClearError)
{
    auto conn = fixture();
    ASSERT_TRUE(conn);
    // The strings are built with explicit lengths so they keep the NUL. In "UPDATE t SET n = 0;"
    // the NUL follows 19 bytes, so the offset is 19; in "SELECT 1; " it is 10.
    for (const std::string& sql : {std::string("UPDATE t SET n = 0;\0SELECT 2", 28), std::string("SELECT 1; \0 ", 12)}) {
        auto result = sqlite::query(*conn, sql, 10);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), CoreError::make(code::query, "The SQL contains a NUL character at byte offset " + std::to_string(sql.find('\0')) + "; SQLite cannot read past it"));
    }
    // Inside a statement, SQLite stops at the NUL and refuses the cut-off text itself.
    auto literal = sqlite::query(*conn, std::string("SELECT 'a\0b'", 12), 10);
    ASSERT_FALSE(literal);
    // Only the code is checked, since the message comes from SQLite.
    EXPECT_EQ(literal.error().code, "QUERY");
}

TEST(SqliteScript, InterruptStopsARunningStatementOnly)
{
    auto conn = fixture();
    ASSERT_TRUE(conn);
    // An interrupt while nothing runs is forgotten.
    sqlite::interrupt(*conn);
    auto quiet = sqlite::query(*conn, "SELECT count(*) FROM t", 1);
    ASSERT_TRUE(quiet);

    // Atomic because the runner writes it while the main thread polls it.
    std::atomic<bool> done = false;
    // Preset to an error, so the test fails if the runner never assigns a result.
    Result<std::unique_ptr<result::ResultSet>> outcome = CoreError::make(code::internal, "not run");
    std::thread runner([&] {
        // The recursive count never ends by itself, so only an interrupt can finish this query.
        outcome = sqlite::query(*conn,
                                "CREATE TABLE before_cancel(a);"
                                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c",
                                10);
        done = true;
    });
    // Interrupts keep coming until the runner is done, since one sent before the statement starts
    // is forgotten, as the first query showed.
    while (!done) {
        sqlite::interrupt(*conn);
        std::this_thread::yield();
    }
    runner.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), CoreError::make(code::cancelled, "Query cancelled"));

    // The connection still works after the cancel, and t still holds its 8 rows.
    auto after = sqlite::query(*conn, "SELECT count(*) FROM t", 1);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after.value()->cell(0, 0), "8");
}

// A dump file is one long text of many statements: SQLite must read each statement where
// it stands, never copy the rest of the text (which makes a script quadratic in its length).
TEST(SqliteScript, LongScriptsAreReadInPlace)
{
    // Each line is about 2035 bytes, so the script is roughly 4 MB. A copy of it would push
    // SQLite's peak memory far past a quarter of that.
    constexpr int statements = 2000;
    const std::string padding(2000, 'x');
    std::string script;
    for (int i = 0; i < statements; ++i)
        script += "INSERT INTO t(n) VALUES (" + std::to_string(i) + "); -- " + padding + "\n";
    const auto text_size = static_cast<sqlite3_int64>(script.size());

    auto conn = fixture();
    ASSERT_TRUE(conn);
    // Passing 1 resets SQLite's memory high-water mark, so the later reading with 0 covers only
    // this query.
    sqlite3_memory_highwater(1);
    auto ran = sqlite::query(*conn, script, 10);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran.value()->statements, uint64_t{statements});
    EXPECT_LT(sqlite3_memory_highwater(0), text_size / 4) << "SQLite was handed a copy of the script";

    // The startup SQL is run the same way.
    config::Config c;
    c.path = ":memory:";
    // A fresh in-memory database has no t, so the startup SQL creates it first.
    c.startup_sql = "CREATE TABLE t(n);" + script;
    sqlite3_memory_highwater(1);
    auto opened = sqlite::open(c);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_LT(sqlite3_memory_highwater(0), text_size / 4) << "SQLite was handed a copy of the startup SQL";
    auto count = sqlite::query(*opened.value(), "SELECT count(*) FROM t", 1);
    ASSERT_TRUE(count);
    // A count of 2000 shows that every startup statement ran, not just the first.
    EXPECT_EQ(count.value()->cell(0, 0), std::to_string(statements));
}

// Another program changes the table between two reads: the second read names and fills the
// columns the table has now, not those this connection knew.
TEST(SqliteScript, ColumnsFollowASchemaAnotherConnectionChanged)
{
    // The schema change must come from a second connection, which needs a real file rather than
    // :memory:.
    test::ScratchDir dir;
    const std::string path = dir.file("shared.db");
    config::Config c;
    c.path = path;
    c.startup_sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, 'a');";
    auto opened = sqlite::open(c);
    ASSERT_TRUE(opened) << opened.error().message;
    auto conn = opened.value();
    auto first = sqlite::query(*conn, "SELECT * FROM t", 100);
    ASSERT_TRUE(first);
    ASSERT_EQ(first.value()->columns.size(), 2u);

    const struct {
        const char* change;
        const char* sql;
        std::vector<std::string> names;
        std::vector<Cells> rows;
    } cases[] = {
        {"ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'x'", "SELECT * FROM t", {"id", "name", "extra"}, {{"1", "a", "x"}}},
        {"ALTER TABLE t RENAME COLUMN name TO title", "SELECT * FROM t WHERE id = 2", {"id", "title", "extra"}, {}},
        {"ALTER TABLE t DROP COLUMN extra", "SELECT * FROM t", {"id", "title"}, {{"1", "a"}}},
    };
    // A separate raw handle makes each change and is closed before this connection reads again.
    for (const auto& k : cases) {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, k.change, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
        sqlite3_close(other);

        // The rename case selects id = 2, so it returns no rows, yet the names must already follow
        // the new schema.
        auto read = sqlite::query(*conn, k.sql, 100);
        ASSERT_TRUE(read) << read.error().message;
        std::vector<std::string> names;
        for (const auto& column : read.value()->columns)
            names.push_back(column.name);
        EXPECT_EQ(names, k.names) << k.change;
        EXPECT_EQ(all_rows(*read.value()), k.rows) << k.change;
    }
}
