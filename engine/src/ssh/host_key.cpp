#include "ssh/host_key.h"

#include "ssh/session.h"
#include "ssh/ssh_error.h"

#include <openssl/evp.h>

namespace ovrin::ssh {

namespace {

// The key's wire blob, which libssh only hands out in base64.
std::optional<std::string> public_key_blob(ssh_key key)
{
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || b64 == nullptr)
        return std::nullopt;
    std::string text(b64);
    ssh_string_free_char(b64);
    std::string blob(3 * text.size() / 4 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    size_t padding = text.size() - text.find_last_not_of('=') - 1;
    blob.resize(static_cast<size_t>(n) - padding);
    return blob;
}

}  // namespace

bool check_server_key(TunnelHandler& handler, ssh_key server_key)
{
    auto blob = public_key_blob(server_key);
    if (!blob)
        return false;
    handler.seen = fingerprint(*blob);
    return handler.trusted_host_key && *handler.trusted_host_key == *handler.seen;
}

CoreError handshake_failure(const std::string& host, const TunnelHandler& handler, std::string_view client_text)
{
    const auto& seen = handler.seen;
    const auto& trusted = handler.trusted_host_key;
    if (!seen || (trusted && *trusted == *seen))
        return error::from_ssh(client_text);
    CoreError error = trusted
        ? CoreError::make(code::hostkey_mismatch,
                          "The SSH host key for " + host + " has changed. This could mean someone is intercepting the connection.")
        : CoreError::make(code::hostkey_unknown, "The authenticity of SSH host " + host + " can't be established.");
    error.fingerprint = *seen;
    return error;
}

}  // namespace ovrin::ssh
