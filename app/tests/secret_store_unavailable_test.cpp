// Without any Secret Service the store must answer, not hang: reads give absent and writes
// report failure. Its own executable, so no earlier D-Bus connection exists in the process.
#include "platform/KeychainSecretStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(KeychainSecretStoreWithoutService, ReadsAbsentAndWritesFail)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A session bus address that leads nowhere, and nothing to auto-launch one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.filePath(QStringLiteral("no-bus"))).toUtf8());
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");

    KeychainSecretStore store(QStringLiteral("org.ovrin.Ovrin.test.unavailable"));
    EXPECT_EQ(store.read(QStringLiteral("A0B1C2D3-0000-4000-8000-000000000002:db")), std::nullopt);
    const SecretStore::WriteResult saved = store.save(QStringLiteral("A0B1C2D3-0000-4000-8000-000000000002:db"),
                                                      QStringLiteral("secret"));
    EXPECT_FALSE(saved.ok);
    EXPECT_FALSE(saved.message.isEmpty());
    EXPECT_EQ(store.read(QStringLiteral("A0B1C2D3-0000-4000-8000-000000000002:db")), std::nullopt);
}

}  // namespace
