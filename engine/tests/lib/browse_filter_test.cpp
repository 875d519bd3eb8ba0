// A table page's free filter against real databases: one that would leave its parentheses
// runs nothing, and nothing a page or its count runs may write.
#include "sqlite/engine_calls.h"
#include "sqlite/scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

using namespace ovrin::test;

namespace {

// Gives the empty text for an unset variable, so a missing fixture reads as empty instead of a
// null pointer.
std::string env_text(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Each test runs once per backend: false is a SQLite file in the scratch directory, true a
// PostgreSQL server named by the OVRIN_PG_* variables. Either way the test sees table t holding
// qty 1 and 2, and an empty table log.
class BrowseFilter : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (postgres()) {
            // Without a port or a super user the PostgreSQL run is skipped rather than failed.
            if (env_text("OVRIN_PG_PLAIN_PORT").empty() || env_text("OVRIN_PG_SUPER_USER").empty())
                GTEST_SKIP() << "no PostgreSQL fixture";
            // A schema named from the steady clock's tick count keeps runs apart on a shared
            // server; TearDown drops it with everything in it.
            schema_ = "bf_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
            conn_ = std::make_unique<EngineConnection>(Json{{"kind", "postgres"},
                                                            {"host", env_text("OVRIN_PG_HOST")},
                                                            {"port", std::stoi(env_text("OVRIN_PG_PLAIN_PORT"))},
                                                            {"user", env_text("OVRIN_PG_SUPER_USER")},
                                                            {"database", env_text("OVRIN_PG_DATABASE")},
                                                            {"ssl_mode", "disable"}}
                                                           .dump());
            ASSERT_EQ(conn_->connect_error(), "");
            // Setting search_path lets the unqualified t and log resolve to the new schema, and
            // the later "SHOW search_path" checks expect exactly this schema.
            ASSERT_EQ(conn_->query("CREATE SCHEMA " + schema_ + "; SET search_path TO " + schema_).error, "");
        } else {
            schema_ = "main";
            conn_ = std::make_unique<EngineConnection>(sqlite_options(dir_.file("filter.db")));
            ASSERT_EQ(conn_->connect_error(), "");
        }
        ASSERT_EQ(conn_->query("CREATE TABLE t(qty int); INSERT INTO t VALUES (1), (2); CREATE TABLE log(i int)").error, "");
    }
    void TearDown() override
    {
        // conn_ is still null when SetUp skipped before creating it.
        if (conn_ && postgres())
            conn_->query("RESET search_path; DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    }

    bool postgres() const { return GetParam(); }

    // Requests a browse page of t under the given free filter, at most 100 rows, returning rows,
    // error and meta.
    Ran page(const std::string& raw_filter)
    {
        return conn_->query_json(
            Json{{"browse", {{"schema", schema_}, {"table", "t"}, {"raw_filter", raw_filter}}}, {"max_rows", 100}}.dump());
    }
    // Counts over the same browse spec and returns the whole reply, which holds either ok.count or
    // error.code.
    Json count(const std::string& raw_filter)
    {
        return conn_->request({{"op", "count"}, {"browse", {{"schema", schema_}, {"table", "t"}, {"raw_filter", raw_filter}}}});
    }
    std::string cell(const std::string& sql)
    {
        const Ran ran = conn_->query(sql);
        // With no row or a NULL first cell this yields the error in angle brackets, "<>" when it
        // is empty, so a failed statement never equals an expected count.
        return ran.rows.empty() || !ran.rows[0][0] ? "<" + ran.error + ">" : *ran.rows[0][0];
    }
    std::string tables_named(const std::string& name)
    {
        // Looks up the catalog of the backend under test, giving the count as text such as "0".
        return postgres() ? cell("SELECT count(*) FROM pg_tables WHERE schemaname = '" + schema_ + "' AND tablename = '" + name + "'")
                          : cell("SELECT count(*) FROM sqlite_master WHERE name = '" + name + "'");
    }

    ScratchDir dir_;
    std::string schema_;
    std::unique_ptr<EngineConnection> conn_;
};

TEST_P(BrowseFilter, AFilterThatLeavesItsParenthesesRunsNothing)
{
    // Each injection tries to close the filter's parentheses or end its statement so that a second
    // statement runs. Every page and count must be refused with REQUEST and return no rows, and
    // afterwards no table injected exists and log is still empty.
    const std::string injections[] = {
        "true); CREATE TABLE injected(i int); SELECT 1 AS qty WHERE (true",
        "true); INSERT INTO log VALUES (1); SELECT 1 AS qty WHERE (true",
        "qty > 0; CREATE TABLE injected(i int)",
    };
    for (const std::string& filter : injections) {
        const Ran ran = page(filter);
        EXPECT_EQ(Json::parse(ran.error)["error"]["code"], "REQUEST") << filter << ": " << ran.error;
        EXPECT_TRUE(ran.rows.empty()) << filter;
        EXPECT_EQ(count(filter)["error"]["code"], "REQUEST") << filter;
    }
    EXPECT_EQ(tables_named("injected"), "0");
    EXPECT_EQ(cell("SELECT count(*) FROM log"), "0");

    // A filter that stays inside pages and counts as before.
    const Ran kept = page("qty > 1 AND (qty < 5)");
    ASSERT_EQ(kept.error, "");
    EXPECT_EQ(kept.rows.size(), 1u);
    EXPECT_EQ(kept.meta["statements"], 1);
    EXPECT_EQ(kept.meta["messages"], Json::array({"SELECT 1"}));
    EXPECT_EQ(count("qty > 1 AND (qty < 5)")["ok"]["count"], 1);
}

TEST_P(BrowseFilter, AFunctionInTheFilterCannotWrite)
{
    if (!postgres())
        GTEST_SKIP() << "SQLite offers no function that writes";
    // bump() inserts into log and returns true, so a page calling it would write once per row if
    // its statement could write.
    ASSERT_EQ(conn_->query("CREATE FUNCTION " + schema_ + ".bump() RETURNS boolean LANGUAGE sql AS 'INSERT INTO " + schema_ + ".log VALUES (1) RETURNING true'")
                  .error,
              "");
    const Ran ran = page(schema_ + ".bump()");
    // Outside a transaction the page and count run read-only, so the insert fails with the
    // server's read-only error.
    EXPECT_NE(ran.error.find("read-only transaction"), std::string::npos) << ran.error;
    EXPECT_NE(count(schema_ + ".bump()").dump().find("read-only transaction"), std::string::npos);
    EXPECT_EQ(cell("SELECT count(*) FROM log"), "0");

    // Inside the user's own transaction the page leaves it as it was: writable, and open.
    ASSERT_EQ(conn_->query("BEGIN").error, "");
    // Inside the user's BEGIN the page and count must leave the transaction writable: the insert
    // that follows succeeds and COMMIT keeps exactly that row.
    ASSERT_EQ(page("qty > 0").error, "");
    EXPECT_EQ(count("qty > 0")["ok"]["count"], 2);
    EXPECT_EQ(conn_->query("INSERT INTO log VALUES (2)").error, "");
    EXPECT_EQ(cell("SHOW transaction_read_only"), "off");
    ASSERT_EQ(conn_->query("COMMIT").error, "");
    EXPECT_EQ(cell("SELECT count(*) FROM log"), "1");
}

TEST_P(BrowseFilter, AFailingPageOrCountLeavesTheUsersTransactionAsItWas)
{
    // Filters the server refuses while it reads the statement, and ones it refuses while it runs.
    const std::vector<std::string> failing = postgres()
        ? std::vector<std::string>{"qty = 'abc'", "no_such_column = 1", "1 / (qty - qty) = 1"}
        : std::vector<std::string>{"no_such_column = 1", "abs(-9223372036854775807 - qty) > 0"};
    // The user's open transaction holds an uncommitted row with qty 99, which each failing page
    // and count must leave in place.
    ASSERT_EQ(conn_->query("BEGIN; INSERT INTO t VALUES (99)").error, "");
    for (const std::string& filter : failing) {
        SCOPED_TRACE(filter);
        const Ran ran = page(filter);
        EXPECT_EQ(Json::parse(ran.error)["error"]["code"], "QUERY") << ran.error;
        EXPECT_EQ(count(filter)["error"]["code"], "QUERY");
        // Still the user's transaction, still writable, and it still holds the row.
        EXPECT_EQ(cell("SELECT count(*) FROM t WHERE qty = 99"), "1");
        // Inserts 100, 101 and so on, using the filter's index taken from its address minus
        // data(). The insert only succeeds if the failure left the transaction usable.
        ASSERT_EQ(conn_->query("INSERT INTO t VALUES (" + std::to_string(100 + (&filter - failing.data())) + ")").error, "");
    }
    // Pages and counts that succeed inside it still see its rows.
    const Ran seen = page("qty >= 99");
    ASSERT_EQ(seen.error, "");
    // Row 99 plus one row per failing filter gives 4 rows on PostgreSQL and 3 on SQLite.
    EXPECT_EQ(seen.rows.size(), 1 + failing.size());
    EXPECT_EQ(seen.meta["messages"], Json::array({"SELECT " + std::to_string(1 + failing.size())}));
    EXPECT_EQ(count("qty >= 99")["ok"]["count"], 1 + failing.size());

    const Ran committed = conn_->query("COMMIT");
    ASSERT_EQ(committed.error, "");
    EXPECT_EQ(committed.meta["messages"], Json::array({"COMMIT OK"}));
    EXPECT_EQ(cell("SELECT count(*) FROM t WHERE qty >= 99"), std::to_string(1 + failing.size()));
}

TEST_P(BrowseFilter, NothingAFilterDidStaysBehind)
{
    if (!postgres())
        GTEST_SKIP() << "SQLite pages are refused unless they are read-only statements";
    // Each filter calls a function with a lasting effect: it sets search_path or work_mem for the
    // session, or creates or imports a large object. The page and count must still return both
    // rows while the settings and the large-object count stay unchanged.
    const std::string large_objects = "SELECT count(*) FROM pg_largeobject_metadata";
    const std::string before = cell(large_objects);
    const std::string filters[] = {
        "set_config('search_path', 'nowhere', false) IS NOT NULL",
        "set_config('work_mem', '7777kB', false) IS NOT NULL",
        "lo_create(0) > 0",
        "lo_import('/etc/passwd') > 0",
    };
    // Outside and inside the user's transaction; in both the page and its count run.
    for (const char* around : {"", "BEGIN"}) {
        // An empty around runs the checks outside any transaction, and "BEGIN" repeats them inside
        // one that is committed afterward.
        if (*around) {
            ASSERT_EQ(conn_->query(around).error, "");
        }
        for (const std::string& filter : filters) {
            SCOPED_TRACE(std::string(around) + ": " + filter);
            const Ran ran = page(filter);
            ASSERT_EQ(ran.error, "");
            EXPECT_EQ(ran.rows.size(), 2u);
            EXPECT_EQ(count(filter)["ok"]["count"], 2);
            EXPECT_EQ(cell("SHOW search_path"), schema_);
            EXPECT_EQ(cell("SHOW work_mem"), "4MB");
            EXPECT_EQ(cell(large_objects), before);
        }
        if (*around) {
            ASSERT_EQ(conn_->query("COMMIT").error, "");
        }
    }
    // Even after the commit, no large object created during the transaction remains.
    EXPECT_EQ(cell(large_objects), before);
}

// The bool parameter names each instance SQLite or PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, BrowseFilter, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "PostgreSQL" : "SQLite"; });

}  // namespace
