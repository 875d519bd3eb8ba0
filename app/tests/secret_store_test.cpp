// The secret store: the in-memory one, and the round trip through a real Secret Service
// (scripts/test runs this under tests/fixtures/with-keyring, which sets OVRIN_SECRET_SERVICE=1).
#include "platform/KeychainSecretStore.h"
#include "platform/MemorySecretStore.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace {

// The behaviour both stores share.
void expectRoundTrip(SecretStore& store, const QString& prefix)
{
    const QString db = prefix + QStringLiteral(":db");
    const QString ssh = prefix + QStringLiteral(":ssh");
    EXPECT_EQ(store.read(db), std::nullopt);

    EXPECT_TRUE(store.save(db, QStringLiteral("first")).ok);
    EXPECT_EQ(store.read(db), QStringLiteral("first"));

    const QString nonAscii = QStringLiteral("bl\u00e5b\u00e6rgr\u00f8d \U0001F511 \u201cq\u201d");
    const SecretStore::WriteResult overwrite = store.save(db, nonAscii);
    EXPECT_TRUE(overwrite.ok) << overwrite.message.toStdString();
    EXPECT_TRUE(overwrite.message.isEmpty());
    EXPECT_EQ(store.read(db), nonAscii);

    const QString leadingMark = QStringLiteral("\uFEFFpw");  // not a byte-order mark here
    EXPECT_TRUE(store.save(db, leadingMark).ok);
    EXPECT_EQ(store.read(db), leadingMark);

    EXPECT_TRUE(store.save(ssh, QStringLiteral("other")).ok);
    EXPECT_TRUE(store.remove(db).ok);
    EXPECT_EQ(store.read(db), std::nullopt);
    EXPECT_EQ(store.read(ssh), QStringLiteral("other"));  // another account is untouched
    EXPECT_TRUE(store.remove(db).ok);                     // removing what is gone succeeds

    EXPECT_TRUE(store.save(ssh, QString()).ok);  // an empty secret removes the item
    EXPECT_EQ(store.read(ssh), std::nullopt);
}

TEST(MemorySecretStore, RoundTripAndRefusedWrites)
{
    MemorySecretStore store;
    expectRoundTrip(store, QStringLiteral("A0B1C2D3-0000-4000-8000-000000000001"));

    store.save(QStringLiteral("kept"), QStringLiteral("v"));
    store.setFailWrites(true);
    const SecretStore::WriteResult refused = store.save(QStringLiteral("kept"), QStringLiteral("w"));
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.message.isEmpty());
    EXPECT_FALSE(store.remove(QStringLiteral("kept")).ok);
    EXPECT_EQ(store.read(QStringLiteral("kept")), QStringLiteral("v"));
}

TEST(SecretStoreShared, TestsCanInstallTheirOwnStore)
{
    auto memory = std::make_unique<MemorySecretStore>();
    MemorySecretStore* installed = memory.get();
    SecretStore::setShared(std::move(memory));
    EXPECT_EQ(&SecretStore::shared(), installed);
    SecretStore::setShared(nullptr);
    EXPECT_NE(dynamic_cast<KeychainSecretStore*>(&SecretStore::shared()), nullptr);
}

TEST(KeychainSecretStore, RoundTripThroughTheSecretService)
{
    if (qEnvironmentVariable("OVRIN_SECRET_SERVICE") != QLatin1String("1"))
        GTEST_SKIP() << "no Secret Service: run under tests/fixtures/with-keyring";
    // A service of its own per run, so nothing of the user's or of another run is touched.
    const QString service = QStringLiteral("org.ovrin.Ovrin.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainSecretStore store(service);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    expectRoundTrip(store, id);

    // Another service never sees these items.
    EXPECT_TRUE(store.save(id + QStringLiteral(":passphrase"), QStringLiteral("p")).ok);
    KeychainSecretStore elsewhere(service + QStringLiteral(".other"));
    EXPECT_EQ(elsewhere.read(id + QStringLiteral(":passphrase")), std::nullopt);
    EXPECT_EQ(store.read(id + QStringLiteral(":passphrase")), QStringLiteral("p"));
    EXPECT_TRUE(store.remove(id + QStringLiteral(":passphrase")).ok);
}

}  // namespace
