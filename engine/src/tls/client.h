// TLS for database connections: one fresh client configuration per server connection,
// over any byte stream (a TCP socket or an SSH channel).
#pragma once

#include "error/core_error.h"

#include <asio/awaitable.hpp>
#include <asio/generic/stream_protocol.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace ovrin::tls {

using Socket = asio::generic::stream_protocol::socket;
using Stream = asio::ssl::stream<Socket>;

// What the handshake checks the certificate against.
struct ServerName {
    enum class Kind { dns,
                      ip,
                      invalid } kind = Kind::dns;
    std::string text;  // the DNS name or the address; empty for invalid
};

// An empty host means "localhost" (which is also what is dialled); an address is an IP
// name; a valid DNS name is itself; anything else is invalid and never replaced by
// "localhost", so a certificate check cannot pass for a name the user did not give.
ServerName server_name(std::string_view host);

// Initialises OpenSSL without its clean-up at exit: the runtime's workers outlive main
// and may still be in a TLS session or an SSH exchange while the process exits. Takes
// effect only before any other use of OpenSSL; false when OpenSSL cannot start.
bool keep_openssl_until_exit();

// TLS 1.3 and 1.2 only, the fixed suites, groups and signature schemes, no client
// certificate, no session cache. With verify the chain is checked against the system's
// trust store (SSL_CERT_FILE and SSL_CERT_DIR honoured); without, any certificate is
// accepted while the handshake signature is still checked. Fails with OpenSSL's text.
Result<std::shared_ptr<asio::ssl::context>> client_config(bool verify);

// The connector of one server connection: the configuration and the host as configured.
struct Connector {
    std::shared_ptr<asio::ssl::context> context;
    std::string host;
    bool verify = false;
};

// A TLS session over socket, not yet started; its context is the connector's.
std::unique_ptr<Stream> wrap(const Connector& connector, Socket socket);

// Handshakes on stream (made by wrap from the same connector). A failure's message is
// the TLS error text: "tls handshake eof" when the peer closed first, "invalid peer
// certificate: ..." for a refused certificate.
asio::awaitable<Status> handshake(const Connector& connector, Stream& stream);

}  // namespace ovrin::tls
