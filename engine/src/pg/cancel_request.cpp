#include "pg/cancel_request.h"

#include "pg/deadline.h"
#include "pg/protocol.h"
#include "pg/stream.h"

#include <asio/this_coro.hpp>

namespace ovrin::pg {

asio::awaitable<void> send_cancel(tls::Socket socket, CancelToken token, tls::Connector connector,
                                  std::chrono::steady_clock::duration limit, std::function<bool()> may_write)
{
    auto strand = co_await asio::this_coro::executor;
    Stream stream(std::move(socket));
    auto deadline = Deadline::start(strand, limit, [s = &stream] { s->close(); });
    if ((co_await negotiate_tls(stream, token.tls, connector)).ok() && may_write() && (co_await write_all(stream, wire::cancel_request(token.process_id, token.secret_key))).ok()) {
        asio::error_code ignored;
        stream.lowest().shutdown(asio::socket_base::shutdown_send, ignored);
        // Wait for the server to hang up, so our close cannot reset the request away.
        std::string sink(512, '\0');
        for (;;) {
            auto [ec, n] = co_await stream.read_some(asio::buffer(sink.data(), sink.size()));
            if (ec)
                break;
        }
    }
    deadline->stop();
    stream.close();
}

}  // namespace ovrin::pg
