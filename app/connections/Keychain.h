#pragma once

#include "platform/SecretStore.h"

#include <QString>
#include <QUuid>

#include <optional>

// The three secrets a saved connection may keep, one keychain item each, under the
// application's service name and the account "<UUID>:db", ":ssh" or ":passphrase".
class Keychain {
public:
    enum class Item { database, ssh, passphrase };

    static QString itemText(Item item);
    static QString account(const QUuid& id, Item item);

    // Absent when nothing is stored or it cannot be read.
    static std::optional<QString> read(const QUuid& id, Item item);
    // An absent or empty secret removes the item. A secret that cannot be stored comes
    // back as a failure for the caller to show; it is then kept nowhere.
    static SecretStore::WriteResult save(const std::optional<QString>& secret, const QUuid& id, Item item);
    // Removes all three items of a connection; missing ones are no concern.
    static void removeAll(const QUuid& id);
};
