#include "browser/ChangeSaver.h"

#include "base/BackgroundPool.h"
#include "base/MainThread.h"
#include "engine/ApplyChangesReply.h"
#include "engine/PreviewChangesReply.h"

#include <memory>
#include <utility>

namespace {

Unexpected<EngineError> saverError(const char* code, const QString& message)
{
    return Unexpected(EngineError{QString::fromLatin1(code), message, std::nullopt});
}

// A save stopped before it ended: rolled back, the edits kept.
Unexpected<EngineError> saveStopped()
{
    return saverError(ChangeSaver::stoppedCode,
                      QObject::tr("Gemningen blev stoppet, så intet blev gemt. Ændringerne er der stadig."));
}

// The batch of a save or its preview: the edits' changes, with what the page read of its
// table's definition, which the engine checks the table against in the save's transaction, and
// on SQLite the page's text of each cell an update sets in a row named by its key (a row named
// by its row identity carries every value it showed already).
Expected<QJsonObject, QString> pageBatch(const EditSession& edits, const TableRef& table,
                                         const std::shared_ptr<const QueryResult>& page, const QSet<qint64>& keyedRows,
                                         const StoredForSave& stored)
{
    const ShownTexts shown{[page](qint64 row, qint64 column) -> std::optional<QString> {
                               const std::optional<QByteArrayView> cell = page->cell(row, column);
                               return cell ? std::optional<QString>(QString::fromUtf8(*cell)) : std::nullopt;
                           },
                           keyedRows};
    Expected<QJsonObject, QString> batch = edits.changeBatch(table, page->meta().columns, stored, shown);
    if (!batch)
        return batch;
    QJsonObject out = batch.value();
    if (page->meta().definition.isObject())
        out.insert(QStringLiteral("definition"), page->meta().definition);
    return out;
}

// SQLite: the updated page rows named by their key.
QSet<qint64> keyedRows(const ShownPage& page, const EditSession& edits)
{
    QSet<qint64> rows;
    if (page.databaseKind() != DatabaseKind::sqlite)
        return rows;
    for (auto it = edits.updates.cbegin(); it != edits.updates.cend(); ++it)
        if (page.namedByKey(it.key()))
            rows.insert(it.key());
    return rows;
}

}  // namespace

ChangeSaver::ChangeSaver(const ShownPage& page, const StoredReading& stored, const EditSession& edits,
                         std::function<EngineConnection::Pointer()> engine, QObject* parent)
    : QObject(parent), page_(page), stored_(stored), edits_(edits), engine_(std::move(engine))
{
}

ChangeSaver::BatchOutcome ChangeSaver::batch(const StoredForSave& stored) const
{
    if (!page_.result())
        return QJsonObject();
    return pageBatch(edits_, page_.ref(), page_.result(), keyedRows(page_, edits_), stored);
}

void ChangeSaver::buildBatch(bool aside, std::function<void(BatchOutcome)> done)
{
    const QList<qint64> rows = stored_.rowsToRead(edits_);
    if (rows.isEmpty()) {
        finishBatch(stored_.untypedColumns(), aside, std::move(done));
        return;
    }
    // Where a text may stand for another value (see StoredReading), what is stored decides how
    // the row is named and how a new text is saved.
    stored_.read(engine_(), rows, {}, this,
                 [this, aside, page = page_.result(), done = std::move(done)](const StoredRowsOutcome& outcome) {
                     if (!outcome && outcome.error().reason == NoStoredRows::Reason::failed) {
                         done(Unexpected(outcome.error().message));
                         return;
                     }
                     if (page != page_.result() || !outcome) {
                         done(Unexpected(tr("Rækkernes gemte værdier kunne ikke læses. Opdater tabellen, og prøv igen.")));
                         return;
                     }
                     Expected<StoredForSave, QString> stored = stored_.storedForSave(edits_, **outcome);
                     if (!stored) {
                         done(Unexpected(std::move(stored).error()));
                         return;
                     }
                     finishBatch(*stored, aside, done);
                 });
}

void ChangeSaver::finishBatch(const StoredForSave& stored, bool aside, std::function<void(BatchOutcome)> done)
{
    if (!aside || !page_.result()) {
        done(batch(stored));
        return;
    }
    // A value of megabytes takes the GUI thread hundreds of milliseconds to put in JSON, and
    // thousands of new rows as long.
    BackgroundPool::run([edits = edits_, table = page_.ref(), page = page_.result(), keyed = keyedRows(page_, edits_), stored,
                         receiver = MainThread::Receiver(this), done = std::move(done)] {
        if (!receiver.alive())
            return;
        auto batch = std::make_shared<BatchOutcome>(pageBatch(edits, table, page, keyed, stored));
        MainThread::post(receiver, [batch, done] { done(std::move(*batch)); });
    });
}

void ChangeSaver::preview(std::function<void(Expected<QStringList, EngineError>)> done)
{
    const EngineConnection::Pointer connection = engine_();
    if (!connection) {
        done(saverError(notConnectedCode, tr("Ikke forbundet")));
        return;
    }
    buildBatch(true, [this, connection, done = std::move(done)](const BatchOutcome& batch) {
        if (!batch) {
            done(saverError(refusedCode, batch.error()));
            return;
        }
        previewCall_ = connection->requestAs<PreviewChangesReply>(
            QStringLiteral("preview_changes"), batch.value(), this,
            [done](Expected<PreviewChangesReply, EngineError> reply) {
                if (reply.has_value())
                    done(std::move(reply).value().statements);
                else
                    done(Unexpected(std::move(reply).error()));
            });
    });
}

bool ChangeSaver::previewQueued() const
{
    const EngineConnection::Pointer connection = engine_();
    return connection && previewCall_ != 0 && connection->queued(previewCall_);
}

void ChangeSaver::save(bool editable, SaveDone done)
{
    const EngineConnection::Pointer connection = engine_();
    if (!connection) {
        done(saverError(notConnectedCode, tr("Ikke forbundet")));
        return;
    }
    if (saving_) {
        done(saverError(refusedCode, tr("Ændringerne gemmes allerede.")));
        return;
    }
    if (!edits_.hasUnsavedEdits()) {
        done({});
        return;
    }
    if (!editable) {
        done(saverError(refusedCode, tr("Tabellen kan ikke ændres.")));
        return;
    }
    // Without what the page read of its table, no save could tell whether its columns are
    // still the ones the page showed.
    if (page_.result() && !page_.result()->meta().definition.isObject()) {
        done(saverError(refusedCode, tr("Tabellens definition kunne ikke læses sammen med siden. Opdater tabellen, og prøv igen.")));
        return;
    }
    // SQLite would store NULL in a key it does not fill itself.
    if (const std::optional<QString> missing = page_.missingKey(edits_)) {
        done(saverError(refusedCode, tr("En ny række har ingen værdi i nøglekolonnen “%1”. Udfyld den, og prøv igen.").arg(*missing)));
        return;
    }
    connection_ = connection;
    saving_ = true;
    emit started();
    // Built at once: the save is queued before anything else can close the connection.
    buildBatch(false, [this, done = std::move(done)](const BatchOutcome& batch) {
        if (!batch) {
            finish(saverError(refusedCode, batch.error()), done);
            return;
        }
        if (stopping_) {
            finish(saveStopped(), done);
            return;
        }
        send(batch.value(), true, done);
    });
}

void ChangeSaver::send(const QJsonObject& batch, bool probe, SaveDone done)
{
    QJsonObject request = batch;
    // A lock held a moment passes unnoticed; one held longer is the tab's to tell.
    if (probe)
        request.insert(QLatin1String(ApplyChangesReply::lockWaitKey), qint64(lockProbe_.count()));
    call_ = connection_->requestAs<ApplyChangesReply>(
        QStringLiteral("apply_changes"), request, this,
        [this, batch, probe, done = std::move(done)](Expected<ApplyChangesReply, EngineError> reply) {
            call_ = 0;
            const bool lockHeld = !reply.has_value() && ApplyChangesReply::lockWaitRanOut(reply.error());
            if (lockHeld && probe && !stopping_) {
                // Nothing of the first try stayed: the same batch waits now for as long as the
                // other session holds on, or until it is stopped.
                waitsForLock_ = true;
                emit waitChanged();
                send(batch, false, done);
                return;
            }
            if (!reply.has_value() && stopping_ && (lockHeld || reply.error().code == QLatin1String("CANCELLED"))) {
                finish(saveStopped(), done);
                return;
            }
            if (!reply.has_value()) {
                outcomeUnknown_ = outcomeUnknown_ || ApplyChangesReply::outcomeUnknown(reply.error());
                finish(Unexpected(std::move(reply).error()), done);
                return;
            }
            finish({}, done);
        });
}

void ChangeSaver::finish(Expected<void, EngineError> outcome, const SaveDone& done)
{
    connection_.reset();
    call_ = 0;
    waitsForLock_ = false;
    stopping_ = false;
    // Saved: these edits must never be sent again, whatever follows. They are gone before the
    // save counts as ended.
    if (outcome.has_value()) {
        outcomeUnknown_ = false;
        emit applied();
    }
    saving_ = false;
    emit ended(outcome.has_value());
    done(std::move(outcome));
}

void ChangeSaver::stop()
{
    if (!saving_ || stopping_)
        return;
    stopping_ = true;
    emit waitChanged();
    // A batch still being built is not sent.
    if (call_ && connection_)
        connection_->cancel(call_);
}

#include "moc_ChangeSaver.cpp"
