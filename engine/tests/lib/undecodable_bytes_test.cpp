// Bytes that are not UTF-8 never leave the engine as text: through the twelve functions, a
// cell holding them (a fake PostgreSQL server's under client_encoding SQL_ASCII, '' or UTF8,
// a SQLite TEXT's) comes byte-coded, its column says so, and every other cell as it was.
#include "sqlite/engine_calls.h"
#include "sqlite/scratch_dir.h"
#include "loopback_listener.h"
#include "pg_wire.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace ovrin::test;

namespace {

using namespace pg_wire;

std::string text0(const std::string& s) { return s + '\0'; }
std::string parameter(const std::string& name, const std::string& value) { return message('S', text0(name) + text0(value)); }
std::string done(const std::string& tag) { return message('C', text0(tag)); }
const std::string idle = message('Z', "I");

// Logs anyone in with the given settings reported, answers each later read with `reply` once
// the engine sends a script of two statements, and with "SET" to everything before it.
class FakeServer {
public:
    FakeServer(std::string parameters, std::string reply)
    {
        thread_ = std::thread([this, parameters = std::move(parameters), reply = std::move(reply)] {
            const int c = accept(listener_.fd(), nullptr, nullptr);
            char buf[65536];
            bool first = true;
            for (;;) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                const std::string got(buf, static_cast<size_t>(n));
                std::string out;
                if (first)
                    out = message('R', be32(0)) + parameters + message('K', be32(42) + be32(7)) + idle;
                else if (got.find("SELECT 1; SELECT 2") != std::string::npos)
                    out = reply;
                else if (got[0] == 'X')
                    break;
                else
                    out = done("SET") + idle;
                first = false;
                send(c, out.data(), out.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        });
    }
    ~FakeServer() { thread_.join(); }
    std::string options() const
    {
        return Json{{"kind", "postgres"}, {"host", "127.0.0.1"}, {"port", listener_.port()}, {"user", "tester"}, {"database", "d"}, {"ssl_mode", "disable"}, {"connect_timeout", 5}}
            .dump();
    }

private:
    LoopbackListener listener_;
    std::thread thread_;
};

using Cells = std::vector<std::optional<std::string>>;

// What the engine hands out for each cell: byte-coded where it is not UTF-8.
struct Cell {
    std::string sent;
    std::string given;
};
const Cell cells[] = {
    {"caf\xe9", "caf\xf4\x8f\xbf\xa9"},
    {"\xed\xa0\x80", "\xf4\x8f\xbf\xad\xf4\x8f\xbe\xa0\xf4\x8f\xbe\x80"},                      // a surrogate's three bytes
    {"\xc0\x80", "\xf4\x8f\xbf\x80\xf4\x8f\xbe\x80"},                                          // an overlong NUL
    {"ab\xe2\x82", "ab\xf4\x8f\xbf\xa2\xf4\x8f\xbe\x82"},                                      // cut short
    {"\xf4\x8f\xbe\x80", "\xf4\x8f\xbf\xb4\xf4\x8f\xbe\x8f\xf4\x8f\xbe\xbe\xf4\x8f\xbe\x80"},  // U+10FF80 itself
    // Forms just outside UTF-8: overlong (three and four bytes), past U+10FFFF.
    {"\xe0\x80\x80", "\xf4\x8f\xbf\xa0\xf4\x8f\xbe\x80\xf4\x8f\xbe\x80"},
    {"\xe0\x9f\xbf", "\xf4\x8f\xbf\xa0\xf4\x8f\xbe\x9f\xf4\x8f\xbe\xbf"},
    {"\xf0\x80\x80\x80", "\xf4\x8f\xbf\xb0\xf4\x8f\xbe\x80\xf4\x8f\xbe\x80\xf4\x8f\xbe\x80"},
    {"\xf0\x8f\xbf\xbf", "\xf4\x8f\xbf\xb0\xf4\x8f\xbe\x8f\xf4\x8f\xbe\xbf\xf4\x8f\xbe\xbf"},
    {"\xf4\x90\x80\x80", "\xf4\x8f\xbf\xb4\xf4\x8f\xbe\x90\xf4\x8f\xbe\x80\xf4\x8f\xbe\x80"},
    // Just inside: the first three-byte, four-byte and last characters, U+10FF7F before the codes.
    {"\xe0\xa0\x80", "\xe0\xa0\x80"},
    {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
    {"\xf4\x8f\xbd\xbf", "\xf4\x8f\xbd\xbf"},
};

}  // namespace

TEST(UndecodableBytes, APostgresServerSendsBytesThatAreNotUtf8)
{
    const std::string logins[] = {
        parameter("server_encoding", "SQL_ASCII") + parameter("client_encoding", "SQL_ASCII"),
        parameter("client_encoding", ""),
        parameter("server_encoding", "UTF8") + parameter("client_encoding", "UTF8"),
    };
    std::string described = be16(3);
    for (const char* name : {"plain", "bytes", "z"})
        described += text0(name) + std::string(6, '\0') + be32(25) + std::string(8, '\0');
    for (const auto& login : logins) {
        SCOPED_TRACE(login);
        std::string reply = message('T', described);
        for (const auto& c : cells)
            reply += data_row({"ø", c.sent, std::nullopt});
        reply += data_row({"ok", "æble", ""}) + done("SELECT 6") + done("SELECT 0") + idle;
        FakeServer server(login, reply);
        EngineConnection conn(server.options());
        ASSERT_EQ(conn.connect_error(), "");
        const Ran ran = conn.query("SELECT 1; SELECT 2");
        ASSERT_EQ(ran.error, "");
        EXPECT_EQ(ran.meta["columns"], Json::parse(R"([{"name":"plain","type":"","numeric":false},
            {"name":"bytes","type":"","numeric":false,"byte_codes":true},{"name":"z","type":"","numeric":false}])"));
        ASSERT_EQ(ran.rows.size(), std::size(cells) + 1);
        for (size_t i = 0; i < std::size(cells); ++i)
            EXPECT_EQ(ran.rows[i], (Cells{"ø", cells[i].given, std::nullopt})) << i;
        EXPECT_EQ(ran.rows.back(), (Cells{"ok", "æble", ""}));
    }
}

TEST(UndecodableBytes, ASqliteTextHoldsBytesThatAreNotUtf8)
{
    ScratchDir dir;
    EngineConnection conn(sqlite_options(dir.file("bytes.db")));
    ASSERT_EQ(conn.connect_error(), "");
    std::string values;
    for (const auto& c : cells) {
        std::string hex;
        for (unsigned char b : c.sent)
            hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
        values += (values.empty() ? "" : ", ") + std::string("(CAST(x'") + hex + "' AS TEXT), 'ø')";
    }
    ASSERT_EQ(conn.query("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, w TEXT); "
                         "INSERT INTO t(v, w) VALUES "
                         + values + ", ('æble', 'ø')")
                  .error,
              "");
    const Ran ran = conn.query("SELECT v, w FROM t ORDER BY id");
    ASSERT_EQ(ran.error, "");
    EXPECT_EQ(ran.meta["columns"], Json::parse(R"([{"name":"v","type":"TEXT","numeric":false,"byte_codes":true},
        {"name":"w","type":"TEXT","numeric":false}])"));
    ASSERT_EQ(ran.rows.size(), std::size(cells) + 1);
    for (size_t i = 0; i < std::size(cells); ++i)
        EXPECT_EQ(ran.rows[i], (Cells{cells[i].given, "ø"})) << i;
    EXPECT_EQ(ran.rows.back(), (Cells{"æble", "ø"}));
}
