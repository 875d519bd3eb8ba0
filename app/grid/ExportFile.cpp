#include "grid/ExportFile.h"

#include "base/SerialQueue.h"
#include "platform/ChosenFileWriter.h"

#include <fcntl.h>

#include <atomic>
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
    std::unique_ptr<ChosenFileWriter> file;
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

    // The name the user gave is what gets replaced: a link there is not followed, and one
    // that someone else may have planted is refused with the reason.
    void open()
    {
        file = std::make_unique<ChosenFileWriter>(path);
        if (Expected<void, QString> opened = file->open(); !opened)
            fail(opened.error());
    }
    void write(const QByteArray& bytes)
    {
        if (failed() || discarded)
            return;
        if (Expected<void, QString> written = file->write(bytes.constData(), bytes.size()); !written) {
            fail(written.error());
            return;
        }
        written += bytes.size();
        if (written - writtenBack >= writebackBytes) {
            ::sync_file_range(file->handle(), writtenBack, written - writtenBack, SYNC_FILE_RANGE_WRITE);
            writtenBack = written;
        }
    }
    // An uncommitted file leaves nothing behind.
    void drop()
    {
        if (file)
            file->cancel();
        file.reset();
    }
    Expected<void, QString> commit()
    {
        if (discarded) {
            drop();
            return Unexpected(QString());
        }
        if (!failed()) {
            if (Expected<void, QString> committed = file->commit(); !committed)
                fail(committed.error());
        }
        std::lock_guard lock(mutex);
        if (!failure)
            return {};
        drop();
        return Unexpected(*failure);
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

Expected<void, QString> ExportFile::status() const
{
    std::lock_guard lock(state_->mutex);
    if (state_->failure)
        return Unexpected(*state_->failure);
    return {};
}

void ExportFile::commit(const MainThread::Receiver& receiver, std::function<void(Expected<void, QString>)> done)
{
    state_->queue.post([state = state_, receiver, done = std::move(done)] {
        Expected<void, QString> committed = state->commit();
        MainThread::post(receiver, [done, committed = std::move(committed)] { done(committed); });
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
    append(QByteArray(data, size));
    return size;
}

void ExportFile::append(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    state_->queued += bytes.size();
    state_->queue.post([state = state_, bytes] {
        state->write(bytes);
        state->queued -= bytes.size();
    });
}

#include "moc_ExportFile.cpp"
