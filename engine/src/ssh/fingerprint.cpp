#include "ssh/session.h"

#include <openssl/evp.h>

namespace ovrin::ssh {

std::string fingerprint(std::string_view public_key_blob)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_Digest(public_key_blob.data(), public_key_blob.size(), digest, &digest_len, EVP_sha256(), nullptr);

    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int encoded_len = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_len));
    std::string text(reinterpret_cast<const char*>(encoded), static_cast<size_t>(encoded_len));
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return "SHA256:" + text;
}

}  // namespace ovrin::ssh
