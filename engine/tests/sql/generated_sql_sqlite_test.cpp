// The generated SQL run on a real SQLite file: the text must also mean what it should.
#include "generated_sql_cases.h"
#include "sql/browse_select.h"
#include "sql/change_statement.h"
#include "sql/quote.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace ovrin::sql {
namespace {

using namespace run_cases;

// These deleters close the database and finalize statements on every return path, including failed
// assertions.
struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStmt {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

class GeneratedSqlOnSqlite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs apart, and the remove clears a file left over from an
        // earlier run.
        path_ = std::filesystem::temp_directory_path() / ("ovrin_generated_sql_" + std::to_string(getpid()) + ".sqlite");
        std::filesystem::remove(path_);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
        db_.reset(raw);
        // The table is created under the main schema, the name SQLite gives the opened file.
        exec("CREATE TABLE " + quote("main", table_name) + " (id INTEGER PRIMARY KEY, n INTEGER, " + quote_ident(text_column) + " TEXT)");
        for (const auto& row : rows) {
            auto s = prepare("INSERT INTO " + quote("main", table_name) + " VALUES (?, ?, ?)");
            sqlite3_bind_int(s.get(), 1, row.id);
            sqlite3_bind_int(s.get(), 2, row.n);
            // Row 11's third parameter is never bound, so it stays NULL. SQLITE_TRANSIENT makes
            // SQLite copy the bytes before the string goes away.
            if (row.v)
                sqlite3_bind_text(s.get(), 3, row.v->data(), static_cast<int>(row.v->size()), SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(s.get()), SQLITE_DONE);
        }
    }
    void TearDown() override
    {
        db_.reset();
        std::filesystem::remove(path_);
    }

    // This builds a schema-qualified table name for the fixture's own SQL.
    static std::string quote(const char* schema, const std::string& table)
    {
        return quote_ident(std::string(schema), table);
    }

    std::unique_ptr<sqlite3_stmt, FinalizeStmt> prepare(const std::string& sql)
    {
        sqlite3_stmt* s = nullptr;
        const char* tail = nullptr;
        // The explicit length lets the whole string be parsed, and tail is set to where parsing
        // stopped. The check after it uses tail to catch a second statement.
        const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &s, &tail);
        EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_.get()) << "\n"
                                 << sql;
        // The whole text must be one statement.
        EXPECT_EQ(tail, sql.data() + sql.size()) << sql;
        // The pointer is null when preparation failed, so callers test it before stepping.
        return std::unique_ptr<sqlite3_stmt, FinalizeStmt>(s);
    }

    void exec(const std::string& sql)
    {
        auto s = prepare(sql);
        // A failed or empty preparation gives no statement, and stepping one is stopped here.
        ASSERT_TRUE(s);
        ASSERT_EQ(sqlite3_step(s.get()), SQLITE_DONE) << sqlite3_errmsg(db_.get()) << "\n"
                                                      << sql;
    }

    // The first column of every row, in row order.
    std::vector<int64_t> first_column(const std::string& sql)
    {
        std::vector<int64_t> out;
        auto s = prepare(sql);
        if (!s)
            return out;
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            out.push_back(sqlite3_column_int64(s.get(), 0));
        // Any code other than SQLITE_DONE after the rows means stepping stopped on an error.
        EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_.get()) << "\n"
                                   << sql;
        return out;
    }

    std::optional<std::string> text_of(int id)
    {
        auto s = prepare("SELECT " + quote_ident(text_column) + " FROM " + quote("main", table_name) + " WHERE id = " + std::to_string(id));
        // A missing row and a NULL column both give nullopt; the type is checked before the text
        // is read.
        if (sqlite3_step(s.get()) != SQLITE_ROW || sqlite3_column_type(s.get(), 0) == SQLITE_NULL)
            return std::nullopt;
        // The byte count keeps any embedded NUL that a C-string read would cut off.
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)),
                           sqlite3_column_bytes(s.get(), 0));
    }

    std::filesystem::path path_;
    std::unique_ptr<sqlite3, CloseDb> db_;
};

TEST_F(GeneratedSqlOnSqlite, EveryFilterSelectsTheExpectedRows)
{
    for (const auto& c : filter_cases()) {
        request::Browse b;
        // false asks for SQLite SQL. The rows come back unordered, so they are sorted before the
        // comparison.
        b.schema = "main";
        b.table = table_name;
        b.filters = {c.filter};
        auto ids = first_column(browse_select(b, false));
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, std::vector<int64_t>(c.sqlite_ids.begin(), c.sqlite_ids.end()))
            << c.filter.op << " " << c.filter.value.value_or("(absent)");
        EXPECT_EQ(first_column(count_select(b, false)), std::vector<int64_t>{static_cast<int64_t>(c.sqlite_ids.size())});
    }
}

TEST_F(GeneratedSqlOnSqlite, PageSortsSkipsAndLimitsAndCountsAll)
{
    // No schema is given here; the PostgreSQL test passes its own.
    request::Browse b = sorted_page(std::nullopt);
    EXPECT_EQ(first_column(browse_select(b, false)),
              std::vector<int64_t>(sorted_page_ids.begin(), sorted_page_ids.end()));
    EXPECT_EQ(first_column(count_select(b, false)), std::vector<int64_t>{sorted_page_count});

    // The row identity leads the row; the table's own columns follow.
    b.with_rowid = true;
    // Column 0 is the row identity. The first row is id 9, whose rowid is its id because id is an
    // INTEGER PRIMARY KEY. With the limit at 0, the statement yields exactly this one row.
    b.limit = 0;
    auto s = prepare(browse_select(b, false));
    ASSERT_EQ(sqlite3_step(s.get()), SQLITE_ROW);
    EXPECT_STREQ(sqlite3_column_name(s.get(), 0), "__ovrin_rowid__");
    EXPECT_EQ(sqlite3_column_int64(s.get(), 0), 9);
    EXPECT_STREQ(sqlite3_column_name(s.get(), 1), "id");
    EXPECT_EQ(sqlite3_step(s.get()), SQLITE_DONE);
}

// A table's own column named like the row identity's alias sorts by its values, not by rowid,
// with and without a schema.
TEST_F(GeneratedSqlOnSqlite, AColumnNamedLikeTheRowIdentitySortsByItsOwnValues)
{
    // The rows go in out of value order, so rowids 1, 2, 3 hold 30, 10, 20. Sorting by rowid would
    // therefore give a different order from sorting by the column.
    exec("CREATE TABLE s2 (\"__ovrin_rowid__\" INT, v TEXT)");
    exec("INSERT INTO s2 VALUES (30, 'a'), (10, 'b'), (20, 'c')");
    for (const std::optional<std::string> schema : {std::optional<std::string>(), std::optional<std::string>("main")}) {
        for (const bool descending : {false, true}) {
            request::Browse b;
            b.schema = schema;
            b.table = "s2";
            b.with_rowid = true;
            b.order = {{"__ovrin_rowid__", descending}};
            auto s = prepare(browse_select(b, false));
            std::vector<int64_t> values;
            while (sqlite3_step(s.get()) == SQLITE_ROW)
                values.push_back(sqlite3_column_int64(s.get(), 1));
            EXPECT_EQ(values, descending ? (std::vector<int64_t>{30, 20, 10}) : (std::vector<int64_t>{10, 20, 30}))
                << schema.value_or("no schema");
        }
    }
}

// A text operator's value holding NUL finds the rows holding those bytes, in ASCII case alike,
// where LIKE would read the value only up to the NUL.
TEST_F(GeneratedSqlOnSqlite, TextOperatorsFindAValueHoldingNulByItsBytes)
{
    // v has no declared type, so each value keeps the type it was inserted with. Row 9 stays a
    // blob while the other hex values are cast to text, and row 8 is NULL.
    exec("CREATE TABLE n (id INTEGER PRIMARY KEY, v)");
    exec("INSERT INTO n VALUES (1, CAST(X'610062' AS TEXT)), (2, 'a'), (3, 'ab'), (4, 'xa'), (5, CAST(X'78410062' AS TEXT)), "
         "(6, CAST(X'4100627A' AS TEXT)), (7, CAST(X'6100' AS TEXT)), (8, NULL), (9, X'610062')");
    // The length argument keeps the NUL inside the value; the plain C-string constructor would
    // stop at it.
    const std::string a_nul_b("a\0b", 3);
    const struct {
        const char* op;
        std::string value;
        std::vector<int64_t> ids;
    } cases[] = {
        {"contains", a_nul_b, {1, 5, 6, 9}},
        {"not_contains", a_nul_b, {2, 3, 4, 7}},
        {"starts_with", a_nul_b, {1, 6, 9}},
        {"ends_with", a_nul_b, {1, 5, 9}},
        {"ends_with", std::string("a\0", 2), {7}},
        {"starts_with", std::string("\0", 1), {}},
    };
    // NULL row 8 appears in no case, "not_contains" included. A value that starts with a NUL byte
    // matches no row.
    for (const auto& c : cases) {
        request::Browse b;
        b.table = "n";
        b.filters = {{"v", c.op, c.value}};
        auto ids = first_column(browse_select(b, false));
        std::sort(ids.begin(), ids.end());
        // The value's size is printed because its NUL bytes do not show in the message.
        EXPECT_EQ(ids, c.ids) << c.op << " " << c.value.size();
    }
}

TEST_F(GeneratedSqlOnSqlite, ChangesStoreValuesExactly)
{
    // This value lacks the backslash-quote pair that the PostgreSQL test's value holds.
    const std::string tricky = "it's \"quoted\" C:\\tmp\\new 100% a_b\nline";
    const request::Changes batch{
        "main",
        table_name,
        {
            request::Update{{{"id", "1"}}, {{text_column, tricky}, {"n", "11"}}},
            request::Update{{{"id", "2"}, {text_column, "50_"}}, {{text_column, std::nullopt}}},
            request::Insert{{{"id", "13"}, {text_column, "\\"}, {"n", "130"}}},
            request::Delete{{{"__ovrin_rowid__", "3"}}},
            request::Delete{{{text_column, std::nullopt}, {"id", "11"}}},
        }};
    // false builds SQLite statements. Row 3 is deleted by its row identity, which equals its id
    // here.
    auto statements = change_statement(batch, false);
    ASSERT_TRUE(statements.ok());
    for (const auto& s : *statements)
        exec(s.sql.text);

    EXPECT_EQ(text_of(1), tricky);
    EXPECT_EQ(first_column("SELECT n FROM " + quote("main", table_name) + " WHERE id = 1"), std::vector<int64_t>{11});
    EXPECT_EQ(text_of(2), std::nullopt);
    EXPECT_EQ(text_of(13), "\\");
    EXPECT_EQ(first_column("SELECT id FROM " + quote("main", table_name) + " WHERE id IN (3, 11)"),
              std::vector<int64_t>{});
    // Twelve rows, minus two deletes, plus one insert, leaves 11.
    EXPECT_EQ(first_column("SELECT count(*) FROM " + quote("main", table_name)), std::vector<int64_t>{11});

    // A filter finds the stored value again by the same text.
    request::Browse b;
    b.table = table_name;
    // No schema is set, and the filter's "a_b" matches the stored letter case exactly.
    b.filters = {{text_column, "contains", "C:\\tmp\\new 100% a_b"}, {text_column, "=", tricky}};
    EXPECT_EQ(first_column(browse_select(b, false)), std::vector<int64_t>{1});
}

}  // namespace
}  // namespace ovrin::sql
