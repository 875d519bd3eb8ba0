#include "browser/ExportFile.h"

#include "engine/SerialQueue.h"

#include <QSaveFile>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

// Writeback is started every few megabytes, so that putting a large file in place does not
// wait for all of it to reach the disk at once.
constexpr qint64 writebackBytes = 8 * 1024 * 1024;

}  // namespace

struct ExportFile::State {
    explicit State(const QString& target) : path(target) {}

    const QString path;
    // Touched on the queue's thread only.
    std::unique_ptr<QSaveFile> file;
    qint64 written = 0;
    qint64 writtenBack = 0;

    std::atomic<qint64> queued{0};
    std::atomic<bool> discarded{false};
    mutable std::mutex mutex;
    std::optional<QString> failure;  // under mutex
    // The last owner is always one of the queue's own items (see ~ExportFile), so the thread
    // ends by itself and no one waits for it.
    SerialQueue queue{QStringLiteral("ovrin.export")};

    bool failed() const
    {
        std::lock_guard lock(mutex);
        return failure.has_value();
    }
    void fail(const QString& reason)
    {
        std::lock_guard lock(mutex);
        if (!failure)
            failure = reason.isEmpty() ? QStringLiteral("Filen kunne ikke skrives.") : reason;
    }

    void open()
    {
        file = std::make_unique<QSaveFile>(path);
        if (!file->open(QIODevice::WriteOnly))
            fail(file->errorString());
    }
    void write(const QByteArray& bytes)
    {
        if (failed() || discarded)
            return;
        // A short write (the disk filled up) is followed by one that fails, and says why.
        for (qint64 done = 0; done < bytes.size();) {
            const qint64 count = file->write(bytes.constData() + done, bytes.size() - done);
            if (count <= 0) {
                const int code = errno;
                fail(file->error() != QFileDevice::NoError ? file->errorString() : qt_error_string(code));
                return;
            }
            done += count;
        }
        written += bytes.size();
        if (written - writtenBack >= writebackBytes && file->flush()) {
            ::sync_file_range(file->handle(), writtenBack, written - writtenBack, SYNC_FILE_RANGE_WRITE);
            writtenBack = written;
        }
    }
    // Closing an uncommitted file removes its temporary file.
    void drop()
    {
        if (file)
            file->cancelWriting();
        file.reset();
    }
    std::optional<QString> commit()
    {
        if (discarded) {
            drop();
            return QString();
        }
        if (!failed() && !file->commit())
            fail(file->errorString());
        std::lock_guard lock(mutex);
        if (failure)
            drop();
        return failure;
    }
};

ExportFile::ExportFile(const QString& path) : state_(std::make_shared<State>(path))
{
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    state_->queue.post([state = state_] { state->open(); });
}

ExportFile::~ExportFile()
{
    discard();
    // The last item posted holds the state: the file is closed and the thread ends on its own.
    state_->queue.post([state = std::move(state_)] { state->drop(); });
}

qint64 ExportFile::queuedBytes() const
{
    return state_->queued;
}

std::optional<QString> ExportFile::failure() const
{
    std::lock_guard lock(state_->mutex);
    return state_->failure;
}

void ExportFile::commit(const MainThread::Receiver& receiver, std::function<void(std::optional<QString>)> done)
{
    state_->queue.post([state = state_, receiver, done = std::move(done)] {
        std::optional<QString> failure = state->commit();
        MainThread::post(receiver, [done, failure = std::move(failure)] { done(failure); });
    });
}

void ExportFile::discard()
{
    if (state_->discarded.exchange(true))
        return;
    state_->queue.post([state = state_] { state->drop(); });
}

void ExportFile::whenSettled(const MainThread::Receiver& receiver, std::function<void()> done)
{
    state_->queue.post([receiver, done = std::move(done)] { MainThread::post(receiver, done); });
}

qint64 ExportFile::readData(char*, qint64)
{
    return -1;
}

qint64 ExportFile::writeData(const char* data, qint64 size)
{
    if (size <= 0)
        return 0;
    QByteArray bytes(data, size);
    state_->queued += size;
    state_->queue.post([state = state_, bytes = std::move(bytes)] {
        state->write(bytes);
        state->queued -= bytes.size();
    });
    return size;
}

#include "moc_ExportFile.cpp"
