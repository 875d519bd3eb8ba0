/*
 * Keeps one query tab's text, runs it on the host's engine connection, and holds the newest result
 * with its client-side sort order and a selection mapped through that order. run() sends the
 * trimmed text under a new generation and records the call as pending. finishRun() then takes the
 * outcome: only the newest generation writes the result, error and running flag, while any
 * generation may still raise ran and catalogChanged. stop() cancels the pending calls and arms a
 * single-shot watch that raises stopUnanswered if they do not end. toggleSort() starts a
 * ClientSort job on a worker, and finishSort() applies its order only while that job is still the
 * current one; grid reads map shown rows to result rows through resultRow().
 */
#include "editor/QueryDocument.h"

#include "editor/ClientSort.h"
#include "base/BackgroundPool.h"
#include "engine/EngineConnection.h"
#include "platform/Settings.h"
#include "tab/SQLText.h"

#include <algorithm>
#include <atomic>

namespace {

// One counter shared by every document, so a revision number never repeats across tabs; the atomic
// increment keeps values distinct even when documents are made on different threads.
quint64 nextTextRevision()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

}  // namespace

QueryDocument::QueryDocument(const QString& title, const QString& text, TabHost* host)
    : QueryDocument(QUuid::createUuid(), title, text, host)
{
}

QueryDocument::QueryDocument(const QUuid& id, const QString& title, const QString& text, TabHost* host)
    : id_(id), title_(title), text_(text), textRevision_(nextTextRevision()), host_(host)
{
    // When the grace runs out, the stopped calls are checked: if every one is still only queued on
    // the engine, the run waits behind another call rather than running. With no host or engine,
    // stopWaitsBehindAnother is false. stopUnanswered turns true while any stopped call remains.
    stopWatch_.setSingleShot(true);
    connect(&stopWatch_, &QTimer::timeout, this, [this] {
        const EngineConnection::Pointer engine = host_ ? host_->engine() : nullptr;
        stopWaitsBehindAnother_ = engine && std::all_of(stoppedCalls_.cbegin(), stoppedCalls_.cend(), [&](EngineConnection::CallId call) {
                                      return engine->queued(call);
                                  });
        setStopUnanswered(!stoppedCalls_.empty());
    });
}

QueryDocument::~QueryDocument()
{
    // A worker still sorting shares the job, and the flag makes it return without posting its
    // order back.
    if (sortJob_)
        sortJob_->cancelled.store(true);
}

void QueryDocument::setText(const QString& text)
{
    // Only a real change takes a new revision and raises textChanged; textEdited is raised on
    // every call while a host exists, including for an unchanged text.
    if (text != text_) {
        text_ = text;
        textRevision_ = nextTextRevision();
        emit textChanged();
    }
    if (host_)
        emit textEdited();
}

void QueryDocument::editText(qsizetype from, qsizetype removed, QStringView added)
{
    // Positions are clamped rather than rejected: on a 10-character text, from 12 and removed 5
    // become from 10 and removed 0, so `added` is simply appended. A call that removes and adds
    // nothing keeps the revision.
    from = std::clamp<qsizetype>(from, 0, text_.size());
    removed = std::clamp<qsizetype>(removed, 0, text_.size() - from);
    if (removed || !added.isEmpty()) {
        text_.replace(from, removed, added.data(), added.size());
        textRevision_ = nextTextRevision();
    }
    if (host_)
        emit textEdited();
}

QString QueryDocument::withRoomToType(QString text)
{
    // A short text is moved cheaply; typing past the room moves a long one once, to about
    // twice its size (a QString grows so).
    if (text.size() < 256 * 1024)
        return text;
    // A 1,000,000-character text gets a capacity of 1,125,000, so the first 125,000 typed
    // characters fit without a reallocation.
    text.reserve(text.size() + text.size() / 8);
    return text;
}

Dialect QueryDocument::dialect() const
{
    // Without a host, Postgres is assumed. With one, a live engine's dialect wins over the one
    // implied by the host's database kind.
    if (!host_)
        return Dialect::postgres;
    if (const EngineConnection::Pointer engine = host_->engine())
        return engine->dialect();
    return dialectOf(host_->databaseKind());
}

void QueryDocument::setRunning(bool running)
{
    // Each setter emits only on a real change, so listeners do not redraw for repeated values.
    if (running == running_)
        return;
    running_ = running;
    emit runningChanged();
}

void QueryDocument::setStopUnanswered(bool unanswered)
{
    if (unanswered == stopUnanswered_)
        return;
    stopUnanswered_ = unanswered;
    emit stopUnansweredChanged();
}

void QueryDocument::setError(const std::optional<QString>& error)
{
    if (error == error_)
        return;
    error_ = error;
    emit errorChanged();
}

void QueryDocument::run(const QString& sql)
{
    if (!host_)
        return;
    const EngineConnection::Pointer engine = host_->engine();
    if (!engine)
        return;
    // Only what the server skips: a trailing U+00A0 is part of a name there.
    const QString trimmed = trimmedSQL(sql).toString();
    // A blank text starts nothing: no new generation, no cancelled sort, no change of state.
    if (trimmed.isEmpty())
        return;

    // The generation is taken before sending, so any outcome of an earlier call now compares as
    // older and cannot touch the run state.
    const quint64 generation = ++generation_;
    cancelSort();
    setRunning(true);
    setError(std::nullopt);
    startedAt_ = QDateTime::currentDateTime();
    emit startedAtChanged();
    if (trimmed != lastRunSQL_) {
        lastRunSQL_ = trimmed;
        emit lastRunSQLChanged();
    }
    const Settings& settings = settings_ ? *settings_ : Settings::shared();
    // The call id goes into a shared slot that is filled once query() returns. The callback reads
    // the id from that slot to remove it from the pending and stopped sets.
    auto call = std::make_shared<EngineConnection::CallId>(0);
    *call = engine->query(trimmed, settings.maxQueryRows(), MainThread::Receiver(this),
                          [this, generation, call, trimmed, dialect = engine->dialect()](
                              Expected<std::shared_ptr<const QueryResult>, EngineError> outcome) {
                              finishRun(generation, *call, trimmed, dialect, std::move(outcome));
                          });
    // Recorded so that stop() can cancel it. Earlier generations are not cancelled here, so
    // several calls may be pending at once.
    pendingCalls_.insert(*call);
}

void QueryDocument::finishRun(quint64 generation, EngineConnection::CallId call, const QString& sql, Dialect dialect,
                              Expected<std::shared_ptr<const QueryResult>, EngineError> outcome)
{
    // Both sets forget the call whatever its outcome. When it was the last stopped call, the watch
    // stops and any close offer goes.
    pendingCalls_.erase(call);
    const bool stopped = stoppedCalls_.erase(call) > 0;
    if (stopped && stoppedCalls_.empty()) {
        stopWatch_.stop();
        setStopUnanswered(false);
    }
    // A stopped run can still come back whole: the server ended it before the cancel reached
    // it, one that waited for a silent link perhaps. Stop means stop for a text that only
    // reads; one that may have written shows what it did.
    const bool stoppedRead = stopped && outcome.has_value() && isReadOnlySQL(sql, dialect);
    if (stoppedRead)
        BackgroundPool::run([dropped = std::move(outcome).value()] {});
    const bool newest = generation == generation_;
    // On success, only the newest generation replaces the result, resets the order, sort column
    // and selection, and raises the grid version. Any generation, while a host exists, reports ran
    // and, when it may have written, a catalog change.
    if (outcome.has_value() && !stoppedRead) {
        if (newest) {
            cancelSort();
            // The previous result is let go of on a worker: unmapping a large one's buffers
            // would hold up the GUI thread.
            if (result_)
                BackgroundPool::run([previous = std::move(result_)] {});
            result_ = outcome.value();
            order_.reset();
            sortColumn_.reset();
            setSelectedRows({});
            raiseGridVersion();
            emit resultChanged();
            emit sortChanged();
        }
        if (host_) {
            emit ran(sql);
            if (!isReadOnlySQL(sql, dialect))
                emit catalogChanged();
        }
    } else {
        if (newest) {
            // A discarded stopped read is shown as cancelled, just like an engine error with code
            // CANCELLED. Any other failure shows the engine's own description.
            const bool cancelled = stoppedRead || outcome.error().code == QLatin1String("CANCELLED");
            setError(cancelled ? tr(cancelledMessage) : outcome.error().errorDescription());
        }
        // A failed text may still have changed the catalog: what its own COMMIT committed
        // before the failure, or a transaction the server rolled back instead of committing.
        if (host_ && !isReadOnlySQL(sql, dialect))
            emit catalogChanged();
    }
    if (newest)
        setRunning(false);
    // Raised for every outcome, superseded ones included, only after the state above has been
    // applied.
    emit runFinished();
}

void QueryDocument::stop()
{
    // A client sort is dropped even when there is no host.
    cancelSort();
    if (!host_)
        return;
    if (const EngineConnection::Pointer engine = host_->engine()) {
        // Every pending call is cancelled, superseded generations included.
        for (EngineConnection::CallId call : pendingCalls_)
            engine->cancel(call);
        // A server that no longer answers never says the run was cancelled: after the grace
        // the user is offered to close the connection.
        if (!pendingCalls_.empty()) {
            // A second Stop while calls are outstanding adds to the set, hides any open offer, and
            // restarts the grace from now.
            stoppedCalls_.insert(pendingCalls_.begin(), pendingCalls_.end());
            setStopUnanswered(false);
            stopWatch_.start(stopGrace_);
        }
    }
}

void QueryDocument::stopTheCallAhead()
{
    if (const EngineConnection::Pointer engine = host_ ? host_->engine() : nullptr)
        engine->cancelCurrent();
}

void QueryDocument::closeConnection()
{
    if (host_)
        host_->closeUnresponsiveConnection();
}

bool QueryDocument::needsWriteConfirmation(const QString& text) const
{
    return host_ && host_->production() && mayWrite(text, dialect());
}

bool QueryDocument::mayWrite(const QString& text, Dialect dialect)
{
    const QList<StatementRange> ranges = EngineConnection::splitStatements(text, dialect);
    // When the splitter finds no statements, a non-blank text is judged as a whole, and a blank
    // one never needs confirmation. Otherwise a single statement that is not read-only is enough:
    // for "SELECT 1; DELETE FROM t", the second range yields true.
    if (ranges.isEmpty())
        return !text.trimmed().isEmpty() && !isReadOnlySQL(text, dialect);
    for (const StatementRange& r : ranges) {
        if (!isReadOnlySQL(QStringView(text).mid(r.location, r.length), dialect))
            return true;
    }
    return false;
}

qint64 QueryDocument::resultRow(qint64 row) const
{
    // A shown row is mapped through the sort order. With no order, or a row outside it, the row is
    // returned unchanged.
    if (order_ && row >= 0 && row < order_->size())
        return order_->at(row);
    return row;
}

QList<GridColumn> QueryDocument::gridColumns() const
{
    QList<GridColumn> out;
    if (!result_)
        return out;
    const QList<ResultColumn>& columns = result_->meta().columns;
    for (qsizetype i = 0; i < columns.size(); ++i)
        out.append({columns[i].name, columns[i].type, columns[i].numeric, qint64(i), false});
    return out;
}

qint64 QueryDocument::rowCount() const
{
    return result_ ? result_->rowCount() : 0;
}

std::optional<QString> QueryDocument::displayText(qint64 row, qint64 column) const
{
    if (!result_)
        return std::nullopt;
    return result_->displayText(resultRow(row), column, QueryResult::gridMaxChars);
}

std::optional<QString> QueryDocument::value(qint64 row, qint64 column) const
{
    if (!result_)
        return std::nullopt;
    return result_->value(resultRow(row), column);
}

ResultBytes QueryDocument::resultBytes(qint64 row, qint64 column) const
{
    // Rows outside the result and columns listed among the bool columns give an empty ResultBytes.
    // For other cells, the second field is true exactly when cell() returns no bytes.
    if (!result_ || row < 0 || row >= result_->rowCount()
        || (!result_->boolColumns().isEmpty() && result_->boolColumns().contains(column)))
        return {};
    const std::optional<QByteArrayView> bytes = result_->cell(resultRow(row), column);
    return {true, !bytes, bytes.value_or(QByteArrayView())};
}

std::optional<ResultRows> QueryDocument::resultRows(const GridRows& rows) const
{
    if (!result_)
        return std::nullopt;
    // The result is held together with the rows, so they stay readable after a later run replaces
    // result_. A single row out of range voids the whole request.
    ResultRows held{result_, {}};
    held.rows.reserve(qsizetype(rows.size()));
    for (qint64 row : rows) {
        if (row < 0 || row >= result_->rowCount())
            return std::nullopt;
        held.rows.append(resultRow(row));
    }
    return held;
}

std::optional<bool> QueryDocument::sortIndicator(qint64 column) const
{
    if (sortColumn_ != column)
        return std::nullopt;
    return sortDescending_;
}

void QueryDocument::toggleSort(qint64 column)
{
    if (!result_ || column < 0 || column >= result_->columnCount())
        return;
    // The cycle goes on from the sort asked for last, also while that one is still computed.
    const std::optional<qint64> current = sortJob_ ? std::optional(sortingColumn_) : sortColumn_;
    const bool descending = sortJob_ ? sortingDescending_ : sortDescending_;
    if (current != column) {
        startSort(column, false);
    } else if (!descending) {
        startSort(column, true);
    } else {
        cancelSort();
        sortColumn_.reset();
        sortDescending_ = true;
        // sameRecords reads the current selection through order_, so it has to run before order_
        // is reset.
        GridRows kept = sameRecords(std::nullopt);
        order_.reset();
        setSelectedRows(kept);
        raiseGridVersion();
        emit sortChanged();
    }
}

int QueryDocument::sortProgress() const
{
    return sortJob_ ? sortJob_->perMille.load(std::memory_order_relaxed) : 0;
}

void QueryDocument::startSort(qint64 column, bool descending)
{
    // The older job is only flagged, not waited for. finishSort would also ignore it, since it is
    // no longer sortJob_.
    if (sortJob_)
        sortJob_->cancelled.store(true);
    auto job = std::make_shared<ClientSort::Progress>();
    sortJob_ = job;
    sortingColumn_ = column;
    sortingDescending_ = descending;
    // The job holds the result, so the rows it reads stay while it runs whatever the tab does.
    BackgroundPool::run([job, result = result_, column, descending, receiver = MainThread::Receiver(this), this] {
        QList<qint64> order = ClientSort::order(*result, column, descending, job.get());
        if (job->cancelled.load())
            return;
        MainThread::post(receiver, [this, job, order = std::move(order), column, descending]() mutable {
            finishSort(job, std::move(order), column, descending);
        });
    });
    emit sortingChanged();
}

void QueryDocument::finishSort(const std::shared_ptr<ClientSort::Progress>& job, QList<qint64> order, qint64 column,
                               bool descending)
{
    // An order from a cancelled or replaced job is dropped, so only the last sort asked for lands.
    if (job != sortJob_ || job->cancelled.load())
        return;
    sortJob_.reset();
    sortColumn_ = column;
    sortDescending_ = descending;
    // The selection is remapped before order_ changes, because sameRecords reads the old positions
    // through resultRow.
    GridRows kept = sameRecords(order);
    order_ = std::move(order);
    setSelectedRows(kept);
    raiseGridVersion();
    emit sortChanged();
    emit sortingChanged();
}

GridRows QueryDocument::sameRecords(const std::optional<QList<qint64>>& order) const
{
    const GridRows& selected = selectedRows();
    const qint64 rows = result_ ? result_->rowCount() : 0;
    // An empty selection, or one that covers at least as many rows as the result, is returned
    // unchanged.
    if (selected.empty() || selected.size() >= rows)
        return selected;
    // Selected records are marked by result row, then the new order is walked and runs of marked
    // records become ranges. With 5 rows unsorted, rows 1–2 selected and new order [4,3,2,1,0],
    // records 1 and 2 land at shown rows 3 and 2, giving the single range 2–3.
    std::vector<bool> chosen(size_t(rows), false);
    for (const auto& [first, last] : selected.ranges()) {
        // `row < rows` stops a selection that reaches past the current result.
        for (qint64 row = first; row <= last && row < rows; ++row)
            chosen[size_t(resultRow(row))] = true;
    }
    const auto at = [&](qint64 row) { return chosen[size_t(order ? (*order)[row] : row)]; };
    GridRows kept;
    for (qint64 row = 0; row < rows;) {
        if (!at(row)) {
            ++row;
            continue;
        }
        const qint64 first = row;
        while (row < rows && at(row))
            ++row;
        kept.insertRange(first, row - 1);
    }
    return kept;
}

void QueryDocument::cancelSort()
{
    // Dropping the job makes sorting() false, while the shown order and sort fields stay as they
    // were.
    if (!sortJob_)
        return;
    sortJob_->cancelled.store(true);
    sortJob_.reset();
    emit sortingChanged();
}

bool QueryDocument::isPostgres() const
{
    // Every database kind except SQLite counts as Postgres here, and so does having no host.
    if (!host_)
        return true;
    return host_->databaseKind() != DatabaseKind::sqlite;
}

void QueryDocument::readColumnNames(QObject* receiver, std::function<void(QStringList)> done) const
{
    if (!host_)
        return;
    const EngineConnection::Pointer engine = host_->engine();
    if (!engine)
        return;
    const QString sql = engine->dialect() == Dialect::sqlite
        ? QStringLiteral("SELECT DISTINCT p.name FROM sqlite_schema m JOIN pragma_table_info(m.name) p "
                         "WHERE m.type IN ('table','view')")
        : QStringLiteral("SELECT DISTINCT column_name FROM information_schema.columns WHERE table_schema = ")
            + quoteLiteral(host_->currentSchema(), true);
    // The query is capped at 20000 rows. A failed query calls nothing, while a result without
    // columns still calls `done` with an empty list.
    engine->query(sql, 20000, MainThread::Receiver(receiver),
                  [done = std::move(done)](Expected<std::shared_ptr<const QueryResult>, EngineError> outcome) {
                      if (!outcome.has_value())
                          return;
                      const std::shared_ptr<const QueryResult>& result = outcome.value();
                      QStringList names;
                      if (result->columnCount() > 0) {
                          for (qint64 row = 0; row < result->rowCount(); ++row) {
                              if (std::optional<QString> name = result->value(row, 0))
                                  names.append(*name);
                          }
                      }
                      done(names);
                  });
}

#include "moc_QueryDocument.cpp"
