// A server that breaks the protocol on purpose: the call fails cleanly, the session is
// not trusted afterwards, and a login the server did not prove is refused.
#include "pg/connection.h"
#include "pg/session.h"
#include "pg_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace ovrin;

namespace {

std::string be32(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string message(char type, const std::string& body) { return type + be32(static_cast<uint32_t>(body.size() + 4)) + body; }

const std::string ready = message('K', be32(42) + be32(7)) + message('Z', "I");
const std::string auth_ok = message('R', be32(0));
// The answer to the text formats a session sets once it is ready.
const std::string formats_set = message('C', std::string("SET") + '\0') + message('C', std::string("SET") + '\0')
    + message('C', std::string("SET") + '\0') + message('C', std::string("SET") + '\0') + message('Z', "I");

// Serves one connection: after the startup packet it sends `login`; then, for each
// further read from the client, the next of `replies`; then it waits for the client to
// go, or with hang_up closes at once.
class FakeServer {
public:
    FakeServer(std::string login, std::vector<std::string> replies, bool hang_up = false)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 1);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this, login = std::move(login), replies = std::move(replies), hang_up] {
            int c = accept(fd_, nullptr, nullptr);
            char buf[65536];
            if (recv(c, buf, sizeof buf, 0) > 0)
                send(c, login.data(), login.size(), MSG_NOSIGNAL);
            for (const auto& r : replies)
                if (recv(c, buf, sizeof buf, 0) > 0)
                    send(c, r.data(), r.size(), MSG_NOSIGNAL);
            while (!hang_up && recv(c, buf, sizeof buf, 0) > 0) {
            }
            ::close(c);
        });
    }
    ~FakeServer()
    {
        thread_.join();
        ::close(fd_);
    }
    config::Config options() const
    {
        auto c = pgtest::options("tester", "secret", config::TlsMode::disable);
        c.host = "127.0.0.1";
        c.port = port;
        c.connect_timeout = 5;
        return c;
    }
    uint16_t port = 0;

private:
    int fd_ = -1;
    std::thread thread_;
};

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
        FakeServer server(c.answer, {}, c.hang_up);
        auto o = server.options();
        o.ssl_mode = config::TlsMode::prefer;
        auto conn = pg::connect(o);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), CoreError::make("CONNECT", c.message)) << c.answer;
    }
}
