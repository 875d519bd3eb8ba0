// Turning what the SSH client reports into the engine's error record.
#pragma once

#include "error/core_error.h"

#include <libssh/libssh.h>

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::error {

// SSH_CONNECT, "SSH: " + the client's description; no fingerprint.
CoreError from_ssh(std::string_view description);
// The same for the last error the session recorded.
CoreError from_ssh(ssh_session session);

}  // namespace ovrin::error

namespace ovrin::ssh {

// The host-key decision: a key is trusted only when the fingerprint the user trusted is
// byte for byte the one the server showed (an empty or differently cased text is not).
bool accepts_host_key(const std::optional<std::string>& trusted, const std::string& seen);

// The record for a connect that failed or whose key was refused. `seen` is the fingerprint
// of the key the server showed, if it showed one.
CoreError handshake_failure(const std::string& host, const std::optional<std::string>& trusted,
                            const std::optional<std::string>& seen, std::string_view client_text);

// The text after "...from the SSH server: " for a channel the server refused, from
// libssh's "Channel opening failure: ... error (N) ..." description.
std::string channel_refusal_text(std::string_view client_text);

}  // namespace ovrin::ssh
