/*
 * Sends a cancel request over its own connection as a coroutine on the caller's strand. A deadline
 * closes the stream if the exchange runs past limit. TLS is negotiated, and the request is written
 * if may_write allows. The send side is then shut and replies are read until the server hangs up.
 * settled fires once, either when grace passes after the write or at the end.
 */
#include "pg/cancel_request.h"

#include "pg/deadline.h"
#include "pg/protocol.h"
#include "pg/stream.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <memory>
#include <utility>

namespace ovrin::pg {

asio::awaitable<void> send_cancel(tls::Socket socket, CancelToken token, tls::Connector connector,
                                  std::chrono::steady_clock::duration limit, std::chrono::steady_clock::duration grace,
                                  CancelSteps steps)
{
    auto strand = co_await asio::this_coro::executor;
    Stream stream(std::move(socket));
    // Closing the stream on expiry makes a pending TLS step, write or read fail, which ends the
    // coroutine within limit.
    auto deadline = Deadline::start(strand, limit, [s = &stream] { s->close(); });
    // The timer's wait and the end of this call both settle; the first one counts.
    auto settle = [once = std::make_shared<bool>(false), settled = std::move(steps.settled)] {
        if (!std::exchange(*once, true))
            settled();
    };
    asio::steady_timer patience(strand);
    if ((co_await negotiate_tls(stream, token.tls, connector)).ok() && steps.may_write() && (co_await write_all(stream, wire::cancel_request(token.process_id, token.secret_key))).ok()) {
        steps.written();
        patience.expires_after(grace);
        patience.async_wait([settle](const asio::error_code& ec) {
            if (!ec)
                settle();
        });
        asio::error_code ignored;
        // Shutting only the send side tells the server nothing more comes, while the socket stays
        // open for its hang-up.
        stream.lowest().shutdown(asio::socket_base::shutdown_send, ignored);
        std::string sink(512, '\0');
        for (;;) {
            auto [ec, n] = co_await stream.read_some(asio::buffer(sink.data(), sink.size()));
            if (ec)
                break;
        }
        // Any read error, including the server's end of stream or the deadline's close, ends the
        // wait here.
        patience.cancel();
    }
    deadline->stop();
    stream.close();
    // When nothing was written, or the server hung up within grace, this is the call that settles.
    settle();
}

}  // namespace ovrin::pg
