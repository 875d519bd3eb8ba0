/*
 * Writes a grid source to a file in slices on the event loop, so a long export does not block the
 * window. start queues slice, which calls step for about 30 ms before queueing itself again. Each
 * step writes a range of rows through the writer, and once all rows are out it finishes the writer
 * and commits the save file. A change in the source's grid version ends the job without saving.
 */
#include "browser/ExportJob.h"

#include <algorithm>

ExportJob::ExportJob(const GridSource& source, const std::optional<QList<GridColumn>>& columns, GridExport::Format format,
                     const QString& path, QObject* parent)
    : QObject(parent), source_(&source), version_(source.gridVersion()), file_(path), total_(source.rowCount())
{
    if (!file_.open(QIODevice::WriteOnly)) {
        fail(file_.errorString());
        return;
    }
    writer_ = std::make_unique<GridExport::Writer>(file_, source, columns, format);
}

ExportJob::~ExportJob()
{
    if (outcome_ == Outcome::running)
        stop();
}

void ExportJob::fail(const QString& reason)
{
    writer_.reset();
    file_.cancelWriting();
    outcome_ = Outcome::failed;
    failure_ = reason;
}

ExportJob::Outcome ExportJob::step(qint64 rows)
{
    if (outcome_ != Outcome::running)
        return outcome_;
    // The version captured at construction must still match; otherwise the file could mix rows
    // from two states of the grid, so it is dropped.
    if (!source_ || source_->gridVersion() != version_) {
        fail(QStringLiteral("Rækkerne ændrede sig under eksporten, så filen blev ikke gemt."));
        return outcome_;
    }
    if (next_ < total_) {
        // Each step writes at least one row, since a zero or negative count becomes 1. For
        // example, next_ 8190, total_ 10000 and rows 4096 give end 10000.
        const qint64 end = std::min(total_, next_ + std::max<qint64>(rows, 1));
        if (!writer_->writeRange(next_, end)) {
            fail(writer_->finish().value_or(file_.errorString()));
            return outcome_;
        }
        next_ = end;
        emit progressed(next_, total_);
        return outcome_;
    }
    if (const std::optional<QString> failure = writer_->finish()) {
        fail(*failure);
        return outcome_;
    }
    writer_.reset();
    if (!file_.commit()) {
        outcome_ = Outcome::failed;
        failure_ = file_.errorString();
        return outcome_;
    }
    outcome_ = Outcome::written;
    return outcome_;
}

void ExportJob::start()
{
    QTimer::singleShot(0, this, &ExportJob::slice);
}

void ExportJob::slice()
{
    QElapsedTimer clock;
    clock.start();
    while (step(4096) == Outcome::running) {
        if (clock.elapsed() >= 30) {
            QTimer::singleShot(0, this, &ExportJob::slice);
            return;
        }
    }
    emit ended();
}

void ExportJob::stop()
{
    if (outcome_ != Outcome::running)
        return;
    writer_.reset();
    file_.cancelWriting();
    outcome_ = Outcome::stopped;
}

#include "moc_ExportJob.cpp"
