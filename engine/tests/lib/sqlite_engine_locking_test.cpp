// A SQLite connection against another connection's lock, and engine_cancel from another
// thread.
#include "sqlite/engine_calls.h"
#include "sqlite/scratch_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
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

// A save while another connection holds the file's write lock (BEGIN IMMEDIATE): one told to
// wait at most "lock_wait_ms" is refused whole once that runs out; one told nothing waits
// until the lock goes, past the connection's busy time-out, or until it is cancelled.
TEST(SqliteEngineLocking, ASaveWaitsForAnotherConnectionsWriteLockAsLongAsItIsTold)
{
    enum class Then { nothing,
                      cancel,
                      release };
    struct Case {
        const char* name;
        std::optional<int> lock_wait_ms;
        Then then;
        Json reply;          // an error record, or the "affected" of the save
        const char* stored;  // v of the row once the holder is gone
    };
    const Case cases[] = {
        {"bounded", 50, Then::nothing, {{"error", {{"code", "QUERY"}, {"message", OVRIN_LOCK_WAIT_REFUSED}}}}, "1"},
        {"bounded by zero", 0, Then::nothing, {{"error", {{"code", "QUERY"}, {"message", OVRIN_LOCK_WAIT_REFUSED}}}}, "1"},
        {"cancelled", std::nullopt, Then::cancel, {{"error", {{"code", "CANCELLED"}, {"message", "Query cancelled"}}}}, "1"},
        {"released", std::nullopt, Then::release, Json::array({1}), "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.file("held.db");
        EngineConnection holder(sqlite_options(path));
        ASSERT_EQ(holder.query("CREATE TABLE t(id INTEGER PRIMARY KEY, v); INSERT INTO t VALUES (1, 1)").error, "");
        EngineConnection saver(sqlite_options(path));
        ASSERT_EQ(saver.connect_error(), "");
        ASSERT_EQ(holder.query("BEGIN IMMEDIATE").error, "");

        Json apply = Json::parse(R"({"op":"apply_changes","table":"t",
            "changes":[{"kind":"update","key":[["id","1"]],"set":[["v","2"]]}]})");
        if (c.lock_wait_ms)
            apply["lock_wait_ms"] = *c.lock_wait_ms;
        std::atomic<bool> done = false;
        Json reply;
        std::thread save([&] {
            reply = saver.request(apply);
            done = true;
        });
        if (c.then != Then::nothing) {
            // Time for the save to reach its wait; a cancel before it would not test the wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(done) << "the save did not wait for the lock";
        }
        if (c.then == Then::cancel)
            engine_cancel(saver.handle());
        else if (c.then == Then::release)
            ASSERT_EQ(holder.query("COMMIT").error, "");
        save.join();
        if (reply.contains("ok"))
            EXPECT_EQ(reply["ok"]["affected"], c.reply);
        else
            EXPECT_EQ(reply, c.reply);
        if (c.then != Then::release)
            ASSERT_EQ(holder.query("COMMIT").error, "");
        const Ran v = saver.query("SELECT v FROM t");
        ASSERT_EQ(v.error, "");
        EXPECT_EQ(v.rows.at(0).at(0), c.stored);
        EXPECT_EQ(saver.query("BEGIN; COMMIT").error, "") << "the save's transaction was left open";
    }
}

// A save that waits for another connection's write lock reads the table once it holds the lock:
// the other connection made the table anew meanwhile, with a conflict clause on v that would
// replace another row, which the save's statement overrides. With the page's definition, the
// save sees that the table is another one.
TEST(SqliteEngineLocking, ASaveReadsTheTableOnceItHoldsTheWriteLock)
{
    for (const bool with_definition : {false, true}) {
        SCOPED_TRACE(with_definition ? "with the page's definition" : "without a definition");
        ScratchDir dir;
        const std::string path = dir.file("rebuilt.db");
        EngineConnection holder(sqlite_options(path));
        ASSERT_EQ(holder.query("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'one'), (2, 'two')").error, "");
        EngineConnection saver(sqlite_options(path));
        const Ran page = saver.query_json(R"({"browse":{"schema":"main","table":"t"}})");
        ASSERT_EQ(page.error, "");
        Json apply = Json::parse(R"({"op":"apply_changes","schema":"main","table":"t",
            "changes":[{"kind":"update","key":[["id","1"]],"set":[["v","two"]],"shown":["one"]}]})");
        if (with_definition)
            apply["definition"] = page.meta["definition"];
        ASSERT_EQ(holder.query("BEGIN IMMEDIATE").error, "");
        std::atomic<bool> done = false;
        std::string reply;
        std::thread save([&] {
            reply = saver.request_text(apply);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done) << "the save did not wait for the lock";
        ASSERT_EQ(holder.query("CREATE TABLE n (id INTEGER PRIMARY KEY, v TEXT UNIQUE ON CONFLICT REPLACE);"
                               "INSERT INTO n SELECT * FROM t; DROP TABLE t; ALTER TABLE n RENAME TO t; COMMIT")
                      .error,
                  "");
        save.join();
        EXPECT_EQ(reply, with_definition ? R"({"error":{"code":"QUERY","message":"The table's definition changed since the page was read: \"main\".\"t\" is no longer stored where the page read it (another client made another table under its name, or rebuilt the file, as VACUUM does), so nothing was saved"}})" : R"({"error":{"code":"QUERY","message":"UNIQUE constraint failed: t.v"}})");
        const Ran rows = saver.query("SELECT group_concat(id || ':' || v, ' ') FROM (SELECT * FROM t ORDER BY id)");
        ASSERT_EQ(rows.error, "");
        EXPECT_EQ(rows.rows.at(0).at(0), "1:one 2:two");
        EXPECT_EQ(saver.query("BEGIN; COMMIT").error, "") << "the save's transaction was left open";
    }
}

// Files attached in a query tab are not the save's: a save of the main file's table neither
// waits for another connection's lock on an attached file nor for the same file attached
// twice, and a save of an attached file's table still waits for that file's lock.
TEST(SqliteEngineLocking, ASaveLocksOnlyTheFileOfItsTable)
{
    ScratchDir dir;
    const std::string path = dir.file("main.db");
    const std::string other = dir.file("other.db");
    EngineConnection saver(sqlite_options(path));
    ASSERT_EQ(saver.query("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'one')").error, "");
    ASSERT_EQ(saver.query("ATTACH '" + path + "' AS twin; ATTACH '" + other + "' AS other; CREATE TABLE other.o(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO other.o VALUES (1, 'one')").error, "");
    EngineConnection holder(sqlite_options(other));
    ASSERT_EQ(holder.query("BEGIN IMMEDIATE").error, "");
    const auto save = [&](const char* schema, const char* table, const char* value) {
        Json apply = {{"op", "apply_changes"}, {"table", table}, {"lock_wait_ms", 200}, {"changes", Json::array({{{"kind", "update"}, {"key", Json::array({Json::array({"id", "1"})})}, {"set", Json::array({Json::array({"v", value})})}}})}};
        if (*schema)
            apply["schema"] = schema;
        return saver.request(apply);
    };
    for (const char* schema : {"main", ""}) {
        SCOPED_TRACE(*schema ? schema : "no schema");
        const Json reply = save(schema, "t", schema);
        ASSERT_TRUE(reply.contains("ok")) << reply;
        EXPECT_EQ(reply["ok"]["affected"], Json::array({1}));
        EXPECT_EQ(saver.query("SELECT v FROM main.t").rows.at(0).at(0), *schema ? schema : "");
    }
    EXPECT_EQ(save("other", "o", "two"), Json::parse(R"({"error":{"code":"QUERY","message":")" OVRIN_LOCK_WAIT_REFUSED R"("}})"));
    ASSERT_EQ(holder.query("COMMIT").error, "");
    EXPECT_EQ(save("other", "o", "two")["ok"]["affected"], Json::array({1}));
    EXPECT_EQ(saver.query("SELECT v FROM other.o").rows.at(0).at(0), "two");
    EXPECT_EQ(saver.query("BEGIN; COMMIT").error, "") << "a save's transaction was left open";

    // A view takes no write that changes nothing: its save waits for its file's lock as any
    // save does, and goes on once the lock goes.
    ASSERT_EQ(saver.query("DETACH twin; CREATE VIEW v AS SELECT * FROM t; CREATE TRIGGER v_up INSTEAD OF UPDATE ON v BEGIN "
                          "UPDATE t SET v = new.v WHERE id = old.id; END")
                  .error,
              "");
    EngineConnection main_holder(sqlite_options(path));
    ASSERT_EQ(main_holder.query("BEGIN IMMEDIATE").error, "");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(main_holder.query("COMMIT").error, "");
    });
    Json apply = {{"op", "apply_changes"}, {"schema", "main"}, {"table", "v"}, {"lock_wait_ms", 10000}, {"changes", Json::array({{{"kind", "update"}, {"key", Json::array({Json::array({"id", "1"})})}, {"set", Json::array({Json::array({"v", "through the view"})})}}})}};
    const Json reply = saver.request(apply);
    release.join();
    // Past the lock, SQLite counts no change of a view's row: the save says the trigger declined it.
    EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind("The database skipped this change", 0), 0u) << reply;
    EXPECT_EQ(saver.query("BEGIN; COMMIT").error, "") << "a save's transaction was left open";
}
