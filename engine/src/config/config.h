// Connection options: what engine_connect is given to open one connection.
#pragma once

#include "error/core_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::config {

enum class DbKind { sqlite,
                    postgres };
enum class TlsMode { disable,
                     prefer,
                     require,
                     verify_full };

struct SshConfig {
    std::string host;
    uint16_t port = 22;
    std::string user;
    std::optional<std::string> password;
    std::optional<std::string> private_key;  // the key file's text, not its name
    std::optional<std::string> passphrase;
    std::optional<std::string> trusted_host_key;
};

struct Config {
    DbKind kind = DbKind::sqlite;
    std::string path;
    bool readonly = false;
    std::string host;
    uint16_t port = 5432;
    std::string user;
    std::optional<std::string> password;
    std::string database;
    TlsMode ssl_mode = TlsMode::prefer;
    uint64_t connect_timeout = 15;  // as read; use connect_timeout_seconds() for durations
    std::optional<SshConfig> ssh;
    std::optional<std::string> startup_sql;

    // Each connect step's limit: max(connect_timeout, 1), capped so no duration overflows.
    uint64_t connect_timeout_seconds() const
    {
        constexpr uint64_t cap = uint64_t{1} << 31;
        return connect_timeout == 0 ? 1 : (connect_timeout > cap ? cap : connect_timeout);
    }
};

// Reads the options text strictly; a refusal is a REQUEST error with the reader's text.
Result<Config> parse(std::string_view text);

}  // namespace ovrin::config
