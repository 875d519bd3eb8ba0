// Asking the server for TLS at the start of a connection (the protocol's SSLRequest) and
// the handshake that follows when it agrees.
#pragma once

#include "pg/client_error.h"
#include "pg/stream.h"
#include "tls/client.h"

#include <asio/awaitable.hpp>

namespace ovrin::pg {

// disable: plain; prefer: TLS when the server takes it, plain when it declines; require:
// TLS, or the connection fails.
enum class TlsMode { disable,
                     prefer,
                     require };

// SSLRequest and the handshake as the mode asks; plain stays plain. On success the stream
// carries TLS from here on when the server agreed.
asio::awaitable<ClientStatus> negotiate_tls(Stream& stream, TlsMode mode, const tls::Connector& connector);

}  // namespace ovrin::pg
