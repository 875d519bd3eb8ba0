// Trust in the SSH server's host key: the fingerprint the user trusted against the key the
// server showed, and the error record when they differ.
#pragma once

#include "error/core_error.h"

#include <libssh/libssh.h>

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::ssh {

// What one connect knows of host keys. Everything of a session runs on its strand, so the
// fingerprint seen needs no lock.
struct TunnelHandler {
    std::optional<std::string> trusted_host_key;  // used exactly as given: no trimming, no case folding
    std::optional<std::string> seen;              // fingerprint of the last key the server showed
};

// Records the key's fingerprint as seen and accepts the key only when it is byte for byte
// the trusted one.
bool check_server_key(TunnelHandler& handler, ssh_key server_key);

// The record for a connect that failed, or whose key was refused, after what `handler` saw.
CoreError handshake_failure(const std::string& host, const TunnelHandler& handler, std::string_view client_text);

}  // namespace ovrin::ssh
