// Turning what the SSH client reports into the engine's error record.
#pragma once

#include "error/core_error.h"

#include <libssh/libssh.h>

#include <string>
#include <string_view>

namespace ovrin::error {

// SSH_CONNECT, "SSH: " + the client's description; no fingerprint.
CoreError from_ssh(std::string_view description);
// The same for the last error the session recorded.
CoreError from_ssh(ssh_session session);

}  // namespace ovrin::error

namespace ovrin::ssh {

// The text after "...from the SSH server: " for a channel the server refused, from
// libssh's "Channel opening failure: ... error (N) ..." description.
std::string channel_refusal_text(std::string_view client_text);

}  // namespace ovrin::ssh
