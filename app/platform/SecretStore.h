#pragma once

#include "base/MainThread.h"

#include <QString>

#include <functional>
#include <memory>

// How a keychain operation ended.
enum class SecretStatus {
    found,      // a read found the secret
    absent,     // a read found nothing saved (or nothing readable)
    done,       // a save or removal took (removing a missing item counts)
    locked,     // the keychain is locked
    refused,    // the keychain refused the operation (the user said no, or it failed)
    timedOut,   // the Secret Service did not answer in time
    noService,  // there is no Secret Service to ask
};

struct SecretOutcome {
    SecretStatus status = SecretStatus::absent;
    QString secret;   // only when found
    QString message;  // the keychain's own words for a failure, when it gave any

    // Locked, refused, timed out or no service: the keychain could not be used.
    bool failed() const
    {
        return status == SecretStatus::locked || status == SecretStatus::refused || status == SecretStatus::timedOut
            || status == SecretStatus::noService;
    }
};

using SecretCallback = std::function<void(SecretOutcome)>;

// One secret per account under the store's service name. Every operation returns at once and
// answers later on the GUI thread through its callback, unless the receiver is gone by then;
// the GUI thread never waits for the keychain.
class SecretStore {
public:
    // The process's store: the Secret Service unless a test installed another.
    static SecretStore& shared();
    static void setShared(std::unique_ptr<SecretStore> store);

    virtual ~SecretStore() = default;

    virtual void read(const QString& account, MainThread::Receiver receiver, SecretCallback done) = 0;
    // Stores or replaces the secret. An empty secret removes the item instead.
    virtual void save(const QString& account, const QString& secret, MainThread::Receiver receiver,
                      SecretCallback done) = 0;
    virtual void remove(const QString& account, MainThread::Receiver receiver, SecretCallback done) = 0;
};
