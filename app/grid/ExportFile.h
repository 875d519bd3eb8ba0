#pragma once

#include "base/Expected.h"
#include "base/MainThread.h"

#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>

// The file an export writes, opened, written and put in place on a thread of its own: the
// window never waits on the disk, and the disk works while the next rows are formatted.
// Written bytes are queued; the first failure is kept and every later write skipped. Until
// commit() has put the file in place, the target is left as it was.
class ExportFile : public QIODevice {
    Q_OBJECT

public:
    explicit ExportFile(const QString& path);
    // Discards the file unless it was committed.
    ~ExportFile() override;

    // Queues `bytes` as they are, shared rather than copied (write() copies what it is given).
    void append(const QByteArray& bytes);
    // Bytes handed over and not yet on their way to the disk.
    qint64 queuedBytes() const;
    // Whether opening and writing have worked so far; why not, once one failed.
    Expected<void, QString> status() const;

    // Puts the file in place once every queued byte is written, then hands the outcome (or a
    // failure's reason) to `done` on the GUI thread while `receiver` is alive.
    void commit(const MainThread::Receiver& receiver, std::function<void(Expected<void, QString>)> done);
    // Gives up: the temporary file goes, the target stays as it was. Also after commit(),
    // unless the file is already being put in place.
    void discard();
    // Calls `done` on the GUI thread, while `receiver` is alive, once everything asked of the
    // file so far is done: after a discard, no temporary file is left.
    void whenSettled(const MainThread::Receiver& receiver, std::function<void()> done);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};
