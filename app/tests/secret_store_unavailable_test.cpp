// Without any Secret Service the store must answer "no Secret Service" at once, never hang,
// and never stall the GUI thread. Its own executable, so no earlier D-Bus connection exists
// in the process.
#include "connections/Keychain.h"
#include "platform/KeychainSecretStore.h"
#include "secret_await.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(KeychainSecretStoreWithoutService, AnswersNoServiceQuicklyWhileTheGuiThreadRuns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A session bus address that leads nowhere, and nothing to auto-launch one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.filePath(QStringLiteral("no-bus"))).toUtf8());
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");

    KeychainSecretStore store(QStringLiteral("org.ovrin.Ovrin.test.unavailable"));
    const QString account = QStringLiteral("A0B1C2D3-0000-4000-8000-000000000002:db");
    int ticks = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(1);

    QElapsedTimer clock;
    clock.start();
    const SecretOutcome read = readSecret(store, account);
    EXPECT_EQ(read.status, SecretStatus::noService) << read.message.toStdString();
    EXPECT_FALSE(read.message.isEmpty());
    // The user reads the cause in Danish, the bus's own words under it.
    EXPECT_EQ(Keychain::notReadText(Keychain::Item::database, read),
              QStringLiteral("Adgangskoden kunne ikke hentes fra nøgleringen, fordi der ikke kører nogen nøglering.\n")
                  + read.message);
    const SecretOutcome saved = saveSecret(store, account, QStringLiteral("secret"));
    EXPECT_EQ(saved.status, SecretStatus::noService) << saved.message.toStdString();
    EXPECT_EQ(removeSecret(store, account).status, SecretStatus::noService);
    // Far below the store's time-out: the missing service is told, not waited for.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_GT(ticks, 0);
}

}  // namespace
