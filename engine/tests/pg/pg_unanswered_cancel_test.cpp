// A server that reads a cancel request and never hangs up: the cancel holds up neither the
// connection's next call, nor a later cancel, nor its close.
#include "pg/connection.h"
#include "loopback_listener.h"
#include "pg_server.h"
#include "pg_socket.h"
#include "pg_wire.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace ovrin;

namespace {

using namespace pg_wire;
using Clock = std::chrono::steady_clock;

// Takes any number of connections. A session is logged in and each query after the text
// formats is answered with one row; a cancel request is counted and its connection read
// until the client goes, never closed from here.
class DeafToCancels {
public:
    DeafToCancels()
    {
        accepting_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                std::lock_guard lock(mutex_);
                clients_.push_back(c);
                serving_.emplace_back([this, c] { serve(c); });
            }
        });
    }
    ~DeafToCancels()
    {
        listener_.shutdown();
        accepting_.join();
        std::lock_guard lock(mutex_);
        for (int c : clients_)
            ::shutdown(c, SHUT_RDWR);
        for (auto& t : serving_)
            t.join();
        for (int c : clients_)
            ::close(c);
    }
    config::Config options() const
    {
        auto c = pgtest::options("tester", "secret", config::TlsMode::disable);
        c.host = "127.0.0.1";
        c.port = listener_.port();
        c.connect_timeout = 10;
        return c;
    }
    // Whether `count` cancel requests came within `limit`.
    bool cancels_came(int count, std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        return came_.wait_for(lock, limit, [&] { return cancels_ >= count; });
    }

private:
    void serve(int c)
    {
        std::string body;
        if (!pg_socket::read_packet(c, body))
            return;
        if (pg_socket::be32_at(body, 0) == pg_socket::cancel_request_code) {
            {
                std::lock_guard lock(mutex_);
                ++cancels_;
            }
            came_.notify_all();
            while (pg_socket::read_exactly(c, body, 1)) {
            }
            return;
        }
        pg_socket::send_all(c, message('R', be32(0)) + message('K', be32(42) + be32(7)) + message('Z', "I"));
        bool formats_set = false;
        char type = 0;
        while (pg_socket::read_message(c, type, body) && type == 'Q') {
            const std::string done = message('C', std::string(formats_set ? "SELECT 1" : "SET") + '\0');
            if (!formats_set) {
                pg_socket::send_all(c, done + done + done + done + message('Z', "I"));
                formats_set = true;
                continue;
            }
            pg_socket::send_all(c, message('T', be16(1) + "c" + '\0' + std::string(6, '\0') + be32(25) + std::string(8, '\0')) + data_row({"1"}) + done + done + message('Z', "I"));
        }
    }

    LoopbackListener listener_;
    std::mutex mutex_;
    std::condition_variable came_;
    int cancels_ = 0;                   // guarded by mutex_
    std::vector<int> clients_;          // guarded by mutex_
    std::vector<std::thread> serving_;  // guarded by mutex_
    std::thread accepting_;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

TEST(PgUnansweredCancel, HoldsUpNeitherTheNextCallNorALaterCancelNorTheClose)
{
    DeafToCancels server;
    auto conn = pg::connect(server.options());
    ASSERT_TRUE(conn) << conn.error().message;

    // Nothing runs: each cancel is meant for the next call. The second one goes out too,
    // though the server never hung up after the first.
    const auto start = Clock::now();
    pg::cancel(**conn);
    ASSERT_TRUE(server.cancels_came(1, std::chrono::seconds(5)));
    pg::cancel(**conn);
    EXPECT_TRUE(server.cancels_came(2, std::chrono::seconds(5))) << "the second cancel was not sent";
    EXPECT_LT(seconds_since(start), 3);

    const auto next = Clock::now();
    auto ran = pg::query(**conn, "SELECT 1; SELECT 2", 10);
    EXPECT_TRUE(ran) << ran.error().message;
    EXPECT_LT(seconds_since(next), 3) << "the next call waited for the cancel's connection to end";

    // A close right after a cancel: the next call fails as closed at once.
    pg::cancel(**conn);
    ASSERT_TRUE(server.cancels_came(3, std::chrono::seconds(5)));
    pg::close(**conn);
    const auto closed = Clock::now();
    auto after = pg::query(**conn, "SELECT 1; SELECT 2", 10);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().code, "CLOSED");
    EXPECT_LT(seconds_since(closed), 3) << "the call after the close waited for the cancel's connection to end";
}
