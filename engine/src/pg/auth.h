// Password exchanges of the startup: MD5 and SCRAM-SHA-256 (no channel binding).
#pragma once

#include "pg/client_error.h"

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::pg::auth {

// "md5" + hex(md5(hex(md5(password + user)) + salt)).
std::string md5_password(std::string_view user, std::string_view password, std::string_view salt);

// One SCRAM-SHA-256 exchange (RFC 5802 / RFC 7677) with GS2 header "n,,". The server's
// nonce must extend ours and its final signature must prove it knows the password.
class Scram {
public:
    // nonce empty: 18 random bytes in base64. user is empty for PostgreSQL (the server uses
    // the startup user).
    explicit Scram(std::string password, std::string nonce = {}, std::string user = {});

    std::string client_first() const;
    // The client-final message for the server-first one, or why the exchange cannot go on.
    ClientResult<std::string> client_final(std::string_view server_first);
    // Whether the server-final message carries the expected signature, or why not.
    ClientStatus verify_server_final(std::string_view server_final) const;

private:
    std::string password_;
    std::string nonce_;
    std::string first_bare_;
    std::string server_signature_;  // expected, base64
};

std::string base64(std::string_view bytes);
std::optional<std::string> unbase64(std::string_view text);

}  // namespace ovrin::pg::auth
