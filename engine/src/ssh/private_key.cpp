#include "ssh/private_key.h"

namespace ovrin::ssh {

namespace {

// libssh asks this when the key needs a passphrase that it was not given; refusing keeps
// OpenSSL from prompting on the terminal, and tells us the key is encrypted.
int refuse_prompt(const char*, char*, size_t, int, int, void* userdata)
{
    *static_cast<bool*>(userdata) = true;
    return -1;
}

struct Attempt {
    KeyPtr key;
    bool wanted_passphrase = false;
};

Attempt import(const std::string& text, const char* passphrase)
{
    Attempt attempt;
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), passphrase, refuse_prompt, &attempt.wanted_passphrase, &key) == SSH_OK) {
        attempt.key.reset(key);
    } else if (key) {
        ssh_key_free(key);
    }
    return attempt;
}

CoreError unreadable(const std::string& description)
{
    return CoreError::make(code::ssh_key, "Could not read the SSH key: " + description);
}

}  // namespace

Result<KeyPtr> read_private_key(const std::string& text, const std::optional<std::string>& passphrase)
{
    const bool has_passphrase = passphrase && !passphrase->empty();
    Attempt first = import(text, has_passphrase ? passphrase->c_str() : nullptr);
    if (first.key)
        return std::move(first.key);

    if (!has_passphrase) {
        if (first.wanted_passphrase) {
            return CoreError::make(code::ssh_key_passphrase, "The SSH key is protected by a passphrase");
        }
        return unreadable("the text is not a private key in OpenSSH, PEM or PKCS#8 format");
    }
    // The reader says nothing about why it failed: find out whether the key wants a passphrase.
    Attempt probe = import(text, nullptr);
    if (probe.key)
        return std::move(probe.key);
    if (probe.wanted_passphrase)
        return unreadable("the passphrase does not decrypt the key");
    return unreadable("the text is not a private key in OpenSSH, PEM or PKCS#8 format");
}

}  // namespace ovrin::ssh
