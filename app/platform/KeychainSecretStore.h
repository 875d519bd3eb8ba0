#pragma once

#include "platform/SecretStore.h"

#include <chrono>

// The desktop's Secret Service (through QtKeychain), each item saved labelled "Ovrin". Jobs run
// on a thread of the store's own and answer on the GUI thread; one that gets no answer within
// the time-out answers "timed out" (a locked keyring may wait forever on an unlock prompt).
class KeychainSecretStore : public SecretStore {
public:
    static constexpr const char* appService = "org.ovrin.Ovrin";
    // What the desktop's keyring shows as the name of every item saved.
    static constexpr const char* itemLabel = "Ovrin";

    explicit KeychainSecretStore(QString service = QString::fromLatin1(appService),
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

    void read(const QString& account, MainThread::Receiver receiver, SecretCallback done) override;
    void save(const QString& account, const QString& secret, MainThread::Receiver receiver,
              SecretCallback done) override;
    void remove(const QString& account, MainThread::Receiver receiver, SecretCallback done) override;

private:
    QString service_;
    std::chrono::milliseconds timeout_;
};
