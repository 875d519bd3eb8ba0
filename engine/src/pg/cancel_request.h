// The protocol's cancel request: sent on a connection of its own, it asks the server to
// stop what a session is running.
#pragma once

#include "pg/tls_request.h"
#include "tls/client.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace ovrin::pg {

// What a cancel needs: the server process and its secret, and how the session did TLS.
struct CancelToken {
    int32_t process_id = 0;
    std::string secret_key;
    TlsMode tls = TlsMode::prefer;
};

// Sends a CancelRequest over socket, doing TLS as the token says, when may_write still says
// yes just before it goes out. Best effort: nothing is reported, and nothing waits longer
// than limit.
asio::awaitable<void> send_cancel(tls::Socket socket, CancelToken token, tls::Connector connector,
                                  std::chrono::steady_clock::duration limit, std::function<bool()> may_write);

}  // namespace ovrin::pg
