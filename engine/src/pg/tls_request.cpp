/*
 * Sends SSLRequest unless TLS is disabled, reads the server's one-byte answer, and on 'S' switches
 * the stream to TLS and runs the handshake. On 'N' the connection stays plain, except under
 * require, which fails.
 */
#include "pg/tls_request.h"

#include "pg/protocol.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>

namespace ovrin::pg {

asio::awaitable<ClientStatus> negotiate_tls(Stream& stream, TlsMode mode, const tls::Connector& connector)
{
    if (mode == TlsMode::disable)
        co_return ok_client_status();
    if (auto sent = co_await write_all(stream, wire::ssl_request()); !sent)
        co_return sent;
    // Exactly one byte: anything after an 'S' belongs to the TLS layer.
    char answer = 0;
    auto [ec, n] = co_await asio::async_read(stream.lowest(), asio::buffer(&answer, 1), as_tuple);
    if (ec)
        co_return stream_error(ec);
    if (answer == 'N') {
        if (mode == TlsMode::require)
            co_return ClientError::other("error performing TLS handshake", {"server does not support TLS"});
        co_return ok_client_status();
    }
    // Any byte other than 'S' or 'N' is a protocol error, and the stream is never upgraded.
    if (answer != 'S')
        co_return protocol_error("invalid answer to the TLS request");
    // The upgrade must come before the handshake, which runs on the stream's tls() side; its
    // failure message is wrapped as a TLS handshake error.
    stream.upgrade(connector);
    auto status = co_await tls::handshake(connector, *stream.tls());
    if (!status)
        co_return ClientError::other("error performing TLS handshake", {status.error().message});
    co_return ok_client_status();
}

}  // namespace ovrin::pg
