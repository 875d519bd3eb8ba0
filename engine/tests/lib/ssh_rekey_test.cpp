// An SSH server that starts a new key exchange a second after the login: signed by the host
// key trusted at the connect, the tunnel goes on through it; signed by another key, the
// session ends, and every call on it reports the mismatch as the connect would have.
#include "ovrin/engine.h"
#include "ssh/rekeying_server.h"

#include <gtest/gtest.h>

#include "engine_text.h"
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace {

using Json = nlohmann::json;
using ovrin::ssh::testing::RekeyingSshServer;
using Clock = std::chrono::steady_clock;

Json options(const RekeyingSshServer& server)
{
    return {{"kind", "postgres"},
            {"host", "127.0.0.1"},
            {"port", std::stoi(env("OVRIN_PG_PORT"))},
            {"user", env("OVRIN_PG_SCRAM_USER")},
            {"password", env("OVRIN_PG_SCRAM_PASSWORD")},
            {"database", env("OVRIN_PG_DATABASE")},
            {"ssl_mode", "disable"},
            {"connect_timeout", 20},
            {"ssh",
             {{"host", "127.0.0.1"},
              {"port", server.port()},
              {"user", "tester"},
              {"password", "secret"},
              {"trusted_host_key", server.shown_fingerprint()}}}};
}

// The error record of a query, or null when it ran.
Json query_error(OvrinConn* conn)
{
    char* err = nullptr;
    OvrinResult* r = engine_query(conn, R"({"sql":"SELECT 1","max_rows":10})", &err);
    if (r) {
        result_free(r);
        return nullptr;
    }
    return Json::parse(take(err))["error"];
}

}  // namespace

TEST(SshRekey, TheKeyOfEveryExchangeIsTheOneTrusted)
{
    if (env("OVRIN_PG_PORT").empty())
        GTEST_SKIP() << "needs tests/fixtures/postgres.fixture (its .env)";
    for (const auto rekey : {RekeyingSshServer::Rekey::same_key, RekeyingSshServer::Rekey::other_key}) {
        const bool other = rekey == RekeyingSshServer::Rekey::other_key;
        SCOPED_TRACE(other ? "another key" : "the same key");
        RekeyingSshServer server(rekey);
        char* err = nullptr;
        OvrinConn* conn = engine_connect(options(server).dump().c_str(), &err);
        ASSERT_NE(conn, nullptr) << take(err);
        // Queries for three seconds: the new exchange comes a second after the login.
        Json failed;
        int ran = 0;
        for (const auto until = Clock::now() + std::chrono::seconds(3); Clock::now() < until && failed.is_null();) {
            failed = query_error(conn);
            ran += failed.is_null();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GE(server.exchanges(), 2) << "the server started no new exchange";
        if (!other) {
            EXPECT_TRUE(failed.is_null()) << failed.dump();
        } else {
            const Json mismatch = {{"code", "HOSTKEY_MISMATCH"},
                                   {"message", "The SSH host key for 127.0.0.1 has changed. This could mean someone is intercepting the connection."},
                                   {"fingerprint", server.other_fingerprint()}};
            EXPECT_EQ(failed, mismatch) << ran << " queries ran";
            EXPECT_EQ(query_error(conn), mismatch) << "a later call";
        }
        engine_close(conn);
    }
}
