// Opening a session over an open stream: TLS as asked, the startup message, the login
// (cleartext, MD5 or SCRAM-SHA-256 password) up to the server's first ReadyForQuery, then
// the driver that runs the session from there.
#pragma once

#include "pg/client.h"
#include "pg/client_error.h"
#include "pg/tls_request.h"
#include "tls/client.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ovrin::pg {

// What a session logs in with.
struct Settings {
    std::string user;
    std::optional<std::string> password;
    std::string database;
    std::string application_name = "Ovrin";
    TlsMode tls = TlsMode::prefer;
};

// Opens a session over an open stream: TLS as settings.tls asks, startup, login, until
// the server is ready; then starts the driver. Runs on the runtime; stops with a
// time-out when the deadline passes first (timed_out set, no error).
struct Started {
    std::shared_ptr<Client> client;
    ClientStatus status = ok_client_status();
    bool timed_out = false;
};
asio::awaitable<Started> start_session(tls::Socket socket, Settings settings, tls::Connector connector,
                                       std::chrono::steady_clock::duration limit);

}  // namespace ovrin::pg
