#pragma once

#include "grid/ExportFile.h"
#include "grid/GridExport.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <memory>

// One export to a file, formatted in slices so that a long one leaves the window responsive
// and can be stopped, and written by the file's own thread. The file goes through a temporary
// file that replaces the target only when every row was written: a failure, a stop or rows
// that change meanwhile (a reload, a sort) leave the old file as it was. The rows of a SQLite
// table whose text is not their value (GridExport::rowsToReadStored: all of them for SQL
// INSERT, else those holding a blob the grid shows cut) are found in steps before the first
// row is written, and their values read as the database stores them, without the window
// waiting for it.
class ExportJob : public QObject {
    Q_OBJECT

public:
    enum class Outcome { running,
                         written,
                         failed,
                         stopped };

    ExportJob(const GridSource& source, const std::optional<QList<GridColumn>>& columns, GridExport::Format format,
              const QString& path, QObject* parent = nullptr);
    ~ExportJob() override;

    // Formats up to `rows` more rows, or, when none are left, hands the file to be put in place:
    // the outcome then stays running until that is done (ended() tells). Before the first row,
    // steps look through up to `rows` rows each for the rows whose stored values are read. While the stored
    // values are being read, a step asks for them once and then formats nothing. Rows
    // formatted on other threads are written at a later step; while too many are, a step
    // takes none.
    Outcome step(qint64 rows);
    // The stored values are asked for and have not come yet.
    bool waitingForValues() const { return reading_ == Reading::asked; }
    // Runs the steps from the event loop, a few milliseconds at a time, and emits ended().
    void start();
    // Gives up and discards what was written.
    void stop();

    Outcome outcome() const { return outcome_; }
    const QString& failure() const { return failure_; }
    qint64 rowCount() const { return total_; }

signals:
    void progressed(qint64 written, qint64 total);
    void ended();

private:
    // Parts of rows being formatted on other threads, at most, before more are handed out.
    static constexpr qsizetype mostFormatting = 8;

    void fail(const QString& reason);
    void slice();
    void valuesRead(const StoredRowsOutcome& outcome);
    // Whether a step now would only wait for rows being formatted elsewhere.
    bool waiting();

    // Where the reading of stored values stands.
    enum class Reading { unneeded,
                         scanning,
                         needed,
                         asked,
                         read };

    QPointer<const GridSource> source_;
    QList<GridColumn> columns_;
    GridExport::Format format_;
    qint64 version_;
    ExportFile file_;
    bool committing_ = false;
    std::unique_ptr<GridExport::Writer> writer_;
    qint64 next_ = 0;
    qint64 total_;
    // Rows per step: sized so a step takes a few milliseconds, whatever a row's width.
    qint64 stepRows_ = 1024;
    Outcome outcome_ = Outcome::running;
    QString failure_;
    Reading reading_ = Reading::unneeded;
    // The rows whose stored values are read, and how far the rows were looked through for them.
    GridRows toRead_;
    qint64 scanned_ = 0;
    bool sliced_ = false;
};
