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

// What the sender of a cancel is told on its way.
struct CancelSteps {
    // Just before the request goes out: false sends nothing.
    std::function<bool()> may_write;
    // The request went out.
    std::function<void()> written;
    // The server hung up after the request, or has not within the grace after it, or the
    // request did not go: the cancel holds nothing up from here. Called once, on the strand.
    std::function<void()> settled;
};

// Sends a CancelRequest over socket, doing TLS as the token says. Best effort: nothing is
// reported, and nothing waits longer than limit. After the request the socket is kept until
// the server hangs up (within limit), so that our close cannot reset the request away; a
// server that keeps it open past grace is left to that wait alone.
asio::awaitable<void> send_cancel(tls::Socket socket, CancelToken token, tls::Connector connector,
                                  std::chrono::steady_clock::duration limit, std::chrono::steady_clock::duration grace,
                                  CancelSteps steps);

}  // namespace ovrin::pg
