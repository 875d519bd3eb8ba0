// A TCP proxy for tests, in front of a server on the loopback: it forwards every connection
// both ways until it is told to stop passing on what the server sends over the connections
// open at that moment, as a proxy or a link that stops forwarding one way would. The
// server's bytes then wait where they are (the server is held up writing), and connections
// made afterwards, such as a cancel's, still pass. Plain sockets and threads, no event loop.
#pragma once

#include "loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class StallingProxy {
public:
    // The server at host (an IPv4 address or "localhost") and port.
    StallingProxy(const std::string& host, uint16_t port)
    {
        server_.sin_family = AF_INET;
        server_.sin_port = htons(port);
        ::inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &server_.sin_addr);
        accepting_ = std::thread([this] { accept(); });
    }

    ~StallingProxy()
    {
        stop_ = true;
        accepting_.join();
        std::lock_guard lock(mutex_);
        for (std::thread& connection : connections_)
            connection.join();
    }

    StallingProxy(const StallingProxy&) = delete;
    StallingProxy& operator=(const StallingProxy&) = delete;

    uint16_t port() const { return listener_.port(); }

    // The connections open now pass on `after` more bytes from the server between them, and
    // then nothing more from it; what the client sends still goes through.
    void stallServerToClient(int64_t after = 0)
    {
        allowance_ = after;
        stallBelow_ = opened_.load();
    }
    // Whether a stalled connection has used up its allowance, and the server's bytes wait.
    bool stalled() const { return stalled_; }
    // The connections open now pass on what the client sends; once that holds `needle`, the
    // server's next answer is dropped and the connection closed both ways, as a link lost
    // just after a request went out would.
    void cutAfterClientSends(const std::string& needle)
    {
        {
            std::lock_guard lock(needleMutex_);
            needle_ = needle;
        }
        cutBelow_ = opened_.load();
    }

private:
    void accept()
    {
        while (!stop_) {
            pollfd wait{listener_.fd(), POLLIN, 0};
            if (::poll(&wait, 1, 50) != 1)
                continue;
            const int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int index = opened_++;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, client, index] { forward(client, index); });
        }
    }

    static bool sendAll(int fd, const char* data, ssize_t size)
    {
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= sent;
        }
        return true;
    }

    void forward(int client, int index)
    {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) != 0) {
            ::close(server);
            ::close(client);
            return;
        }
        char buffer[16384];
        bool cut = false;
        while (!stop_) {
            const bool held = index < stallBelow_ && allowance_ <= 0;
            if (held)
                stalled_ = true;
            pollfd wait[2] = {{client, POLLIN, 0}, {server, short(held ? 0 : POLLIN), 0}};
            if (::poll(wait, 2, 50) <= 0)
                continue;
            if (wait[0].revents) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0 || !sendAll(server, buffer, got))
                    break;
                if (index < cutBelow_) {
                    std::lock_guard lock(needleMutex_);
                    cut = cut || std::string_view(buffer, size_t(got)).find(needle_) != std::string_view::npos;
                }
            }
            if (wait[1].revents && cut) {
                (void)::recv(server, buffer, sizeof buffer, 0);
                break;
            }
            if (wait[1].revents) {
                const bool limited = index < stallBelow_;
                const ssize_t room = limited ? std::min<int64_t>(sizeof buffer, allowance_) : int64_t(sizeof buffer);
                if (room <= 0) {
                    // Held while the server hangs up: poll keeps saying so.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                const ssize_t got = ::recv(server, buffer, size_t(room), 0);
                if (got <= 0 || !sendAll(client, buffer, got))
                    break;
                if (limited)
                    allowance_ -= got;
            }
        }
        ::close(server);
        ::close(client);
    }

    sockaddr_in server_{};
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    // Connections with a lower index than this are held to the allowance.
    std::atomic<int> stallBelow_{0};
    std::atomic<int64_t> allowance_{0};
    std::atomic<bool> stalled_{false};
    // Connections with a lower index than this are cut after the client sent needle_.
    std::atomic<int> cutBelow_{0};
    std::mutex needleMutex_;
    std::string needle_;  // guarded by needleMutex_
    std::thread accepting_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;  // guarded by mutex_
};
