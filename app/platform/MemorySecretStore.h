#pragma once

#include "platform/SecretStore.h"

#include <QHash>
#include <QMutex>

#include <optional>

// Secrets held in memory only; for tests of the logic above the store. Answers on the GUI
// thread like the real one. Can be told to fail every operation with a given status, so
// callers' failure paths can be driven.
class MemorySecretStore : public SecretStore {
public:
    void read(const QString& account, MainThread::Receiver receiver, SecretCallback done) override;
    void save(const QString& account, const QString& secret, MainThread::Receiver receiver,
              SecretCallback done) override;
    void remove(const QString& account, MainThread::Receiver receiver, SecretCallback done) override;

    // Reads fail too when set; nullopt lets everything through again.
    void setFailure(std::optional<SecretStatus> status);
    QStringList accounts() const;
    std::optional<QString> secret(const QString& account) const;

private:
    // The outcome now; answered later, as the real store does.
    SecretOutcome apply(const std::function<SecretOutcome()>& operation);

    mutable QMutex mutex_;
    QHash<QString, QString> secrets_;
    std::optional<SecretStatus> failure_;
};
