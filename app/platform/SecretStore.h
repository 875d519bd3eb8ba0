#pragma once

#include <QString>

#include <memory>
#include <optional>

// One secret per account under the store's service name. Reads never fail loudly: anything
// but a stored, valid UTF-8 secret reads as absent. Writes say whether they took.
class SecretStore {
public:
    struct WriteResult {
        bool ok = false;
        QString message;  // why the write failed; empty on success
    };

    // The process's store: the Secret Service unless a test installed another.
    static SecretStore& shared();
    static void setShared(std::unique_ptr<SecretStore> store);

    virtual ~SecretStore() = default;

    virtual std::optional<QString> read(const QString& account) = 0;
    // Stores or replaces the secret. An empty secret removes the item instead.
    virtual WriteResult save(const QString& account, const QString& secret) = 0;
    // Removing an item that does not exist succeeds.
    virtual WriteResult remove(const QString& account) = 0;
};
