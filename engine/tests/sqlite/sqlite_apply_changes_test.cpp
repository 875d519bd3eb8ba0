// Saving row changes when a cancel lands on the transaction's own ROLLBACK: the engine's
// transaction never stays open behind the user's later statements; and when it lands between
// two statements of the save.
#include "sqlite/connection.h"
#include "sqlite/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

using namespace ovrin;

namespace {

// Cancels (as engine_cancel does) each ROLLBACK of the whole transaction as it starts, `times` times.
struct CancelRollbacks {
    sqlite::Connection* conn = nullptr;
    int times = 0;

    void install()
    {
        sqlite3_trace_v2(
            conn->db, SQLITE_TRACE_STMT, [](unsigned, void* self, void*, void* sql) {
                auto& me = *static_cast<CancelRollbacks*>(self);
                if (me.times > 0 && std::strcmp(static_cast<const char*>(sql), "ROLLBACK") == 0) {
                    --me.times;
                    me.conn->interrupt();
                }
                return 0;
            },
            this);
    }
};

// Cancels (as engine_cancel does) once the first UPDATE of the save has finished, and counts the
// UPDATEs that start.
struct CancelAfterFirstUpdate {
    sqlite::Connection* conn = nullptr;
    int started = 0;
    bool cancelled = false;

    void install()
    {
        sqlite3_trace_v2(
            conn->db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, [](unsigned kind, void* self, void* statement, void*) {
                auto& me = *static_cast<CancelAfterFirstUpdate*>(self);
                if (std::strncmp(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)), "UPDATE", 6) != 0)
                    return 0;
                if (kind == SQLITE_TRACE_STMT) {
                    ++me.started;
                } else if (!me.cancelled) {
                    me.cancelled = true;
                    me.conn->interrupt();
                }
                return 0;
            },
            this);
    }
};

std::shared_ptr<sqlite::Connection> fixture()
{
    config::Config c;
    c.path = ":memory:";
    c.startup_sql = "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO people VALUES (1, 'Ask');";
    auto conn = sqlite::open(c);
    EXPECT_TRUE(conn) << conn.error().message;
    return conn ? conn.value() : nullptr;
}

json::Value batch(const char* key, const char* name)
{
    return json::Value::parse(std::string(R"({"op":"apply_changes","table":"people","changes":[)") + R"({"kind":"update","key":[["id",")" + key + R"("]],"set":[["name",")" + name + R"("]]}]})");
}

std::string name_of_one(sqlite::Connection& conn)
{
    auto ran = sqlite::query(conn, "SELECT name FROM people WHERE id = 1", 1);
    if (!ran)
        return "error: " + ran.error().message;
    auto cell = ran.value()->cell(0, 0);
    return cell ? std::string(*cell) : "NULL";
}

}  // namespace

TEST(SqliteApplyChanges, CancelledRollbackIsRetriedUntilTheTransactionIsGone)
{
    auto conn = fixture();
    ASSERT_TRUE(conn);
    CancelRollbacks cancel{conn.get(), 1};
    cancel.install();

    // No row 9: the save fails and rolls back, and the cancel hits that ROLLBACK.
    auto failed = sqlite::request(*conn, "apply_changes", batch("9", "Nobody"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, code::query);
    EXPECT_EQ(cancel.times, 0) << "the ROLLBACK was never cancelled";
    EXPECT_NE(sqlite3_get_autocommit(conn->db), 0) << "the engine's transaction was left open";

    auto saved = sqlite::request(*conn, "apply_changes", batch("1", "Ahorn"));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(name_of_one(*conn), "Ahorn");
}

TEST(SqliteApplyChanges, RollbackThatKeepsFailingIsReportedAndFinishedBeforeTheNextStatement)
{
    auto conn = fixture();
    ASSERT_TRUE(conn);
    CancelRollbacks cancel{conn.get(), 1000};
    cancel.install();
    auto failed = sqlite::request(*conn, "apply_changes", batch("9", "Nobody"));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("could not be rolled back"), std::string::npos) << failed.error().message;

    // While the ROLLBACK still cannot run, nothing else runs inside that transaction.
    auto blocked = sqlite::query(*conn, "UPDATE people SET name = 'Lost' WHERE id = 1", 10);
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message.find("could not be rolled back"), std::string::npos) << blocked.error().message;

    // Once it can, the next statement finds autocommit again and its change stays.
    cancel.times = 0;
    auto updated = sqlite::query(*conn, "UPDATE people SET name = 'Eg' WHERE id = 1", 10);
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_NE(sqlite3_get_autocommit(conn->db), 0);
    EXPECT_EQ(name_of_one(*conn), "Eg");
}

// A Stop between two statements ends the save before the next one runs, though that one's shape
// is prepared already: nothing of it stays.
TEST(SqliteApplyChanges, CancelBetweenStatementsRunsNoMore)
{
    auto conn = fixture();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(sqlite::query(*conn, "INSERT INTO people VALUES (2, 'Bøg')", 10));
    CancelAfterFirstUpdate cancel{conn.get()};
    cancel.install();
    const json::Value two = json::Value::parse(R"({"op":"apply_changes","table":"people","changes":[)"
                                               R"({"kind":"update","key":[["id","1"]],"set":[["name","Ahorn"]]},)"
                                               R"({"kind":"update","key":[["id","2"]],"set":[["name","Birk"]]}]})");
    auto saved = sqlite::request(*conn, "apply_changes", two);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, code::cancelled) << saved.error().message;
    EXPECT_EQ(cancel.started, 1) << "a statement ran after the Stop";
    EXPECT_EQ(name_of_one(*conn), "Ask");
    EXPECT_NE(sqlite3_get_autocommit(conn->db), 0);
}
