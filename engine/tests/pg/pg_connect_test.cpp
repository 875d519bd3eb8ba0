// Connecting to the fixture's servers: every login method, the four TLS modes, time-outs
// and refusals, startup SQL.
#include "pg/connection.h"
#include "pg/session.h"
#include "pg_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ovrin;
using pgtest::env;
using Mode = config::TlsMode;

namespace {

// The first row of sql on a new connection made from c, or the connect's error.
Result<pg::Row> first_row(const config::Config& c, const std::string& sql)
{
    // A failed connect or a failed query is returned as its own error. A reply with no rows yields
    // an empty Row, so the caller's comparison fails instead of reading front() of an empty
    // vector.
    auto conn = pg::connect(c);
    if (!conn)
        return conn.error();
    auto rows = pg::simple_rows(**conn, sql);
    if (!rows)
        return rows.error();
    EXPECT_EQ(rows->size(), 1u);
    return rows->empty() ? pg::Row{} : rows->front();
}

// This gives one row for this backend: role, whether TLS is in use, application_name and
// client_encoding. The login test expects these as {user, ssl, "Ovrin", "UTF8"}.
const std::string who = "SELECT current_user, ssl::text, current_setting('application_name'), "
                        "current_setting('client_encoding') FROM pg_stat_ssl WHERE pid = pg_backend_pid()";

// A loopback port that accepts connections (the kernel completes them) and never answers.
struct SilentPort {
    int fd = -1;
    uint16_t port = 0;
    // sin_port stays zero from value-initialisation, so bind picks a free loopback port and
    // getsockname reads it back. Nothing ever accepts or writes on it, so a client waiting for the
    // server's first byte can only time out.
    SilentPort()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 16);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // Closing the socket frees the port, which closed_port relies on.
    ~SilentPort() { ::close(fd); }
};

// The port is bound while p lives and released when p is destroyed at return. The caller gets a
// port with no listener, so dialling it is refused rather than left hanging.
uint16_t closed_port()
{
    SilentPort p;
    return p.port;  // nothing listens once it is closed
}

}  // namespace

// Each case holds the names of environment variables, not their values; env() looks them up. The
// ssl column shows whether the mode and server together ended in TLS.
TEST(PgConnect, EveryLoginMethod)
{
    SKIP_WITHOUT_SERVER();
    struct Case {
        const char* user;
        const char* password;
        Mode mode;
        const char* ssl;
    } cases[] = {
        {"OVRIN_PG_SCRAM_USER", "OVRIN_PG_SCRAM_PASSWORD", Mode::prefer, "true"},
        {"OVRIN_PG_SCRAM_USER", "OVRIN_PG_SCRAM_PASSWORD", Mode::disable, "false"},
        {"OVRIN_PG_MD5_USER", "OVRIN_PG_MD5_PASSWORD", Mode::prefer, "true"},
        {"OVRIN_PG_CLEAR_USER", "OVRIN_PG_CLEAR_PASSWORD", Mode::require, "true"},
        {"OVRIN_PG_CLEAR_USER", "OVRIN_PG_CLEAR_PASSWORD", Mode::disable, "false"},
        {"OVRIN_PG_TRUST_USER", nullptr, Mode::prefer, "true"},
        {"OVRIN_PG_TLS_USER", "OVRIN_PG_TLS_PASSWORD", Mode::require, "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // The trust role has no password variable, so it logs in with an empty password.
        auto row = first_row(pgtest::options(env(c.user), c.password ? env(c.password) : "", c.mode), who);
        ASSERT_TRUE(row) << row.error().message;
        EXPECT_EQ(*row, (pg::Row{env(c.user), c.ssl, "Ovrin", "UTF8"}));
    }
}

TEST(PgConnect, MissingOrWrongPassword)
{
    SKIP_WITHOUT_SERVER();
    // The role name is spliced into the variable name, so "MD5" reads OVRIN_PG_MD5_USER.
    for (const char* role : {"SCRAM", "MD5", "CLEAR", "TLS"}) {
        const std::string user = env((std::string("OVRIN_PG_") + role + "_USER").c_str());
        SCOPED_TRACE(user);
        // "absent" keeps whatever password options(user) gives, while "" sets it to empty
        // explicitly. Both must fail locally as CONNECT, unlike a wrong password, which the server
        // refuses as QUERY.
        for (const char* none : {"", "absent"}) {
            auto c = pgtest::options(user);
            if (std::string(none).empty())
                c.password = "";  // an empty password counts as none
            auto conn = pg::connect(c);
            ASSERT_FALSE(conn);
            EXPECT_EQ(conn.error().code, "CONNECT");
            EXPECT_NE(conn.error().message.find("password"), std::string::npos) << conn.error().message;
        }
        auto conn = pg::connect(pgtest::options(user, "not-the-password"));
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().code, "QUERY");
        EXPECT_EQ(conn.error().message, "password authentication failed for user \"" + user + "\"");
    }
}

// Each case ends either in a connection, whose ssl column is checked, or in a CONNECT error whose
// message must start with outcome. The trust store holds the fixture's authority for the whole
// test.
TEST(PgConnect, TlsModesAgainstBothServers)
{
    SKIP_WITHOUT_SERVER();
    pgtest::TrustStore trust(env("OVRIN_PG_CA"));
    const std::string refused = "error performing TLS handshake: server does not support TLS";
    const std::string wrong_name = env("OVRIN_PG_WRONG_NAME_HOST");
    struct Case {
        Mode mode;
        bool plain_server;
        const char* host;
        const char* outcome;  // ssl column, or the start of the CONNECT message
    } cases[] = {
        {Mode::disable, false, "127.0.0.1", "false"},
        {Mode::prefer, false, "127.0.0.1", "true"},
        {Mode::require, false, "127.0.0.1", "true"},
        {Mode::verify_full, false, "localhost", "true"},
        {Mode::verify_full, false, "127.0.0.1", "true"},  // the certificate names the address
        {Mode::disable, true, "127.0.0.1", "false"},
        {Mode::prefer, true, "127.0.0.1", "false"},  // falls back to plain
        {Mode::require, true, "127.0.0.1", refused.c_str()},
        {Mode::verify_full, true, "localhost", refused.c_str()},
        // An address the certificate does not name: only verify-full minds.
        {Mode::require, false, wrong_name.c_str(), "true"},
        {Mode::verify_full, false, wrong_name.c_str(),
         "error performing TLS handshake: invalid peer certificate: "},
    };
    for (const auto& c : cases) {
        auto o = pgtest::scram();
        o.ssl_mode = c.mode;
        o.host = c.host;
        if (c.plain_server)
            o.port = pgtest::port("OVRIN_PG_PLAIN_PORT");
        SCOPED_TRACE(std::string(c.host) + " mode " + std::to_string(static_cast<int>(c.mode)) + (c.plain_server ? " plain" : " tls"));
        auto row = first_row(o, who);
        const std::string outcome = c.outcome;
        // Only "true" and "false" mean success; any other outcome is a message prefix compared
        // through substr.
        if (outcome == "true" || outcome == "false") {
            ASSERT_TRUE(row) << row.error().message;
            EXPECT_EQ((*row)[1], outcome);
        } else {
            ASSERT_FALSE(row);
            EXPECT_EQ(row.error().code, "CONNECT");
            EXPECT_EQ(row.error().message.substr(0, outcome.size()), outcome) << row.error().message;
        }
    }
}

// The scope below trusts only the other authority. Its store is released before the fixture's
// authority is trusted for the TLS-only role.
TEST(PgConnect, VerifyFullNeedsATrustedAuthority)
{
    SKIP_WITHOUT_SERVER();
    auto o = pgtest::scram();
    o.host = "localhost";
    o.ssl_mode = Mode::verify_full;
    {
        pgtest::TrustStore other(env("OVRIN_PG_OTHER_CA"));
        auto conn = pg::connect(o);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().message,
                  "error performing TLS handshake: invalid peer certificate: unable to get local issuer certificate");
        o.ssl_mode = Mode::require;  // the same server without the certificate check
        EXPECT_TRUE(pg::connect(o));
    }
    // The TLS-only role gets in over verify-full once the authority is trusted.
    pgtest::TrustStore trust(env("OVRIN_PG_CA"));
    auto tls = pgtest::options(env("OVRIN_PG_TLS_USER"), env("OVRIN_PG_TLS_PASSWORD"), Mode::verify_full);
    tls.host = "localhost";
    EXPECT_TRUE(pg::connect(tls));
    // With TLS disabled the server itself turns the role away, so the error comes back as QUERY
    // with its "no encryption" text.
    tls.ssl_mode = Mode::disable;
    auto plain = pg::connect(tls);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().code, "QUERY");
    EXPECT_NE(plain.error().message.find("no encryption"), std::string::npos) << plain.error().message;
}

// No fixture server is needed: one port never answers and the other has nothing listening.
TEST(PgConnect, TimeOutsAndRefusals)
{
    SilentPort silent;
    // With an empty host, the timeout message keeps the host as given, so it reads "Timed out
    // connecting to :<port>".
    for (const char* host : {"127.0.0.1", ""}) {
        auto o = pgtest::options("nobody", "", Mode::disable);
        o.host = host;
        o.port = silent.port;
        o.connect_timeout = 0;  // one second
        auto conn = pg::connect(o);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), CoreError::make("CONNECT", "Timed out connecting to " + std::string(host) + ":" + std::to_string(silent.port)));
    }
    const uint16_t port = closed_port();
    for (const char* host : {"127.0.0.1", ""}) {
        auto o = pgtest::options("nobody");
        o.host = host;
        o.port = port;
        auto conn = pg::connect(o);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().code, "CONNECT");
        // A refusal on an empty host names localhost, for example "Could not connect to
        // localhost:<port>: ", unlike the timeout message above.
        const std::string dialled = *host ? host : "localhost";
        EXPECT_EQ(conn.error().message.rfind("Could not connect to " + dialled + ":" + std::to_string(port) + ": ", 0), 0u)
            << conn.error().message;
    }
}

// With no database given, the server looks for one named after the user, which the fixture does
// not have.
TEST(PgConnect, DatabaseDefaultsToTheUserName)
{
    SKIP_WITHOUT_SERVER();
    auto o = pgtest::scram();
    o.database = "";
    auto conn = pg::connect(o);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), CoreError::make("QUERY", "database \"" + o.user + "\" does not exist"));
}

TEST(PgConnect, StartupSqlRunsWholeAndItsFailureLeavesNothing)
{
    SKIP_WITHOUT_SERVER();
    auto o = pgtest::scram();
    // Both statements run in order, so the second SET decides the value that SHOW reads back.
    o.startup_sql = "  SET application_name = 'first';\nSET application_name = 'second'; \n";
    auto conn = pg::connect(o);
    ASSERT_TRUE(conn) << conn.error().message;
    auto rows = pg::simple_rows(**conn, "SHOW application_name");
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<pg::Row>{{"second"}}));

    o.startup_sql = " \n\t ";  // white space only: nothing sent
    EXPECT_TRUE(pg::connect(o));

    // The SET runs before the failing SELECT, but the whole connect fails with the server's error
    // as QUERY.
    o.startup_sql = "SET application_name = 'x'; SELECT * FROM no_such_table";
    conn = pg::connect(o);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().code, "QUERY");
    EXPECT_EQ(conn.error().message.rfind("relation \"no_such_table\" does not exist", 0), 0u) << conn.error().message;
}

// Each case changes one field of a copy of o. The port has no listener, so if the connect went as
// far as dialling, the error would be "Could not connect" rather than the expected message.
TEST(PgConnect, NulIsRefusedBeforeAnythingIsSent)
{
    // No server needed: the refusal comes before the host is even dialled.
    auto o = pgtest::options("", "");
    o.host = "127.0.0.1";
    o.port = closed_port();
    const std::pair<std::function<void(config::Config&)>, std::string> cases[] = {
        {[](auto& c) { c.host = std::string("127.0.0.1\0x", 11); }, "The host name contains a NUL character"},
        {[](auto& c) { c.user = std::string("a\0b", 3); }, "The user name contains a NUL character"},
        {[](auto& c) { c.database = std::string("a\0b", 3); }, "The database name contains a NUL character"},
        {[](auto& c) { c.password = std::string("a\0b", 3); }, "The password contains a NUL character"},
        {[](auto& c) { c.startup_sql = std::string("SELECT 1\0", 9); }, "The startup SQL contains a NUL character"},
    };
    for (const auto& [change, message] : cases) {
        auto c = o;
        change(c);
        auto conn = pg::connect(c);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), CoreError::make("CONNECT", message));
    }
}

// Every OID below 10000 that builtin_type_name knows must have the same name in pg_type. The count
// of known OIDs must also pass 70, so a near-empty table fails the test.
TEST(PgConnect, BuiltInTypeNamesMatchTheServer)
{
    SKIP_WITHOUT_SERVER();
    auto conn = pg::connect(pgtest::super());
    ASSERT_TRUE(conn) << conn.error().message;
    auto rows = pg::simple_rows(**conn, "SELECT oid::int8, typname FROM pg_type WHERE oid < 10000");
    ASSERT_TRUE(rows);
    size_t known = 0;
    for (const auto& row : *rows) {
        // The oid is cast to int8 in the query, so its text parses with stoul; the cell is
        // optional and dereferenced here.
        auto name = pg::wire::builtin_type_name(static_cast<uint32_t>(std::stoul(*row[0])));
        if (!name)
            continue;
        ++known;
        EXPECT_EQ(*name, *row[1]) << *row[0];
    }
    EXPECT_GT(known, 70u);
}
