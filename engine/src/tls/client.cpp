/*
 * Builds the OpenSSL client configuration for one database connection and runs the client
 * handshake over any stream socket. client_config must succeed first, and its context goes into a
 * Connector. wrap then makes an unstarted stream on that context, and handshake sets the name to
 * check and to send before driving the exchange. server_name sorts the configured host into an IP
 * name, a DNS name or an invalid name that no certificate check can pass.
 */
#include "tls/client.h"

#include <asio/ip/address.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace ovrin::tls {

namespace {

constexpr const char* tls13_suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* tls12_suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* groups = "X25519:P-256:P-384";
constexpr const char* signature_schemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:"
    "rsa_pss_rsae_sha256:rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

// Reports the oldest error on OpenSSL's per-thread queue and then empties the queue, so a later
// failure does not report this one's leftovers.
std::string openssl_error()
{
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e)
        return "unknown TLS error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// Host name rules: at most 253 bytes, and labels of 1 to 63 letters, digits, '-' or '_' that
// neither start nor end with '-'. One trailing dot is allowed. "db.local." passes, "a..b" fails on
// its empty label, and "1.2.3" fails because its last label is all digits.
bool valid_dns_name(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    if (host.back() == '.')
        host.remove_suffix(1);
    size_t start = 0;
    bool all_numeric_last = false;
    // After the last label, start becomes size + 1, which ends the loop. A name with two trailing
    // dots keeps one after the strip, so its empty last label fails.
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        if (dot == std::string_view::npos)
            dot = host.size();
        std::string_view label = host.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        all_numeric_last = true;
        for (char c : label) {
            const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool digit = c >= '0' && c <= '9';
            if (!alpha && !digit && c != '-' && c != '_')
                return false;
            if (!digit)
                all_numeric_last = false;
        }
        start = dot + 1;
    }
    // A name whose last label is all digits is an address, not a host name.
    return !all_numeric_last;
}

}  // namespace

ServerName server_name(std::string_view host)
{
    if (host.empty())
        return {ServerName::Kind::dns, "localhost"};
    asio::error_code ec;
    auto address = asio::ip::make_address(std::string(host), ec);
    // An IPv6 address with a zone id is not taken as an IP name. Text such as "fe80::1%eth0" then
    // fails the DNS rules on ':' and ends invalid.
    if (!ec && !(address.is_v6() && address.to_v6().scope_id() != 0))
        return {ServerName::Kind::ip, std::string(host)};
    if (valid_dns_name(host))
        return {ServerName::Kind::dns, std::string(host)};
    return {ServerName::Kind::invalid, ""};
}

bool keep_openssl_until_exit()
{
    // A function-local static makes the call run once, even from many threads, so every caller
    // sees the first attempt's result.
    static const bool initialised = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    return initialised;
}

Result<std::shared_ptr<asio::ssl::context>> client_config(bool verify)
{
    if (!keep_openssl_until_exit())
        return CoreError::make(code::connect, openssl_error());
    try {
        auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        SSL_CTX* raw = ctx->native_handle();
        // Clears the queue so that openssl_error reports what these setters left, not an older
        // failure.
        ERR_clear_error();
        if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) != 1 || SSL_CTX_set_ciphersuites(raw, tls13_suites) != 1 || SSL_CTX_set_cipher_list(raw, tls12_suites) != 1 || SSL_CTX_set1_groups_list(raw, groups) != 1 || SSL_CTX_set1_sigalgs_list(raw, signature_schemes) != 1)
            return CoreError::make(code::connect, openssl_error());
        // With no client session cache and no tickets, nothing is kept from one connection for the
        // next. Renegotiation is switched off as well.
        SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(raw, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
        if (verify) {
            if (SSL_CTX_set_default_verify_paths(raw) != 1)
                return CoreError::make(code::connect, openssl_error());
            SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
        } else {
            SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
        }
        return ctx;
    } catch (const std::system_error& e) {
        return CoreError::make(code::connect, e.what());
    }
}

std::unique_ptr<Stream> wrap(const Connector& connector, Socket socket)
{
    return std::make_unique<Stream>(std::move(socket), *connector.context);
}

asio::awaitable<Status> handshake(const Connector& connector, Stream& stream)
{
    SSL* ssl = stream.native_handle();
    const ServerName name = server_name(connector.host);
    // With verify, the host goes into the verify parameters: a DNS name is matched without partial
    // wildcards such as "db*.x", and an address is matched as an IP. An invalid name leaves set at
    // 0 and fails before the handshake sends anything.
    if (connector.verify) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        int set = 0;
        if (name.kind == ServerName::Kind::dns)
            set = X509_VERIFY_PARAM_set1_host(param, name.text.c_str(), 0);
        else if (name.kind == ServerName::Kind::ip)
            set = X509_VERIFY_PARAM_set1_ip_asc(param, name.text.c_str());
        if (set != 1)
            co_return CoreError::make(code::connect, "invalid peer certificate: \"" + connector.host + "\" is not a host name or address a certificate can name");
    }
    // Server name indication carries DNS names only, never an address.
    if (name.kind == ServerName::Kind::dns)
        SSL_set_tlsext_host_name(ssl, name.text.c_str());

    // Cleared so that the verify result and error text below belong to this handshake alone.
    ERR_clear_error();
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client,
                                                asio::experimental::as_tuple(asio::use_awaitable));
    if (!ec)
        co_return ok_status();
    // With verify, a refused chain is reported by OpenSSL's verify reason ahead of the transport
    // error code, which alone would not say why.
    if (connector.verify) {
        const long verdict = SSL_get_verify_result(ssl);
        if (verdict != X509_V_OK)
            co_return CoreError::make(code::connect,
                                      std::string("invalid peer certificate: ") + X509_verify_cert_error_string(verdict));
    }
    // The peer closing or resetting during the handshake gives one fixed message, whichever of the
    // three codes carried it.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || ec == asio::error::connection_reset)
        co_return CoreError::make(code::connect, "tls handshake eof");
    co_return CoreError::make(code::connect, ec.message());
}

}  // namespace ovrin::tls
