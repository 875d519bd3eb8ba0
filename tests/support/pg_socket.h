// The tests' own PostgreSQL servers on a plain socket: what they read from the client, whole,
// and how they send. Blocking calls on one connection's descriptor, no event loop.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pg_socket {

// The first word of a packet of the startup phase that asks for something else than a session.
inline constexpr uint32_t cancel_request_code = 80877102;
inline constexpr uint32_t ssl_request_code = 80877103;

inline uint32_t be32_at(std::string_view bytes, size_t at)
{
    const auto b = [&](size_t i) { return uint32_t(uint8_t(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Exactly size bytes; false when the client went first.
inline bool read_exactly(int fd, std::string& out, size_t size)
{
    out.resize(size);
    for (size_t at = 0; at < size;) {
        const ssize_t n = ::recv(fd, out.data() + at, size - at, 0);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

// One packet of the startup phase (the startup packet, or a TLS or cancel request in its
// place): what follows its length. False when the client went, or the length is none of such
// a packet's.
inline bool read_packet(int fd, std::string& body)
{
    std::string length;
    if (!read_exactly(fd, length, 4))
        return false;
    const uint32_t size = be32_at(length, 0);
    return size >= 8 && size <= 10000 && read_exactly(fd, body, size - 4);
}

// One typed message: its type and its body.
inline bool read_message(int fd, char& type, std::string& body)
{
    std::string head;
    if (!read_exactly(fd, head, 5) || be32_at(head, 1) < 4)
        return false;
    type = head[0];
    return read_exactly(fd, body, be32_at(head, 1) - 4);
}

// All of bytes, unless the client went.
inline bool send_all(int fd, std::string_view bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

// Sends what it is given in pieces of about a megabyte, so that a server's flood is never
// held whole; the rest goes when it is destroyed.
class PieceWriter {
public:
    explicit PieceWriter(int fd) : fd_(fd) {}
    ~PieceWriter() { flush(); }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    void put(std::string_view bytes)
    {
        buf_ += bytes;
        if (buf_.size() >= (1u << 20))
            flush();
    }
    // `bytes` bytes of c, a piece at a time.
    void fill(char c, size_t bytes)
    {
        const std::string piece(std::min<size_t>(bytes, 1u << 20), c);
        for (size_t left = bytes; left > 0;) {
            const size_t n = std::min(left, piece.size());
            put(std::string_view(piece).substr(0, n));
            left -= n;
        }
    }
    void flush()
    {
        send_all(fd_, buf_);
        buf_.clear();
    }

private:
    int fd_;
    std::string buf_;
};

}  // namespace pg_socket
