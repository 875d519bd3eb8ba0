#include "platform/MemorySecretStore.h"

#include <QMutexLocker>

std::optional<QString> MemorySecretStore::read(const QString& account)
{
    QMutexLocker lock(&mutex_);
    const auto it = secrets_.constFind(account);
    if (it == secrets_.constEnd())
        return std::nullopt;
    return *it;
}

SecretStore::WriteResult MemorySecretStore::save(const QString& account, const QString& secret)
{
    if (secret.isEmpty())
        return remove(account);
    QMutexLocker lock(&mutex_);
    if (failWrites_)
        return {false, QStringLiteral("The secret store refused the write.")};
    secrets_.insert(account, secret);
    return {true, {}};
}

SecretStore::WriteResult MemorySecretStore::remove(const QString& account)
{
    QMutexLocker lock(&mutex_);
    if (failWrites_)
        return {false, QStringLiteral("The secret store refused the write.")};
    secrets_.remove(account);
    return {true, {}};
}

void MemorySecretStore::setFailWrites(bool fail)
{
    QMutexLocker lock(&mutex_);
    failWrites_ = fail;
}

QStringList MemorySecretStore::accounts() const
{
    QMutexLocker lock(&mutex_);
    return secrets_.keys();
}
