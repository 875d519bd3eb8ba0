/*
 * Keeps secrets in a hash behind a mutex: read, save and remove each work out their outcome at
 * once through apply(), then hand it to answer(), which posts the callback instead of calling it.
 */
#include "platform/MemorySecretStore.h"

#include <QMutexLocker>

namespace {

void answer(const MainThread::Receiver& receiver, SecretCallback done, SecretOutcome outcome)
{
    // The callback and outcome are moved into the posted task, so the caller's callback runs after
    // the call has returned, never inside it.
    MainThread::post(receiver, [done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
}

}  // namespace

SecretOutcome MemorySecretStore::apply(const std::function<SecretOutcome()>& operation)
{
    QMutexLocker lock(&mutex_);
    // A set failure answers before the operation runs, so the hash stays untouched; the message is
    // this store's own text.
    if (failure_)
        return {*failure_, {}, QStringLiteral("The secret store refused the operation.")};
    return operation();
}

void MemorySecretStore::read(const QString& account, MainThread::Receiver receiver, SecretCallback done)
{
    // Capturing by reference holds because apply() runs the lambda before read returns, under the
    // lock.
    answer(receiver, std::move(done), apply([&]() -> SecretOutcome {
               const auto it = secrets_.constFind(account);
               if (it == secrets_.constEnd())
                   return {SecretStatus::absent, {}, {}};
               return {SecretStatus::found, *it, {}};
           }));
}

void MemorySecretStore::save(const QString& account, const QString& secret, MainThread::Receiver receiver,
                             SecretCallback done)
{
    answer(receiver, std::move(done), apply([&]() -> SecretOutcome {
               if (secret.isEmpty())
                   secrets_.remove(account);
               else
                   secrets_.insert(account, secret);
               return {SecretStatus::done, {}, {}};
           }));
}

void MemorySecretStore::remove(const QString& account, MainThread::Receiver receiver, SecretCallback done)
{
    answer(receiver, std::move(done), apply([&]() -> SecretOutcome {
               // Removing an account that is not there still answers done.
               secrets_.remove(account);
               return {SecretStatus::done, {}, {}};
           }));
}

void MemorySecretStore::setFailure(std::optional<SecretStatus> status)
{
    QMutexLocker lock(&mutex_);
    failure_ = status;
}

QStringList MemorySecretStore::accounts() const
{
    QMutexLocker lock(&mutex_);
    return secrets_.keys();
}

std::optional<QString> MemorySecretStore::secret(const QString& account) const
{
    QMutexLocker lock(&mutex_);
    const auto it = secrets_.constFind(account);
    if (it == secrets_.constEnd())
        return std::nullopt;
    return *it;
}
