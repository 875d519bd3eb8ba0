/*
 * Builds a keychain account name from a connection's id and secret kind, and passes reads, saves
 * and removals on to the shared SecretStore. It also builds the Danish failure messages from the
 * secret's name, a reason chosen by status and then by use, and the store's own detail. removeAll
 * sends three removals at once and merges their answers into one.
 */
#include "connections/Keychain.h"

#include "connections/ConnectionConfig.h"
#include "platform/TextContext.h"

#include <memory>

namespace {

constexpr TextContext tr{"Keychain"};

// The secret's name, used as the subject of the sentences in notSavedText and notReadText.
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

QString Keychain::reasonText(SecretStatus status, Use use)
{
    // Status-specific reasons come first; any other status falls back to a refusal that names the
    // use.
    switch (status) {
    case SecretStatus::timedOut: return tr("nøgleringen ikke svarede i tide");
    case SecretStatus::noService: return tr("der ikke kører nogen nøglering");
    case SecretStatus::locked: return tr("nøgleringen er låst");
    default: break;
    }
    switch (use) {
    case Use::saving: return tr("nøgleringen afviste at gemme den");
    case Use::reading: return tr("nøgleringen afviste at udlevere den");
    case Use::removing: break;
    }
    // Use::removing reaches this line after the switch, and so does any value outside the
    // enumerators.
    return tr("nøgleringen afviste at fjerne dem");
}

QString Keychain::withDetail(const QString& text, const SecretOutcome& outcome)
{
    // An empty store message adds no extra line.
    return outcome.message.isEmpty() ? text : text + QLatin1Char('\n') + outcome.message;
}

QString Keychain::notSavedText(Item item, const SecretOutcome& outcome)
{
    return withDetail(tr("%1 blev ikke gemt i nøgleringen, fordi %2.").arg(secretName(item), reasonText(outcome.status, Use::saving)),
                      outcome);
}

QString Keychain::notReadText(Item item, const SecretOutcome& outcome)
{
    return withDetail(
        tr("%1 kunne ikke hentes fra nøgleringen, fordi %2.").arg(secretName(item), reasonText(outcome.status, Use::reading)),
        outcome);
}

void Keychain::read(const QUuid& id, Item item, MainThread::Receiver receiver, SecretCallback done)
{
    SecretStore::shared().read(account(id, item), std::move(receiver), std::move(done));
}

void Keychain::save(const std::optional<QString>& secret, const QUuid& id, Item item, MainThread::Receiver receiver,
                    SecretCallback done)
{
    // Empty counts as absent, so clearing a secret deletes its item instead of storing an empty
    // one.
    if (!secret || secret->isEmpty())
        SecretStore::shared().remove(account(id, item), std::move(receiver), std::move(done));
    else
        SecretStore::shared().save(account(id, item), *secret, std::move(receiver), std::move(done));
}

void Keychain::removeAll(const QUuid& id, MainThread::Receiver receiver, SecretCallback done)
{
    // The answers come one by one on the GUI thread; the last one hands on the result.
    struct Tally {
        // One count for each item the loop below removes; the two must match.
        int left = 3;
        // Starts as success, and only the first failure replaces it.
        SecretOutcome outcome{SecretStatus::done, {}, {}};
        SecretCallback done;
    };
    // Shared, so each callback keeps the tally alive until the last answer arrives.
    auto tally = std::make_shared<Tally>();
    tally->done = std::move(done);
    for (Item item : {Item::database, Item::ssh, Item::passphrase}) {
        // Unguarded: the tally itself answers only through the caller's receiver below.
        SecretStore::shared().remove(account(id, item), MainThread::Receiver::unguarded(),
                                     [tally, receiver](SecretOutcome outcome) {
                                         if (outcome.failed() && !tally->outcome.failed())
                                             tally->outcome = outcome;
                                         // If the caller's receiver is gone by the last answer,
                                         // done is never called.
                                         if (--tally->left == 0 && receiver.alive())
                                             tally->done(tally->outcome);
                                     });
    }
}
