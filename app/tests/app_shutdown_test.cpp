// The application's end: every connection is shut down and closed, a connect that hangs does
// not hold the exit past the deadline, and nothing reaches the GUI thread afterwards. Its own
// executable: after the shutdown this process hands nothing more to its GUI thread.
#include "engine/AppShutdown.h"
#include "engine/EngineConnection.h"
#include "engine_await.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A server that takes connections and never says a word: a connect to it waits out its time-out.
class SilentServer {
public:
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 8) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    int port() const { return port_; }
    // True once a client's connection waits in the backlog: its connect is then under way.
    bool waitForClient(int milliseconds) const
    {
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, milliseconds) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(AppShutdownTest, ClosesEveryConnectionAndLeavesAHungConnectBehind)
{
    QTemporaryDir dir;
    auto opened = awaitConnect({{QStringLiteral("kind"), QStringLiteral("sqlite")},
                                {QStringLiteral("path"), dir.filePath(QStringLiteral("a.db"))}},
                               Dialect::sqlite);
    ASSERT_TRUE(opened.outcome && opened.outcome->has_value());
    EngineConnection::Pointer busy = opened.outcome->value();
    QObject window;
    bool busyAnswered = false;
    busy->query(QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"),
                10, &window, [&](auto) { busyAnswered = true; });

    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    bool connectAnswered = false;
    EngineConnection::connect({{QStringLiteral("kind"), QStringLiteral("postgres")},
                               {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                               {QStringLiteral("port"), silent.port()},
                               {QStringLiteral("user"), QStringLiteral("u")},
                               {QStringLiteral("database"), QStringLiteral("d")},
                               {QStringLiteral("ssl_mode"), QStringLiteral("disable")},
                               {QStringLiteral("connect_timeout"), 8}},
                              Dialect::postgres, QStringLiteral("hung"), &window,
                              [&](auto) { connectAnswered = true; });

    ASSERT_TRUE(silent.waitForClient(30000));

    QElapsedTimer clock;
    clock.start();
    // The hung connect is still running when the deadline passes.
    EXPECT_FALSE(AppShutdown::run(std::chrono::milliseconds(1500)));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(busy->isClosed());

    // Nothing is handed to the GUI thread any more, whoever asks.
    bool posted = false;
    MainThread::post(MainThread::Receiver::unguarded(), [&] { posted = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(posted);
    EXPECT_FALSE(connectAnswered);
    EXPECT_FALSE(busyAnswered);
}

}  // namespace
