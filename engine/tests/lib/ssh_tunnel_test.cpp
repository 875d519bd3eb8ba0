// PostgreSQL through the in-process SSH tunnel, driven through the engine's C functions as
// the front end drives them: TLS checked against the database host's name, scripts and
// catalog requests, cancel over a second channel, a database switch, and the goodbye; and a
// large fetch stopped (cancelled, or its session ended) on every path a connection takes.
#include "ovrin/engine.h"
#include "ssh/listening_sockets.h"
#include "ssh/serving_processes.h"

#include <gtest/gtest.h>

#include "engine_text.h"
#include <nlohmann/json.hpp>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using Json = nlohmann::json;
using Cells = std::vector<std::vector<std::string>>;

#define SKIP_WITHOUT_SERVERS()                                         \
    if (env("OVRIN_PG_PORT").empty() || env("OVRIN_SSH_PORT").empty()) \
    GTEST_SKIP() << "needs tests/fixtures/postgres.fixture and tests/fixtures/sshd.fixture (their .env)"

Json ssh_options()
{
    return {{"host", env("OVRIN_SSH_HOST")},
            {"port", std::stoi(env("OVRIN_SSH_PORT"))},
            {"user", env("OVRIN_SSH_USER")},
            {"password", env("OVRIN_SSH_PASSWORD")},
            {"trusted_host_key", env("OVRIN_SSH_HOSTKEY_ED25519_FP")}};
}

// The database as the SSH server sees it: "localhost", the name its certificate carries.
Json options(const std::string& ssl_mode = "verify-full")
{
    return {{"kind", "postgres"},
            {"host", "localhost"},
            {"port", std::stoi(env("OVRIN_PG_PORT"))},
            {"user", env("OVRIN_PG_SCRAM_USER")},
            {"password", env("OVRIN_PG_SCRAM_PASSWORD")},
            {"database", env("OVRIN_PG_DATABASE")},
            {"ssl_mode", ssl_mode},
            {"connect_timeout", 60},  // a busy machine must not turn a slow answer into a failure
            {"ssh", ssh_options()}};
}

std::pair<OvrinConn*, Json> open(const Json& o)
{
    char* err = nullptr;
    OvrinConn* c = engine_connect(o.dump().c_str(), &err);
    if (c)
        return {c, nullptr};
    return {nullptr, Json::parse(take(err))["error"]};
}

struct Ran {
    Json meta;
    Json error;
    Cells cells;
};

Ran run(OvrinConn* c, const std::string& sql)
{
    char* err = nullptr;
    OvrinResult* r = engine_query(c, Json{{"sql", sql}, {"max_rows", 1000}}.dump().c_str(), &err);
    Ran out;
    if (!r) {
        out.error = Json::parse(take(err))["error"];
        return out;
    }
    out.meta = Json::parse(take(result_meta(r)));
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

Json request(OvrinConn* c, const Json& req) { return Json::parse(take(engine_request(c, req.dump().c_str()))); }

// Disconnects by application (reason 11) that the SSH server has logged so far.
size_t goodbyes()
{
    std::ifstream in(env("OVRIN_SSH_LOG"));
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    size_t count = 0;
    for (size_t at = text.find("Received disconnect from"); at != std::string::npos;
         at = text.find("Received disconnect from", at + 1)) {
        size_t colon = text.find(':', text.find(" port ", at));
        if (text.compare(colon, 4, ":11:") == 0)
            ++count;
    }
    return count;
}

class SshTunnel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("SSL_CERT_FILE"))
            old_cert_ = old;
        setenv("SSL_CERT_FILE", env("OVRIN_PG_CA").c_str(), 1);
    }
    void TearDown() override
    {
        if (old_cert_)
            setenv("SSL_CERT_FILE", old_cert_->c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }

private:
    std::optional<std::string> old_cert_;
};

TEST_F(SshTunnel, VerifyFullSessionWithScriptsAndCatalogAndNoLocalPort)
{
    SKIP_WITHOUT_SERVERS();
    auto [conn, error] = open(options());
    ASSERT_NE(conn, nullptr) << error;
    EXPECT_EQ(ovrin::ssh::testing::own_listening_sockets(), std::set<std::string>{});

    auto ssl = run(conn, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    EXPECT_EQ(ssl.cells, (Cells{{"true"}})) << ssl.error;
    auto script = run(conn,
                      "CREATE TEMP TABLE t (n integer); INSERT INTO t SELECT generate_series(1, 500);"
                      " SELECT count(*), sum(n) FROM t");
    EXPECT_EQ(script.cells, (Cells{{"500", "125250"}})) << script.error;
    EXPECT_EQ(script.meta["statements"], 3);
    auto big = run(conn, "SELECT repeat('x', 100000) FROM generate_series(1, 40)");
    ASSERT_EQ(big.cells.size(), 40u) << big.error;
    EXPECT_EQ(big.cells[39][0], std::string(100000, 'x'));

    auto databases = request(conn, {{"op", "databases"}});
    ASSERT_TRUE(databases.contains("ok")) << databases;
    EXPECT_NE(databases.dump().find(env("OVRIN_PG_DATABASE")), std::string::npos);
    engine_close(conn);
}

TEST_F(SshTunnel, VerifyFullChecksTheDatabaseHostNotTheSshHost)
{
    SKIP_WITHOUT_SERVERS();
    // The SSH host 127.0.0.1 is named by the certificate; the database host 127.0.0.2 is not.
    auto o = options();
    o["host"] = env("OVRIN_PG_WRONG_NAME_HOST");
    auto [conn, error] = open(o);
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(error["code"], "CONNECT") << error;

    o["ssl_mode"] = "require";
    auto [plain_check, e2] = open(o);
    ASSERT_NE(plain_check, nullptr) << e2;
    engine_close(plain_check);
}

TEST_F(SshTunnel, SshErrorsReachTheCaller)
{
    SKIP_WITHOUT_SERVERS();
    auto o = options();
    o["ssh"].erase("trusted_host_key");
    auto [c1, unknown] = open(o);
    EXPECT_EQ(c1, nullptr);
    EXPECT_EQ(unknown,
              (Json{{"code", "HOSTKEY_UNKNOWN"},
                    {"fingerprint", env("OVRIN_SSH_HOSTKEY_ED25519_FP")},
                    {"message", "The authenticity of SSH host " + env("OVRIN_SSH_HOST") + " can't be established."}}));

    o = options();
    o["ssh"]["password"] = "wrong";
    auto [c2, rejected] = open(o);
    EXPECT_EQ(c2, nullptr);
    EXPECT_EQ(rejected, (Json{{"code", "SSH_AUTH"}, {"message", "SSH: the server rejected the login for " + env("OVRIN_SSH_USER") + "@" + env("OVRIN_SSH_HOST")}}));

    uint16_t closed;
    {
        asio::io_context io;
        asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
        closed = a.local_endpoint().port();
    }
    o = options();
    o["host"] = "127.0.0.1";
    o["port"] = closed;
    auto [c3, unreachable] = open(o);
    EXPECT_EQ(c3, nullptr);
    EXPECT_EQ(unreachable, (Json{{"code", "SSH_CHANNEL"}, {"message", "SSH: could not reach 127.0.0.1:" + std::to_string(closed) + " from the SSH server: Failed to open channel (ConnectFailed)"}}));
}

TEST_F(SshTunnel, CancelTravelsThroughASecondChannel)
{
    SKIP_WITHOUT_SERVERS();
    auto [conn, error] = open(options());
    ASSERT_NE(conn, nullptr) << error;
    auto [watcher, werror] = open(options("prefer"));
    ASSERT_NE(watcher, nullptr) << werror;
    const std::string sleeper = "SELECT pg_sleep(60) /* tunnel " + std::to_string(::getpid()) + " */";
    std::thread runner([&, c = conn] {
        auto r = run(c, sleeper);
        EXPECT_EQ(r.error, Json::parse(R"({"code":"CANCELLED","message":"Query cancelled"})"));
    });
    for (int i = 0; i < 3000; ++i) {
        auto r = run(watcher, "SELECT count(*) FROM pg_stat_activity WHERE query = '" + sleeper + "' AND state = 'active'");
        if (r.cells == Cells{{"1"}})
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    engine_cancel(conn);
    runner.join();
    // The session's own channel was left alone.
    EXPECT_EQ(run(conn, "SELECT 7").cells, (Cells{{"7"}}));
    engine_close(conn);
    engine_close(watcher);
}

TEST_F(SshTunnel, SwitchDatabaseOpensANewChannelAndCloseSaysGoodbye)
{
    SKIP_WITHOUT_SERVERS();
    auto [conn, error] = open(options());
    ASSERT_NE(conn, nullptr) << error;
    auto pid_before = run(conn, "SELECT pg_backend_pid()").cells;
    auto switched = request(conn, {{"op", "switch_database"}, {"database", "template1"}});
    ASSERT_TRUE(switched.contains("ok")) << switched;
    EXPECT_EQ(run(conn, "SELECT current_database()").cells, (Cells{{"template1"}}));
    EXPECT_NE(run(conn, "SELECT pg_backend_pid()").cells, pid_before);
    EXPECT_EQ(run(conn, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()").cells, (Cells{{"true"}}));

    const size_t before = goodbyes();
    engine_close(conn);
    bool heard = false;
    for (int i = 0; i < 400 && !heard; ++i) {
        heard = goodbyes() > before;
        if (!heard)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(heard) << "the SSH server logged no disconnect by application";
}

// ---- stopping a large fetch ----------------------------------------------------------

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 1M rows of ten mixed columns (about 150 MB) from the server's generator: still being sent
// when it is stopped. Only the first rows are kept.
const std::string large_fetch =
    "SELECT g, g * 2, (g % 1000)::int2, g::numeric / 7, md5(g::text),"
    " timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second', g % 2 = 0, 'name ' || g, g * 1.5::float8,"
    " CASE WHEN g % 10 = 0 THEN NULL ELSE g % 97 END FROM generate_series(1, 1000000) g";

struct FetchPath {
    const char* name;
    const char* ssl_mode;
    bool tunnel;
};
const FetchPath plain_path{"plain TCP", "disable", false};
const FetchPath tunnel_tls_path{"the tunnel with TLS", "require", true};
const FetchPath fetch_paths[] = {plain_path, {"TLS", "require", false}, {"the tunnel", "disable", true}, tunnel_tls_path};

Json path_options(const FetchPath& path)
{
    Json o = options(path.ssl_mode);
    o["host"] = "127.0.0.1";
    if (!path.tunnel)
        o.erase("ssh");
    return o;
}

struct Stopped {
    bool finished_first = false;  // the whole result came before the stop was due
    double seconds = 0;           // from the stop until the fetch returned
    Json error;                   // null when it returned rows
};

// Runs the large fetch on c and, `after` into it, stops it with `stop`; how long the fetch
// took to return after that, and with what.
Stopped stopped_fetch(OvrinConn* c, std::chrono::milliseconds after, const std::function<void()>& stop)
{
    Stopped out;
    Clock::time_point returned;
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread runner([&] {
        char* err = nullptr;
        OvrinResult* r = engine_query(c, Json{{"sql", large_fetch}, {"max_rows", 1000}}.dump().c_str(), &err);
        returned = Clock::now();
        if (r)
            result_free(r);
        else
            out.error = Json::parse(take(err))["error"];
        done.set_value();
    });
    if (finished.wait_for(after) == std::future_status::ready) {
        out.finished_first = true;
    } else {
        const auto stopped = Clock::now();
        stop();
        finished.wait();
        out.seconds = std::chrono::duration<double>(returned - stopped).count();
    }
    runner.join();
    return out;
}

// What the other paths may take to stop: what plain TCP took at its slowest (the busier the
// machine, the longer), with room for the tunnel's own work; never less than a second. A
// fetch that reads far ahead takes seconds, growing with how far in it was stopped.
double stop_bound(double plain_slowest) { return std::max(1.0, 5 * plain_slowest); }

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers slow the tunnel's own work far more than plain TCP's: there only what the
// fetch ends with is checked.
constexpr bool timed = false;
#else
constexpr bool timed = true;
#endif

const Json cancelled = Json::parse(R"({"code":"CANCELLED","message":"Query cancelled"})");

TEST_F(SshTunnel, CancelStopsALargeFetchOnEveryPathAsPromptlyAsOnPlainTcp)
{
    SKIP_WITHOUT_SERVERS();
    double plain_slowest = 0;
    for (const FetchPath& path : fetch_paths) {
        SCOPED_TRACE(path.name);
        auto [conn, error] = open(path_options(path));
        ASSERT_NE(conn, nullptr) << error;
        for (auto after : {100ms, 400ms, 800ms}) {
            SCOPED_TRACE(std::to_string(after.count()) + " ms in");
            const Stopped s = stopped_fetch(conn, after, [c = conn] { engine_cancel(c); });
            if (s.finished_first)
                continue;  // nothing left to stop
            EXPECT_EQ(s.error, cancelled);
            if (&path == &fetch_paths[0])
                plain_slowest = std::max(plain_slowest, s.seconds);
            else if (timed)
                EXPECT_LE(s.seconds, stop_bound(plain_slowest)) << "plain TCP stopped within " << plain_slowest << " s";
            EXPECT_EQ(run(conn, "SELECT 7").cells, (Cells{{"7"}})) << "the connection goes on";
        }
        engine_close(conn);
    }
}

TEST_F(SshTunnel, SessionEndedMidFetchIsReportedAsPromptlyAsOnPlainTcp)
{
    SKIP_WITHOUT_SERVERS();
    Json super = path_options(plain_path);
    super["user"] = env("OVRIN_PG_SUPER_USER");
    super.erase("password");
    auto [watcher, werror] = open(super);
    ASSERT_NE(watcher, nullptr) << werror;
    double plain_slowest = 0;
    for (const FetchPath& path : {plain_path, tunnel_tls_path}) {
        SCOPED_TRACE(path.name);
        for (auto after : {400ms, 800ms}) {
            SCOPED_TRACE(std::to_string(after.count()) + " ms in");
            auto [conn, error] = open(path_options(path));
            ASSERT_NE(conn, nullptr) << error;
            const std::string pid = run(conn, "SELECT pg_backend_pid()").cells.at(0).at(0);
            const Stopped s = stopped_fetch(conn, after, [&] {
                EXPECT_EQ(run(watcher, "SELECT pg_terminate_backend(" + pid + ")").cells, (Cells{{"t"}}));
            });
            engine_close(conn);
            if (s.finished_first)
                continue;
            EXPECT_EQ(s.error.value("code", ""), "CLOSED") << s.error;
            if (!path.tunnel)
                plain_slowest = std::max(plain_slowest, s.seconds);
            else if (timed)
                EXPECT_LE(s.seconds, stop_bound(plain_slowest)) << "plain TCP reported it within " << plain_slowest << " s";
        }
    }
    engine_close(watcher);
}

// Stop while the SSH server is silent (its session's processes stopped): the cancel cannot
// travel, and the caller does not wait for it; it goes when the server answers again, and
// the query still running on the database ends cancelled.
TEST_F(SshTunnel, AStopWhileTheSshServerIsSilentGoesWhenItAnswersAgain)
{
    SKIP_WITHOUT_SERVERS();
    if (env("OVRIN_SSH_FREEZE_PORT").empty())
        GTEST_SKIP() << "OVRIN_SSH_FREEZE_PORT not set";
    const auto freeze_port = static_cast<uint16_t>(std::stoi(env("OVRIN_SSH_FREEZE_PORT")));
    Json o = options();
    o["ssh"]["port"] = freeze_port;
    auto [conn, error] = open(o);
    ASSERT_NE(conn, nullptr) << error;
    auto [watcher, werror] = open(path_options(plain_path));
    ASSERT_NE(watcher, nullptr) << werror;
    const std::string sleeper = "SELECT pg_sleep(30) /* stopped while silent " + std::to_string(::getpid()) + " */";
    auto ran = std::async(std::launch::async, [c = conn, &sleeper] { return run(c, sleeper); });
    const std::string active = "SELECT count(*) FROM pg_stat_activity WHERE query = '" + sleeper + "' AND state = 'active'";
    for (int i = 0; i < 3000 && run(watcher, active).cells != Cells{{"1"}}; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        ovrin::ssh::testing::SilencedServer silent(freeze_port);
        ASSERT_FALSE(silent.empty());
        auto cancelled = std::async(std::launch::async, [c = conn] { engine_cancel(c); });
        // The connect time-out is a minute: a cancel waiting for its channel would take that.
        EXPECT_EQ(cancelled.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "engine_cancel waits on the silent SSH server";
        EXPECT_EQ(run(watcher, active).cells, (Cells{{"1"}})) << "the query runs on";
    }
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(25)), std::future_status::ready) << "the cancel was lost";
    EXPECT_EQ(ran.get().error, Json::parse(R"({"code":"CANCELLED","message":"Query cancelled"})"));
    EXPECT_EQ(run(conn, "SELECT 7").cells, (Cells{{"7"}}));
    engine_close(conn);
    engine_close(watcher);
}

}  // namespace
