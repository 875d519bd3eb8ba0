#pragma once

#include <QString>

#include <optional>

// The "server_info" reply: PostgreSQL fills database, schema and user; SQLite fills path.
struct ServerInfo {
    QString version;
    std::optional<QString> database;
    std::optional<QString> schema;
    std::optional<QString> user;
    std::optional<QString> path;

    bool operator==(const ServerInfo&) const = default;
};
