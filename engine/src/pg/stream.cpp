/*
 * Wraps a socket that can be upgraded once to TLS, offering asynchronous reads, whole writes, a
 * non-blocking try_read, and close through lowest(). FrameSource reads startup messages into its
 * own buffer, refusing an over-long one by its head and growing the buffer in 16384-byte steps.
 */
#include "pg/stream.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <openssl/ssl.h>

namespace ovrin::pg {

Stream::Stream(tls::Socket socket) : plain_(std::make_unique<tls::Socket>(std::move(socket))) {}

void Stream::upgrade(const tls::Connector& connector)
{
    // The plain socket moves into the TLS stream and plain_ is emptied, so from here on only tls_
    // is used.
    tls_ = tls::wrap(connector, std::move(*plain_));
    plain_.reset();
}

asio::awaitable<std::tuple<asio::error_code, size_t>> Stream::read_some(asio::mutable_buffer b)
{
    if (tls_)
        co_return co_await tls_->async_read_some(b, as_tuple);
    co_return co_await plain_->async_read_some(b, as_tuple);
}

asio::awaitable<asio::error_code> Stream::write(std::string_view bytes)
{
    auto b = asio::buffer(bytes.data(), bytes.size());
    if (tls_) {
        // writing_ is set for the whole TLS write so that try_read keeps out of the session
        // meanwhile.
        writing_ = true;
        auto [ec, n] = co_await asio::async_write(*tls_, b, as_tuple);
        writing_ = false;
        co_return ec;
    }
    auto [ec, n] = co_await asio::async_write(*plain_, b, as_tuple);
    co_return ec;
}

size_t Stream::try_read(asio::mutable_buffer b)
{
    asio::error_code ec;
    // The socket is switched to non-blocking on the first try, so the synchronous read below
    // returns instead of waiting.
    if (!lowest().non_blocking())
        lowest().non_blocking(true, ec);
    // During a TLS write, only data already decrypted and pending in the session is read; with
    // none pending, nothing is read.
    if (tls_ && writing_ && SSL_pending(tls_->native_handle()) == 0)
        return 0;
    // On the non-blocking socket a TLS read that runs out of input stops with would_block;
    // what it took from the socket stays with the session for the next read. A failure
    // gives 0 (bytes read with one are still the caller's).
    return tls_ ? tls_->read_some(b, ec) : plain_->read_some(b, ec);
}

void Stream::close()
{
    asio::error_code ignored;
    lowest().close(ignored);
}

ClientError stream_error(const asio::error_code& ec)
{
    // These codes all mean the peer or the socket is gone and map to a closed session; any other
    // code carries its message text.
    if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || ec == asio::error::connection_aborted || ec == asio::ssl::error::stream_truncated || ec == asio::error::timed_out)  // the keep-alive found the peer gone
        return ClientError::closed();
    return ClientError::other(ec.message());
}

asio::awaitable<ClientStatus> write_all(Stream& stream, std::string_view bytes)
{
    if (auto ec = co_await stream.write(bytes))
        co_return stream_error(ec);
    co_return ok_client_status();
}

asio::awaitable<ClientStatus> FrameSource::next(wire::Frame& frame)
{
    for (;;) {
        // Refused from its head, before any more of it is read.
        if (auto head = wire::message_head(buf_, pos_); head && head->length > wire::login_message_limit(head->type))
            co_return protocol_error("the server announced a message of " + std::to_string(head->length) + " bytes during startup, longer than a login needs");
        switch (wire::next_frame(buf_, pos_, frame)) {
        case wire::Scan::frame: co_return ok_client_status();
        case wire::Scan::bad_length: co_return protocol_error("message length out of range");
        case wire::Scan::need_more: break;
        }
        // Bytes already given out are erased before the buffer grows, so it holds only unread
        // input.
        buf_.erase(0, pos_);
        pos_ = 0;
        const size_t old = buf_.size();
        buf_.resize(old + 16384);
        auto [ec, n] = co_await stream_.read_some(asio::buffer(buf_.data() + old, 16384));
        // The buffer is cut back to what was actually read; bytes that came with an error stay in
        // buf_.
        buf_.resize(old + n);
        if (ec)
            co_return stream_error(ec);
    }
}

}  // namespace ovrin::pg
