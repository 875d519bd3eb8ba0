/*
 * Sends the UTF-8 an ExportOutput collects to where it goes. When the device is an export file, or
 * the output fills a list of chunks, each filled chunk is handed over whole; otherwise it is
 * written through the device. The first failure is kept and stops all later output, and finish()
 * reports it.
 */
#include "grid/ExportOutput.h"

#include "grid/ExportFile.h"

#include <utility>

ExportOutput::ExportOutput(QIODevice& device) : device_(&device), file_(qobject_cast<ExportFile*>(&device)) {}

void ExportOutput::add(const QList<QByteArray>& chunks)
{
    // Flushed first so the bytes already held come before the added chunks.
    flush();
    for (const QByteArray& chunk : chunks)
        put(chunk);
}

void ExportOutput::fail(const QString& reason)
{
    if (!failure_)
        failure_ = reason;
}

Expected<void, QString> ExportOutput::finish()
{
    flush();
    if (failure_)
        return Unexpected(*failure_);
    return {};
}

void ExportOutput::put(const QByteArray& bytes)
{
    if (handsOn() && !failure_ && !bytes.isEmpty())
        chunks_ ? chunks_->append(bytes) : file_->append(bytes);
    else
        put(QByteArrayView(bytes));
}

void ExportOutput::put(QByteArrayView utf8)
{
    if (failure_ || utf8.isEmpty())
        return;
    if (handsOn()) {
        put(utf8.toByteArray());
        return;
    }
    if (device_->write(utf8.data(), utf8.size()) != utf8.size()) {
        const QString reason = device_->errorString();
        failure_ = reason.isEmpty() ? QStringLiteral("Filen kunne ikke skrives.") : reason;
    }
}

void ExportOutput::flush()
{
    if (used_ == 0)
        return;
    if (handsOn()) {
        chunk_.truncate(used_);
        // Exchanging leaves chunk_ empty, so room() allocates a new buffer rather than writing
        // into the one handed over.
        put(std::exchange(chunk_, QByteArray()));
    } else {
        put(QByteArrayView(chunk_.constData(), used_));
    }
    used_ = 0;
}
