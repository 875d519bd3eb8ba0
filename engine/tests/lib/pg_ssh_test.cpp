// PostgreSQL through the SSH tunnel, through the C functions: TLS end to end with the
// database over the channel, cancel over a second channel, close says goodbye to sshd; and
// the host key of every later key exchange.
#include "ovrin/engine.h"
#include "rekeying_server.h"

#include <gtest/gtest.h>

#include "engine_text.h"
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

nlohmann::json options()
{
    return {{"kind", "postgres"},
            {"host", "127.0.0.1"},
            {"port", std::stoi(env("OVRIN_PG_PORT"))},
            {"user", env("OVRIN_PG_SCRAM_USER")},
            {"password", env("OVRIN_PG_SCRAM_PASSWORD")},
            {"database", env("OVRIN_PG_DATABASE")},
            {"ssh",
             {{"host", env("OVRIN_SSH_HOST")},
              {"port", std::stoi(env("OVRIN_SSH_PORT"))},
              {"user", env("OVRIN_SSH_USER")},
              {"password", env("OVRIN_SSH_PASSWORD")}}}};
}

// The options with the host key the server shows trusted.
nlohmann::json trusted_options()
{
    auto o = options();
    char* err = nullptr;
    EXPECT_EQ(engine_connect(o.dump().c_str(), &err), nullptr);
    auto e = nlohmann::json::parse(take(err))["error"];
    EXPECT_EQ(e["code"], "HOSTKEY_UNKNOWN");
    o["ssh"]["trusted_host_key"] = e.value("fingerprint", "");
    return o;
}

std::vector<std::vector<std::string>> cells(OvrinConn* c, const std::string& sql, nlohmann::json* error = nullptr)
{
    char* err = nullptr;
    OvrinResult* r = engine_query(c, nlohmann::json{{"sql", sql}}.dump().c_str(), &err);
    std::vector<std::vector<std::string>> out;
    if (!r) {
        if (error)
            *error = nlohmann::json::parse(take(err))["error"];
        else
            ADD_FAILURE() << take(err);
        return out;
    }
    for (uint64_t i = 0; i < result_row_count(r); ++i) {
        out.emplace_back();
        for (uint64_t j = 0; j < result_column_count(r); ++j) {
            uint64_t len = 0;
            const char* p = result_cell(r, i, j, &len);
            out.back().push_back(p ? std::string(p, len) : "NULL");
        }
    }
    result_free(r);
    return out;
}

size_t disconnects_logged()
{
    std::ifstream log(env("OVRIN_SSH_LOG"));
    std::string line;
    size_t n = 0;
    while (std::getline(log, line))
        if (line.find("Received disconnect") != std::string::npos && line.find(":11:") != std::string::npos)
            ++n;
    return n;
}

}  // namespace

TEST(PgOverSsh, TlsQueryCancelAndClose)
{
    if (env("OVRIN_PG_PORT").empty() || env("OVRIN_SSH_PORT").empty())
        GTEST_SKIP() << "needs the postgres and sshd fixtures";
    auto o = trusted_options();
    setenv("SSL_CERT_FILE", env("OVRIN_PG_CA").c_str(), 1);
    o["host"] = "localhost";  // as the SSH server sees it; also the certificate's name
    o["ssl_mode"] = "verify-full";
    char* err = nullptr;
    OvrinConn* conn = engine_connect(o.dump().c_str(), &err);
    ASSERT_NE(conn, nullptr) << take(err);
    EXPECT_EQ(cells(conn, "SELECT ssl::text, current_user FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
              (std::vector<std::vector<std::string>>{{"true", env("OVRIN_PG_SCRAM_USER")}}));

    // The cancel travels over a second channel of the same session. The server drops a
    // cancel that finds nothing running yet, so cancel until the query ends.
    std::atomic<bool> done{false};
    std::thread runner([&done, c = conn] {
        nlohmann::json error;
        cells(c, "SELECT pg_sleep(60)", &error);
        EXPECT_EQ(error, nlohmann::json::parse(R"({"code":"CANCELLED","message":"Query cancelled"})"));
        done = true;
    });
    while (!done) {
        engine_cancel(conn);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    runner.join();
    EXPECT_EQ(cells(conn, "SELECT 1"), (std::vector<std::vector<std::string>>{{"1"}}));

    // Other tests share the SSH server's log, so at least our one disconnect shows.
    const size_t before = disconnects_logged();
    engine_close(conn);
    for (int i = 0; i < 6000 && disconnects_logged() < before + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(disconnects_logged(), before + 1);
    unsetenv("SSL_CERT_FILE");
}

TEST(PgOverSsh, UnreachableDatabaseIsAChannelError)
{
    if (env("OVRIN_PG_PORT").empty() || env("OVRIN_SSH_PORT").empty())
        GTEST_SKIP() << "needs the postgres and sshd fixtures";
    auto o = trusted_options();
    o["port"] = 1;
    char* err = nullptr;
    EXPECT_EQ(engine_connect(o.dump().c_str(), &err), nullptr);
    auto e = nlohmann::json::parse(take(err))["error"];
    EXPECT_EQ(e["code"], "SSH_CHANNEL");
    EXPECT_EQ(e["message"].get<std::string>().rfind("SSH: could not reach 127.0.0.1:1 from the SSH server: ", 0), 0u)
        << e["message"];
}

// An SSH server that starts a new key exchange a second after the login: signed by the host
// key trusted at the connect, the tunnel goes on through it; signed by another key, the
// session ends, and every call on it reports the mismatch as the connect would have.
TEST(PgOverSsh, TheKeyOfEveryKeyExchangeIsTheOneTrusted)
{
    if (env("OVRIN_PG_PORT").empty() || env("OVRIN_SSH_PORT").empty())
        GTEST_SKIP() << "needs the postgres and sshd fixtures";
    using ovrin::ssh::testing::RekeyingSshServer;
    for (const auto rekey : {RekeyingSshServer::Rekey::same_key, RekeyingSshServer::Rekey::other_key}) {
        const bool other = rekey == RekeyingSshServer::Rekey::other_key;
        SCOPED_TRACE(other ? "another key" : "the same key");
        RekeyingSshServer server(rekey);
        auto o = options();
        o["ssh"] = {{"host", "127.0.0.1"}, {"port", server.port()}, {"user", "tester"}, {"password", "secret"}, {"trusted_host_key", server.shown_fingerprint()}};
        char* err = nullptr;
        OvrinConn* conn = engine_connect(o.dump().c_str(), &err);
        ASSERT_NE(conn, nullptr) << take(err);
        // Queries for three seconds: the new exchange comes a second after the login.
        nlohmann::json failed;
        int ran = 0;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
             std::chrono::steady_clock::now() < until && failed.is_null(); ++ran) {
            cells(conn, "SELECT 1", &failed);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GE(server.exchanges(), 2) << "the server started no new exchange";
        if (!other) {
            EXPECT_TRUE(failed.is_null()) << failed.dump();
        } else {
            const nlohmann::json mismatch = {
                {"code", "HOSTKEY_MISMATCH"},
                {"message", "The SSH host key for 127.0.0.1 has changed. This could mean someone is intercepting the connection."},
                {"fingerprint", server.other_fingerprint()}};
            EXPECT_EQ(failed, mismatch) << ran << " queries ran";
            nlohmann::json later;
            cells(conn, "SELECT 1", &later);
            EXPECT_EQ(later, mismatch) << "a later call";
        }
        engine_close(conn);
    }
}
