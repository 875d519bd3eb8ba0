// A connection's keychain items against a real Secret Service (a private gnome-keyring that
// scripts/test starts through tests/fixtures/with-keyring).
#include "connections/ConnectionConfig.h"
#include "connections/Keychain.h"
#include "platform/KeychainSecretStore.h"
#include "secret_await.h"

#include <gtest/gtest.h>

namespace {

// Checks how Keychain stores a connection's secrets in the Secret Service named by
// OVRIN_SECRET_SERVICE. Each connection id and item kind gets its own account, a save overwrites
// the old value, an empty or absent secret removes the item, and removeAll clears one connection's
// items while leaving another's alone. SetUp installs a KeychainSecretStore as the shared store,
// and the static helpers turn Keychain's callback calls into plain return values through
// awaitSecret. TearDown clears both test ids before it drops the shared store.
class ConnectionKeychainTest : public ::testing::Test {
protected:
    // Without the variable the test is skipped before any store is installed, so every Keychain
    // call in the tests reaches the keyring only through the shared store set here.
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("OVRIN_SECRET_SERVICE"))
            GTEST_SKIP() << "needs a Secret Service: run under tests/fixtures/with-keyring";
        SecretStore::setShared(std::make_unique<KeychainSecretStore>());
    }
    void TearDown() override
    {
        // gtest still runs TearDown after a skip in SetUp, so the same check keeps removeAll from
        // running when no store was installed.
        if (qEnvironmentVariableIsSet("OVRIN_SECRET_SERVICE")) {
            removeAll(a);
            removeAll(b);
        }
        // Clearing the shared store keeps the keychain store from outliving this fixture.
        SecretStore::setShared(nullptr);
    }

    // Passes Keychain::save's callback form to awaitSecret and returns the outcome it yields, so a
    // test can check the status in line.
    static SecretOutcome save(const std::optional<QString>& secret, const QUuid& id, Keychain::Item item)
    {
        return awaitSecret([&](MainThread::Receiver r, SecretCallback done) {
            Keychain::save(secret, id, item, r, std::move(done));
        });
    }
    // An item that was never saved, or has been removed, reads back as std::nullopt, which the
    // tests check with EXPECT_FALSE.
    static std::optional<QString> read(const QUuid& id, Keychain::Item item)
    {
        return secretText(awaitSecret(
            [&](MainThread::Receiver r, SecretCallback done) { Keychain::read(id, item, r, std::move(done)); }));
    }
    static SecretOutcome removeAll(const QUuid& id)
    {
        return awaitSecret(
            [&](MainThread::Receiver r, SecretCallback done) { Keychain::removeAll(id, r, std::move(done)); });
    }

    // Each test gets fresh ids, so its items cannot collide with items left in the keyring by
    // other tests.
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
};

}  // namespace

TEST_F(ConnectionKeychainTest, ItemsAreKeyedByConnectionAndKind)
{
    using Item = Keychain::Item;
    // The account is the uuid text plus a suffix for the kind, for example the id's text followed
    // by ":db" for the database password.
    EXPECT_EQ(Keychain::account(a, Item::database), uuidText(a) + ":db");
    EXPECT_EQ(Keychain::account(a, Item::ssh), uuidText(a) + ":ssh");
    EXPECT_EQ(Keychain::account(a, Item::passphrase), uuidText(a) + ":passphrase");

    ASSERT_TRUE(save(QStringLiteral("first"), a, Item::database).status == SecretStatus::done);
    // A second save to the same account replaces the value, so the read below sees "second" and
    // not "first".
    ASSERT_TRUE(save(QStringLiteral("second"), a, Item::database).status == SecretStatus::done);
    // Non-ASCII text checks that the value comes back from the store unchanged.
    ASSERT_TRUE(save(QString::fromUtf8("Kodeord æøå ✓"), a, Item::ssh).status == SecretStatus::done);
    ASSERT_TRUE(save(QStringLiteral("other"), b, Item::database).status == SecretStatus::done);

    EXPECT_EQ(read(a, Item::database), "second");
    EXPECT_EQ(read(a, Item::ssh), QString::fromUtf8("Kodeord æøå ✓"));
    EXPECT_FALSE(read(a, Item::passphrase));
    EXPECT_EQ(read(b, Item::database), "other");

    // Under the application's service name, as other tools see it.
    KeychainSecretStore direct(QString::fromLatin1(KeychainSecretStore::appService));
    EXPECT_EQ(secretText(readSecret(direct, uuidText(a) + ":db")), "second");

    // An empty or absent secret removes the item.
    ASSERT_TRUE(save(QString(), a, Item::database).status == SecretStatus::done);
    EXPECT_FALSE(read(a, Item::database));
    // std::nullopt removes the item just as the empty QString does above.
    ASSERT_TRUE(save(std::nullopt, a, Item::ssh).status == SecretStatus::done);
    EXPECT_FALSE(read(a, Item::ssh));
    // Removing a's items leaves b's database item in place.
    EXPECT_EQ(read(b, Item::database), "other");
}

TEST_F(ConnectionKeychainTest, RemoveAllTakesTheConnectionsItemsOnly)
{
    using Item = Keychain::Item;
    // a and b use different kinds, so the reads below show that removeAll picks items by
    // connection id and not by kind.
    ASSERT_TRUE(save(QStringLiteral("pw"), a, Item::database).status == SecretStatus::done);
    ASSERT_TRUE(save(QStringLiteral("pw-b"), b, Item::passphrase).status == SecretStatus::done);
    EXPECT_EQ(removeAll(a).status, SecretStatus::done);  // two of its three items never existed
    EXPECT_FALSE(read(a, Item::database));
    EXPECT_EQ(read(b, Item::passphrase), "pw-b");
}
