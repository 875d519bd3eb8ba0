// The runtime's threads as a whole process sees them: none until PostgreSQL is used,
// then exactly two, whatever resolves host names.
#include "ovrin/engine.h"

#include <gtest/gtest.h>

#include "thread_names.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Binds a loopback TCP socket to port 0 so the kernel picks a free port, reads that port back with
// getsockname, then closes the socket, so that nothing listens there when the failing connect
// below tries it.
uint16_t closed_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

// The runtime threads are counted by their name "ovrin-core". A SQLite connection must start none.
// The first PostgreSQL connect, even one that fails, must bring the count to exactly two, and
// later connects must leave it at two.
TEST(PgThreads, SqliteStartsNoneAndPostgresExactlyTwo)
{
    char dir[] = "/tmp/ovrin-threads-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string lite = std::string(R"({"kind":"sqlite","path":")") + dir + R"(/t.db"})";
    char* err = nullptr;
    OvrinConn* conn = engine_connect(lite.c_str(), &err);
    ASSERT_NE(conn, nullptr) << (err ? err : "");
    OvrinResult* r = engine_query(conn, R"({"sql":"SELECT 1"})", nullptr);
    ASSERT_NE(r, nullptr);
    result_free(r);
    // A cancel on a SQLite connection with nothing running must not start the runtime either.
    engine_cancel(conn);
    engine_close(conn);
    EXPECT_EQ(threads_named("ovrin-core"), 0);

    // A connect that fails still needs the runtime; "localhost" goes through name resolution.
    const std::string pg = R"({"kind":"postgres","host":"localhost","port":)" + std::to_string(closed_port()) + R"(,"user":"nobody","connect_timeout":2})";
    EXPECT_EQ(engine_connect(pg.c_str(), &err), nullptr);
    engine_string_free(err);
    EXPECT_EQ(threads_named("ovrin-core"), 2);

    // This part runs only against a live server, and it also reads OVRIN_PG_TRUST_USER, which must
    // then be set too.
    if (const char* port = std::getenv("OVRIN_PG_PORT")) {
        const std::string real = std::string(R"({"kind":"postgres","host":"localhost","port":)") + port + R"(,"user":")" + std::getenv("OVRIN_PG_TRUST_USER") + R"(","database":"postgres"})";
        // Three connects, each cancelled and closed, still leave exactly two threads, so
        // connections share the runtime's threads rather than adding their own.
        for (int i = 0; i < 3; ++i) {
            conn = engine_connect(real.c_str(), &err);
            ASSERT_NE(conn, nullptr) << err;
            engine_cancel(conn);
            engine_close(conn);
        }
        EXPECT_EQ(threads_named("ovrin-core"), 2);
    }
    // The scratch directory holds the SQLite file made above and is removed through the shell.
    std::system((std::string("rm -rf ") + dir).c_str());
}
