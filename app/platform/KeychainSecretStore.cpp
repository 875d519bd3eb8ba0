#include "platform/KeychainSecretStore.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QStringDecoder>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// QtKeychain jobs finish through an event loop. They run on a thread of their own so that a
// caller on the GUI thread can block for the answer without re-entering its own event loop
// (which would let other GUI events run in the middle of, say, a connect).
class KeychainThread {
public:
    static KeychainThread& instance()
    {
        static KeychainThread thread;
        return thread;
    }

    QObject* context() { return context_; }

    ~KeychainThread()
    {
        thread_->quit();
        // A job stuck on an unanswered D-Bus call must not hold the process at exit; the
        // thread is then left to the process's end rather than destroyed while it runs.
        if (!thread_->wait(QDeadlineTimer(2000)))
            return;
        delete context_;
        delete thread_;
    }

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

struct JobOutcome {
    bool answered = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString message;
    QByteArray data;
};

struct PendingJob {
    std::mutex mutex;
    std::condition_variable done;
    JobOutcome outcome;
};

JobOutcome runJob(std::function<QKeychain::Job*()> makeJob, std::chrono::milliseconds timeout)
{
    auto pending = std::make_shared<PendingJob>();
    QMetaObject::invokeMethod(
        KeychainThread::instance().context(),
        [pending, makeJob = std::move(makeJob)] {
            QKeychain::Job* job = makeJob();
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            QObject::connect(job, &QKeychain::Job::finished, [pending](QKeychain::Job* finished) {
                std::lock_guard lock(pending->mutex);
                pending->outcome.answered = true;
                pending->outcome.error = finished->error();
                pending->outcome.message = finished->errorString();
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                    pending->outcome.data = read->binaryData();
                pending->done.notify_all();
            });
            job->start();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, timeout, [&] { return pending->outcome.answered; }))
        return JobOutcome{false, QKeychain::OtherError,
                          QStringLiteral("The Secret Service did not answer in time."), {}};
    return pending->outcome;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout)
{
}

std::optional<QString> KeychainSecretStore::read(const QString& account)
{
    const JobOutcome outcome = runJob(
        [service = service_, account] {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            return job;
        },
        timeout_);
    if (!outcome.answered || outcome.error != QKeychain::NoError)
        return std::nullopt;
    // A secret that begins with U+FEFF keeps it: these bytes are the secret, not a document.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(outcome.data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

SecretStore::WriteResult KeychainSecretStore::save(const QString& account, const QString& secret)
{
    if (secret.isEmpty())
        return remove(account);
    const JobOutcome outcome = runJob(
        [service = service_, account, secret] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            job->setTextData(secret);
            return job;
        },
        timeout_);
    if (outcome.answered && outcome.error == QKeychain::NoError)
        return {true, {}};
    return {false, outcome.message.isEmpty() ? QStringLiteral("The Secret Service refused the secret.")
                                             : outcome.message};
}

SecretStore::WriteResult KeychainSecretStore::remove(const QString& account)
{
    const JobOutcome outcome = runJob(
        [service = service_, account] {
            auto* job = new QKeychain::DeletePasswordJob(service);
            job->setKey(account);
            return job;
        },
        timeout_);
    if (outcome.answered
        && (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound))
        return {true, {}};
    return {false, outcome.message.isEmpty() ? QStringLiteral("The Secret Service refused the removal.")
                                             : outcome.message};
}
