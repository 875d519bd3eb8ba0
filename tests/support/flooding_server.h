// A PostgreSQL server on the loopback that floods its one client with what it is told,
// writing as it goes (a piece at a time, so that it holds little itself): after the
// authentication's ok it writes `login`, then its key data and ready; it answers the session's
// text formats, and the client's next query (the startup SQL, when there is one) with
// `answer`; each later query gets an empty answer, until the client goes. A deaf one reads
// nothing after its answer and holds the connection until it goes itself. Plain sockets and a
// thread, no event loop.
#pragma once

#include "loopback_listener.h"
#include "pg_socket.h"
#include "pg_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class FloodingServer {
public:
    using Write = std::function<void(pg_socket::PieceWriter&)>;

    FloodingServer(Write login, Write answer, bool deaf = false)
        : login_(std::move(login)), answer_(std::move(answer)), deaf_(deaf), serving_([this] { serve(); })
    {
    }

    ~FloodingServer()
    {
        {
            std::lock_guard lock(mutex_);
            going_ = true;
            if (client_ >= 0)
                ::shutdown(client_, SHUT_RDWR);
        }
        gone_.notify_all();
        listener_.shutdown();
        serving_.join();
    }

    FloodingServer(const FloodingServer&) = delete;
    FloodingServer& operator=(const FloodingServer&) = delete;

    uint16_t port() const { return listener_.port(); }

private:
    void serve()
    {
        const int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        {
            std::lock_guard lock(mutex_);
            client_ = client;
            if (going_)
                ::shutdown(client_, SHUT_RDWR);
        }
        converse(client);
        if (deaf_) {
            std::unique_lock lock(mutex_);
            gone_.wait(lock, [this] { return going_; });
        }
        std::lock_guard lock(mutex_);
        ::close(client);
        client_ = -1;
    }

    void converse(int client)
    {
        using namespace pg_wire;
        const std::string ready = message('Z', "I");
        // The startup packet (the client asks for no TLS).
        std::string packet;
        if (!pg_socket::read_packet(client, packet))
            return;
        {
            pg_socket::PieceWriter out(client);
            out.put(message('R', be32(0)));
            if (login_)
                login_(out);
            out.put(message('K', be32(42) + be32(7)) + ready);
        }
        char type = 0;
        std::string body;
        // The session's text formats.
        if (!pg_socket::read_message(client, type, body))
            return;
        {
            pg_socket::PieceWriter out(client);
            for (int i = 0; i < 4; ++i)
                out.put(message('C', std::string("SET") + '\0'));
            out.put(ready);
        }
        if (!pg_socket::read_message(client, type, body))
            return;
        {
            pg_socket::PieceWriter out(client);
            answer_(out);
        }
        if (deaf_)
            return;
        while (pg_socket::read_message(client, type, body))
            pg_socket::send_all(client, message('I', "") + ready);
    }

    const Write login_;
    const Write answer_;
    const bool deaf_;
    LoopbackListener listener_;
    std::mutex mutex_;
    std::condition_variable gone_;
    int client_ = -1;      // guarded by mutex_
    bool going_ = false;   // guarded by mutex_
    std::thread serving_;  // last: it serves the members above
};
