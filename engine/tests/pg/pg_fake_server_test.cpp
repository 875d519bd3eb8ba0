// A server that breaks the protocol on purpose: the call fails cleanly, the session is
// not trusted afterwards, every reader of a reply holds the same rules, what a server can
// make a session keep is bounded, a login the server did not prove is refused, and a server
// that turns a SCRAM login into another one is given nothing.
#include "pg/auth.h"
#include "pg/change_session.h"
#include "pg/connection.h"
#include "pg/from_postgres.h"
#include "pg/session.h"
#include "flooding_server.h"
#include "loopback_listener.h"
#include "pg_server.h"
#include "pg_wire.h"
#include "process_memory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <functional>
#include <thread>

using namespace ovrin;

namespace {

using namespace pg_wire;

const std::string ready = message('K', be32(42) + be32(7)) + message('Z', "I");
const std::string auth_ok = message('R', be32(0));
// The answer to the text formats a session sets once it is ready.
const std::string formats_set = message('C', std::string("SET") + '\0') + message('C', std::string("SET") + '\0')
    + message('C', std::string("SET") + '\0') + message('C', std::string("SET") + '\0') + message('Z', "I");

// A connection to a server of the test's own on the loopback.
config::Config fake_options(uint16_t port)
{
    auto c = pgtest::options("tester", "secret", config::TlsMode::disable);
    c.host = "127.0.0.1";
    c.port = port;
    c.connect_timeout = 5;
    return c;
}

// Serves one connection: after the startup packet it sends `login`; then, for each
// further read from the client, the next of `replies` made from what that read brought;
// then it waits for the client to go, or with hang_up closes at once. received() is every
// byte the client sent.
class FakeServer {
public:
    using Reply = std::function<std::string(const std::string& read)>;

    FakeServer(std::string login, std::vector<std::string> replies, bool hang_up = false)
        : FakeServer(std::move(login), fixed(std::move(replies)), hang_up) {}
    FakeServer(std::string login, std::vector<Reply> replies, bool hang_up = false)
    {
        thread_ = std::thread([this, login = std::move(login), replies = std::move(replies), hang_up] {
            int c = accept(listener_.fd(), nullptr, nullptr);
            char buf[65536];
            auto read = [&] {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    return false;
                last_.assign(buf, static_cast<size_t>(n));
                received_ += last_;
                return true;
            };
            if (read())
                send(c, login.data(), login.size(), MSG_NOSIGNAL);
            for (const auto& r : replies) {
                if (!read())
                    break;
                const std::string reply = r(last_);
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            while (!hang_up && read()) {
            }
            ::close(c);
        });
    }
    ~FakeServer()
    {
        if (thread_.joinable())
            thread_.join();
    }
    config::Config options() const { return fake_options(listener_.port()); }
    // Waits for the client to go first.
    const std::string& received()
    {
        thread_.join();
        return received_;
    }

private:
    static std::vector<Reply> fixed(std::vector<std::string> replies)
    {
        std::vector<Reply> out;
        for (auto& r : replies)
            out.push_back([r = std::move(r)](const std::string&) { return r; });
        return out;
    }

    LoopbackListener listener_;
    std::thread thread_;
    std::string last_;
    std::string received_;
};

// A connect to server fails with message.
void expect_refused(const FakeServer& server, const std::string& message)
{
    auto conn = pg::connect(server.options());
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().code, "CONNECT");
    EXPECT_EQ(conn.error().message, message);
}

std::string row_description(int columns)
{
    std::string body = be16(static_cast<uint16_t>(columns));
    for (int i = 0; i < columns; ++i)
        body += "c" + std::string(1, '\0') + std::string(6, '\0') + be32(25) + std::string(8, '\0');
    return message('T', body);
}

}  // namespace

TEST(PgFakeServer, BrokenRepliesFailTheCallAndTheSession)
{
    const std::pair<std::string, std::string> cases[] = {
        {row_description(2) + message('D', be16(1) + be32(1) + "x"), "protocol error: data row does not match its row description"},
        {row_description(1) + message('D', be16(1) + be32(1000) + "x"), "protocol error: data row does not match its row description"},
        {std::string("D") + be32(0x7fffffff), "protocol error: message length out of range"},
        {message('E', "Mno terminator"), "protocol error: malformed error response"},
        {message('1', ""), "protocol error: unexpected message '1' in a query reply"},
        // Rows the reply never described, or after their result was complete.
        {message('D', be16(1) + be32(1) + "x") + message('Z', "I"), "protocol error: data row without a row description"},
        {row_description(1) + message('C', std::string("SELECT 0") + '\0') + message('D', be16(1) + be32(1) + "x") + message('Z', "I"),
         "protocol error: data row without a row description"},
        // A second result described before the first was complete would drop its rows.
        {row_description(1) + message('D', be16(1) + be32(1) + "x") + row_description(1) + message('C', std::string("SELECT 1") + '\0') + message('Z', "I"),
         "protocol error: row description before the previous result was complete"},
        // Only idle, in a transaction block and in a failed one are transaction states.
        {row_description(1) + message('C', std::string("SELECT 0") + '\0') + message('Z', "X"), "protocol error: malformed ready-for-query"},
        {row_description(1) + message('C', std::string("SELECT 0") + '\0') + message('Z', std::string(1, '\0')), "protocol error: malformed ready-for-query"},
    };
    for (const auto& [reply, text] : cases) {
        FakeServer server(auth_ok + ready, {formats_set, reply});
        auto conn = pg::connect(server.options());
        ASSERT_TRUE(conn) << conn.error().message;
        auto r = pg::query(**conn, "SELECT 1; SELECT 2", 10);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), CoreError::make("CONNECT", text));
        // Nothing more is believed from this server.
        EXPECT_EQ(pg::query(**conn, "SELECT 3; SELECT 4", 10).error().code, "CLOSED");
    }

    // A ready-for-query too long to be read with the rest is refused too; the server hangs up
    // after it, so a reply left waiting for its end would end as closed.
    const std::string long_ready = row_description(1) + message('C', std::string("SELECT 0") + '\0') + message('Z', std::string(1u << 20, 'I'));
    FakeServer server(auth_ok + ready, {formats_set, long_ready}, true);
    auto conn = pg::connect(server.options());
    ASSERT_TRUE(conn) << conn.error().message;
    auto r = pg::query(**conn, "SELECT 1; SELECT 2", 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "CONNECT");
    EXPECT_EQ(r.error().message, "protocol error: malformed ready-for-query");
}

// The reads of catalogs, startup SQL, saves and wrapped pages take the same care as a query:
// a row after its result was complete, or never described, ends the session.
TEST(PgFakeServer, BrokenRepliesToTheEnginesOwnSql)
{
    const std::string cases[] = {
        row_description(1) + message('C', std::string("SELECT 0") + '\0') + message('D', be16(1) + be32(1) + "x") + message('Z', "I"),
        message('D', be16(1) + be32(1) + "x") + message('Z', "I"),
    };
    for (const auto& reply : cases) {
        FakeServer server(auth_ok + ready, {formats_set, reply});
        auto conn = pg::connect(server.options());
        ASSERT_TRUE(conn) << conn.error().message;
        auto rows = pg::simple_rows(**conn, "SELECT 1");
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error(), CoreError::make("CONNECT", "protocol error: data row without a row description"));
        EXPECT_EQ(pg::simple_rows(**conn, "SELECT 2").error().code, "CLOSED");
    }
}

TEST(PgFakeServer, LoginsTheServerDidNotProve)
{
    const std::string sasl = message('R', be32(10) + "SCRAM-SHA-256" + '\0' + '\0');
    struct Case {
        std::string login;
        std::vector<std::string> replies;
        std::string message;
    } cases[] = {
        // Straight to "ok" without the server's proof.
        {sasl, {auth_ok + ready}, "SCRAM: the server did not prove itself"},
        // A server nonce that does not start with ours.
        {sasl, {message('R', be32(11) + "r=notours,s=QUJD,i=4096")}, "SCRAM: the server's nonce does not extend ours"},
        {message('R', be32(7)), {}, "authentication method 7 is not supported"},
        {message('R', be32(10) + "OTHER" + '\0' + '\0'), {}, "the server offers no SASL mechanism we support"},
        {message('Q', ""), {}, "protocol error: unexpected message 'Q' during startup"},
    };
    for (const auto& c : cases) {
        FakeServer server(c.login, c.replies);
        auto conn = pg::connect(server.options());
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), CoreError::make("CONNECT", c.message));
    }
}

namespace {

// The server's half of SCRAM-SHA-256 for the password "secret": its first message for the
// client's, and its signature for the client's final message.
struct ScramServer {
    std::string client_first_bare;
    std::string server_first;

    std::string first(const std::string& read)
    {
        client_first_bare = read.substr(read.find("n=,r="));
        server_first = "r=" + client_first_bare.substr(5) + "srv,s=" + pg::auth::base64("salt") + ",i=4096";
        return message('R', be32(11) + server_first);
    }
    std::string final_message(const std::string& read) const
    {
        const std::string client_final = read.substr(read.find("c=biws"));
        const std::string without_proof = client_final.substr(0, client_final.find(",p="));
        const std::string auth_message = client_first_bare + "," + server_first + "," + without_proof;
        unsigned char salted[32];
        PKCS5_PBKDF2_HMAC("secret", 6, reinterpret_cast<const unsigned char*>("salt"), 4, 4096, EVP_sha256(), sizeof salted, salted);
        unsigned char key[EVP_MAX_MD_SIZE], signature[EVP_MAX_MD_SIZE];
        unsigned int key_len = 0, signature_len = 0;
        HMAC(EVP_sha256(), salted, sizeof salted, reinterpret_cast<const unsigned char*>("Server Key"), 10, key, &key_len);
        HMAC(EVP_sha256(), key, static_cast<int>(key_len), reinterpret_cast<const unsigned char*>(auth_message.data()),
             auth_message.size(), signature, &signature_len);
        return message('R', be32(12) + "v=" + pg::auth::base64({reinterpret_cast<char*>(signature), signature_len}));
    }
};

}  // namespace

TEST(PgFakeServer, NothingIsGivenAwayOnceScramHasBegun)
{
    const std::string sasl = message('R', be32(10) + "SCRAM-SHA-256" + '\0' + '\0');
    const std::string cleartext = message('R', be32(3));
    const std::string md5 = message('R', be32(5) + "wxyz");
    const std::string not_proved = "SCRAM: the server did not prove itself";
    using Reply = FakeServer::Reply;
    auto scram = std::make_shared<ScramServer>();
    const Reply first = [scram](const std::string& read) { return scram->first(read); };
    const Reply proof = [scram](const std::string& read) { return scram->final_message(read); };
    const Reply first_again = [scram](const std::string&) { return message('R', be32(11) + scram->server_first); };
    auto send = [](std::string reply) -> Reply { return [reply](const std::string&) { return reply; }; };
    const struct {
        const char* what;
        std::string login;
        std::vector<Reply> replies;
        std::string message;
    } cases[] = {
        {"SASL, then cleartext", sasl, {send(cleartext)}, "SCRAM: after the exchange began, the server asked for a cleartext password; nothing was sent"},
        {"SASL, then MD5", sasl, {send(md5)}, "SCRAM: after the exchange began, the server asked for an MD5 password; nothing was sent"},
        {"SASL, then SASL again", sasl, {send(sasl)}, "SCRAM: after the exchange began, the server asked for a new SASL exchange; nothing was sent"},
        {"SASL continue, then cleartext", sasl, {first, send(cleartext)}, "SCRAM: after the exchange began, the server asked for a cleartext password; nothing was sent"},
        {"SASL continue, then MD5", sasl, {first, send(md5)}, "SCRAM: after the exchange began, the server asked for an MD5 password; nothing was sent"},
        {"SASL continue twice", sasl, {first, first_again}, "protocol error: unexpected SASL continuation"},
        {"proved, then cleartext", sasl, {first, [proof, cleartext](const std::string& read) { return proof(read) + cleartext; }}, "SCRAM: after the exchange began, the server asked for a cleartext password; nothing was sent"},
        {"ok without the final", sasl, {first, send(auth_ok + ready)}, not_proved},
        {"ready without ok", sasl, {first, send(ready)}, not_proved},
        {"ready at once", sasl, {send(ready)}, not_proved},
        {"proved, ready without ok", sasl, {first, [proof](const std::string& read) { return proof(read) + ready; }}, "protocol error: the server was ready before the login ended"},
        {"ok, then cleartext", auth_ok + cleartext, {}, "protocol error: authentication request after the login ended"},
        {"MD5, then cleartext", message('R', be32(5) + "abcd"), {send(cleartext)}, "the server asked for a cleartext password after the password was given; nothing was sent"},
        {"ready without a login", ready, {}, "protocol error: the server was ready before the login ended"},
        // A SASL exchange's later steps before its start: there is no exchange to go on with.
        {"SASL final at once", message('R', be32(12) + "v=c2lnbmF0dXJl"), {}, "protocol error: unexpected SASL final"},
        {"SASL continue at once", message('R', be32(11) + "r=abc,s=QUJD,i=4096"), {}, "protocol error: unexpected SASL continuation"},
        {"MD5, then SASL final", message('R', be32(5) + "abcd"), {send(message('R', be32(12) + "v=c2lnbmF0dXJl"))}, "protocol error: unexpected SASL final"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server(c.login, c.replies);
        expect_refused(server, c.message);
        const std::string& received = server.received();
        EXPECT_EQ(received.find("secret"), std::string::npos);
        EXPECT_EQ(received.find(pg::auth::md5_password("tester", "secret", "wxyz")), std::string::npos);
    }

    // The whole exchange in order still logs in.
    FakeServer server(sasl, {first, [proof](const std::string& read) { return proof(read) + auth_ok + ready; }, send(formats_set)});
    auto conn = pg::connect(server.options());
    EXPECT_TRUE(conn) << conn.error().message;
}

// Until the login ends the server has proved nothing: a message longer than a login needs is
// refused from its head, before its bytes are read (the server here sends only the head and
// waits), and a ready-for-query must say a transaction state. A real server's long texts pass.
TEST(PgFakeServer, WhatALoginReadsIsBounded)
{
    auto head = [](char type, uint32_t length) { return type + be32(length); };
    const std::string sasl = message('R', be32(10) + "SCRAM-SHA-256" + '\0' + '\0');
    const std::string too_long = " bytes during startup, longer than a login needs";
    const std::string formats_unknown_status = formats_set.substr(0, formats_set.size() - 6) + message('Z', "X");
    const struct {
        const char* what;
        std::string login;
        std::vector<std::string> replies;
        std::string message;
    } cases[] = {
        {"authentication request of 1 GiB", head('R', 1u << 30), {}, "protocol error: the server announced a message of 1073741824" + too_long},
        {"SASL continuation of 1 MiB", sasl, {head('R', 1u << 20)}, "protocol error: the server announced a message of 1048576" + too_long},
        {"error of 1 GiB", head('E', 1u << 30), {}, "protocol error: the server announced a message of 1073741824" + too_long},
        {"notice of 2 MiB", head('N', 2u << 20), {}, "protocol error: the server announced a message of 2097152" + too_long},
        {"parameter of 1 GiB after the ok", auth_ok + head('S', 1u << 30), {}, "protocol error: the server announced a message of 1073741824" + too_long},
        {"key data of 1 MiB", auth_ok + head('K', 1u << 20), {}, "protocol error: the server announced a message of 1048576" + too_long},
        {"answer to the text formats of 1 GiB", auth_ok + ready, {head('C', 1u << 30)}, "protocol error: the server announced a message of 1073741824" + too_long},
        {"ready with an unknown state", auth_ok + message('Z', "X"), {}, "protocol error: malformed ready-for-query"},
        {"ready without a state", auth_ok + message('Z', ""), {}, "protocol error: malformed ready-for-query"},
        {"text formats ready with an unknown state", auth_ok + ready, {formats_unknown_status}, "protocol error: malformed ready-for-query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server(c.login, c.replies);
        expect_refused(server, c.message);
    }

    const std::string notice = message('N', std::string("SNOTICE") + '\0' + "C00000" + '\0' + "M" + std::string(200000, 'n') + '\0' + '\0');
    const std::string parameter = message('S', std::string("search_path") + '\0' + std::string(100000, 's') + '\0');
    FakeServer server(notice + auth_ok + parameter + ready, {formats_set});
    auto conn = pg::connect(server.options());
    EXPECT_TRUE(conn) << conn.error().message;
}

TEST(PgFakeServer, AnswerToTheTlsRequestMustBeSOrN)
{
    const struct {
        std::string answer;
        bool hang_up;
        std::string message;
    } cases[] = {
        {"E", false, "protocol error: invalid answer to the TLS request"},
        // Agrees to TLS, then goes before the handshake.
        {"S", true, "error performing TLS handshake: tls handshake eof"},
    };
    for (const auto& c : cases) {
        FakeServer server(c.answer, std::vector<std::string>{}, c.hang_up);
        auto o = server.options();
        o.ssl_mode = config::TlsMode::prefer;
        auto conn = pg::connect(o);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), CoreError::make("CONNECT", c.message)) << c.answer;
    }
}

// The session's text formats are set as the login ends, within the connect's time limit: a
// server that refuses one of them is still connected to; one that never answers is given up.
TEST(PgFakeServer, TheTextFormatsAreSetWithinTheConnect)
{
    const std::string refused =
        message('E', std::string("SERROR") + '\0' + "C42704" + '\0' + "Munrecognized configuration parameter" + '\0' + '\0')
        + message('Z', "I");
    {
        FakeServer server(auth_ok + ready, {refused});
        auto conn = pg::connect(server.options());
        EXPECT_TRUE(conn) << conn.error().message;
    }
    FakeServer silent(auth_ok + ready, std::vector<std::string>{}, false);
    auto options = silent.options();
    options.connect_timeout = 1;
    auto conn = pg::connect(options);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().code, "CONNECT");
    EXPECT_EQ(conn.error().message.rfind("Timed out connecting to 127.0.0.1", 0), 0u) << conn.error().message;
}

namespace {

std::string parameter_status(const std::string& name, const std::string& value)
{
    return message('S', name + '\0' + value + '\0');
}

std::string complete(const std::string& tag) { return message('C', tag + '\0'); }

// The call's error as "CODE: message", or "OK".
template <class T>
std::string failure_of(const Result<T>& r)
{
    return r ? "OK" : r.error().code + ": " + r.error().message;
}

const std::string failed = message('E', std::string("SERROR") + '\0' + "C42P01" + '\0' + "Mno such table" + '\0' + '\0');

// `count` settings of distinct names, each with a value of `bytes` bytes.
std::string settings(int count, size_t bytes = 8)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += parameter_status("ext.setting_" + std::to_string(i), std::string(bytes, 'v'));
    return out;
}

}  // namespace

// What a server can make a session keep is bounded: the settings it reports (names and their
// bytes), the refusals of COPY it is owed (one at a time: the server answers each with an error
// before it may ask again) and the completions of a reply (no more than its text has
// statements). Past a bound the session ends, at the login or later.
TEST(PgFakeServer, WhatASessionKeepsOfAServerIsBounded)
{
    const std::string one_row = row_description(1) + message('D', be16(1) + be32(1) + "x") + complete("SELECT 1");
    const std::string too_many = "protocol error: the server reported more than 100 settings";
    const std::string too_big = "protocol error: the server's settings came to more than 4 MiB";
    const struct {
        const char* what;
        std::string reply;
        std::string message;
    } replies[] = {
        {"101 settings", settings(101) + one_row + message('Z', "I"), too_many},
        {"settings of 5 MiB", settings(5, 1u << 20) + one_row + message('Z', "I"), too_big},
        {"a COPY asked for twice", message('G', std::string(1, '\0') + be16(0)) + message('G', std::string(1, '\0') + be16(0)) + failed + message('Z', "I"),
         "protocol error: a second COPY request before the refusal of the first was answered"},
        {"three completions of two statements", complete("SELECT 0") + complete("SELECT 0") + complete("SELECT 0") + message('Z', "I"),
         "protocol error: more command completions than the request has statements"},
    };
    for (const auto& c : replies) {
        SCOPED_TRACE(c.what);
        FakeServer server(auth_ok + ready, {formats_set, c.reply});
        auto conn = pg::connect(server.options());
        ASSERT_TRUE(conn) << conn.error().message;
        const auto error = failure_of(pg::query(**conn, "SELECT 1; SELECT 2", 10));
        EXPECT_EQ(error, "CONNECT: " + c.message);
        // Nothing more is believed from this server.
        if (error == "CONNECT: " + c.message) {
            EXPECT_EQ(failure_of(pg::query(**conn, "SELECT 3; SELECT 4", 10)), "CLOSED: The connection to the server was closed");
        }
    }

    // The same bounds while the session starts.
    const struct {
        const char* what;
        std::string login;
        std::vector<std::string> replies;
        std::string message;
    } logins[] = {
        {"101 settings at the login", auth_ok + settings(101) + ready, {}, too_many},
        {"settings of 5 MiB at the login", auth_ok + settings(5, 1000000) + ready, {}, too_big},
        {"101 settings with the text formats", auth_ok + ready, {settings(101) + formats_set}, too_many},
        {"five completions of the four text formats", auth_ok + ready, {complete("SET") + formats_set}, "protocol error: more command completions than the request has statements"},
    };
    for (const auto& c : logins) {
        SCOPED_TRACE(c.what);
        FakeServer server(c.login, c.replies);
        expect_refused(server, c.message);
    }

    // Up to the bounds, a session goes on: a hundred settings, one of them reported again and
    // again with new values, and the last value is the one the session reads. (Not
    // client_encoding: a call during which that changes fails.)
    std::string changes;
    for (int i = 0; i < 1000; ++i)
        changes += parameter_status("DateStyle", i % 2 ? "ISO, MDY" : "SQL, DMY");
    FakeServer server(auth_ok + settings(99) + ready, {formats_set, changes + one_row + complete("SELECT 0") + message('Z', "I")});
    auto conn = pg::connect(server.options());
    ASSERT_TRUE(conn) << conn.error().message;
    auto r = pg::query(**conn, "SELECT 1; SELECT 2", 10);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*conn)->session()->client->parameter("DateStyle"), "ISO, MDY");
}

// The rows a batch's statements return (the startup SQL, a save's BEGIN) are read past: a
// server that answers the startup SQL with two million rows leaves nothing of them behind.
TEST(PgFakeServer, RowsNobodyReadsAreNotKept)
{
    if (processMemory::sanitized)
        GTEST_SKIP() << "resident sizes mean nothing under AddressSanitizer";
    constexpr int rows = 2000000;
    const std::string row = message('D', be16(1) + be32(1) + "x");
    std::string answer = row_description(1);
    answer.reserve(answer.size() + rows * row.size() + 64);
    for (int i = 0; i < rows; ++i)
        answer += row;
    answer += complete("SELECT " + std::to_string(rows)) + message('Z', "I");
    FakeServer server(auth_ok + ready, {formats_set, std::move(answer)});
    auto options = server.options();
    options.startup_sql = "SELECT generate_series(1, 2000000)";
    if (!processMemory::resetPeak())
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    const double before = processMemory::MiB("VmHWM");
    auto conn = pg::connect(options);
    ASSERT_TRUE(conn) << conn.error().message;
    // The fake server's own copy of its 24 MB answer is in the figure; the rows kept would
    // be six times as much.
    EXPECT_LT(processMemory::MiB("VmHWM") - before, 64) << "MiB more at the peak than before the connect";
}

namespace {

// An error's or a notice's body: each field's code and text, then their end.
std::string text_fields(std::initializer_list<std::pair<char, std::string>> fields)
{
    std::string body;
    for (const auto& [code, text] : fields)
        body += code + text + '\0';
    return body + '\0';
}

std::string cut_mark(size_t whole) { return "… [cut: " + std::to_string(whole) + " bytes in all]"; }

constexpr size_t text_bound = 1u << 20;

}  // namespace

// After the login a server's texts are bounded as during it: each field of an error is cut
// after 1 MiB, at a whole character, with a mark that gives its whole length, and a notice is
// read past. What is left reads as the whole error would.
TEST(PgFakeServer, AServersTextsAreCutAfterTheLogin)
{
    const std::string idle = message('Z', "I");
    const std::string rows = row_description(1) + message('D', be16(1) + be32(1) + "x") + complete("SELECT 1") + complete("SELECT 1");
    const std::string long_text(3 * text_bound, 't');
    std::string across = "x";  // a two-byte character across the bound
    for (size_t i = 0; i < text_bound; ++i)
        across += "\xc3\xa9";
    const std::string across_cut = across.substr(0, text_bound - 1) + cut_mark(across.size());
    const struct {
        const char* what;
        std::string reply;
        std::string outcome;
    } cases[] = {
        {"a message of 3 MiB", message('E', text_fields({{'S', "ERROR"}, {'C', "42P01"}, {'M', long_text}})) + idle,
         "QUERY: " + long_text.substr(0, text_bound) + cut_mark(long_text.size())},
        {"a detail and a hint with a character across the bound",
         message('E', text_fields({{'S', "ERROR"}, {'M', "short"}, {'D', across}, {'H', across}})) + idle,
         "QUERY: short\n" + across_cut + "\nHint: " + across_cut},
        {"a field sent twice", message('E', text_fields({{'M', long_text}, {'S', "ERROR"}, {'M', "the last"}})) + idle, "QUERY: the last"},
        {"fields nobody reads", message('E', text_fields({{'V', "ERROR"}, {'W', long_text}, {'M', "m"}, {'S', "FEHLER"}})) + idle, "QUERY: m"},
        {"a notice of 3 MiB before the rows", message('N', text_fields({{'S', "NOTICE"}, {'M', long_text}})) + rows + idle, "OK"},
        {"an error of 3 MiB without its end", message('E', "SERROR" + std::string(1, '\0') + "M" + long_text) + idle,
         "CONNECT: protocol error: malformed error response"},
        {"bytes after its end", message('E', text_fields({{'M', long_text}}) + "x") + idle, "CONNECT: protocol error: malformed error response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server(auth_ok + ready, {formats_set, c.reply});
        auto conn = pg::connect(server.options());
        ASSERT_TRUE(conn) << conn.error().message;
        const std::string outcome = failure_of(pg::query(**conn, "SELECT 1; SELECT 2", 10));
        EXPECT_EQ(outcome.size(), c.outcome.size());
        EXPECT_TRUE(outcome == c.outcome) << outcome.substr(0, 200);
    }
}

// A text of 100 MiB costs a session no more memory than the beginning it keeps: an error and
// a notice are read as they come, never held whole.
TEST(PgFakeServer, ALongTextIsNeverHeldWhole)
{
    if (processMemory::sanitized)
        GTEST_SKIP() << "resident sizes mean nothing under AddressSanitizer";
    constexpr size_t text = 100u << 20;
    const std::string idle = message('Z', "I");
    const struct {
        const char* what;
        FloodingServer::Write answer;
        std::string outcome;
    } cases[] = {
        {"an error",
         [&](pg_socket::PieceWriter& out) {
             out.put(text_message_start('E', "SERROR" + std::string(1, '\0'), 'M', text));
             out.fill('t', text);
             out.put(std::string(2, '\0') + idle);
         },
         "QUERY: " + std::string(text_bound, 't') + cut_mark(text)},
        {"a notice",
         [&](pg_socket::PieceWriter& out) {
             out.put(text_message_start('N', "SNOTICE" + std::string(1, '\0'), 'M', text));
             out.fill('t', text);
             out.put(std::string(2, '\0') + row_description(1) + message('D', be16(1) + be32(1) + "x") + complete("SELECT 1") + complete("SELECT 1") + idle);
         },
         "OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FloodingServer server(nullptr, c.answer);
        auto conn = pg::connect(fake_options(server.port()));
        ASSERT_TRUE(conn) << conn.error().message;
        if (!processMemory::resetPeak())
            GTEST_SKIP() << "the peak resident size cannot be reset here";
        const double before = processMemory::MiB("VmHWM");
        const std::string outcome = failure_of(pg::query(**conn, "SELECT 1; SELECT 2", 10));
        EXPECT_LT(processMemory::MiB("VmHWM") - before, 32) << "MiB more at the peak than before the query";
        EXPECT_TRUE(outcome == c.outcome) << outcome.size() << " bytes: " << outcome.substr(0, 200);
    }
}

// Every reader of a reply holds the same rules: a script's run, the engine's own SQL (catalog
// requests, counts, the startup SQL) and a save's statements. Each broken reply ends the call
// and the session alike, on every path.
TEST(PgFakeServer, OneReadersRulesForEveryReply)
{
    const std::string row = message('D', be16(1) + be32(1) + "x");
    const std::string ready_idle = message('Z', "I");
    const struct {
        const char* what;
        std::string reply;
        std::string message;
    } replies[] = {
        {"a second description before the first result completed", row_description(1) + row + row_description(1) + row + complete("SELECT 1") + ready_idle,
         "protocol error: row description before the previous result was complete"},
        {"a row after the error", row_description(1) + failed + row + ready_idle, "protocol error: data row without a row description"},
        {"a row never described", row + complete("SELECT 1") + ready_idle, "protocol error: data row without a row description"},
        {"a row of another shape", row_description(2) + row + complete("SELECT 1") + ready_idle, "protocol error: data row does not match its row description"},
        {"a malformed error after the first", failed + message('E', "Mno terminator") + ready_idle, "protocol error: malformed error response"},
        {"a message no query is answered with", message('V', be32(0)) + ready_idle, "protocol error: unexpected message 'V' in a query reply"},
    };
    // How each reader sends its request, and what opens the reply to it.
    const struct {
        const char* what;
        std::string opening;
        std::function<std::string(pg::Connection&)> run;
    } paths[] = {
        {"a script", "",
         [](pg::Connection& conn) { return failure_of(pg::query(conn, "SELECT 1; SELECT 2", 10)); }},
        {"the engine's own SQL", "",
         [](pg::Connection& conn) { return failure_of(pg::simple_rows(conn, "SELECT 1")); }},
        {"a save's statement", message('1', "") + message('2', ""),
         [](pg::Connection& conn) {
             std::vector<std::optional<std::string>> rows;
             auto done = pg::execute_statement(*conn.session()->client, "SELECT 1", &rows);
             return done ? std::string("OK") : failure_of(Result<Unit>(error::from_postgres(done.error(), true)));
         }},
    };
    for (const auto& path : paths) {
        for (const auto& c : replies) {
            SCOPED_TRACE(std::string(path.what) + ": " + c.what);
            FakeServer server(auth_ok + ready, {formats_set, path.opening + c.reply});
            auto conn = pg::connect(server.options());
            ASSERT_TRUE(conn) << conn.error().message;
            const auto error = path.run(**conn);
            EXPECT_EQ(error, "CONNECT: " + c.message);
            if (error == "CONNECT: " + c.message) {
                EXPECT_EQ(failure_of(pg::simple_rows(**conn, "SELECT 2")), "CLOSED: The connection to the server was closed");
            }
        }
    }

    // A statement's description, which types a lone statement's columns, is read by them too.
    const std::pair<const char*, std::string> descriptions[] = {
        {"rows in a description", message('1', "") + row_description(1) + row + ready_idle},
        {"a second description", message('1', "") + row_description(1) + row_description(1) + ready_idle},
    };
    const std::string script = row_description(1) + row + complete("SELECT 1") + ready_idle;
    for (const auto& [what, reply] : descriptions) {
        SCOPED_TRACE(what);
        FakeServer server(auth_ok + ready, {formats_set, reply + script});
        auto conn = pg::connect(server.options());
        ASSERT_TRUE(conn) << conn.error().message;
        EXPECT_EQ(failure_of(pg::query(**conn, "SELECT 1", 10)).rfind("CONNECT: protocol error: ", 0), 0u);
    }
}

// The answer to the text formats a session sets as its login ends is read by the same rules,
// and holds no rows.
TEST(PgFakeServer, TheLoginsOwnReplyKeepsTheRulesToo)
{
    const struct {
        const char* what;
        std::string reply;
        std::string message;
    } cases[] = {
        {"a malformed error after the first", failed + message('E', "Mno terminator") + message('Z', "I"), "protocol error: malformed error response"},
        {"rows", row_description(1) + message('D', be16(1) + be32(1) + "x") + formats_set, "protocol error: unexpected message 'T' while setting up the session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server(auth_ok + ready, {c.reply});
        expect_refused(server, c.message);
    }
}

// A setting the server reports in a form that cannot be read ends the session, whenever it
// comes: the session would otherwise go on under a client_encoding that is no longer the
// server's.
TEST(PgFakeServer, AMalformedSettingEndsTheSession)
{
    const std::string malformed[] = {
        message('S', std::string("client_encoding") + '\0' + "LATIN1"),
        message('S', std::string("client_encoding")),
        message('S', std::string("client_encoding") + '\0' + "LATIN1" + '\0' + "more"),
    };
    for (const auto& setting : malformed) {
        SCOPED_TRACE(std::string(setting.substr(5)));
        {
            FakeServer server(auth_ok + ready, {formats_set, row_description(1) + setting + complete("SELECT 0") + complete("SELECT 0") + message('Z', "I")});
            auto conn = pg::connect(server.options());
            ASSERT_TRUE(conn) << conn.error().message;
            const auto error = failure_of(pg::query(**conn, "SELECT 1; SELECT 2", 10));
            EXPECT_EQ(error, "CONNECT: protocol error: malformed parameter status");
            if (error == "CONNECT: protocol error: malformed parameter status") {
                EXPECT_EQ(failure_of(pg::query(**conn, "SELECT 3; SELECT 4", 10)), "CLOSED: The connection to the server was closed");
            }
        }
        FakeServer at_login(auth_ok + setting + ready, std::vector<std::string>{});
        expect_refused(at_login, "protocol error: malformed parameter status");
        FakeServer with_formats(auth_ok + ready, {setting + formats_set});
        expect_refused(with_formats, "protocol error: malformed parameter status");
    }
}
