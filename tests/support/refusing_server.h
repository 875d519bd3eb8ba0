// A PostgreSQL server on the loopback that refuses every login with one error of its own
// choosing: after the startup packet (an SSL request is answered "N" first) it sends a FATAL
// ErrorResponse with the given SQLSTATE and message and hangs up, as a broken or hostile
// server may. For what the front end makes of a server's message of any length. Plain
// sockets and a thread, no event loop.
#pragma once

#include "loopback_listener.h"
#include "pg_socket.h"
#include "pg_wire.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/time.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>

class RefusingServer {
public:
    explicit RefusingServer(std::string message, std::string sqlState = "28000")
        : reply_(errorResponse(sqlState, message)), serving_([this] { serve(); })
    {
    }

    ~RefusingServer()
    {
        // The accept fails and the thread ends.
        listener_.shutdown();
        serving_.join();
    }

    RefusingServer(const RefusingServer&) = delete;
    RefusingServer& operator=(const RefusingServer&) = delete;

    uint16_t port() const { return listener_.port(); }

private:
    static std::string errorResponse(const std::string& sqlState, const std::string& message)
    {
        std::string body;
        for (const auto& [field, value] : {std::pair{'S', std::string("FATAL")}, std::pair{'V', std::string("FATAL")},
                                           std::pair{'C', sqlState}, std::pair{'M', message}})
            body += field + value + '\0';
        body += '\0';
        return pg_wire::message('E', body);
    }

    void serve()
    {
        for (;;) {
            const int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            std::string packet;
            bool read = pg_socket::read_packet(client, packet);
            // SSLRequest: "no TLS here", then the startup packet itself.
            if (read && pg_socket::be32_at(packet, 0) == pg_socket::ssl_request_code)
                read = pg_socket::send_all(client, "N") && pg_socket::read_packet(client, packet);
            if (read)
                pg_socket::send_all(client, reply_);
            ::shutdown(client, SHUT_WR);
            // Until the client has read it all and gone, or has not for a while.
            const timeval patience{5, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            char rest[4096];
            while (::recv(client, rest, sizeof rest, 0) > 0) {
            }
            ::close(client);
        }
    }

    std::string reply_;
    LoopbackListener listener_;
    std::thread serving_;  // last: it serves the members above
};
