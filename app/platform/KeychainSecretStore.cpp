#include "platform/KeychainSecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <memory>

namespace {

// QtKeychain jobs finish through an event loop; they run on a thread of their own so that a
// D-Bus call that never returns cannot stall the GUI thread.
class KeychainThread {
public:
    static KeychainThread& instance()
    {
        // Never destroyed: a job stuck on an unanswered D-Bus call must not hold the process
        // at exit; the thread ends with the process.
        static KeychainThread* thread = new KeychainThread;
        return *thread;
    }

    QObject* context() { return context_; }

private:
    KeychainThread() : thread_(new QThread), context_(new QObject)
    {
        thread_->setObjectName(QStringLiteral("ovrin-keychain"));
        context_->moveToThread(thread_);
        thread_->start();
    }

    QThread* thread_;
    QObject* context_;
};

enum class Operation { read,
                       save,
                       remove };

// Whether the session bus is there and has (or can start) a Secret Service. Asked on the
// keychain thread only, after a job failed.
bool secretServiceReachable()
{
    const QString name = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon)
        return false;
    if (daemon->isServiceRegistered(name).value())
        return true;
    const QDBusReply<QStringList> activatable = daemon->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(name);
}

// Whether the keyring that items are looked up in is locked: a lookup there finds nothing
// (QtKeychain then says "not found") once the unlock prompt cannot be shown.
bool defaultKeyringLocked()
{
    const QString service = QStringLiteral("org.freedesktop.secrets");
    QDBusMessage alias = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/secrets"),
                                                        QStringLiteral("org.freedesktop.Secret.Service"),
                                                        QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusReply<QDBusObjectPath> collection = QDBusConnection::sessionBus().call(alias);
    if (!collection.isValid() || collection.value().path() == QLatin1String("/"))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(service, collection.value().path(),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusReply<QDBusVariant> locked = QDBusConnection::sessionBus().call(get);
    return locked.isValid() && locked.value().variant().toBool();
}

// The name the desktop's keyring shows for the application's items. QtKeychain labels an item
// with its service, an identifier no user would recognise: once saved, the item is labelled
// again. A label that cannot be set leaves the secret saved, under the service's name.
void labelItem(const QString& service, const QString& account)
{
    using Attributes = QMap<QString, QString>;
    static const QMetaType registered = qDBusRegisterMetaType<Attributes>();
    static_cast<void>(registered);
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    QDBusMessage search = QDBusMessage::createMethodCall(secrets, QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("SearchItems"));
    search << QVariant::fromValue(Attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), account}});
    const QDBusMessage found = QDBusConnection::sessionBus().call(search);
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().isEmpty())
        return;
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().first());
    for (const QDBusObjectPath& item : unlocked) {
        QDBusMessage label = QDBusMessage::createMethodCall(secrets, item.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                            QStringLiteral("Set"));
        label << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Label")
              << QVariant::fromValue(QDBusVariant(QString::fromLatin1(KeychainSecretStore::itemLabel)));
        QDBusConnection::sessionBus().call(label);
    }
}

// What a finished job means. QtKeychain gives no error of its own for a missing service
// (libsecret's "could not connect" arrives as "other"), so any failure is checked against
// the bus: no service there, or a keyring that is locked or refused.
SecretOutcome outcomeOf(Operation operation, QKeychain::Job* job)
{
    const QString message = job->errorString();
    switch (job->error()) {
    case QKeychain::NoError:
        break;
    case QKeychain::EntryNotFound:
        if (defaultKeyringLocked())
            return {SecretStatus::locked, {}, {}};
        if (operation == Operation::read)
            return {SecretStatus::absent, {}, {}};
        return {SecretStatus::done, {}, {}};
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return {SecretStatus::noService, {}, message};
    default:
        if (!secretServiceReachable())
            return {SecretStatus::noService, {}, message};
        if (defaultKeyringLocked())
            return {SecretStatus::locked, {}, message};
        return {SecretStatus::refused, {}, message};
    }
    if (operation != Operation::read)
        return {SecretStatus::done, {}, {}};
    // A secret that begins with U+FEFF keeps it: these bytes are the secret, not a document.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData());
    if (decoder.hasError())
        return {SecretStatus::absent, {}, {}};
    return {SecretStatus::found, text, {}};
}

// `succeeded`, when given, runs on the keychain thread after the job worked and before the
// answer is handed on.
void runJob(Operation operation, std::function<QKeychain::Job*()> makeJob, std::chrono::milliseconds timeout,
            MainThread::Receiver receiver, SecretCallback done, std::function<void()> succeeded = nullptr)
{
    // Whichever comes first, the job's answer or the time-out, is the one handed on.
    struct Pending {
        Pending(MainThread::Receiver r, SecretCallback d) : receiver(std::move(r)), done(std::move(d)) {}
        std::atomic<bool> answered{false};
        MainThread::Receiver receiver;
        SecretCallback done;
        void answer(SecretOutcome outcome)
        {
            if (answered.exchange(true))
                return;
            MainThread::post(receiver, [done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
        }
    };
    auto pending = std::make_shared<Pending>(std::move(receiver), std::move(done));

    QObject* context = KeychainThread::instance().context();
    QMetaObject::invokeMethod(
        context,
        [operation, pending, makeJob = std::move(makeJob), timeout, context, succeeded = std::move(succeeded)] {
            QKeychain::Job* job = makeJob();
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            QObject::connect(job, &QKeychain::Job::finished, context, [operation, pending, succeeded](QKeychain::Job* finished) {
                SecretOutcome outcome = outcomeOf(operation, finished);
                if (outcome.status == SecretStatus::done && succeeded)
                    succeeded();
                pending->answer(std::move(outcome));
            });
            QTimer::singleShot(timeout, context, [pending] {
                pending->answer({SecretStatus::timedOut, {}, {}});
            });
            job->start();
        },
        Qt::QueuedConnection);
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout)
{
}

void KeychainSecretStore::read(const QString& account, MainThread::Receiver receiver, SecretCallback done)
{
    runJob(
        Operation::read,
        [service = service_, account] {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            return job;
        },
        timeout_, std::move(receiver), std::move(done));
}

void KeychainSecretStore::save(const QString& account, const QString& secret, MainThread::Receiver receiver,
                               SecretCallback done)
{
    if (secret.isEmpty()) {
        remove(account, std::move(receiver), std::move(done));
        return;
    }
    runJob(
        Operation::save,
        [service = service_, account, secret] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            job->setTextData(secret);
            return job;
        },
        timeout_, std::move(receiver), std::move(done), [service = service_, account] { labelItem(service, account); });
}

void KeychainSecretStore::remove(const QString& account, MainThread::Receiver receiver, SecretCallback done)
{
    runJob(
        Operation::remove,
        [service = service_, account] {
            auto* job = new QKeychain::DeletePasswordJob(service);
            job->setKey(account);
            return job;
        },
        timeout_, std::move(receiver), std::move(done));
}

// The process's store defaults to the Secret Service, so its holder lives here rather than
// beside the interface (which then needs no implementation of its own).
namespace {
std::unique_ptr<SecretStore>& sharedStore()
{
    static std::unique_ptr<SecretStore> store;
    return store;
}
}  // namespace

SecretStore& SecretStore::shared()
{
    auto& store = sharedStore();
    if (!store)
        store = std::make_unique<KeychainSecretStore>();
    return *store;
}

void SecretStore::setShared(std::unique_ptr<SecretStore> store)
{
    sharedStore() = std::move(store);
}
