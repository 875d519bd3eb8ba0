#include "connections/Keychain.h"

#include "connections/ConnectionConfig.h"

QString Keychain::itemText(Item item)
{
    switch (item) {
    case Item::database:
        return QStringLiteral("db");
    case Item::ssh:
        return QStringLiteral("ssh");
    case Item::passphrase:
        return QStringLiteral("passphrase");
    }
    return {};
}

QString Keychain::account(const QUuid& id, Item item)
{
    return uuidText(id) + QLatin1Char(':') + itemText(item);
}

std::optional<QString> Keychain::read(const QUuid& id, Item item)
{
    return SecretStore::shared().read(account(id, item));
}

SecretStore::WriteResult Keychain::save(const std::optional<QString>& secret, const QUuid& id, Item item)
{
    if (!secret || secret->isEmpty())
        return SecretStore::shared().remove(account(id, item));
    return SecretStore::shared().save(account(id, item), *secret);
}

void Keychain::removeAll(const QUuid& id)
{
    for (Item item : {Item::database, Item::ssh, Item::passphrase})
        SecretStore::shared().remove(account(id, item));
}
