// One record that an importer hands to the store, with the secrets to keep for it in
// the keychain (never in the record itself).
#pragma once

#include "connections/ConnectionConfig.h"

#include <QString>

#include <optional>

struct ImportedConnection {
    ConnectionConfig config;
    // Absent or empty: the record keeps the groupID it has.
    std::optional<QString> groupName;
    std::optional<QString> password;
    std::optional<QString> sshPassword;
};
