// Direct channels through a real OpenSSH server: bytes both ways, refusals, the end of the
// session, and no local port anywhere.
#include "ssh/session.h"
#include "ssh/listening_sockets.h"
#include "ssh/serving_processes.h"
#include "ssh/ssh_env.h"

#include "process_memory.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <numeric>
#include <thread>

namespace ovrin::ssh {
namespace {

using testing::env;
using Stream = asio::generic::stream_protocol::socket;

std::shared_ptr<Session> open_session()
{
    auto s = testing::run(connect(testing::password_config(), 30));
    if (!s.ok())
        ADD_FAILURE() << s.error().message;
    return s.ok() ? s.value() : nullptr;
}

Result<Stream> channel_to(const std::shared_ptr<Session>& s, const std::string& host, uint16_t port)
{
    return testing::run(open_channel(s, host, port, 30));
}

// Reads until `count` bytes or the end of the stream.
std::string read_some(Stream& stream, size_t count)
{
    std::string data(count, '\0');
    asio::error_code ec;
    size_t n = asio::read(stream, asio::buffer(data), ec);
    data.resize(n);
    return data;
}

uint16_t closed_port()
{
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// A TCP echo server on 127.0.0.1 for the channels to reach; one thread per connection.
class EchoServer {
public:
    EchoServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0})
    {
        thread_ = std::thread([this] {
            for (;;) {
                asio::ip::tcp::socket peer(io_);
                asio::error_code ec;
                acceptor_.accept(peer, ec);
                if (ec)
                    return;
                // Plain descriptors: these threads may outlive the server object.
                std::thread([fd = peer.release(), ended = ended_] {
                    char buf[16384];
                    for (;;) {
                        ssize_t n = ::read(fd, buf, sizeof buf);
                        if (n <= 0)
                            break;
                        for (ssize_t done = 0; done < n;) {
                            ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
                            if (w <= 0) {
                                n = -1;
                                break;
                            }
                            done += w;
                        }
                        if (n < 0)
                            break;
                    }
                    ::close(fd);
                    ++*ended;
                }).detach();
            }
        });
    }
    ~EchoServer()
    {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocking accept
        thread_.join();
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Connections whose client has gone.
    int ended() const { return *ended_; }

private:
    std::shared_ptr<std::atomic<int>> ended_ = std::make_shared<std::atomic<int>>(0);
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

TEST(SshChannel, CarriesTheServersBytesWithoutAnyListeningSocket)
{
    OVRIN_REQUIRE_SSHD();
    auto session = open_session();
    ASSERT_TRUE(session);
    // The SSH server itself is a TCP service to reach: it greets first, then hangs up on a
    // client that is not one.
    auto stream = channel_to(session, "127.0.0.1", testing::port_of("OVRIN_SSH_PORT"));
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    EXPECT_EQ(read_some(stream.value(), 8), "SSH-2.0-");
    EXPECT_EQ(testing::own_listening_sockets(), std::set<std::string>{});

    asio::write(stream.value(), asio::buffer(std::string("not ssh\r\n")));
    asio::error_code ec;
    std::string rest(4096, '\0');
    size_t total = 0;
    while (!ec)
        total += stream.value().read_some(asio::buffer(rest), ec);
    EXPECT_EQ(ec, asio::error::eof);
}

TEST(SshChannel, TwoChannelsCarryMegabytesBothWaysAtOnce)
{
    OVRIN_REQUIRE_SSHD();
    EchoServer echo;
    EXPECT_FALSE(testing::own_listening_sockets().empty());  // the check does see a listening socket
    auto session = open_session();
    ASSERT_TRUE(session);
    auto run_one = [&](char seed, bool& ok) {
        auto stream = channel_to(session, "localhost", echo.port());
        if (!stream.ok()) {
            ADD_FAILURE() << stream.error().message;
            return;
        }
        std::string sent(3 * 1024 * 1024 + 17, '\0');
        for (size_t i = 0; i < sent.size(); ++i)
            sent[i] = static_cast<char>(seed + i * 31 % 251);
        std::thread writer([&] { asio::write(stream.value(), asio::buffer(sent)); });
        std::string got = read_some(stream.value(), sent.size());
        writer.join();
        ok = got == sent;
    };
    bool first = false, second = false;
    std::thread a([&] { run_one('a', first); });
    std::thread b([&] { run_one('q', second); });
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

TEST(SshChannel, ReleasingAStreamClosesOnlyItsOwnChannel)
{
    OVRIN_REQUIRE_SSHD();
    EchoServer echo;
    auto session = open_session();
    ASSERT_TRUE(session);
    auto kept = channel_to(session, "127.0.0.1", echo.port());
    ASSERT_TRUE(kept.ok()) << kept.error().message;
    {
        auto released = channel_to(session, "127.0.0.1", echo.port());
        ASSERT_TRUE(released.ok()) << released.error().message;
        asio::write(released.value(), asio::buffer(std::string("one")));
        EXPECT_EQ(read_some(released.value(), 3), "one");
    }
    for (int i = 0; i < 2000 && echo.ended() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(echo.ended(), 1);
    asio::write(kept.value(), asio::buffer(std::string("two")));
    EXPECT_EQ(read_some(kept.value(), 3), "two");
}

TEST(SshChannel, RefusedChannelNamesTheDatabaseHostAndLeavesTheSessionUsable)
{
    OVRIN_REQUIRE_SSHD();
    auto session = open_session();
    ASSERT_TRUE(session);
    uint16_t port = closed_port();
    auto refused = channel_to(session, "127.0.0.1", port);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, code::ssh_channel);
    EXPECT_EQ(refused.error().message, "SSH: could not reach 127.0.0.1:" + std::to_string(port) + " from the SSH server: Failed to open channel (ConnectFailed)");
    EXPECT_FALSE(refused.error().fingerprint);

    auto unknown = channel_to(session, "no-such-host.invalid", 5432);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code, code::ssh_channel);
    EXPECT_EQ(unknown.error().message.rfind("SSH: could not reach no-such-host.invalid:5432 from the SSH server: ", 0),
              0u)
        << unknown.error().message;

    using namespace std::string_literals;
    auto cut = channel_to(session, "127.0.0.1\0evil"s, 5432);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().code, code::ssh_channel);
    EXPECT_EQ(cut.error().message,
              "SSH: could not reach 127.0.0.1\0evil:5432 from the SSH server: the host name contains a NUL character"s);

    auto later = channel_to(session, "127.0.0.1", testing::port_of("OVRIN_SSH_PORT"));
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(read_some(later.value(), 8), "SSH-2.0-");
}

TEST(SshChannel, DisconnectEndsOpenChannelsAndRefusesNewOnes)
{
    OVRIN_REQUIRE_SSHD();
    EchoServer echo;
    auto session = open_session();
    ASSERT_TRUE(session);
    auto stream = channel_to(session, "127.0.0.1", echo.port());
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    asio::write(stream.value(), asio::buffer(std::string("ping")));
    EXPECT_EQ(read_some(stream.value(), 4), "ping");

    const std::string log = env("OVRIN_SSH_LOG");
    auto goodbyes = [&] {
        std::string text = testing::read_file(log);
        size_t count = 0;
        for (size_t at = text.find("Received disconnect from"); at != std::string::npos;
             at = text.find("Received disconnect from", at + 1)) {
            if (text.compare(text.find(':', text.find(" port ", at)), 4, ":11:") == 0)
                ++count;
        }
        return count;
    };
    const size_t before = goodbyes();
    disconnect(*session);
    char byte;
    asio::error_code ec;
    stream.value().read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec);  // the end of the stream, not a hang

    auto after = channel_to(session, "127.0.0.1", echo.port());
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().code, code::ssh_channel);
    EXPECT_EQ(after.error().message, "SSH: could not reach 127.0.0.1:" + std::to_string(echo.port()) + " from the SSH server: Channel send error");
    // The server heard the goodbye, by application (reason 11).
    bool heard = false;
    for (int i = 0; i < 400 && !heard; ++i) {
        heard = goodbyes() > before;
        if (!heard)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(heard);
}

TEST(SshChannel, AStalledServerBoundsTheOpeningAndAGoneOneEndsTheStreams)
{
    OVRIN_REQUIRE_SSHD();
    if (env("OVRIN_SSH_FREEZE_PORT").empty())
        GTEST_SKIP() << "OVRIN_SSH_FREEZE_PORT not set";
    auto c = testing::password_config();
    c.port = testing::port_of("OVRIN_SSH_FREEZE_PORT");
    auto session = testing::run(connect(c, 30));
    ASSERT_TRUE(session.ok()) << session.error().message;
    const uint16_t target = testing::port_of("OVRIN_SSH_PORT");
    // A first channel makes sure the server's process for the logged-in session is there.
    auto first = channel_to(session.value(), "127.0.0.1", target);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(read_some(first.value(), 8), "SSH-2.0-");
    {
        testing::SilencedServer serving(c.port);
        ASSERT_FALSE(serving.empty());
        auto stalled = testing::run(open_channel(session.value(), "127.0.0.1", target, 1));
        ASSERT_FALSE(stalled.ok());
        EXPECT_EQ(stalled.error().code, code::ssh_channel);
        EXPECT_EQ(stalled.error().message, "SSH: could not reach 127.0.0.1:" + std::to_string(target) + " from the SSH server: timed out waiting for the server's answer");
    }
    // Awake again, the server confirms the old request, which is closed; new channels open.
    auto later = channel_to(session.value(), "127.0.0.1", target);
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(read_some(later.value(), 8), "SSH-2.0-");

    // The server goes away: the open stream ends and no channel opens any more.
    for (int pid : testing::processes_serving_us(c.port))
        ::kill(pid, SIGTERM);
    char rest[256];
    asio::error_code ec;
    while (!ec)
        later.value().read_some(asio::buffer(rest), ec);
    auto gone = channel_to(session.value(), "127.0.0.1", target);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code, code::ssh_channel);
    const std::string prefix = "SSH: could not reach 127.0.0.1:" + std::to_string(target) + " from the SSH server: ";
    EXPECT_TRUE(gone.error().message == prefix + "Channel send error" || gone.error().message == prefix + "Disconnected")
        << gone.error().message;
}

// A server behind the SSH server that answers every byte it reads with pieces written one
// after another, each after a short pause, as a database sends a reply in several writes.
class PiecesServer {
public:
    static constexpr auto pause = std::chrono::milliseconds(2);

    explicit PiecesServer(std::vector<size_t> pieces) : pieces_(std::move(pieces)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0})
    {
        thread_ = std::thread([this] {
            asio::ip::tcp::socket peer(io_);
            asio::error_code ec;
            acceptor_.accept(peer, ec);
            if (ec)
                return;
            // As PostgreSQL does: its pieces leave at once, whatever is unacknowledged.
            peer.set_option(asio::ip::tcp::no_delay(true), ec);
            peer_ = peer.release();
            const std::string slice(64 * 1024, 'p');
            char request;
            while (::read(peer_, &request, 1) == 1) {
                for (size_t size : pieces_) {
                    std::this_thread::sleep_for(pause);
                    for (size_t left = size; left > 0;) {
                        const ssize_t sent = ::send(peer_, slice.data(), std::min(left, slice.size()), MSG_NOSIGNAL);
                        if (sent <= 0)
                            return;
                        left -= static_cast<size_t>(sent);
                    }
                }
            }
        });
    }
    ~PiecesServer()
    {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        if (peer_ >= 0)
            ::shutdown(peer_, SHUT_RDWR);
        thread_.join();
        if (peer_ >= 0)
            ::close(peer_);
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    const std::vector<size_t> pieces_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::atomic<int> peer_{-1};
    std::thread thread_;
};

// The SSH server holds a short piece back while one it sent before is unacknowledged (Nagle's
// algorithm), and the kernel delays an acknowledgement by up to 40 ms: the tunnel must not
// leave a short reply, or the end of a long one, waiting for that. The silence before the last
// segment of each piece arrives stays far below those 40 ms. (Silences further inside a long
// piece are the machine's own speed, not a held segment, and are not counted.)
TEST(SshChannel, NoPieceOfAReplyWaitsForADelayedAcknowledgement)
{
    OVRIN_REQUIRE_SSHD();
    auto session = open_session();
    ASSERT_TRUE(session);
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* what;
        std::vector<size_t> pieces;
    };
    for (const auto& c : {Case{"a short reply in two writes", {100, 100}},
                          Case{"a long reply and its short end", {1 << 20, 100}}}) {
        SCOPED_TRACE(c.what);
        PiecesServer server(c.pieces);
        auto stream = channel_to(session, "127.0.0.1", server.port());
        ASSERT_TRUE(stream.ok()) << stream.error().message;
        // Where each piece ends in the reply; a segment on loopback is at most 64 KiB.
        std::vector<size_t> ends;
        std::partial_sum(c.pieces.begin(), c.pieces.end(), std::back_inserter(ends));
        const auto nearAnEnd = [&](size_t from, size_t to) {
            return std::any_of(ends.begin(), ends.end(), [&](size_t end) { return from < end && to + 64 * 1024 >= end; });
        };
        const size_t reply = std::accumulate(c.pieces.begin(), c.pieces.end(), size_t{0});
        constexpr int turns = 32;
        int held = 0;
        std::string silences;
        for (int turn = 0; turn < turns; ++turn) {
            asio::write(stream.value(), asio::buffer(std::string("?")));
            auto last = Clock::now();
            Clock::duration longest{};
            std::string buffer(64 * 1024, '\0');
            for (size_t got = 0; got < reply;) {
                asio::error_code ec;
                const size_t before = got;
                got += stream.value().read_some(asio::buffer(buffer.data(), std::min(buffer.size(), reply - got)), ec);
                ASSERT_FALSE(ec) << ec.message();
                const auto now = Clock::now();
                if (nearAnEnd(before, got))
                    longest = std::max(longest, now - last);
                last = now;
            }
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
            silences += " " + std::to_string(ms);
            held += ms >= 30;
        }
        // A busy machine may stall a turn now and then; a delayed acknowledgement stalls most.
        EXPECT_LE(held, 3) << "silence before a piece's end per turn, ms:" << silences;
    }
}

// A reader slower than the server: the tunnel holds the server back through the channel's
// window instead of taking in what it sends. What the process holds stays a few batches.
TEST(SshChannel, ASlowReaderHoldsTheServerBackInsteadOfFillingMemory)
{
    if (processMemory::sanitized)
        GTEST_SKIP() << "resident sizes mean nothing under AddressSanitizer";
    OVRIN_REQUIRE_SSHD();
    constexpr size_t total = 48u << 20;
    PiecesServer server({total});
    auto session = open_session();
    ASSERT_TRUE(session);
    auto stream = channel_to(session, "127.0.0.1", server.port());
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    asio::write(stream.value(), asio::buffer(std::string("?")));
    ASSERT_TRUE(processMemory::resetPeak());
    const double before = processMemory::MiB("VmHWM");
    std::string buffer(64 * 1024, '\0');
    size_t got = 0;
    // The first 8 MiB at about 64 MiB/s, the rest at once.
    while (got < total) {
        asio::error_code ec;
        got += stream.value().read_some(asio::buffer(buffer), ec);
        ASSERT_FALSE(ec) << ec.message() << " after " << got << " bytes";
        if (got < (8u << 20))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double grew = processMemory::MiB("VmHWM") - before;
    EXPECT_LT(grew, 16.0) << "MiB taken in while the reader was slow";
    EXPECT_EQ(got, total);
}

TEST(SshChannel, ReleasingTheSessionEndsItsChannels)
{
    OVRIN_REQUIRE_SSHD();
    EchoServer echo;
    auto session = open_session();
    ASSERT_TRUE(session);
    auto stream = channel_to(session, "127.0.0.1", echo.port());
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    session.reset();
    char byte;
    asio::error_code ec;
    stream.value().read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace ovrin::ssh
