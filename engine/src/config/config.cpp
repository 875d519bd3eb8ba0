/*
 * Reads a connection's settings from JSON text into a Config. Constant field tables tie each key
 * to a member and a reader for its type. The ssh key reads as a nested record by its own table.
 * parse hands the text and config_spec to json::read_text.
 */
#include "config/config.h"

#include "json/record.h"

namespace ovrin::config {

namespace {

// The position of each text is its enumerator's value: "postgres" reads as DbKind 1 and
// "verify-full" as TlsMode 3. The static_assert below checks the last of each.
constexpr std::string_view kind_texts[] = {"sqlite", "postgres"};
constexpr std::string_view tls_texts[] = {"disable", "prefer", "require", "verify-full"};

// Within ssh, only host and user are required; every other key may be left out.
constexpr json::Field ssh_fields[] = {
    json::text<&SshConfig::host>("host", json::required),
    json::u16<&SshConfig::port>("port"),
    json::text<&SshConfig::user>("user", json::required),
    json::optional_text<&SshConfig::password>("password"),
    json::optional_text<&SshConfig::private_key>("private_key"),
    json::optional_text<&SshConfig::passphrase>("passphrase"),
    json::optional_text<&SshConfig::trusted_host_key>("trusted_host_key"),
};
constexpr json::RecordSpec ssh_spec{"struct SshConfig", ssh_fields};

// Only kind is required here. Which of path or host and the rest a connection needs is not checked
// by this table.
constexpr json::Field config_fields[] = {
    json::enumeration<&Config::kind>("kind", kind_texts, json::required),
    json::text<&Config::path>("path"),
    json::boolean<&Config::readonly>("readonly"),
    json::text<&Config::host>("host"),
    json::u16<&Config::port>("port"),
    json::text<&Config::user>("user"),
    json::optional_text<&Config::password>("password"),
    json::text<&Config::database>("database"),
    json::enumeration<&Config::ssl_mode>("ssl_mode", tls_texts),
    json::u64<&Config::connect_timeout>("connect_timeout"),
    json::record<&Config::ssh>("ssh", ssh_spec),
    json::optional_text<&Config::startup_sql>("startup_sql"),
};
constexpr json::RecordSpec config_spec{"struct Config", config_fields};

static_assert(static_cast<size_t>(TlsMode::verify_full) == 3 && static_cast<size_t>(DbKind::postgres) == 1,
              "enumeration values follow the order of their texts");

}  // namespace

// Unknown keys may hold values of any depth here, so skipped values are not counted.
Result<Config> parse(std::string_view text) { return json::read_text<Config>(text, config_spec, false); }

}  // namespace ovrin::config
