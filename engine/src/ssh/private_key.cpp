#include "ssh/private_key.h"

#include <openssl/asn1t.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdint>
#include <memory>

namespace ovrin::ssh {

namespace {

// How far a passphrase may be stretched before the key is read: reading runs the whole
// stretch, on a thread the connection's network needs, and cannot be stopped. OpenSSH makes
// 16 bcrypt rounds unless told otherwise, OpenSSL 2,048 PBKDF2 iterations; a key file of
// 2^32 rounds would hold its reader for days.
constexpr uint64_t most_bcrypt_rounds = 1000;
constexpr uint64_t most_pbkdf_iterations = 10'000'000;

// The body of a PEM-style block, base64-decoded; empty when `text` holds no such block.
std::string pem_body(const std::string& text, std::string_view label)
{
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const size_t from = text.find(begin);
    const size_t to = from == std::string::npos ? std::string::npos : text.find(end, from);
    if (to == std::string::npos)
        return {};
    std::string base64;
    for (size_t i = from + begin.size(); i < to; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i])))
            base64 += text[i];
    std::string out(base64.size() / 4 * 3 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(base64.data()),
                                  static_cast<int>(base64.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// A length-prefixed string of the OpenSSH key format at `at`, which it moves past.
std::optional<std::string_view> ssh_string(std::string_view data, size_t& at)
{
    if (data.size() - at < 4)
        return std::nullopt;
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[at + i])); };
    const uint32_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    at += 4;
    if (data.size() - at < size)
        return std::nullopt;
    const std::string_view out = data.substr(at, size);
    at += size;
    return out;
}

// The bcrypt rounds an OpenSSH key's passphrase is stretched with; none for another key.
std::optional<uint64_t> bcrypt_rounds(const std::string& text)
{
    const std::string body = pem_body(text, "OPENSSH PRIVATE KEY");
    static constexpr std::string_view magic("openssh-key-v1\0", 15);
    if (!std::string_view(body).starts_with(magic))
        return std::nullopt;
    size_t at = magic.size();
    const auto cipher = ssh_string(body, at);
    const auto kdf = ssh_string(body, at);
    const auto options = ssh_string(body, at);
    if (!cipher || !kdf || !options || *kdf != "bcrypt")
        return std::nullopt;
    size_t in = 0;
    if (!ssh_string(*options, in) || options->size() - in < 4)
        return std::nullopt;
    const auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>((*options)[in + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

uint64_t iterations_of(const ASN1_INTEGER* iterations)
{
    uint64_t n = 0;
    return iterations && ASN1_INTEGER_get_uint64(&n, iterations) == 1 ? n : UINT64_MAX;
}

// The iterations an encrypted PKCS#8 key's passphrase is stretched with (PBES2 with PBKDF2,
// or an older PBE scheme); none for another key. scrypt needs no bound here: OpenSSL refuses
// one that asks for more than 32 MiB at once.
std::optional<uint64_t> pkcs8_iterations(const std::string& text)
{
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") == std::string::npos)
        return std::nullopt;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(bio ? PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr) : nullptr,
                                                            X509_SIG_free);
    if (!sig)
        return std::nullopt;
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(sig.get(), &algorithm, nullptr);
    if (!algorithm)
        return std::nullopt;
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        std::unique_ptr<PBEPARAM, decltype(&PBEPARAM_free)> pbe(
            static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)), PBEPARAM_free);
        return pbe ? std::optional<uint64_t>(iterations_of(pbe->iter)) : std::nullopt;
    }
    std::unique_ptr<PBE2PARAM, decltype(&PBE2PARAM_free)> pbe2(
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)), PBE2PARAM_free);
    if (!pbe2 || !pbe2->keyfunc || OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2)
        return std::nullopt;
    std::unique_ptr<PBKDF2PARAM, decltype(&PBKDF2PARAM_free)> kdf(
        static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)),
        PBKDF2PARAM_free);
    return kdf ? std::optional<uint64_t>(iterations_of(kdf->iter)) : std::nullopt;
}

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
    // Said without the words the front end takes for a wrong passphrase: asking again would
    // not help.
    if (const auto rounds = bcrypt_rounds(text); rounds && *rounds > most_bcrypt_rounds)
        return unreadable("its key is stretched with " + std::to_string(*rounds) + " bcrypt rounds, more than the "
                          + std::to_string(most_bcrypt_rounds) + " this program runs");
    if (const auto iterations = pkcs8_iterations(text); iterations && *iterations > most_pbkdf_iterations)
        return unreadable("its key is stretched with " + (*iterations == UINT64_MAX ? std::string("too many") : std::to_string(*iterations))
                          + " iterations, more than the " + std::to_string(most_pbkdf_iterations) + " this program runs");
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
