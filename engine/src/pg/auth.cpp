/*
 * Computes the client side of PostgreSQL password authentication with OpenSSL. md5_password builds
 * the MD5 answer from two hex MD5 digests, and Scram carries one SCRAM-SHA-256 exchange. A Scram
 * is used in order: client_first, then client_final with the server's first message, then
 * verify_server_final. client_final derives the salted password and stores the expected server
 * signature, so verify_server_final fails unless client_final succeeded first. base64 and unbase64
 * wrap EVP_EncodeBlock and EVP_DecodeBlock for the nonce, salt, proof and signatures.
 */
#include "pg/auth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <stdexcept>

namespace ovrin::pg::auth {

namespace {

std::string md5_hex(std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // EVP_md5() can be unavailable in a given OpenSSL setup, so a failed digest throws instead of
    // returning a short hash.
    if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Two lowercase hex characters per digest byte, so MD5's 16 bytes give 32 characters.
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Raw HMAC-SHA256 bytes, 32 of them, not hex or base64; the SCRAM steps below chain and XOR these
// raw values.
std::string hmac(std::string_view key, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string sha256(std::string_view data)
{
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Attribute value of "k=..." among the comma-separated parts, or nullopt.
std::optional<std::string_view> attribute(std::string_view message, char key)
{
    // The loop condition uses <= so that an empty part after a trailing comma is still examined.
    // For "r=abc,s=xyz,i=4096" and key 's' the second part yields "xyz". The first matching part
    // wins, and an empty message gives nullopt.
    size_t start = 0;
    while (start <= message.size()) {
        size_t comma = message.find(',', start);
        if (comma == std::string_view::npos)
            comma = message.size();
        std::string_view part = message.substr(start, comma - start);
        if (part.size() >= 2 && part[0] == key && part[1] == '=')
            return part.substr(2);
        start = comma + 1;
    }
    return std::nullopt;
}

bool constant_time_equal(std::string_view a, std::string_view b)
{
    // Only the length can end the check early; past it, every byte pair is XORed into diff with no
    // early exit, so the time spent does not depend on where the texts differ.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

std::string base64(std::string_view bytes)
{
    // Four characters per three input bytes, rounded up: 18 bytes give 24 characters. The size is
    // then trimmed to the count EVP_EncodeBlock reports.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> unbase64(std::string_view text)
{
    // EVP_DecodeBlock neither checks padding nor skips stray characters the way this needs, so the
    // length, the trailing '=' count (at most two) and the alphabet are checked first.
    if (text.size() % 4 != 0)
        return std::nullopt;
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            return std::nullopt;
    }
    std::string out(3 * text.size() / 4, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // A negative n means OpenSSL rejected the text. EVP_DecodeBlock counts every group as three
    // bytes, so a final group with two '=' adds 3 to n and only 1 byte remains after subtracting
    // the padding.
    if (n < 0 || static_cast<size_t>(n) < padding)
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

std::string md5_password(std::string_view user, std::string_view password, std::string_view salt)
{
    std::string inner = md5_hex(std::string(password) + std::string(user));
    return "md5" + md5_hex(inner + std::string(salt));
}

Scram::Scram(std::string password, std::string nonce, std::string user) : password_(std::move(password))
{
    // 18 random bytes encode to exactly 24 base64 characters with no padding. A RAND_bytes failure
    // throws rather than run with a weak nonce.
    if (nonce.empty()) {
        unsigned char raw[18];
        if (RAND_bytes(raw, sizeof raw) != 1)
            throw std::runtime_error("no random bytes for the SCRAM nonce");
        nonce = base64(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
    }
    nonce_ = std::move(nonce);
    // The bare first message is kept without the GS2 header because the auth message in
    // client_final needs it in that form; with an empty user it is "n=,r=" and the nonce.
    first_bare_ = "n=" + user + ",r=" + nonce_;
}

std::string Scram::client_first() const { return "n,," + first_bare_; }

ClientResult<std::string> Scram::client_final(std::string_view server_first)
{
    // A leading "m=" marks a mandatory extension, which this client cannot honour.
    if (server_first.size() >= 2 && server_first[0] == 'm' && server_first[1] == '=') {
        return ClientError::other("SCRAM: the server asked for an extension we do not support");
    }
    auto nonce = attribute(server_first, 'r');
    auto salt64 = attribute(server_first, 's');
    auto iterations_text = attribute(server_first, 'i');
    if (!nonce || !salt64 || !iterations_text) {
        return ClientError::other("SCRAM: malformed server-first message");
    }
    // The combined nonce must be strictly longer than ours and begin with it; equal nonces would
    // mean the server added nothing.
    if (nonce->size() <= nonce_.size() || nonce->substr(0, nonce_.size()) != nonce_) {
        return ClientError::other("SCRAM: the server's nonce does not extend ours");
    }
    auto salt = unbase64(*salt64);
    int iterations = 0;
    auto [ptr, ec] = std::from_chars(iterations_text->data(), iterations_text->data() + iterations_text->size(),
                                     iterations);
    // The salt must decode to at least one byte. The count must be all digits and at least 1:
    // "4096" passes, "4096x" fails the end-pointer check, and a value too big for int fails
    // through ec.
    if (!salt || salt->empty() || ec != std::errc() || ptr != iterations_text->data() + iterations_text->size() || iterations < 1) {
        return ClientError::other("SCRAM: malformed salt or iteration count");
    }
    // The server chooses the work; a count far beyond any real setting would hold a runtime
    // worker in the key derivation for minutes, where no time-out can reach it.
    constexpr int max_iterations = 1'000'000;
    if (iterations > max_iterations) {
        return ClientError::other("SCRAM: the server asks for " + std::to_string(iterations) + " iterations, more than the " + std::to_string(max_iterations) + " this client accepts");
    }

    // PBKDF2 with SHA-256 over password and salt gives the 32-byte salted password that every key
    // below derives from.
    unsigned char salted[SHA256_DIGEST_LENGTH];
    if (PKCS5_PBKDF2_HMAC(password_.data(), static_cast<int>(password_.size()),
                          reinterpret_cast<const unsigned char*>(salt->data()), static_cast<int>(salt->size()),
                          iterations, EVP_sha256(), sizeof salted, salted)
        != 1) {
        return ClientError::other("SCRAM: key derivation failed");
    }
    const std::string salted_password(reinterpret_cast<char*>(salted), sizeof salted);
    const std::string client_key = hmac(salted_password, "Client Key");
    const std::string stored_key = sha256(client_key);
    const std::string without_proof = "c=biws,r=" + std::string(*nonce);
    // The three messages joined by commas: the client's bare first, the server's first as
    // received, and the client's final without the proof. Both signatures are computed over this
    // text.
    const std::string auth_message = first_bare_ + "," + std::string(server_first) + "," + without_proof;
    const std::string signature = hmac(stored_key, auth_message);
    // The proof is ClientKey XOR ClientSignature, byte by byte; both are 32-byte HMAC-SHA256
    // outputs, so the indices line up.
    std::string proof = client_key;
    for (size_t i = 0; i < proof.size(); ++i)
        proof[i] = static_cast<char>(proof[i] ^ signature[i]);
    // Stored in base64 to compare directly with the server's v= attribute. It is only set when
    // client_final reaches here, so an earlier failure leaves it empty.
    server_signature_ = base64(hmac(hmac(salted_password, "Server Key"), auth_message));
    return without_proof + ",p=" + base64(proof);
}

ClientStatus Scram::verify_server_final(std::string_view server_final) const
{
    // The server's e= error attribute is reported as given before any signature check.
    if (auto e = attribute(server_final, 'e')) {
        return ClientError::other("SCRAM: the server reported " + std::string(*e));
    }
    auto v = attribute(server_final, 'v');
    // An empty expected signature means client_final never succeeded, and that fails like a
    // mismatch.
    if (server_signature_.empty() || !v || !constant_time_equal(*v, server_signature_)) {
        return ClientError::other("SCRAM: the server's signature does not match; it may not know the password");
    }
    return ok_client_status();
}

}  // namespace ovrin::pg::auth
