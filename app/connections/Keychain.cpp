#include "connections/Keychain.h"

#include "connections/ConnectionConfig.h"

#include <memory>

QString Keychain::itemText(Item item)
{
    switch (item) {
    case Item::database:
        return QStringLiteral("db");
    case Item::ssh:
        return QStringLiteral("ssh");
    case Item::passphrase:
        return QStringLiteral("passphrase");
    }
    return {};
}

QString Keychain::account(const QUuid& id, Item item)
{
    return uuidText(id) + QLatin1Char(':') + itemText(item);
}

void Keychain::read(const QUuid& id, Item item, MainThread::Receiver receiver, SecretCallback done)
{
    SecretStore::shared().read(account(id, item), std::move(receiver), std::move(done));
}

void Keychain::save(const std::optional<QString>& secret, const QUuid& id, Item item, MainThread::Receiver receiver,
                    SecretCallback done)
{
    if (!secret || secret->isEmpty())
        SecretStore::shared().remove(account(id, item), std::move(receiver), std::move(done));
    else
        SecretStore::shared().save(account(id, item), *secret, std::move(receiver), std::move(done));
}

void Keychain::removeAll(const QUuid& id, MainThread::Receiver receiver, SecretCallback done)
{
    // The answers come one by one on the GUI thread; the last one hands on the result.
    struct Tally {
        int left = 3;
        SecretOutcome outcome{SecretStatus::done, {}, {}};
        SecretCallback done;
    };
    auto tally = std::make_shared<Tally>();
    tally->done = std::move(done);
    for (Item item : {Item::database, Item::ssh, Item::passphrase}) {
        // Unguarded: the tally itself answers only through the caller's receiver below.
        SecretStore::shared().remove(account(id, item), MainThread::Receiver::unguarded(),
                                     [tally, receiver](SecretOutcome outcome) {
                                         if (outcome.failed() && !tally->outcome.failed())
                                             tally->outcome = outcome;
                                         if (--tally->left == 0 && receiver.alive())
                                             tally->done(tally->outcome);
                                     });
    }
}
