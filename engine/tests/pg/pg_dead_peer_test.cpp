// A direct session whose peer vanishes mid-query: the TCP keep-alive finds out and the
// query ends with CLOSED instead of waiting for good.
#include "pg/connection.h"
#include "pg/keep_alive.h"
#include "pg_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace ovrin;

namespace {

int dial(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Drops a socket without a word to its peer: no FIN, no RST. Needs CAP_NET_ADMIN.
bool vanish(int fd)
{
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0)
        return false;
    ::close(fd);
    return true;
}

// A listening socket on a free loopback port.
int listen_on_loopback(uint16_t& port)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 4);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return listener;
}

bool can_vanish()
{
    uint16_t port = 0;
    int listener = listen_on_loopback(port);
    int client = dial(port);
    int server = ::accept(listener, nullptr, nullptr);
    const bool ok = client >= 0 && server >= 0 && vanish(server);
    if (!ok && server >= 0)
        ::close(server);
    if (client >= 0)
        ::close(client);
    ::close(listener);
    return ok;
}

// Forwards one connection to the server until it is told to vanish; then the first bytes
// the client sends after that still reach the server, and the client's side of the link
// disappears without a word.
class VanishingProxy {
public:
    explicit VanishingProxy(uint16_t upstream) : upstream_(upstream)
    {
        listener_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~VanishingProxy()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    void vanish_after_next_request() { armed_ = true; }
    bool vanished() const { return vanished_; }

private:
    void run()
    {
        int client = -1;
        int server = -1;
        char buf[65536];
        const int on = 1;
        while (!stop_) {
            // Acknowledge at once what the client sends: its side then holds nothing unanswered
            // when the link goes, and only a keep-alive probe can find out.
            if (client >= 0)
                ::setsockopt(client, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            pollfd p[3] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 3, 100) <= 0)
                continue;
            if ((p[0].revents & POLLIN) && client < 0) {
                client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                server = dial(upstream_);
            }
            if (p[2].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(server, buf, sizeof buf);
                if (n <= 0 || ::write(client, buf, static_cast<size_t>(n)) != n)
                    break;
            }
            if (p[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0 || ::write(server, buf, static_cast<size_t>(n)) != n)
                    break;
                if (armed_) {
                    vanished_ = vanish(client);
                    client = -1;
                    break;
                }
            }
        }
        if (client >= 0)
            ::close(client);
        if (server >= 0)
            ::close(server);
    }

    uint16_t upstream_;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> armed_{false};
    std::atomic<bool> vanished_{false};
    std::thread thread_;
};

// Short keep-alive times for the length of one test.
class ShortKeepAlive {
public:
    ShortKeepAlive() : saved_(pg::keep_alive())
    {
        pg::set_keep_alive({std::chrono::seconds(1), std::chrono::seconds(1), 3, std::chrono::milliseconds(5000)});
    }
    ~ShortKeepAlive() { pg::set_keep_alive(saved_); }

private:
    pg::KeepAlive saved_;
};

}  // namespace

TEST(PgDeadPeer, QueryEndsClosedWhenThePeerVanishes)
{
    SKIP_WITHOUT_SERVER();
    if (!can_vanish())
        GTEST_SKIP() << "dropping a connection without a word needs CAP_NET_ADMIN (TCP_REPAIR)";
    ShortKeepAlive short_keep_alive;
    VanishingProxy proxy(pgtest::port());
    auto options = pgtest::scram();
    options.host = "127.0.0.1";
    options.port = proxy.port();
    auto conn = pg::connect(options);
    ASSERT_TRUE(conn) << conn.error().message;

    proxy.vanish_after_next_request();
    // The thread is left to itself should the query never end, so the test still ends.
    auto outcome = std::make_shared<std::promise<CoreError>>();
    auto ended = outcome->get_future();
    std::thread([outcome, c = conn.value()] {
        auto r = pg::query(*c, "SELECT pg_sleep(30)", 10);
        outcome->set_value(r ? CoreError::make("OK", "") : r.error());
    }).detach();

    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the query still waits on a peer that is gone";
    EXPECT_TRUE(proxy.vanished());
    const CoreError error = ended.get();
    EXPECT_EQ(error.code, code::closed) << error.message;
}
