// The secret store: the in-memory one, and the round trip through a real Secret Service
// (scripts/test runs this under tests/fixtures/with-keyring, which sets OVRIN_SECRET_SERVICE=1).
#include "platform/KeychainSecretStore.h"
#include "platform/MemorySecretStore.h"
#include "secret_await.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMap>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// The behaviour both stores share.
void expectRoundTrip(SecretStore& store, const QString& prefix)
{
    // The two accounts share one prefix and differ only in their suffix, so later steps can show
    // that saving or removing one leaves the other as it was.
    const QString db = prefix + QStringLiteral(":db");
    const QString ssh = prefix + QStringLiteral(":ssh");
    // Each caller passes a prefix used nowhere else, so anything but absent here means the store
    // answered for an item it should not have.
    EXPECT_EQ(readSecret(store, db).status, SecretStatus::absent);

    EXPECT_EQ(saveSecret(store, db, QStringLiteral("first")).status, SecretStatus::done);
    EXPECT_EQ(secretText(readSecret(store, db)), QStringLiteral("first"));

    // Letters outside ASCII, an emoji stored as a surrogate pair in QString, and typographic
    // quotes must all come back equal, whatever encoding the store uses on the way in and out.
    const QString nonAscii = QStringLiteral("bl\u00e5b\u00e6rgr\u00f8d \U0001F511 \u201cq\u201d");
    const SecretOutcome overwrite = saveSecret(store, db, nonAscii);
    EXPECT_EQ(overwrite.status, SecretStatus::done) << overwrite.message.toStdString();
    // A done answer carries no message, so a message is only expected alongside a failure status.
    EXPECT_TRUE(overwrite.message.isEmpty());
    EXPECT_EQ(secretText(readSecret(store, db)), nonAscii);

    const QString leadingMark = QStringLiteral("\uFEFFpw");  // not a byte-order mark here
    // Reading back the same string proves the leading U+FEFF is kept as part of the secret and not
    // stripped.
    EXPECT_EQ(saveSecret(store, db, leadingMark).status, SecretStatus::done);
    EXPECT_EQ(secretText(readSecret(store, db)), leadingMark);

    EXPECT_EQ(saveSecret(store, ssh, QStringLiteral("other")).status, SecretStatus::done);
    // The ssh account was saved just before, so the checks below show that remove touches only the
    // account it names.
    EXPECT_EQ(removeSecret(store, db).status, SecretStatus::done);
    EXPECT_EQ(readSecret(store, db).status, SecretStatus::absent);
    EXPECT_EQ(secretText(readSecret(store, ssh)), QStringLiteral("other"));  // another account is untouched
    EXPECT_EQ(removeSecret(store, db).status, SecretStatus::done);           // removing what is gone succeeds

    EXPECT_EQ(saveSecret(store, ssh, QString()).status, SecretStatus::done);  // an empty secret removes the item
    // After an empty save the read answers absent, not found with empty text, so secretText gives
    // no value at all.
    EXPECT_EQ(readSecret(store, ssh).status, SecretStatus::absent);
}

// The labels of the Secret Service's items of a service and account, as the keyring shows them.
QStringList labelsOf(const QString& service, const QString& account)
{
    using Attributes = QMap<QString, QString>;
    // Registering the map type lets QVariant::fromValue carry the attributes as a D-Bus dictionary
    // of strings, the form SearchItems takes.
    qDBusRegisterMetaType<Attributes>();
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    QDBusMessage search = QDBusMessage::createMethodCall(secrets, QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("SearchItems"));
    // The item is looked up by the attributes server and user, holding the store's service name
    // and the account.
    search << QVariant::fromValue(Attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), account}});
    const QDBusMessage found = QDBusConnection::sessionBus().call(search);
    QStringList labels;
    // Anything but a reply with exactly two arguments gives one marker label, so the test's
    // comparison fails with a readable value instead of an empty list.
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2)
        return {QStringLiteral("<no answer>")};
    // Both lists of item paths in the reply are walked, and every item found adds one label, so
    // two items under one account show as two labels.
    for (const QVariant& list : found.arguments()) {
        for (const QDBusObjectPath& item : qdbus_cast<QList<QDBusObjectPath>>(list)) {
            QDBusMessage get = QDBusMessage::createMethodCall(secrets, item.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Label");
            // Each label is fetched with a separate Properties Get call; a failed call still adds
            // "<no label>", so the count of items stays visible.
            const QDBusReply<QDBusVariant> label = QDBusConnection::sessionBus().call(get);
            labels.append(label.isValid() ? label.value().variant().toString() : QStringLiteral("<no label>"));
        }
    }
    return labels;
}

// The in-memory store runs the shared round trip, then shows that each failure status refuses
// every kind of call.
TEST(MemorySecretStore, RoundTripAndRefusals)
{
    MemorySecretStore store;
    // The in-memory store starts empty in each test, so a fixed prefix is enough here.
    expectRoundTrip(store, QStringLiteral("A0B1C2D3-0000-4000-8000-000000000001"));

    // The kept item is saved before any failure is set, so the loop can show that refused calls
    // neither overwrite nor remove it.
    ASSERT_EQ(saveSecret(store, QStringLiteral("kept"), QStringLiteral("v")).status, SecretStatus::done);
    // With each failure status set in turn, save, remove and read all answer with that same
    // status, and a save's refusal also carries a message.
    for (SecretStatus failure : {SecretStatus::locked, SecretStatus::timedOut, SecretStatus::noService}) {
        store.setFailure(failure);
        const SecretOutcome refused = saveSecret(store, QStringLiteral("kept"), QStringLiteral("w"));
        EXPECT_EQ(refused.status, failure);
        EXPECT_TRUE(refused.failed());
        EXPECT_FALSE(refused.message.isEmpty());
        EXPECT_EQ(removeSecret(store, QStringLiteral("kept")).status, failure);
        EXPECT_EQ(readSecret(store, QStringLiteral("kept")).status, failure);
    }
    // After the failure is cleared with nullopt, reading "v" proves that none of the refused saves
    // ("w") or removes took effect.
    store.setFailure(std::nullopt);
    EXPECT_EQ(secretText(readSecret(store, QStringLiteral("kept"))), QStringLiteral("v"));
}

TEST(MemorySecretStore, AnswersOnlyAReceiverThatStillLives)
{
    MemorySecretStore store;
    // The receiver is on the heap so it can be destroyed while the read's answer is still waiting
    // in the event queue.
    auto window = std::make_unique<QObject>();
    bool answered = false;
    store.read(QStringLiteral("x"), window.get(), [&](SecretOutcome) { answered = true; });
    // The receiver is gone before any event loop has run, so the answer for the first read must
    // find no living receiver and drop its callback.
    window.reset();
    // A later answer for a live receiver proves the earlier one had its turn.
    EXPECT_EQ(readSecret(store, QStringLiteral("x")).status, SecretStatus::absent);
    // This is checked only after readSecret's own loop has run, which gave the first answer its
    // chance to arrive.
    EXPECT_FALSE(answered);
}

TEST(SecretStoreShared, TestsCanInstallTheirOwnStore)
{
    auto memory = std::make_unique<MemorySecretStore>();
    MemorySecretStore* installed = memory.get();
    // setShared takes the store over by unique_ptr, and shared() then returns that very object.
    SecretStore::setShared(std::move(memory));
    EXPECT_EQ(&SecretStore::shared(), installed);
    // Passing nullptr puts back the default store, which the dynamic_cast shows to be a
    // KeychainSecretStore.
    SecretStore::setShared(nullptr);
    EXPECT_NE(dynamic_cast<KeychainSecretStore*>(&SecretStore::shared()), nullptr);
}

TEST(KeychainSecretStore, RoundTripThroughTheSecretService)
{
    // Only the exact value "1" runs the test; an unset variable or any other value skips it.
    if (qEnvironmentVariable("OVRIN_SECRET_SERVICE") != QLatin1String("1"))
        GTEST_SKIP() << "no Secret Service: run under tests/fixtures/with-keyring";
    // A service of its own per run, so nothing of the user's or of another run is touched.
    const QString service = QStringLiteral("org.ovrin.Ovrin.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainSecretStore store(service);
    // The account prefix is a second, uppercased UUID, so the accounts are unique per run as well
    // as the service.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    expectRoundTrip(store, id);

    // The keyring shows each item saved under the application's name, not the service's.
    EXPECT_EQ(saveSecret(store, id + QStringLiteral(":db"), QStringLiteral("pw")).status, SecretStatus::done);
    // labelsOf joins the labels with '|', so a second item under the same service and account
    // would show up as two joined labels, not one.
    EXPECT_EQ(labelsOf(service, id + QStringLiteral(":db")).join(QLatin1Char('|')).toStdString(), "Ovrin");
    // Saving again over an existing item must replace it, not add a second one, which the single
    // label that follows shows.
    EXPECT_EQ(saveSecret(store, id + QStringLiteral(":db"), QStringLiteral("pw2")).status, SecretStatus::done);
    EXPECT_EQ(labelsOf(service, id + QStringLiteral(":db")).join(QLatin1Char('|')).toStdString(), "Ovrin");
    EXPECT_EQ(removeSecret(store, id + QStringLiteral(":db")).status, SecretStatus::done);

    // Another service never sees these items.
    EXPECT_EQ(saveSecret(store, id + QStringLiteral(":passphrase"), QStringLiteral("p")).status, SecretStatus::done);
    // Same account, different service name: an absent answer shows that items are told apart by
    // service as well as account.
    KeychainSecretStore elsewhere(service + QStringLiteral(".other"));
    EXPECT_EQ(readSecret(elsewhere, id + QStringLiteral(":passphrase")).status, SecretStatus::absent);
    // The first store still finds the item, so the absent answer above is not because the item was
    // never saved.
    EXPECT_EQ(secretText(readSecret(store, id + QStringLiteral(":passphrase"))), QStringLiteral("p"));
    EXPECT_EQ(removeSecret(store, id + QStringLiteral(":passphrase")).status, SecretStatus::done);
}

}  // namespace
