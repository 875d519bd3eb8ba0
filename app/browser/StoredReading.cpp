#include "browser/StoredReading.h"

#include "base/BackgroundPool.h"
#include "base/Utf8Text.h"
#include "grid/NumberText.h"
#include "grid/ShownBlob.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// SQLite's rule for a declared type without affinity: neither INT, CHAR, CLOB nor TEXT in
// it, and BLOB in it or no type at all. In a STRICT table ANY has none either.
bool affinityIsBlob(const QString& type, bool strict)
{
    if (strict && type.trimmed().compare(QLatin1String("ANY"), Qt::CaseInsensitive) == 0)
        return true;
    const auto has = [&](const char* word) { return type.contains(QLatin1String(word), Qt::CaseInsensitive); };
    if (has("INT") || has("CHAR") || has("CLOB") || has("TEXT"))
        return false;
    return has("BLOB") || type.trimmed().isEmpty();
}

// A stored key value as the change batch names a row by it: a text as a text where it can
// be one, any other value in its own storage class.
QJsonValue keyForm(const StoredValue& value)
{
    switch (value.kind) {
    case StoredValue::Kind::null:
        break;
    case StoredValue::Kind::integer:
    case StoredValue::Kind::real:
        return QJsonObject{{QStringLiteral("number"), QString::fromLatin1(value.numberLiteral())}};
    case StoredValue::Kind::blob:
        return QJsonObject{{QStringLiteral("blob"), QString::fromLatin1(value.bytes)}};
    case StoredValue::Kind::text:
        if (QByteArrayView(value.bytes).isValidUtf8() && !value.bytes.contains('\0'))
            return QString::fromUtf8(value.bytes);
        return QJsonObject{{QStringLiteral("text_bytes"), QString::fromLatin1(value.bytes.toHex())}};
    }
    return QJsonValue(QJsonValue::Null);
}

QString unreadRowMessage()
{
    return QStringLiteral("Rækkens værdier kunne ikke læses præcist. Opdater tabellen, og prøv igen.");
}

}  // namespace

StoredReading::StoredReading(const ShownPage& page) : page_(page)
{
}

bool StoredReading::untypedColumn(qint64 column) const
{
    const ColumnInfo* info = page_.columnInfoNamed(page_.result()->meta().columns[column].name);
    return affinityIsBlob(info ? info->type : page_.result()->meta().columns[column].type, page_.strict() && info);
}

bool StoredReading::textIsValue(qint64 row, qint64 column) const
{
    const std::optional<QByteArrayView> cell = page_.result()->cell(row, column);
    if (!cell)
        return true;
    if (!cell->isValidUtf8() || holdsByteCodes(*cell) || ShownBlob::mayShowBlob(*cell))
        return false;  // bytes shown as codes; a blob, or a text that shows like one
    if (StoredValue::isInfinity(*cell))
        return false;  // an infinity, which no text literal gives back; or a text
    if (!isDecimalLiteral(*cell))
        return true;  // a text, which a text literal gives back under any column type
    // A number's text: a column with a type turns it back into what it holds (a number, or
    // under TEXT the text); one without keeps a text literal as text.
    return !untypedColumn(column);
}

bool StoredReading::keyNeedsStoredValues(qint64 row) const
{
    if (page_.keyIsRowid() && page_.namedByKey(row))
        return false;  // the row identity, an integer the text always gives
    for (qint64 column : page_.namingColumns(row)) {
        // A text holding NUL is no SQL text literal: it goes as its bytes.
        if (!textIsValue(row, column) || page_.result()->cell(row, column).value_or(QByteArrayView()).contains('\0'))
            return true;
    }
    return false;
}

std::optional<SQLiteStoredRows::Request> StoredReading::storedRequest(const QList<qint64>& pageRows) const
{
    if (!page_.result() || textsAreValues() || page_.ref().kind != ObjectKind::table)
        return std::nullopt;
    SQLiteStoredRows::Request request{page_.result(), page_.ref().schema, page_.ref().name, {}, false, pageRows, page_.classesColumn()};
    for (const QString& name : page_.keyColumns()) {
        const std::optional<qint64> column = page_.resultColumnNamed(name);
        if (!column)
            return std::nullopt;  // the table changed under the page
        request.keyColumns.append(*column);
    }
    // The row identity names one row whatever its key shows.
    if (page_.carriesRowid()) {
        request.keyColumns = {0};
        request.rowidKey = true;
    }
    if (request.keyColumns.isEmpty())
        return std::nullopt;
    return request;
}

void StoredReading::read(const EngineConnection::Pointer& engine, const QList<qint64>& pageRows,
                         QHash<qint64, QHash<qint64, StoredValue>> given, const MainThread::Receiver& receiver,
                         std::function<void(StoredRowsOutcome)> done) const
{
    const std::optional<SQLiteStoredRows::Request> request = storedRequest(pageRows);
    if (!engine || !request) {
        MainThread::post(receiver, [done = std::move(done)] { done(Unexpected(NoStoredRows::noReading())); });
        return;
    }
    struct Reading {
        SQLiteStoredRows::Request request;
        QHash<qint64, QHash<qint64, StoredValue>> given;
        std::vector<std::shared_ptr<const QueryResult>> results;
        qsizetype answered = 0;
        bool failed = false;
        MainThread::Receiver receiver;
        std::function<void(StoredRowsOutcome)> done;
    };
    const QStringList selects = SQLiteStoredRows::selects(*request);
    auto reading = std::make_shared<Reading>(
        Reading{*request, std::move(given), std::vector<std::shared_ptr<const QueryResult>>(size_t(selects.size())),
                0, false, receiver, std::move(done)});
    // The matching reads every value once: it runs off the GUI thread.
    const auto match = [](std::shared_ptr<Reading> reading) {
        BackgroundPool::run([reading] {
            Expected<std::shared_ptr<SQLiteStoredRows>, QString> matched = SQLiteStoredRows::match(reading->request, reading->results);
            if (matched) {
                for (auto row = reading->given.cbegin(); row != reading->given.cend(); ++row) {
                    for (auto value = row->cbegin(); value != row->cend(); ++value)
                        matched.value()->give(row.key(), value.key(), value.value());
                }
            }
            StoredRowsOutcome outcome = matched ? StoredRowsOutcome(std::move(matched).value())
                                                : StoredRowsOutcome(Unexpected(NoStoredRows::failed(std::move(matched).error())));
            MainThread::post(reading->receiver, [reading, outcome = std::move(outcome)] { reading->done(outcome); });
        });
    };
    if (selects.isEmpty()) {
        match(reading);
        return;
    }
    // Far more than the rows asked for: a key may find a text and a number that show alike.
    constexpr qint64 mostRows = 10'000'000;
    for (qsizetype i = 0; i < selects.size(); ++i) {
        // Built from the page's names as the engine gave them: it reads their byte codes back.
        const QJsonObject select{{QStringLiteral("sql"), selects[i]}, {QStringLiteral("max_rows"), mostRows}, {QStringLiteral("byte_coded"), true}};
        engine->runQuery(select, receiver,
                         [reading, i, match](Expected<std::shared_ptr<const QueryResult>, EngineError> outcome) {
                             if (reading->failed)
                                 return;
                             if (!outcome.has_value() || outcome.value()->meta().truncated) {
                                 reading->failed = true;
                                 reading->done(Unexpected(NoStoredRows::failed(QStringLiteral("Værdierne kunne ikke læses fra databasen: %1").arg(outcome.has_value() ? QString() : outcome.error().errorDescription()))));
                                 return;
                             }
                             reading->results[size_t(i)] = outcome.value();
                             if (++reading->answered == qsizetype(reading->results.size()))
                                 match(reading);
                         });
    }
}

bool StoredReading::savedByStoredValue(qint64 row, qint64 column, const std::optional<QString>& value) const
{
    const std::optional<QByteArrayView> cell = page_.result()->cell(row, column);
    if (!value || !cell)
        return false;
    // A blob, or a text that shows like one.
    if (ShownBlob::mayShowBlob(*cell))
        return true;
    // A number, or a text that shows like one, in a column that keeps what it is given.
    return (isDecimalLiteral(*cell) || StoredValue::isInfinity(*cell)) && isDecimalLiteral(*value)
        && untypedColumn(column);
}

QList<qint64> StoredReading::rowsToRead(const EditSession& edits) const
{
    QList<qint64> rows;
    if (!page_.result() || textsAreValues())
        return rows;
    for (auto it = edits.updates.cbegin(); it != edits.updates.cend(); ++it) {
        if (edits.isDeleted(it.key()))
            continue;
        bool read = keyNeedsStoredValues(it.key());
        for (auto value = it->values.cbegin(); !read && value != it->values.cend(); ++value)
            read = savedByStoredValue(it.key(), value.key(), value.value());
        if (read)
            rows.append(it.key());
    }
    for (auto it = edits.deletes.cbegin(); it != edits.deletes.cend(); ++it) {
        if (keyNeedsStoredValues(it.key()))
            rows.append(it.key());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

StoredForSave StoredReading::untypedColumns() const
{
    StoredForSave stored;
    if (!page_.result() || textsAreValues())
        return stored;
    for (qint64 column = std::max<qint64>(page_.result()->meta().hiddenLeading, 0); column < page_.result()->columnCount(); ++column) {
        if (untypedColumn(column))
            stored.untypedColumns.insert(column);
    }
    return stored;
}

Expected<StoredForSave, QString> StoredReading::storedForSave(const EditSession& edits, const StoredRows& read) const
{
    StoredForSave stored = untypedColumns();
    // The edits as they are now: a preview may have been asked for before the last edit.
    for (qint64 row : rowsToRead(edits)) {
        if (keyNeedsStoredValues(row)) {
            QJsonArray key;
            if (!page_.namedByKey(row))
                key.append(QJsonArray{QString::fromLatin1(ShownPage::rowidKeyName), utf8Text(*page_.result()->cell(row, 0))});
            for (qint64 column : page_.namingColumns(row)) {
                const std::optional<StoredValue> value = read.value(row, column);
                if (!value)
                    return Unexpected(unreadRowMessage());
                key.append(QJsonArray{page_.result()->meta().columns[column].name, keyForm(*value)});
            }
            stored.keys.insert(row, key);
        }
        if (edits.isDeleted(row))
            continue;
        const CellValues& values = edits.updates.value(row).values;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (!savedByStoredValue(row, it.key(), it.value()))
                continue;
            const std::optional<StoredValue> value = read.value(row, it.key());
            if (!value)
                return Unexpected(unreadRowMessage());
            stored.page[row].insert(it.key(), *value);
        }
    }
    return stored;
}

std::optional<QString> StoredReading::textNotValueColumn(const QList<RowCopy>& copies, const QList<qint64>& columns,
                                                         const EditSession& edits) const
{
    for (const RowCopy& copy : copies) {
        for (qint64 column : columns) {
            if (copy.row < page_.rowCount() && !edits.pendingValue(copy.row, column) && !textIsValue(copy.row, column))
                return page_.result()->meta().columns[column].name;
        }
    }
    return std::nullopt;
}

Expected<QList<StoredReading::RowCopy>, QString> StoredReading::completeCopies(QList<RowCopy> copies, const QList<qint64>& columns,
                                                                               const StoredRows& read) const
{
    const qint64 pageRows = page_.rowCount();
    for (RowCopy& copy : copies) {
        if (copy.row >= pageRows)
            continue;
        for (qint64 column : columns) {
            const std::optional<StoredValue> stored = read.value(copy.row, column);
            if (!stored)
                return Unexpected(unreadRowMessage());
            // Owned from here on: the value read is borrowed from the reading.
            const QByteArray bytes(stored->bytes.constData(), stored->bytes.size());
            if (copy.edited.contains(column)) {
                // The copy takes the edited text, saved as the edit of the stored value would be.
                const bool classed = stored->kind == StoredValue::Kind::blob || stored->kind == StoredValue::Kind::integer
                    || stored->kind == StoredValue::Kind::real;
                if (classed && copy.values.value(column))
                    copy.copied.insert(column, CopiedValue(StoredValue{stored->kind, bytes}, true));
                continue;
            }
            switch (stored->kind) {
            case StoredValue::Kind::null:
                copy.values.insert(column, std::nullopt);
                break;
            case StoredValue::Kind::text:
                copy.values.insert(column, textWithByteCodes(bytes));
                // The text shows bytes that are no UTF-8 replaced; the copy saves the bytes.
                if (!QByteArrayView(bytes).isValidUtf8())
                    copy.copied.insert(column, StoredValue{stored->kind, bytes});
                break;
            case StoredValue::Kind::integer:
            case StoredValue::Kind::real:
            case StoredValue::Kind::blob:
                // The copy shows what the source shows and saves the value behind it.
                copy.copied.insert(column, StoredValue{stored->kind, bytes});
                break;
            }
        }
    }
    return copies;
}
