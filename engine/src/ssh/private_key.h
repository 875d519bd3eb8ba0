// Reading the private key text the user gave, without ever prompting on a terminal.
#pragma once

#include "error/core_error.h"

#include <libssh/libssh.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace ovrin::ssh {

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

// OpenSSH, PEM and PKCS#8 keys, encrypted ones with `passphrase` (empty counts as none).
// SSH_KEY_PASSPHRASE for an encrypted key read without a passphrase; SSH_KEY otherwise,
// whose text names "decrypt" and "passphrase" when the passphrase was wrong.
Result<KeyPtr> read_private_key(const std::string& text, const std::optional<std::string>& passphrase);

}  // namespace ovrin::ssh
