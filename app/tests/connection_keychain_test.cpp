// A connection's keychain items against a real Secret Service (a private gnome-keyring that
// scripts/test starts through tests/fixtures/with-keyring).
#include "connections/ConnectionConfig.h"
#include "connections/Keychain.h"
#include "platform/KeychainSecretStore.h"

#include <gtest/gtest.h>

namespace {

class ConnectionKeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("OVRIN_SECRET_SERVICE"))
            GTEST_SKIP() << "needs a Secret Service: run under tests/fixtures/with-keyring";
        SecretStore::setShared(std::make_unique<KeychainSecretStore>());
    }
    void TearDown() override
    {
        Keychain::removeAll(a);
        Keychain::removeAll(b);
        SecretStore::setShared(nullptr);
    }

    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
};

}  // namespace

TEST_F(ConnectionKeychainTest, ItemsAreKeyedByConnectionAndKind)
{
    using Item = Keychain::Item;
    EXPECT_EQ(Keychain::account(a, Item::database), uuidText(a) + ":db");
    EXPECT_EQ(Keychain::account(a, Item::ssh), uuidText(a) + ":ssh");
    EXPECT_EQ(Keychain::account(a, Item::passphrase), uuidText(a) + ":passphrase");

    ASSERT_TRUE(Keychain::save(QStringLiteral("first"), a, Item::database).ok);
    ASSERT_TRUE(Keychain::save(QStringLiteral("second"), a, Item::database).ok);
    ASSERT_TRUE(Keychain::save(QString::fromUtf8("Kodeord æøå ✓"), a, Item::ssh).ok);
    ASSERT_TRUE(Keychain::save(QStringLiteral("other"), b, Item::database).ok);

    EXPECT_EQ(Keychain::read(a, Item::database), "second");
    EXPECT_EQ(Keychain::read(a, Item::ssh), QString::fromUtf8("Kodeord æøå ✓"));
    EXPECT_FALSE(Keychain::read(a, Item::passphrase));
    EXPECT_EQ(Keychain::read(b, Item::database), "other");

    // Under the application's service name, as other tools see it.
    KeychainSecretStore direct(QString::fromLatin1(KeychainSecretStore::appService));
    EXPECT_EQ(direct.read(uuidText(a) + ":db"), "second");

    // An empty or absent secret removes the item.
    ASSERT_TRUE(Keychain::save(QString(), a, Item::database).ok);
    EXPECT_FALSE(Keychain::read(a, Item::database));
    ASSERT_TRUE(Keychain::save(std::nullopt, a, Item::ssh).ok);
    EXPECT_FALSE(Keychain::read(a, Item::ssh));
    EXPECT_EQ(Keychain::read(b, Item::database), "other");
}

TEST_F(ConnectionKeychainTest, RemoveAllTakesTheConnectionsItemsOnly)
{
    using Item = Keychain::Item;
    ASSERT_TRUE(Keychain::save(QStringLiteral("pw"), a, Item::database).ok);
    ASSERT_TRUE(Keychain::save(QStringLiteral("pw-b"), b, Item::passphrase).ok);
    Keychain::removeAll(a);  // two of its three items never existed
    EXPECT_FALSE(Keychain::read(a, Item::database));
    EXPECT_EQ(Keychain::read(b, Item::passphrase), "pw-b");
}
