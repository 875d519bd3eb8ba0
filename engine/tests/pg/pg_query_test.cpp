// Scripts on a real server: what the result store holds, the messages, counts, types,
// errors, cancel, COPY, a session the server ends, and one message far larger than the rest.
#include "pg/catalog_queries.h"
#include "pg/connection.h"
#include "pg/session.h"
#include "pg_server.h"
#include "process_memory.h"
#include "request/query_request.h"
#include "sql/browse_select.h"
#include "sql/split_statements.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

using namespace ovrin;

namespace {

using pgtest::Rows;
using pgtest::rows_of;

// Cancels until the running query has ended, then gives its outcome. The server drops a
// cancel that finds nothing running (the query not yet started, or its description being
// read), so one cancel alone could miss; a late one finds the session idle and is dropped
// too, never reaching a later statement.
Result<std::unique_ptr<result::ResultSet>> cancel_until_done(
    pg::Connection& conn, std::future<Result<std::unique_ptr<result::ResultSet>>>& running)
{
    while (running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        pg::cancel(conn);
    return running.get();
}

constexpr size_t mib = size_t{1} << 20;

// A figure of /proc/self/status in bytes (given there in kB).
size_t status_bytes(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stoull(line.substr(key.size() + 1)) * 1024;
    return 0;
}

// The peak resident size starts again from the present one.
bool reset_peak()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// Runs work with the address space held to what the process maps now plus room; the
// limit is put back even when work throws.
template <class Work>
auto with_address_space_room(size_t room, Work&& work)
{
    rlimit saved{};
    EXPECT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = status_bytes("VmSize") + room;
    EXPECT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    struct Restore {
        rlimit saved;
        ~Restore() { setrlimit(RLIMIT_AS, &saved); }
    } restore{saved};
    return work();
}

std::string big_cell_sql(size_t bytes) { return "SELECT repeat('x', " + std::to_string(bytes) + ") AS big"; }

class PgQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SERVER();
        auto c = pg::connect(pgtest::scram());
        ASSERT_TRUE(c) << c.error().message;
        conn = std::move(c).value();
    }
    std::unique_ptr<result::ResultSet> run(const std::string& sql, uint64_t max_rows = 100000)
    {
        auto r = pg::query(*conn, sql, max_rows);
        EXPECT_TRUE(r) << sql << ": " << r.error().message;
        return r ? std::move(r).value() : nullptr;
    }
    CoreError failure(const std::string& sql)
    {
        auto r = pg::query(*conn, sql, 100);
        EXPECT_FALSE(r) << sql;
        return r ? CoreError{} : r.error();
    }
    // After a query that failed alone: the session reads its next answer.
    void expect_next_query_answers()
    {
        auto next = pg::query(*conn, "SELECT 'next' AS n", 10);
        ASSERT_TRUE(next) << next.error().message;
        EXPECT_EQ(next.value()->cell(0, 0), "next");
    }
    std::shared_ptr<pg::Connection> conn;
};

}  // namespace

TEST_F(PgQuery, ScriptTable)
{
    run("CREATE TEMP TABLE t (id int, name text)");
    struct Case {
        std::string sql;
        uint64_t max_rows;
        std::vector<result::ColumnMeta> columns;
        Rows rows;
        std::vector<std::string> messages;
        std::optional<uint64_t> affected;
        bool truncated;
    };
    const std::vector<result::ColumnMeta> untyped_id = {{"id", "", false}};
    const Case cases[] = {
        {"SELECT 1", 100, {{"?column?", "int4", true}}, {{"1"}}, {"SELECT 1"}, {}, false},
        {"SELECT 1; SELECT 2 AS b, 3 AS c", 100, {{"b", "", false}, {"c", "", false}}, {{"2", "3"}}, {"SELECT 1", "SELECT 1"}, {}, false},
        {"SELECT true AS yes, 1.5::numeric AS n, 'x'::text AS s, int8range(1, 2) AS r", 100, {{"yes", "bool", false}, {"n", "numeric", true}, {"s", "text", false}, {"r", "int8range", false}}, {{"t", "1.5", "x", "[1,2)"}}, {"SELECT 1"}, {}, false},
        {"SELECT NULL::text AS n, ''::text AS e", 100, {{"n", "text", false}, {"e", "text", false}}, {{std::nullopt, ""}}, {"SELECT 1"}, {}, false},
        {"INSERT INTO t VALUES (1, 'a'), (2, 'b')", 100, {}, {}, {"INSERT 2"}, 2, false},
        {"insert into t select g, 'x' from generate_series(10, 14) g; DELETE FROM t WHERE id > 12", 100, {}, {}, {"INSERT 5", "DELETE 2"}, 2, false},
        {"UPDATE t SET name = 'y' WHERE id >= 10 RETURNING id", 100, {{"id", "int4", true}}, {{"10"}, {"11"}, {"12"}}, {"UPDATE 3"}, {}, false},
        {"WITH x AS (INSERT INTO t VALUES (20, 'w') RETURNING id) SELECT id FROM x", 100, {{"id", "int4", true}}, {{"20"}}, {"SELECT 1"}, {}, false},
        {"WITH x AS (SELECT 1) INSERT INTO t VALUES (21, 'z')", 100, {}, {}, {"WITH OK"}, {}, false},
        {"SELECT 1 AS one INTO TEMP t2", 100, {}, {}, {"SELECT OK"}, {}, false},
        {"BEGIN; INSERT INTO t VALUES (30, 'q'); COMMIT", 100, {}, {}, {"BEGIN OK", "INSERT 1", "COMMIT OK"}, 1, false},
        {"  -- note\n/* more */ insert into t values (31, 'r')", 100, {}, {}, {"INSERT 1"}, 1, false},
        {"SELECT generate_series(1, 3) AS g", 0, {{"g", "int4", true}}, {}, {"SELECT 0"}, {}, true},
        {"SELECT generate_series(1, 3) AS g", 3, {{"g", "int4", true}}, {{"1"}, {"2"}, {"3"}}, {"SELECT 3"}, {}, false},
        {"SELECT generate_series(1, 4) AS g", 3, {{"g", "int4", true}}, {{"1"}, {"2"}, {"3"}}, {"SELECT 3"}, {}, true},
        {"SELECT generate_series(1, 5) AS g; SELECT 7 AS id", 2, untyped_id, {{"7"}}, {"SELECT 2", "SELECT 1"}, {}, false},
        {"", 100, {}, {}, {" OK"}, {}, false},
        {"-- only a comment", 100, {}, {}, {" OK"}, {}, false},
        {"CREATE TEMP TABLE t3 (a int)", 100, {}, {}, {"CREATE OK"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto r = run(c.sql, c.max_rows);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->columns, c.columns);
        EXPECT_EQ(rows_of(*r), c.rows);
        EXPECT_EQ(r->messages, c.messages);
        EXPECT_EQ(r->affected, c.affected);
        EXPECT_EQ(r->truncated, c.truncated);
        EXPECT_EQ(r->statements, sql::split_statements(c.sql, true).size());
        EXPECT_GT(r->elapsed_ms, 0.0);
        EXPECT_EQ(r->hidden_leading, 0u);
    }
}

TEST_F(PgQuery, ErrorsWithPositions)
{
    const std::pair<std::string, std::string> cases[] = {
        // The run's error counts from the start of the whole script...
        {"SELECT 1; SELECT * FROM missing_table", "relation \"missing_table\" does not exist\n(at character 25)"},
        // ...the description's from the start of the one statement.
        {"   SELECT * FROM missing_table", "relation \"missing_table\" does not exist\n(at character 15)"},
        {"SELEC 1", "syntax error at or near \"SELEC\"\n(at character 1)"},
        {"SELECT 1/0", "division by zero"},
        {"SELECT 'x'::int", "invalid input syntax for type integer: \"x\"\n(at character 8)"},
    };
    for (const auto& [sql, message] : cases)
        EXPECT_EQ(failure(sql), CoreError::make("QUERY", message)) << sql;

    // A failing statement takes the earlier ones of its script with it.
    run("CREATE TEMP TABLE u (id int)");
    EXPECT_EQ(failure("INSERT INTO u VALUES (1); SELECT 1/0").code, "QUERY");
    auto r = run("SELECT count(*) FROM u");
    EXPECT_EQ(rows_of(*r), (Rows{{"0"}}));

    // A NUL in the text is refused before it is sent; the session carries on.
    EXPECT_EQ(failure(std::string("SELECT 1\0", 9)), CoreError::make("QUERY", "The SQL text contains a NUL character"));
    EXPECT_EQ(rows_of(*run("SELECT 2")), (Rows{{"2"}}));
}

// A count's or a catalog request's error counts its position in the statement the engine
// made, as the page's does: nothing of the transaction around it.
TEST_F(PgQuery, ARequestsErrorPositionCountsInItsOwnStatement)
{
    run("CREATE TEMP TABLE u (id int)");
    const std::string count = "SELECT count(*) FROM \"pg_temp\".\"u\" WHERE (id > 0 AND nope > 1)";
    auto counted = pg::request(*conn, "count", json::Value{{"browse", {{"schema", "pg_temp"}, {"table", "u"}, {"raw_filter", "id > 0 AND nope > 1"}}}});
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error(), CoreError::make("QUERY", "column \"nope\" does not exist\n(at character " + std::to_string(count.find("nope") + 1) + ")"));
    const std::string target = "'\"pg_temp\".\"missing\"'::regclass";
    auto columns = pg::request(*conn, "columns", json::Value{{"schema", "pg_temp"}, {"table", "missing"}});
    ASSERT_FALSE(columns);
    EXPECT_EQ(columns.error(), CoreError::make("QUERY", "relation \"pg_temp.missing\" does not exist\n(at character " + std::to_string(pg::columns_sql(target).find(target) + 1) + ")"));
}

// A statement the server cancelled when nobody asked (the role's statement_timeout) fails with
// the server's own words, in a query tab, a page, a count and a save alike; one the user
// stopped is "Query cancelled", and does not make a later time-out read as one.
TEST_F(PgQuery, AStatementTheServerCancelledUnaskedIsToldInItsOwnWords)
{
    auto config = pgtest::scram();
    config.startup_sql = "SET statement_timeout = '200ms'";
    auto opened = pg::connect(config);
    ASSERT_TRUE(opened) << opened.error().message;
    conn = std::move(opened).value();
    run("CREATE TEMP TABLE slow (id int PRIMARY KEY, v text); INSERT INTO slow VALUES (1, 'a');"
        "CREATE FUNCTION pg_temp.sleep() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN PERFORM pg_sleep(5); RETURN NEW; END$$;"
        "CREATE TRIGGER sleep BEFORE UPDATE ON slow FOR EACH ROW EXECUTE FUNCTION pg_temp.sleep()");
    auto stopped = std::async(std::launch::async, [&] { return pg::query(*conn, "SET statement_timeout = 0; SELECT pg_sleep(60)", 10); });
    auto result = cancel_until_done(*conn, stopped);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CoreError::make("CANCELLED", "Query cancelled"));

    const CoreError timed_out = CoreError::make("QUERY", "canceling statement due to statement timeout");
    const json::Value browse = {{"schema", "pg_temp"}, {"table", "slow"}, {"raw_filter", "pg_sleep(5) IS NOT NULL"}, {"limit", 10}};
    const auto status_of = [](const auto& r) { return r ? ok_status() : Status(r.error()); };
    const std::pair<const char*, std::function<Status()>> calls[] = {
        {"a query", [&] { return status_of(pg::query(*conn, "SELECT pg_sleep(5)", 10)); }},
        {"a page", [&] { return status_of(pg::query_page(*conn, sql::browse_select(request::Browse::from_value(browse).value(), true), 10)); }},
        {"a count", [&] { return status_of(pg::request(*conn, "count", json::Value{{"browse", browse}})); }},
        {"a save", [&] {
             return status_of(pg::request(*conn, "apply_changes", json::Value{{"schema", "pg_temp"}, {"table", "slow"}, {"changes", json::Value::parse(R"([{"kind":"update","key":[["id","1"]],"set":[["v","b"]]}])")}}));
         }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        const Status status = call();
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), timed_out);
        EXPECT_EQ(conn->session()->client->transaction_status(), 'I');
    }
    EXPECT_EQ(rows_of(*run("SELECT v FROM slow")), (Rows{{"a"}}));
}

TEST_F(PgQuery, ACommitTheServerAnswersWithRollbackIsAnError)
{
    run("CREATE TEMP TABLE w (id int)");
    // The transaction failed before its end: whatever ends it, nothing of it is committed.
    // A PREPARE TRANSACTION there is answered with ROLLBACK too, prepared transactions
    // allowed or not.
    const std::string endings[] = {"COMMIT", "commit and chain", "END", "/* x */ END TRANSACTION",
                                   "PREPARE TRANSACTION 'ovrin_prepared'"};
    for (const std::string& ending : endings) {
        SCOPED_TRACE(ending);
        run("BEGIN; INSERT INTO w VALUES (1)");
        EXPECT_EQ(failure("SELECT 1/0").message, "division by zero");
        const CoreError refused = failure(ending);
        EXPECT_EQ(refused.code, "QUERY");
        EXPECT_NE(refused.message.find("rolled back"), std::string::npos) << refused.message;
        EXPECT_EQ(refused.message.find("COMMIT OK"), std::string::npos) << refused.message;
        EXPECT_EQ(rows_of(*run("SELECT count(*) FROM w")), (Rows{{"0"}}));
    }
    // Also when the failure and the ending share one script with statements after them.
    run("BEGIN; INSERT INTO w VALUES (2)");
    EXPECT_EQ(failure("SELECT 1/0; COMMIT").message, "division by zero");
    EXPECT_NE(failure("COMMIT; SELECT 5").message.find("rolled back"), std::string::npos);
    EXPECT_EQ(rows_of(*run("SELECT count(*) FROM w")), (Rows{{"0"}}));
    // A commit that commits still reads as one; so does a rollback the user asked for.
    auto committed = run("BEGIN; INSERT INTO w VALUES (3); COMMIT");
    EXPECT_EQ(committed->messages, (std::vector<std::string>{"BEGIN OK", "INSERT 1", "COMMIT OK"}));
    auto rolled = run("BEGIN; INSERT INTO w VALUES (4); ROLLBACK");
    EXPECT_EQ(rolled->messages, (std::vector<std::string>{"BEGIN OK", "INSERT 1", "ROLLBACK OK"}));
    EXPECT_EQ(rows_of(*run("SELECT id FROM w")), (Rows{{"3"}}));
}

TEST_F(PgQuery, SimpleRowsOfEveryStatement)
{
    auto rows = pg::simple_rows(*conn, "SELECT 1 AS a; SELECT NULL; CREATE TEMP TABLE v (a int)");
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<pg::Row>{{"1"}, {std::nullopt}}));
    rows = pg::simple_rows(*conn, "SELECT 1 WHERE false");
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
    EXPECT_EQ(pg::simple_rows(*conn, "SELECT * FROM nothing_here").error().code, "QUERY");

    auto session = conn->session();
    // A batch's rows are read past, not kept.
    auto outcome = pg::simple(*session, "BEGIN; INSERT INTO v VALUES (1), (2); SELECT a FROM v", pg::Keep::nothing);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->rows.empty());
    EXPECT_EQ(outcome->status, 'T');
    EXPECT_EQ(pg::simple_rows(*conn, "SELECT count(*) FROM v").value(), (std::vector<pg::Row>{{"2"}}));
    EXPECT_EQ(pg::simple(*session, "ROLLBACK")->status, 'I');
}

// The engine's own statements read and write their own text formats whatever the user set,
// and leave the user's settings as they were: a page, its count, the catalog and a save,
// under the startup SQL's DateStyle, bytea_output, array_nulls, xmloption and lc_monetary. A page's messages are its SELECT's, not its wrap's.
TEST_F(PgQuery, PagesCountsAndSavesReadTheirOwnFormatsAndLeaveTheUsers)
{
    auto config = pgtest::scram();
    config.startup_sql = "SET DateStyle = 'SQL, DMY'; SET bytea_output = 'escape'; SET IntervalStyle = 'sql_standard'; "
                         "SET extra_float_digits = 0; SET array_nulls = off; SET xmloption = document; SET lc_monetary = 'C.utf8'";
    auto opened = pg::connect(config);
    ASSERT_TRUE(opened) << opened.error().message;
    conn = std::move(opened).value();
    run("CREATE TEMP TABLE \"æbler\"(k text PRIMARY KEY, v text, d date, b bytea, x xml);"
        "INSERT INTO \"æbler\" VALUES ('æble', 'a', '2024-01-31', '\\x00ff', NULL), ('øl', 'b', NULL, NULL, NULL);"
        "CREATE TEMP TABLE arr(k text[] PRIMARY KEY, v text);"
        "INSERT INTO arr VALUES (ARRAY['a', NULL], 'null'), (ARRAY['a', 'NULL'], 'text')");

    const std::string select = "SELECT k, v, d, b FROM pg_temp.\"æbler\" WHERE k <> 'å' ORDER BY k";
    const Rows page = {{"æble", "a", "2024-01-31", "\\x00ff"}, {"øl", "b", std::nullopt, std::nullopt}};
    for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "inside the user's transaction" : "idle");
        if (in_transaction)
            run("BEGIN");
        auto r = pg::query_page(*conn, select, 100);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(rows_of(**r), page);
        EXPECT_EQ((*r)->messages, (std::vector<std::string>{"SELECT 2"}));
        // Every setting the page pins, each set otherwise by the user.
        auto pinned = pg::query_page(*conn,
                                     "SELECT current_setting('DateStyle'), current_setting('IntervalStyle'), "
                                     "current_setting('extra_float_digits'), current_setting('bytea_output'), "
                                     "current_setting('array_nulls'), current_setting('xmloption'), "
                                     "current_setting('lc_monetary')",
                                     10);
        ASSERT_TRUE(pinned) << pinned.error().message;
        EXPECT_EQ(rows_of(**pinned), (Rows{{"ISO, DMY", "postgres", "3", "hex", "on", "content", "C"}}));
        if (in_transaction)
            run("ROLLBACK");
    }
    const json::Value browse = {{"schema", "pg_temp"}, {"table", "æbler"}, {"raw_filter", "k = 'øl'"}};
    auto count = pg::request(*conn, "count", json::Value{{"browse", browse}});
    ASSERT_TRUE(count) << count.error().message;
    EXPECT_EQ((*count)["count"], 1);
    auto columns = pg::request(*conn, "columns", json::Value{{"schema", "pg_temp"}, {"table", "æbler"}});
    ASSERT_TRUE(columns) << columns.error().message;
    ASSERT_FALSE((*columns)["columns"].empty()) << columns->dump();
    EXPECT_EQ((*columns)["columns"][0]["name"], "k");

    // A save names the row by its UTF-8 key, writes UTF-8 text, reads {a,NULL} as a NULL
    // element and XML as content.
    const auto apply = [&](const char* table, const char* changes) {
        return pg::request(*conn, "apply_changes",
                           json::Value{{"schema", "pg_temp"}, {"table", table}, {"changes", json::Value::parse(changes)}});
    };
    auto saved = apply("æbler", R"([{"kind":"update","key":[["k","æble"]],"set":[["v","øl"]]},
                                    {"kind":"insert","values":[["k","å"],["x","abc<a/>"]]}])");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(rows_of(*run("SELECT encode(convert_to(concat_ws('|', k, v, x), 'UTF8'), 'hex') FROM pg_temp.\"æbler\" "
                           "ORDER BY convert_to(k, 'UTF8')")),
              (Rows{{"c3a57c6162633c612f3e"}, {"c3a6626c657cc3b86c"}, {"c3b86c7c62"}}));
    saved = apply("arr", R"([{"kind":"update","key":[["k","{a,NULL}"]],"set":[["v","changed"]]}])");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(rows_of(*run("SELECT v, k[2] IS NULL FROM arr ORDER BY v")), (Rows{{"changed", "t"}, {"text", "f"}}));

    // The user's own settings are as they were, and a query tab shows in them.
    EXPECT_EQ(rows_of(*run("SELECT current_setting('DateStyle'), current_setting('IntervalStyle'), "
                           "current_setting('extra_float_digits'), current_setting('bytea_output'), "
                           "current_setting('array_nulls'), current_setting('xmloption'), current_setting('lc_monetary')")),
              (Rows{{"SQL, DMY", "sql_standard", "0", "escape", "off", "document", "C.utf8"}}));
    EXPECT_EQ(rows_of(*run("SELECT d, b FROM pg_temp.\"æbler\" WHERE k = 'æble'")), (Rows{{"31/01/2024", "\\000\\377"}}));
}

TEST_F(PgQuery, CopyWithTheClientIsRefusedAndTheSessionGoesOn)
{
    run("CREATE TEMP TABLE c (a int)");
    const std::string refused = "COPY FROM STDIN and COPY TO STDOUT are not supported";
    for (const char* sql : {"COPY c FROM STDIN", "COPY (SELECT generate_series(1, 100000)) TO STDOUT",
                            "SELECT 1; COPY c TO STDOUT; SELECT 2", "INSERT INTO c VALUES (1); COPY c FROM STDIN"}) {
        EXPECT_EQ(failure(sql), CoreError::make("CONNECT", refused)) << sql;
        EXPECT_EQ(rows_of(*run("SELECT 5")), (Rows{{"5"}})) << sql;
    }
    // The refused COPY FROM STDIN took its script's INSERT with it.
    EXPECT_EQ(rows_of(*run("SELECT count(*) FROM c")), (Rows{{"0"}}));
    EXPECT_EQ(pg::simple_rows(*conn, "COPY c FROM STDIN").error(), CoreError::make("CONNECT", refused));
    EXPECT_TRUE(pg::simple_rows(*conn, "SELECT 1"));
}

TEST_F(PgQuery, CancelStopsTheStatementAndTheConnectionStaysUsable)
{
    pg::cancel(*conn);  // nothing running: no effect
    EXPECT_EQ(rows_of(*run("SELECT 1")), (Rows{{"1"}}));

    for (int round = 0; round < 2; ++round) {
        auto running = std::async(std::launch::async, [&] { return pg::query(*conn, "SELECT pg_sleep(60)", 10); });
        auto result = cancel_until_done(*conn, running);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), CoreError::make("CANCELLED", "Query cancelled"));
        EXPECT_EQ(rows_of(*run("SELECT 2")), (Rows{{"2"}}));
    }
}

TEST_F(PgQuery, ASessionTheServerEndsReportsClosed)
{
    auto pid = pg::simple_rows(*conn, "SELECT pg_backend_pid()");
    ASSERT_TRUE(pid);
    auto killer = pg::connect(pgtest::super());
    ASSERT_TRUE(killer);
    // Waits until the backend has gone, so the next call cannot still be answered.
    ASSERT_TRUE(pg::simple_rows(**killer, "SELECT pg_terminate_backend(" + *(*pid)[0][0] + ", 600000)"));
    for (int i = 0; i < 2; ++i) {
        auto closed = CoreError::make("CLOSED", "The connection to the server was closed");
        auto r = pg::query(*conn, "SELECT 1", 10);
        ASSERT_FALSE(r);
        // The first call may still read the server's FATAL notice; either way it is CLOSED.
        EXPECT_EQ(r.error(), closed);
        EXPECT_EQ(pg::simple_rows(*conn, "SELECT 1").error(), closed);
    }
}

TEST_F(PgQuery, ALargeResultArrivesWhole)
{
    // Far more than the driver lets one reply queue, so the reader has to catch up.
    auto r = run("SELECT g, repeat('x', 100) AS pad, NULLIF(g % 7, 0) AS n FROM generate_series(1, 300000) g", 1000000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows, 300000u);
    EXPECT_EQ(r->cell(299999, 0), "300000");
    EXPECT_EQ(r->cell(6, 2), std::nullopt);
    EXPECT_EQ(r->cell(7, 2), "1");
    EXPECT_EQ(r->cell(0, 1)->size(), 100u);
    EXPECT_EQ(r->messages, (std::vector<std::string>{"SELECT 300000"}));
    EXPECT_EQ(rows_of(*run("SELECT 3")), (Rows{{"3"}}));
}

// Rows decoded as they arrive, in read buffers that end anywhere: every cell of a long
// result of varied widths comes back exactly, empty and NULL apart, with cells larger than
// a read buffer among the small ones.
TEST_F(PgQuery, EveryCellOfALongVariedResultArrivesExactly)
{
    constexpr int rows = 60000;
    auto r = run("SELECT g, CASE WHEN g % 11 = 0 THEN NULL WHEN g % 13 = 0 THEN '' "
                 "ELSE repeat(chr(65 + g % 26), g % 300) END AS t, "
                 "CASE WHEN g % 20000 = 7777 THEN repeat('w', 300000 + g) END AS wide "
                 "FROM generate_series(1, "
                     + std::to_string(rows) + ") g",
                 1000000);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->rows, static_cast<uint64_t>(rows));
    for (int g = 1; g <= rows; ++g) {
        const uint64_t row = static_cast<uint64_t>(g - 1);
        ASSERT_EQ(r->cell(row, 0), std::to_string(g)) << g;
        std::optional<std::string> t;
        if (g % 11 == 0)
            t = std::nullopt;
        else if (g % 13 == 0)
            t = "";
        else
            t = std::string(static_cast<size_t>(g % 300), static_cast<char>('A' + g % 26));
        ASSERT_EQ(r->cell(row, 1), t) << g;
        std::optional<std::string> wide;
        if (g % 20000 == 7777)
            wide = std::string(static_cast<size_t>(300000 + g), 'w');
        ASSERT_EQ(r->cell(row, 2), wide) << g;
    }
    EXPECT_EQ(rows_of(*run("SELECT 'after' AS a")), (Rows{{"after"}}));
}

// A cancel that lands while a long reply streams in (read in batches, with pauses between
// them): the query ends CANCELLED and the session reads its next answer.
TEST_F(PgQuery, CancelDuringALongStreamLeavesTheSessionUsable)
{
    auto streaming = std::async(std::launch::async, [&] {
        return pg::query(*conn, "SELECT g, repeat('x', 200) FROM generate_series(1, 100000000) g", 10);
    });
    auto r = cancel_until_done(*conn, streaming);
    ASSERT_FALSE(r) << "a hundred million rows arrived before the cancel";
    EXPECT_EQ(r.error().code, "CANCELLED") << r.error().message;
    EXPECT_EQ(rows_of(*run("SELECT 'after' AS a")), (Rows{{"after"}}));
}

TEST_F(PgQuery, ConcurrentQueriesOnSeparateConnectionsAndACancelBeside)
{
    // A huge result on one connection never holds up a cancel of another.
    auto other = pg::connect(pgtest::scram());
    ASSERT_TRUE(other);
    auto big = std::async(std::launch::async, [&] {
        return pg::query(*conn, "SELECT g, md5(g::text) FROM generate_series(1, 400000) g", 1000000);
    });
    auto slow = std::async(std::launch::async, [&] { return pg::query(**other, "SELECT pg_sleep(61)", 1); });
    auto s = cancel_until_done(**other, slow);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, "CANCELLED");
    auto b = big.get();
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)->rows, 400000u);
}

// One message far larger than the rest: the driver reads it without holding copies of it,
// gives its buffer back once it is consumed, and a message that does not fit in memory
// fails its query alone while the session goes on.
TEST_F(PgQuery, ABigCellPeaksNearTwiceItsSizeAndLeavesNothingBehind)
{
    if (processMemory::sanitized)
        GTEST_SKIP() << "resident sizes mean nothing under AddressSanitizer";
    constexpr size_t cell = 96 * mib;
    // A first small query, so the session's own buffers are in place.
    ASSERT_TRUE(pg::query(*conn, "SELECT 1", 10));
    const size_t before = status_bytes("VmRSS");
    if (!reset_peak())
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    {
        auto r = pg::query(*conn, big_cell_sql(cell), 10);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r.value()->cell(0, 0)->size(), cell);
    }
    const size_t peak = status_bytes("VmHWM") - before;
    const size_t after = status_bytes("VmRSS");
    // The message as it arrives and the result store it becomes; nothing more of that size.
    EXPECT_LT(peak, cell * 9 / 4) << "peak " << peak / mib << " MiB for a " << cell / mib << " MiB cell";
    EXPECT_LT(after, before + 16 * mib) << "still held after the result was freed: " << (after - before) / mib << " MiB";
    auto small = pg::query(*conn, "SELECT 2", 10);
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_EQ(small.value()->cell(0, 0), "2");
}

TEST_F(PgQuery, AMessageThatDoesNotFitInMemoryFailsItsQueryAlone)
{
    if (processMemory::sanitized)
        GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation";
    constexpr size_t cell = 256 * mib;
    ASSERT_TRUE(pg::query(*conn, "SELECT 1", 10));
    // Room for everything else the process does, not for the message.
    auto r = with_address_space_room(128 * mib, [&] {
        return pg::query(*conn, big_cell_sql(cell) + ", 'after' AS tail", 10);
    });
    ASSERT_FALSE(r) << "the cell fit after all";
    EXPECT_EQ(r.error().code, code::internal) << r.error().message;
    EXPECT_NE(r.error().message.find("out of memory"), std::string::npos) << r.error().message;
    // The rest of that reply was passed over: the next query reads its own answer.
    expect_next_query_answers();
}

// The store, not one message, outgrows memory while the rows arrive: the query fails on
// the caller's thread, the rest of its reply is read past, and the session goes on.
TEST_F(PgQuery, AStoreThatOutgrowsMemoryFailsItsQueryAlone)
{
    if (processMemory::sanitized)
        GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation";
    ASSERT_TRUE(pg::query(*conn, "SELECT 1", 10));
    bool threw = false;
    with_address_space_room(96 * mib, [&] {
        try {
            // 200 MiB of small rows: no message is big, the store is.
            auto r = pg::query(*conn, "SELECT repeat('x', 1000) FROM generate_series(1, 200000)", 1000000);
            ADD_FAILURE() << "the rows fit after all";
        } catch (const std::bad_alloc&) {
            threw = true;
        }
    });
    EXPECT_TRUE(threw);
    expect_next_query_answers();
}
