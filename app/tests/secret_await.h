// Runs a keychain operation from the GUI thread and spins a real event loop until it answers
// (or a generous safety limit passes, so a broken build fails instead of hanging).
#pragma once

#include "platform/SecretStore.h"

#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <optional>

inline SecretOutcome awaitSecret(const std::function<void(MainThread::Receiver, SecretCallback)>& start)
{
    std::optional<SecretOutcome> outcome;
    QObject receiver;
    QEventLoop loop;
    start(&receiver, [&](SecretOutcome answer) {
        outcome = std::move(answer);
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (!outcome)
        loop.exec();
    return outcome.value_or(SecretOutcome{SecretStatus::timedOut, {}, QStringLiteral("no answer in the test's limit")});
}

inline SecretOutcome readSecret(SecretStore& store, const QString& account)
{
    return awaitSecret([&](MainThread::Receiver r, SecretCallback done) { store.read(account, r, std::move(done)); });
}

inline SecretOutcome saveSecret(SecretStore& store, const QString& account, const QString& secret)
{
    return awaitSecret(
        [&](MainThread::Receiver r, SecretCallback done) { store.save(account, secret, r, std::move(done)); });
}

inline SecretOutcome removeSecret(SecretStore& store, const QString& account)
{
    return awaitSecret([&](MainThread::Receiver r, SecretCallback done) { store.remove(account, r, std::move(done)); });
}

// The secret, or absent for anything but found.
inline std::optional<QString> secretText(const SecretOutcome& outcome)
{
    if (outcome.status != SecretStatus::found)
        return std::nullopt;
    return outcome.secret;
}
