// How a captured SQLite failure becomes the error record.
#include "sqlite/from_sqlite.h"

#include <gtest/gtest.h>

using namespace ovrin;
using sqlite::Failure;

// An interrupt becomes the cancelled record whatever else was captured. A plain error with SQL and
// an offset of zero or more gets " in <sql> at offset <n>", keeping the SQL's leading blank (hence
// the double space), while an offset of -1 leaves the message alone. With no captured message the
// text is "Error code <n>: " and SQLite's own words for the extended code, as for 18 and 266.
TEST(SqliteFromSqlite, ComposesTheMessage)
{
    // Each Failure is given as result code, captured message, SQL, and offset, with -1 meaning
    // none.
    const struct {
        Failure failure;
        CoreError record;
    } cases[] = {
        {{SQLITE_INTERRUPT, "interrupted", std::nullopt, -1}, CoreError::make(code::cancelled, "Query cancelled")},
        {{SQLITE_INTERRUPT, std::nullopt, "SELECT 1", 0}, CoreError::make(code::cancelled, "Query cancelled")},
        {{SQLITE_ERROR, "near \"SELEC\": syntax error", " SELEC 1", 1},
         CoreError::make(code::query, "near \"SELEC\": syntax error in  SELEC 1 at offset 1")},
        {{SQLITE_ERROR, "no such table: x", "SELECT * FROM x", -1}, CoreError::make(code::query, "no such table: x")},
        {{SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: t.id", "INSERT", 3},
         CoreError::make(code::query, "UNIQUE constraint failed: t.id")},
        {{SQLITE_TOOBIG, std::nullopt, std::nullopt, -1},
         CoreError::make(code::query, "Error code 18: string or blob too big")},
        {{SQLITE_IOERR_READ, std::nullopt, std::nullopt, -1}, CoreError::make(code::query, "Error code 266: disk I/O error")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error::from_sqlite(c.failure), c.record) << c.record.message;
}

// prepare_failure keeps the connection's message, SQL and error offset when the code it is given
// is the one the connection holds.
TEST(SqliteFromSqlite, CapturesTheConnectionsMessageOnlyForItsOwnCode)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v2(db, "SELEC 1", -1, &s, nullptr);
    ASSERT_EQ(rc, SQLITE_ERROR);
    const Failure own = sqlite::prepare_failure(db, rc, "SELEC 1");
    EXPECT_EQ(own.message, "near \"SELEC\": syntax error");
    EXPECT_EQ(own.sql, "SELEC 1");
    EXPECT_EQ(own.offset, 0);
    // The connection still holds the syntax error, but BUSY is not its code, so the message is
    // SQLite's general text for BUSY and no SQL is attached.
    const Failure other = sqlite::failure(db, SQLITE_BUSY);
    EXPECT_EQ(other.message, "database is locked");
    EXPECT_FALSE(other.sql);
    sqlite3_close(db);
}
