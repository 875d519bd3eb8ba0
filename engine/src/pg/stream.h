// The byte stream under a session: a socket, or TLS over it once the server agreed to it;
// how its failures read as the client's; and whole messages read from it while a session
// starts, before its driver takes it over.
#pragma once

#include "pg/client_error.h"
#include "pg/protocol.h"
#include "tls/client.h"

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

namespace ovrin::pg {

// The completion token of the client's socket and timer waits: failures come back as values.
inline constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

class Stream {
public:
    explicit Stream(tls::Socket socket);

    // The socket under TLS, or the plain one.
    tls::Socket& lowest() { return tls_ ? tls_->next_layer() : *plain_; }
    // Null until upgrade().
    tls::Stream* tls() { return tls_.get(); }
    // Puts TLS over the socket; the caller then does the handshake.
    void upgrade(const tls::Connector& connector);

    asio::awaitable<std::tuple<asio::error_code, size_t>> read_some(asio::mutable_buffer b);
    // Writes all of bytes.
    asio::awaitable<asio::error_code> write(std::string_view bytes);
    // What can be read without waiting: 0 when nothing is there (or it failed; the next
    // asynchronous read reports that). TLS takes what has arrived on the socket too, a
    // record at a time, except while a write is under way.
    size_t try_read(asio::mutable_buffer b);
    void close();

private:
    std::unique_ptr<tls::Socket> plain_;
    std::unique_ptr<tls::Stream> tls_;
    // A TLS read may have to write (a key update's answer), and that would go out through
    // the same buffer as a write under way.
    bool writing_ = false;
};

// A peer that went away (or that the keep-alive found gone) is a closed session; anything
// else is the error's text.
ClientError stream_error(const asio::error_code& ec);

asio::awaitable<ClientStatus> write_all(Stream& stream, std::string_view bytes);

// Reads whole messages from a stream during startup, none longer than a login needs.
class FrameSource {
public:
    explicit FrameSource(Stream& stream) : stream_(stream) {}

    asio::awaitable<ClientStatus> next(wire::Frame& frame);
    // What arrived after the last message given out.
    std::string leftover() const { return buf_.substr(pos_); }

private:
    Stream& stream_;
    std::string buf_;
    size_t pos_ = 0;
};

}  // namespace ovrin::pg
