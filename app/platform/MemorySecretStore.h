#pragma once

#include "platform/SecretStore.h"

#include <QHash>
#include <QMutex>

// Secrets held in memory only; for tests of the logic above the store. Can be told to fail
// writes so callers' failure paths can be driven.
class MemorySecretStore : public SecretStore {
public:
    std::optional<QString> read(const QString& account) override;
    WriteResult save(const QString& account, const QString& secret) override;
    WriteResult remove(const QString& account) override;

    void setFailWrites(bool fail);
    QStringList accounts() const;

private:
    mutable QMutex mutex_;
    QHash<QString, QString> secrets_;
    bool failWrites_ = false;
};
