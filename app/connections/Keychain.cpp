#include "connections/Keychain.h"

#include "connections/ConnectionConfig.h"
#include "platform/TextContext.h"

#include <memory>

namespace {

constexpr TextContext tr{"Keychain"};

QString secretName(Keychain::Item item)
{
    switch (item) {
    case Keychain::Item::database: return tr("Adgangskoden");
    case Keychain::Item::ssh: return tr("SSH-adgangskoden");
    case Keychain::Item::passphrase: return tr("Adgangsfrasen");
    }
    return {};
}

}  // namespace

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

QString Keychain::notSavedText(Item item, SecretStatus status)
{
    const QString why = status == SecretStatus::timedOut ? tr("nøgleringen ikke svarede i tide")
        : status == SecretStatus::noService              ? tr("der ikke er nogen nøglering at gemme i")
                                                         : tr("nøgleringen er låst eller afviste at gemme den");
    return tr("%1 blev ikke gemt i nøgleringen, fordi %2.").arg(secretName(item), why);
}

QString Keychain::notReadText(Item item, const SecretOutcome& outcome)
{
    const QString why = outcome.status == SecretStatus::timedOut ? tr("nøgleringen ikke svarede i tide")
        : outcome.status == SecretStatus::noService              ? tr("der ikke er nogen nøglering at hente den i")
                                                                 : tr("nøgleringen er låst eller afviste at udlevere den");
    const QString text = tr("%1 kunne ikke hentes fra nøgleringen, fordi %2.").arg(secretName(item), why);
    return outcome.message.isEmpty() ? text : text + QLatin1Char('\n') + outcome.message;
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
