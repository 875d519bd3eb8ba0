// A SQLite connection against another connection's lock, and engine_cancel from another
// thread.
#include "sqlite/engine_calls.h"
#include "sqlite/scratch_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ovrin::test;

TEST(SqliteEngineLocking, ExclusiveLockElsewhereGivesDatabaseIsLocked)
{
    ScratchDir dir;
    EngineConnection holder(sqlite_options(dir.file("locked.db")));
    ASSERT_EQ(holder.query("CREATE TABLE t(a); INSERT INTO t VALUES (1)").error, "");
    EngineConnection other(sqlite_options(dir.file("locked.db")));
    ASSERT_EQ(holder.query("BEGIN EXCLUSIVE").error, "");
    // Waits out the busy time-out first.
    EXPECT_EQ(other.query("SELECT a FROM t").error, R"({"error":{"code":"QUERY","message":"database is locked"}})");
    ASSERT_EQ(holder.query("COMMIT").error, "");
    EXPECT_EQ(other.query("SELECT a FROM t").rows.size(), 1u);
}

TEST(SqliteEngineLocking, CancelStopsARunningQueryAndTheConnectionGoesOn)
{
    ScratchDir dir;
    EngineConnection conn(sqlite_options(dir.file("cancel.db")));
    ASSERT_EQ(conn.connect_error(), "");
    engine_cancel(conn.handle());  // nothing runs: no effect

    std::atomic<bool> done = false;
    Ran outcome;
    std::thread runner([&] {
        outcome = conn.query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c");
        done = true;
    });
    // The first cancel may come before the query starts; repeat until it ends.
    while (!done) {
        engine_cancel(conn.handle());
        std::this_thread::yield();
    }
    runner.join();
    EXPECT_EQ(outcome.error, R"({"error":{"code":"CANCELLED","message":"Query cancelled"}})");

    // A cancel that comes after the query ended does not reach the next call.
    engine_cancel(conn.handle());
    EXPECT_EQ(conn.request_text({{"op", "schemas"}}), R"({"ok":["main"]})");
    const Ran after = conn.query("SELECT 40 + 2");
    ASSERT_EQ(after.error, "");
    EXPECT_EQ(after.rows[0][0], "42");
}

TEST(SqliteEngineLocking, CancelDuringApplyChangesRollsTheBatchBack)
{
    ScratchDir dir;
    EngineConnection conn(sqlite_options(dir.file("cancel2.db")));
    ASSERT_EQ(conn.query("CREATE TABLE big(id INTEGER PRIMARY KEY, v);"
                         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000)"
                         " INSERT INTO big SELECT x, x FROM c;"
                         "CREATE TRIGGER slow AFTER UPDATE ON big BEGIN"
                         " SELECT count(*) FROM big a, big b; END;")
                  .error,
              "");
    std::atomic<bool> done = false;
    std::string reply;
    std::thread runner([&] {
        reply = conn.request_text(Json::parse(R"({"op":"apply_changes","table":"big",
        "changes":[{"kind":"update","key":[["id","1"]],"set":[["v","0"]]}]})"));
        done = true;
    });
    while (!done) {
        engine_cancel(conn.handle());
        std::this_thread::yield();
    }
    runner.join();
    EXPECT_EQ(reply, R"({"error":{"code":"CANCELLED","message":"Query cancelled"}})");
    const Ran v = conn.query("SELECT v FROM big WHERE id = 1");
    ASSERT_EQ(v.error, "");
    EXPECT_EQ(v.rows[0][0], "1");
    EXPECT_EQ(conn.query("BEGIN; COMMIT").error, "") << "the batch's transaction was left open";
}
