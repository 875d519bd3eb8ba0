#pragma once

#include "platform/SecretStore.h"

#include <chrono>

// The desktop's Secret Service (through QtKeychain). Each call blocks its caller until the
// service answers or the time-out passes; the GUI thread's event loop is not re-entered.
class KeychainSecretStore : public SecretStore {
public:
    static constexpr const char* appService = "org.ovrin.Ovrin";

    explicit KeychainSecretStore(QString service = QString::fromLatin1(appService),
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::optional<QString> read(const QString& account) override;
    WriteResult save(const QString& account, const QString& secret) override;
    WriteResult remove(const QString& account) override;

private:
    QString service_;
    std::chrono::milliseconds timeout_;
};
