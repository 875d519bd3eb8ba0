// A connection's keychain items from a test, each operation awaited on a real event loop.
#pragma once

#include "connections/Keychain.h"
#include "secret_await.h"

inline std::optional<QString> keychainRead(const QUuid& id, Keychain::Item item)
{
    return secretText(
        awaitSecret([&](MainThread::Receiver r, SecretCallback done) { Keychain::read(id, item, r, std::move(done)); }));
}

inline SecretOutcome keychainSave(const QString& secret, const QUuid& id, Keychain::Item item)
{
    return awaitSecret(
        [&](MainThread::Receiver r, SecretCallback done) { Keychain::save(secret, id, item, r, std::move(done)); });
}

inline SecretOutcome keychainRemoveAll(const QUuid& id)
{
    return awaitSecret([&](MainThread::Receiver r, SecretCallback done) { Keychain::removeAll(id, r, std::move(done)); });
}
