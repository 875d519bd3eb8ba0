// The SSH tunnel that can carry a PostgreSQL connection, inside the process: no local
// port is ever opened. Sessions are shared by the connection, its channels and cancel.
#pragma once

#include "config/config.h"
#include "error/core_error.h"

#include <asio/awaitable.hpp>
#include <asio/generic/stream_protocol.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::ssh {

class Session;

// Connects, checks the host key against config.trusted_host_key before any login is
// sent, and logs in; every step is bounded by timeout_seconds. Runs on the runtime.
asio::awaitable<Result<std::shared_ptr<Session>>> connect(const config::SshConfig& config,
                                                          uint64_t timeout_seconds);

// A direct TCP/IP channel to host:port as a connected byte stream on the runtime's
// executor (an anonymous socket pair end): TLS and the wire client use it like TCP.
asio::awaitable<Result<asio::generic::stream_protocol::socket>> open_channel(
    std::shared_ptr<Session> session, std::string host, uint16_t port, uint64_t timeout_seconds);

// Sends the disconnect message (by application) and ends the session; never fails.
void disconnect(Session& session);

// Why the session ended on its own, when it did for a reason the user must hear of in place
// of the closed connection it left: a key exchange after the connect signed by another key
// than the one trusted (HOSTKEY_MISMATCH, with that key's fingerprint). Otherwise nullopt.
std::optional<CoreError> failure(const Session& session);

// "SHA256:" + unpadded base64 of the SHA-256 of the key's wire blob.
std::string fingerprint(std::string_view public_key_blob);

}  // namespace ovrin::ssh
