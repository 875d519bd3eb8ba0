/*
 * Tests the TLS client helpers: server_name sorts a host string into a DNS name, an IP address or
 * invalid, and client_config builds a context whose settings are read back through OpenSSL.
 */
#include "tls/client.h"

#include <gtest/gtest.h>

using ovrin::tls::ServerName;
using Kind = ServerName::Kind;

TEST(TlsServerName, HostToCheckedName)
{
    // Each case is host, expected kind and expected text; invalid hosts yield empty text, and
    // valid names keep their case and trailing dot unchanged.
    const std::tuple<const char*, Kind, const char*> cases[] = {
        {"", Kind::dns, "localhost"},  // only the empty host stands for localhost
        {"localhost", Kind::dns, "localhost"},
        {"db.example.com", Kind::dns, "db.example.com"},
        {"DB.Example.COM.", Kind::dns, "DB.Example.COM."},
        {"127.0.0.1", Kind::ip, "127.0.0.1"},
        {"::1", Kind::ip, "::1"},
        {"2001:db8::5", Kind::ip, "2001:db8::5"},
        {"has space", Kind::invalid, ""},
        {"-leading.example", Kind::invalid, ""},
        {"a..b", Kind::invalid, ""},
        {"10.0.0", Kind::invalid, ""},  // all-digit last label: not a host name, not an address
        {"[::1]", Kind::invalid, ""},
    };
    for (const auto& [host, kind, text] : cases) {
        const auto name = ovrin::tls::server_name(host);
        // Streaming the host labels which table row failed, since the loop runs every case.
        EXPECT_EQ(name.kind, kind) << host;
        EXPECT_EQ(name.text, text) << host;
    }
}

TEST(TlsConfig, BuildsAFreshContextEachTime)
{
    for (bool verify : {false, true}) {
        auto a = ovrin::tls::client_config(verify);
        auto b = ovrin::tls::client_config(verify);
        ASSERT_TRUE(a) << a.error().message;
        ASSERT_TRUE(b);
        // Distinct pointers show two calls with the same flag never share one context.
        EXPECT_NE(a.value().get(), b.value().get());
        // Both verify settings require at least TLS 1.2; only the peer-verification mode follows
        // the flag.
        EXPECT_EQ(SSL_CTX_get_min_proto_version(a.value()->native_handle()), TLS1_2_VERSION);
        EXPECT_EQ(SSL_CTX_get_verify_mode(a.value()->native_handle()), verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE);
    }
}
