#pragma once

#include "platform/SecretStore.h"

#include <QString>
#include <QUuid>

#include <optional>

// The three secrets a saved connection may keep, one keychain item each, under the
// application's service name and the account "<UUID>:db", ":ssh" or ":passphrase".
// Every operation answers on the GUI thread (see SecretStore).
class Keychain {
public:
    enum class Item { database,
                      ssh,
                      passphrase };

    static QString itemText(Item item);
    static QString account(const QUuid& id, Item item);
    enum class Use { saving,
                     reading,
                     removing };
    // Why the keychain could not be used, for "…, fordi %1.": no keyring running, locked,
    // refused what it was asked (`use`), or no answer in time.
    static QString reasonText(SecretStatus status, Use use);
    // `text` with the keychain's own words (often the bus's English) on a line under it.
    static QString withDetail(const QString& text, const SecretOutcome& outcome);
    // For the user: "Adgangskoden blev ikke gemt i nøgleringen, fordi …." and the detail.
    static QString notSavedText(Item item, const SecretOutcome& outcome);
    // For the user: the secret could not be read, and why, with the keychain's own words after.
    static QString notReadText(Item item, const SecretOutcome& outcome);

    static void read(const QUuid& id, Item item, MainThread::Receiver receiver, SecretCallback done);
    // An absent or empty secret removes the item. A secret that cannot be stored comes back
    // as a failure for the caller to show; it is then kept nowhere.
    static void save(const std::optional<QString>& secret, const QUuid& id, Item item, MainThread::Receiver receiver,
                     SecretCallback done);
    // Removes all three items of a connection; missing ones are no concern. Answers once:
    // done, or the first failure.
    static void removeAll(const QUuid& id, MainThread::Receiver receiver, SecretCallback done);
};
