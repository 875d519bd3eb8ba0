// A Secret Service that is there but locked, or that stops answering: the store tells these
// apart ("locked", "timed out") and the GUI thread keeps running meanwhile. Its own
// executable with a private D-Bus session and gnome-keyring, started here before anything in
// the process touches D-Bus, so the shared keyring of the other tests is never locked.
#include "platform/KeychainSecretStore.h"
#include "secret_await.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// One private bus and keyring for the process: Qt keeps its first session-bus connection.
class LockedKeyringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        bus = new QProcess;
        keyring = new QProcess;
        skipReason = startKeyring();
        started = skipReason.empty();
    }
    static void TearDownTestSuite()
    {
        if (keyring->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(keyring->processId()), SIGCONT);
            keyring->kill();
            keyring->waitForFinished(30000);
        }
        delete keyring;
        delete dir;
        // The bus is left to the process's end (see startKeyring).
    }
    void SetUp() override
    {
        if (!started)
            GTEST_SKIP() << skipReason;
    }

    // Empty when the bus and an unlocked keyring are up; otherwise why not.
    static std::string startKeyring()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return "needs gnome-keyring-daemon and dbus-daemon";
        if (!dir->isValid())
            return "no temporary folder";
        const QString run = dir->filePath(QStringLiteral("run"));
        QDir().mkpath(run);
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", run.toUtf8());
        qputenv("XDG_DATA_HOME", dir->filePath(QStringLiteral("data")).toUtf8());
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");

        // Both end with this process, even when it crashes. The bus must outlive the process's
        // own D-Bus connections: GDBus ends a process whose session bus goes away.
        const auto endWithParent = [] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); };
        bus->setChildProcessModifier(endWithParent);
        keyring->setChildProcessModifier(endWithParent);
        // A session bus that starts no service of its own: a call after the keyring is gone
        // must not start another keyring that outlives the test.
        const QString config = dir->filePath(QStringLiteral("bus.conf"));
        QFile conf(config);
        if (!conf.open(QIODevice::WriteOnly)
            || conf.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                < 0)
            return "the bus's configuration could not be written";
        conf.close();
        bus->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!bus->waitForStarted(30000))
            return "dbus-daemon did not start";
        QDeadlineTimer limit(30000);
        while (!bus->canReadLine() && !limit.hasExpired())
            bus->waitForReadyRead(100);
        const QByteArray address = bus->readLine().trimmed();
        if (address.isEmpty())
            return "dbus-daemon gave no address";
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        // The password on standard input unlocks (and first creates) the login keyring.
        keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        keyring->start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!keyring->waitForStarted(30000))
            return "gnome-keyring-daemon did not start";
        keyring->write("ovrin-test");
        keyring->waitForBytesWritten(30000);
        keyring->closeWriteChannel();
        QDBusConnectionInterface* daemon = QDBusConnection::sessionBus().interface();
        if (!daemon)
            return "no session bus";
        while (!daemon->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value() && !limit.hasExpired())
            QThread::msleep(20);
        if (limit.hasExpired())
            return "the keyring did not come up";
        return {};
    }

    // Locks the login keyring through the Secret Service's own call.
    void lockKeyring()
    {
        QDBusMessage lock = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        lock << QVariant::fromValue(QList<QDBusObjectPath>{
            QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(lock);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline QProcess* bus = nullptr;
    static inline QProcess* keyring = nullptr;
    static inline bool started = false;
    static inline std::string skipReason;
};

// Counts GUI-thread timer ticks while a keychain call is awaited.
struct Heartbeat {
    Heartbeat()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(5);
    }
    QTimer timer;
    int ticks = 0;
};

const QString account = QStringLiteral("A0B1C2D3-0000-4000-8000-000000000003:db");

TEST_F(LockedKeyringTest, LockedKeyringAnswersLockedWhileTheGuiThreadRuns)
{
    KeychainSecretStore store(QStringLiteral("org.ovrin.Ovrin.test.locked"));
    ASSERT_EQ(saveSecret(store, account, QStringLiteral("pw")).status, SecretStatus::done);
    ASSERT_EQ(secretText(readSecret(store, account)), QStringLiteral("pw"));
    lockKeyring();

    Heartbeat heartbeat;
    QElapsedTimer clock;
    clock.start();
    const SecretOutcome read = readSecret(store, account);
    EXPECT_EQ(read.status, SecretStatus::locked) << read.message.toStdString();
    EXPECT_TRUE(read.failed());
    EXPECT_TRUE(read.secret.isEmpty());
    EXPECT_EQ(saveSecret(store, account, QStringLiteral("new")).status, SecretStatus::locked);
    EXPECT_LT(clock.elapsed(), 20000);  // told, not waited out
    EXPECT_GT(heartbeat.ticks, 0);
}

TEST_F(LockedKeyringTest, ServiceThatStopsAnsweringTimesOutWhileTheGuiThreadRuns)
{
    KeychainSecretStore store(QStringLiteral("org.ovrin.Ovrin.test.frozen"), std::chrono::milliseconds(1500));
    // It answers (absent, or locked after the other test) before it is frozen.
    ASSERT_NE(readSecret(store, account).status, SecretStatus::timedOut);
    ASSERT_EQ(::kill(static_cast<pid_t>(keyring->processId()), SIGSTOP), 0);

    Heartbeat heartbeat;
    QElapsedTimer clock;
    clock.start();
    const SecretOutcome read = readSecret(store, account);
    EXPECT_EQ(read.status, SecretStatus::timedOut) << read.message.toStdString();
    EXPECT_GE(clock.elapsed(), 1400);
    // The GUI thread went on ticking the whole time, not just once at the end.
    EXPECT_GT(heartbeat.ticks, 10);
}

}  // namespace
