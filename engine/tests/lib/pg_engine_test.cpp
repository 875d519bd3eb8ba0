// The PostgreSQL backend through the engine's C functions, as the front end calls them.
#include "ovrin/engine.h"

#include <gtest/gtest.h>

#include "engine_text.h"
#include "stalling_proxy.h"
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace {

nlohmann::json options(const std::string& role, bool with_password = true)
{
    nlohmann::json o = {{"kind", "postgres"},
                        {"host", env("OVRIN_PG_HOST")},
                        {"port", std::stoi(env("OVRIN_PG_PORT"))},
                        {"user", env(("OVRIN_PG_" + role + "_USER").c_str())},
                        {"database", env("OVRIN_PG_DATABASE")}};
    if (with_password)
        o["password"] = env(("OVRIN_PG_" + role + "_PASSWORD").c_str());
    return o;
}

// The handle, or the error record.
std::pair<OvrinConn*, nlohmann::json> open(const nlohmann::json& o)
{
    char* err = nullptr;
    OvrinConn* c = engine_connect(o.dump().c_str(), &err);
    if (c)
        return {c, nullptr};
    return {nullptr, nlohmann::json::parse(take(err))["error"]};
}

struct Ran {
    nlohmann::json meta;   // null on failure
    nlohmann::json error;  // null on success
    std::vector<std::vector<std::string>> cells;
};

Ran run(OvrinConn* c, const std::string& sql, uint64_t max_rows = 1000)
{
    char* err = nullptr;
    nlohmann::json req = {{"sql", sql}, {"max_rows", max_rows}};
    OvrinResult* r = engine_query(c, req.dump().c_str(), &err);
    Ran out;
    if (!r) {
        out.error = nlohmann::json::parse(take(err))["error"];
        return out;
    }
    out.meta = nlohmann::json::parse(take(result_meta(r)));
    for (uint64_t i = 0; i < result_row_count(r); ++i) {
        out.cells.emplace_back();
        for (uint64_t j = 0; j < result_column_count(r); ++j) {
            uint64_t len = 0;
            const char* p = result_cell(r, i, j, &len);
            out.cells.back().push_back(p ? std::string(p, len) : "NULL");
        }
    }
    result_free(r);
    return out;
}

#define SKIP_WITHOUT_SERVER()         \
    if (env("OVRIN_PG_PORT").empty()) \
    GTEST_SKIP() << "no PostgreSQL fixture (tests/fixtures/postgres.fixture)"

}  // namespace

TEST(PgEngine, EveryLoginMethodAndThePasswordPrompt)
{
    SKIP_WITHOUT_SERVER();
    for (const char* role : {"SCRAM", "MD5", "CLEAR", "TLS"}) {
        SCOPED_TRACE(role);
        auto [conn, error] = open(options(role));
        ASSERT_NE(conn, nullptr) << error;
        auto r = run(conn, "SELECT current_user");
        EXPECT_EQ(r.cells, (std::vector<std::vector<std::string>>{{env(("OVRIN_PG_" + std::string(role) + "_USER").c_str())}}));
        engine_close(conn);

        // Missing: CONNECT naming the password, so the front end asks for it.
        auto [none, missing] = open(options(role, false));
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(missing["code"], "CONNECT");
        EXPECT_NE(missing["message"].get<std::string>().find("password"), std::string::npos);
        EXPECT_FALSE(missing.contains("fingerprint"));

        // Wrong: the server's own text, which names the password.
        auto o = options(role);
        o["password"] = "wrong";
        auto [bad, wrong] = open(o);
        EXPECT_EQ(bad, nullptr);
        EXPECT_EQ(wrong["code"], "QUERY");
        EXPECT_NE(wrong["message"].get<std::string>().find("password authentication failed"), std::string::npos);
    }
    auto [trusted, error] = open(options("TRUST", false));
    ASSERT_NE(trusted, nullptr) << error;
    engine_close(trusted);
}

TEST(PgEngine, TlsModesThroughTheOptions)
{
    SKIP_WITHOUT_SERVER();
    setenv("SSL_CERT_FILE", env("OVRIN_PG_CA").c_str(), 1);
    const std::string plain_port = env("OVRIN_PG_PLAIN_PORT");
    const std::string wrong_name = env("OVRIN_PG_WRONG_NAME_HOST");
    struct Case {
        const char* mode;
        bool plain;
        const char* host;
        const char* ssl;  // or nullptr: refused
    } cases[] = {
        {"prefer", true, "127.0.0.1", "false"},
        {"prefer", false, "127.0.0.1", "true"},
        {"require", true, "127.0.0.1", nullptr},
        {"verify-full", true, "localhost", nullptr},
        {"verify-full", false, "localhost", "true"},
        {"disable", false, "localhost", "false"},
        {"verify-full", false, wrong_name.c_str(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.host + (c.plain ? " plain" : ""));
        auto o = options("SCRAM");
        o["ssl_mode"] = c.mode;
        o["host"] = c.host;
        if (c.plain)
            o["port"] = std::stoi(plain_port);
        auto [conn, error] = open(o);
        if (!c.ssl) {
            EXPECT_EQ(conn, nullptr);
            EXPECT_EQ(error["code"], "CONNECT");
            continue;
        }
        ASSERT_NE(conn, nullptr) << error;
        auto r = run(conn, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
        EXPECT_EQ(r.cells, (std::vector<std::vector<std::string>>{{c.ssl}}));
        engine_close(conn);
    }
    unsetenv("SSL_CERT_FILE");
}

TEST(PgEngine, QueryMetadataAndCells)
{
    SKIP_WITHOUT_SERVER();
    auto [conn, error] = open(options("SCRAM"));
    ASSERT_NE(conn, nullptr) << error;
    auto r = run(conn, "SELECT 1 AS a, NULL::text AS b, '' AS c");
    EXPECT_EQ(r.meta["columns"], nlohmann::json::parse(R"([{"name":"a","type":"int4","numeric":true},
      {"name":"b","type":"text","numeric":false},{"name":"c","type":"text","numeric":false}])"));
    EXPECT_EQ(r.meta["rows"], 1);
    EXPECT_TRUE(r.meta["affected"].is_null());
    EXPECT_EQ(r.meta["messages"], nlohmann::json::parse(R"(["SELECT 1"])"));
    EXPECT_EQ(r.meta["statements"], 1);
    EXPECT_EQ(r.cells, (std::vector<std::vector<std::string>>{{"1", "NULL", ""}}));

    auto copy = run(conn, "COPY (SELECT 1) TO STDOUT");
    EXPECT_EQ(copy.error["code"], "CONNECT");
    EXPECT_EQ(run(conn, "SELECT 2").cells, (std::vector<std::vector<std::string>>{{"2"}}));
    engine_close(conn);
}

TEST(PgEngine, CancelFromAnotherThread)
{
    SKIP_WITHOUT_SERVER();
    auto [conn, error] = open(options("SCRAM"));
    ASSERT_NE(conn, nullptr) << error;
    std::atomic<bool> done{false};
    std::thread runner([&, c = conn] {
        auto r = run(c, "SELECT pg_sleep(60)");
        EXPECT_EQ(r.error, nlohmann::json::parse(R"({"code":"CANCELLED","message":"Query cancelled"})"));
        done = true;
    });
    // The server drops a cancel that finds nothing running yet, so cancel until it ends.
    while (!done) {
        engine_cancel(conn);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    runner.join();
    EXPECT_EQ(run(conn, "SELECT 3").cells, (std::vector<std::vector<std::string>>{{"3"}}));
    engine_close(conn);
}

TEST(PgEngine, CloseWhileACancelOfTheSameHandleRuns)
{
    SKIP_WITHOUT_SERVER();
    // The cancel keeps what it uses alive; under the sanitizers this shows any use after free.
    for (int round = 0; round < 20; ++round) {
        auto [conn, error] = open(options("SCRAM"));
        ASSERT_NE(conn, nullptr) << error;
        std::atomic<bool> go{false};
        std::thread canceller([&, c = conn] {
            while (!go)
                std::this_thread::yield();
            engine_cancel(c);
        });
        go = true;
        engine_close(conn);
        canceller.join();
    }
}

// A session whose server stops sending mid-result (a proxy that stops forwarding that way,
// while a cancel's own connection still passes): the cancel has no effect the client can see.
// A close from another thread ends the session at once: the waiting query returns CLOSED, the
// close waits neither for it nor for the server, and the handle is not there any more.
TEST(PgEngine, CloseEndsAQueryWhoseServerStoppedSending)
{
    SKIP_WITHOUT_SERVER();
    StallingProxy proxy(env("OVRIN_PG_HOST"), uint16_t(std::stoi(env("OVRIN_PG_PORT"))));
    nlohmann::json o = options("SCRAM");
    o["port"] = proxy.port();
    auto [conn, error] = open(o);
    ASSERT_NE(conn, nullptr) << error;

    proxy.stallServerToClient(256 * 1024);
    auto outcome = std::make_shared<std::promise<Ran>>();
    std::future<Ran> ran = outcome->get_future();
    std::thread([c = conn, outcome] {
        outcome->set_value(run(c, "SELECT g, repeat('x', 200) FROM generate_series(1, 5000000) g", 100000));
    }).detach();
    const auto stalledBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!proxy.stalled() && std::chrono::steady_clock::now() < stalledBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(proxy.stalled());
    engine_cancel(conn);
    EXPECT_EQ(ran.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    const auto closing = std::chrono::steady_clock::now();
    engine_close(conn);
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2));
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the query still waits";
    EXPECT_EQ(ran.get().error, nlohmann::json::parse(R"({"code":"CLOSED","message":"The connection to the server was closed"})"));
    EXPECT_EQ(run(conn, "SELECT 1").error["code"], "CLOSED");
    engine_cancel(conn);
    engine_close(conn);
}

// A save whose connection is lost once its COMMIT went out may have been committed or not:
// it says so, where a connection lost before the COMMIT rolled the save back for sure.
TEST(PgEngine, ASaveWhoseCommitIsNotAnsweredSaysItsOutcomeIsUnknown)
{
    SKIP_WITHOUT_SERVER();
    const std::string table = "lost_commit_" + std::to_string(::getpid());
    // The server without TLS, whose messages the proxy can read.
    nlohmann::json plain = options("SCRAM");
    plain["port"] = std::stoi(env("OVRIN_PG_PLAIN_PORT"));
    plain["ssl_mode"] = "disable";
    auto [setup, setup_error] = open(plain);
    ASSERT_NE(setup, nullptr) << setup_error;
    ASSERT_TRUE(run(setup, "CREATE TABLE public." + table + " (id serial PRIMARY KEY, v text)").error.is_null());
    using namespace std::string_literals;
    const struct {
        std::string needle;  // what the client sends last (the COMMIT's query, not READ COMMITTED)
        const char* value;
        bool unknown;
    } cases[] = {{"INSERT INTO", "before", false}, {"COMMIT\0"s, "at commit", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        StallingProxy proxy(env("OVRIN_PG_HOST"), uint16_t(std::stoi(env("OVRIN_PG_PLAIN_PORT"))));
        nlohmann::json o = plain;
        o["port"] = proxy.port();
        auto [conn, error] = open(o);
        ASSERT_NE(conn, nullptr) << error;
        proxy.cutAfterClientSends(c.needle);
        const nlohmann::json save = {{"op", "apply_changes"},
                                     {"schema", "public"},
                                     {"table", table},
                                     {"changes", nlohmann::json::array({{{"kind", "insert"}, {"values", nlohmann::json::array({nlohmann::json::array({"v", c.value})})}}})}};
        const auto reply = nlohmann::json::parse(take(engine_request(conn, save.dump().c_str())));
        ASSERT_TRUE(reply.contains("error")) << reply;
        EXPECT_EQ(reply["error"]["code"], "CLOSED");
        const std::string message = reply["error"]["message"];
        if (c.unknown)
            EXPECT_EQ(message, OVRIN_SAVE_OUTCOME_UNKNOWN " (The connection to the server was closed)");
        else
            EXPECT_EQ(message, "The connection to the server was closed");
        engine_close(conn);
        // The server committed the save whose answer was lost; the other never reached COMMIT.
        EXPECT_EQ(run(setup, "SELECT count(*) FROM public." + table + " WHERE v = '" + c.value + "'").cells,
                  (std::vector<std::vector<std::string>>{{c.unknown ? "1" : "0"}}));
    }
    run(setup, "DROP TABLE public." + table);
    engine_close(setup);
}
