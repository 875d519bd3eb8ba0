#include "grid/ExportJob.h"

#include <algorithm>

ExportJob::ExportJob(const GridSource& source, const std::optional<QList<GridColumn>>& columns, GridExport::Format format,
                     const QString& path, QObject* parent)
    : QObject(parent), source_(&source), columns_(columns ? *columns : source.gridColumns()), format_(format),
      version_(source.gridVersion()), file_(path), total_(source.rowCount())
{
    writer_ = std::make_unique<GridExport::Writer>(file_, source, columns, format);
    if (source.readsStoredRows())
        reading_ = Reading::scanning;
}

ExportJob::~ExportJob()
{
    if (outcome_ == Outcome::running)
        stop();
}

void ExportJob::fail(const QString& reason)
{
    writer_.reset();
    file_.discard();
    outcome_ = Outcome::failed;
    failure_ = reason;
}

ExportJob::Outcome ExportJob::step(qint64 rows)
{
    if (outcome_ != Outcome::running || committing_)
        return outcome_;
    if (!source_ || source_->gridVersion() != version_) {
        fail(QStringLiteral("Rækkerne ændrede sig under eksporten, så filen blev ikke gemt."));
        return outcome_;
    }
    if (const Expected<void, QString> sound = file_.status(); !sound) {
        fail(sound.error());
        return outcome_;
    }
    if (reading_ == Reading::scanning) {
        // The rows not read are written from their text, as shown, even when the table
        // changed since.
        const qint64 end = std::min(total_, scanned_ + std::max<qint64>(rows, 1));
        GridRows range;
        range.insertRange(scanned_, end - 1);
        const GridRows found = GridExport::rowsToReadStored(*source_, range, columns_, format_);
        for (const auto& [first, last] : found.ranges())
            toRead_.insertRange(first, last);
        scanned_ = end;
        if (scanned_ < total_)
            return outcome_;
        reading_ = toRead_.empty() ? Reading::unneeded : Reading::needed;
    }
    if (reading_ == Reading::needed) {
        reading_ = Reading::asked;
        source_->readStoredRows(toRead_, this, [this](const StoredRowsOutcome& outcome) {
            valuesRead(outcome);
        });
    }
    if (reading_ == Reading::asked)
        return outcome_;
    // Rows other threads have formatted go to the file in order; the window never waits for
    // those still being formatted.
    const qsizetype formatting = writer_->writeFormatted();
    if (next_ < total_) {
        if (formatting >= mostFormatting)
            return outcome_;
        const qint64 end = std::min(total_, next_ + std::max<qint64>(rows, 1));
        if (!writer_->writeRange(next_, end)) {
            const Expected<void, QString> finished = writer_->finish();
            fail(finished ? QString() : finished.error());
            return outcome_;
        }
        next_ = end;
        emit progressed(next_, total_);
        return outcome_;
    }
    if (formatting > 0)
        return outcome_;
    if (const Expected<void, QString> finished = writer_->finish(); !finished) {
        fail(finished.error());
        return outcome_;
    }
    writer_.reset();
    committing_ = true;
    file_.commit(this, [this](const Expected<void, QString>& committed) {
        if (outcome_ != Outcome::running)
            return;
        outcome_ = committed ? Outcome::written : Outcome::failed;
        failure_ = committed ? QString() : committed.error();
        emit ended();
    });
    return outcome_;
}

void ExportJob::valuesRead(const StoredRowsOutcome& outcome)
{
    if (reading_ != Reading::asked || outcome_ != Outcome::running)
        return;
    reading_ = Reading::read;
    if (!outcome && outcome.error().reason == NoStoredRows::Reason::failed) {
        fail(outcome.error().message);
        if (sliced_)
            file_.whenSettled(this, [this] { emit ended(); });
        return;
    }
    // Without a reading (the rows stopped being a table's) the values go from their text.
    writer_->setStoredRows(outcome ? *outcome : nullptr);
    if (sliced_)
        QTimer::singleShot(0, this, &ExportJob::slice);
}

bool ExportJob::waiting()
{
    if (!writer_ || committing_)
        return false;
    // Taking no more rows while enough are being formatted, or until the last ones are.
    const qsizetype formatting = writer_->writeFormatted();
    return next_ < total_ ? formatting >= mostFormatting : formatting > 0;
}

void ExportJob::start()
{
    sliced_ = true;
    QTimer::singleShot(0, this, &ExportJob::slice);
}

void ExportJob::slice()
{
    // While the disk is behind by more than this, formatting waits for it (without blocking).
    constexpr qint64 mostQueued = 64 * 1024 * 1024;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (outcome_ == Outcome::running && (file_.queuedBytes() > mostQueued || waiting())) {
            QTimer::singleShot(1, this, &ExportJob::slice);
            return;
        }
        const qint64 stepStarted = clock.nsecsElapsed();
        if (step(stepRows_) != Outcome::running) {
            // A failed file is gone before anyone hears of it.
            file_.whenSettled(this, [this] { emit ended(); });
            return;
        }
        if (committing_ || waitingForValues())
            return;  // ended() comes with the commit's outcome; slicing goes on once the values are read
        // Fewer, larger steps cost less (each one hands its rows to other threads); a step of
        // rows formatted here, wide ones, must still leave the window its turn.
        const qint64 took = clock.nsecsElapsed() - stepStarted;
        if (took < 4'000'000)
            stepRows_ = std::min<qint64>(stepRows_ * 2, 65536);
        else if (took > 12'000'000)
            stepRows_ = std::max<qint64>(stepRows_ / 2, 64);
        if (clock.elapsed() >= 16) {
            QTimer::singleShot(0, this, &ExportJob::slice);
            return;
        }
    }
}

void ExportJob::stop()
{
    if (outcome_ != Outcome::running)
        return;
    writer_.reset();
    file_.discard();
    outcome_ = Outcome::stopped;
}

#include "moc_ExportJob.cpp"
