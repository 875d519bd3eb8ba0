#include "browser/StoredPage.h"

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

constexpr QLatin1StringView rowidName(StoredPage::rowidKeyName);
// The hidden column a PostgreSQL page of a table with inheritance children leads with, and the
// key entry that names the row's table by it (the system column, which no column can be named).
constexpr QLatin1StringView tableoidName("tableoid");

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

StoredPage::StoredPage(TableRef ref, DatabaseKind kind)
    : ref_(std::move(ref)), kind_(kind)
{
}

bool StoredPage::setColumns(const QList<ColumnInfo>& columns)
{
    if (columns == columns_)
        return false;
    columns_ = columns;
    columnsByName_.clear();
    for (qsizetype i = columns_.size() - 1; i >= 0; --i)
        columnsByName_.insert(columns_[i].name, i);
    QList<const ColumnInfo*> key;
    for (const ColumnInfo& column : columns_) {
        if (column.primaryKey > 0)
            key.append(&column);
    }
    std::stable_sort(key.begin(), key.end(),
                     [](const ColumnInfo* a, const ColumnInfo* b) { return a->primaryKey < b->primaryKey; });
    keyColumns_.clear();
    for (const ColumnInfo* column : key)
        keyColumns_.append(column->name);
    return true;
}

bool StoredPage::keyIsRowid() const
{
    if (!hasRowid_ || keyColumns_.size() != 1)
        return false;
    const ColumnInfo* column = columnInfoNamed(keyColumns_.first());
    // Declared DESC it is an ordinary column, which its entry says.
    return column && column->type.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0
        && column->rowidAlias.value_or(true);
}

bool StoredPage::browsesRowid() const
{
    return hasRowid_ && !keyIsRowid();
}

bool StoredPage::browsesTableoid() const
{
    return kind_ == DatabaseKind::postgres && hasChildren_ && ref_.kind == ObjectKind::table;
}

std::optional<QString> StoredPage::keyFault() const
{
    if (ref_.kind != ObjectKind::table)
        return QStringLiteral("Tabellen kan ikke redigeres (ingen primærnøgle, eller det er en visning).");
    if (keyColumns_.isEmpty() && (!hasRowid_ || columnInfoNamed(QString(rowidName))))
        return hasRowid_ ? QStringLiteral("Tabellen kan ikke redigeres: den har ingen primærnøgle, og kolonnen "
                                          "“__ovrin_rowid__” har samme navn som rækkernes skjulte rowid.")
                         : QStringLiteral("Tabellen kan ikke redigeres (ingen primærnøgle, eller det er en visning).");
    return std::nullopt;
}

std::shared_ptr<const QueryResult> StoredPage::takeResult(std::shared_ptr<const QueryResult> page)
{
    return std::exchange(result_, std::move(page));
}

bool StoredPage::carriesRowid() const
{
    if (!result_ || !hasRowid_)
        return false;
    const ResultMeta& meta = result_->meta();
    return meta.hiddenLeading >= 1 && !meta.columns.isEmpty() && meta.columns.first().name == rowidName;
}

std::optional<qint64> StoredPage::hiddenColumnNamed(QLatin1StringView name) const
{
    if (!result_)
        return std::nullopt;
    const QList<ResultColumn>& resultColumns = result_->meta().columns;
    for (qsizetype i = 0; i < std::min<qsizetype>(result_->meta().hiddenLeading, resultColumns.size()); ++i) {
        if (resultColumns[i].name == name)
            return i;
    }
    return std::nullopt;
}

std::optional<qint64> StoredPage::resultColumnNamed(const QString& name) const
{
    if (!result_)
        return std::nullopt;
    const QList<ResultColumn>& resultColumns = result_->meta().columns;
    for (qsizetype i = std::max<qint64>(result_->meta().hiddenLeading, 0); i < resultColumns.size(); ++i) {
        if (resultColumns[i].name == name)
            return i;
    }
    return std::nullopt;
}

const ColumnInfo* StoredPage::columnInfoNamed(const QString& name) const
{
    const auto found = columnsByName_.constFind(name);
    return found == columnsByName_.cend() ? nullptr : &columns_[*found];
}

std::optional<QString> StoredPage::pageText(qint64 row, qint64 column) const
{
    return result_ ? result_->value(row, column) : std::nullopt;
}

bool StoredPage::namedByKey(qint64 row) const
{
    if (keyColumns_.isEmpty())
        return false;
    for (const QString& name : keyColumns_) {
        const std::optional<qint64> column = resultColumnNamed(name);
        // SQLite keeps NULL in a rowid table's key, where it names no row.
        if (!column || !result_->cell(row, *column))
            return false;
    }
    return true;
}

QList<qint64> StoredPage::rowidKeyColumns() const
{
    QList<qint64> out;
    for (qint64 column = std::max<qint64>(result_->meta().hiddenLeading, 0); column < result_->columnCount(); ++column) {
        const ColumnInfo* info = columnInfoNamed(result_->meta().columns[column].name);
        if (!info || !info->generated.value_or(false))
            out.append(column);
    }
    return out;
}

bool StoredPage::lacksKeyColumn() const
{
    for (const QString& name : keyColumns_) {
        if (!resultColumnNamed(name))
            return true;
    }
    return false;
}

RowKey StoredPage::rowKey(qint64 row) const
{
    RowKey key;
    // A page without the key's columns was read for another table than the one described.
    if (!result_ || lacksKeyColumn())
        return key;
    if (namedByKey(row)) {
        for (const QString& name : keyColumns_)
            key.append(ColumnValue{name, pageText(row, *resultColumnNamed(name))});
        if (const std::optional<qint64> table = hiddenColumnNamed(tableoidName))
            key.append(ColumnValue{QString(tableoidName), pageText(row, *table)});
        return key;
    }
    if (!carriesRowid())
        return key;
    key.append(ColumnValue{QString(rowidName), pageText(row, 0)});
    for (qint64 column : rowidKeyColumns())
        key.append(ColumnValue{result_->meta().columns[column].name, pageText(row, column)});
    return key;
}

std::optional<QString> StoredPage::rowFault(qint64 row) const
{
    if (kind_ != DatabaseKind::postgres || !result_ || row < 0 || row >= rowCount())
        return std::nullopt;
    for (const QString& name : keyColumns_) {
        const std::optional<qint64> column = resultColumnNamed(name);
        const std::optional<QByteArrayView> cell = column ? result_->cell(row, *column) : std::nullopt;
        if (cell && holdsByteCodes(*cell))
            return QStringLiteral("Rækken kan ikke redigeres eller slettes: dens nøgle i kolonnen “%1” rummer bytes, der "
                                  "ikke er UTF-8, som en ændring ikke kan nævne præcist.")
                .arg(name);
    }
    return std::nullopt;
}

bool StoredPage::rowIsKeyed(qint64 row) const
{
    if (!result_ || row < 0 || row >= rowCount() || keyFault() || lacksKeyColumn() || rowFault(row))
        return false;
    if (namedByKey(row))
        return !browsesTableoid() || (hiddenColumnNamed(tableoidName) && result_->cell(row, *hiddenColumnNamed(tableoidName)));
    // A column named like the row identity would be named in its place.
    return carriesRowid() && result_->cell(row, 0).has_value() && !columnInfoNamed(QString(rowidName));
}

std::optional<QString> StoredPage::missingKey(const EditSession& edits) const
{
    for (const QString& name : keyColumns_) {
        const ColumnInfo* info = columnInfoNamed(name);
        // The row identity itself, a default and a generated value are the database's to give.
        if (!info || keyIsRowid() || info->defaultValue || info->generated.value_or(false))
            continue;
        const std::optional<qint64> column = resultColumnNamed(name);
        if (!column)
            continue;
        for (const CellValues& values : edits.inserts) {
            if (!values.value(*column, std::nullopt))
                return name;
        }
    }
    return std::nullopt;
}

bool StoredPage::untypedColumn(qint64 column) const
{
    const ColumnInfo* info = columnInfoNamed(result_->meta().columns[column].name);
    return affinityIsBlob(info ? info->type : result_->meta().columns[column].type, strict_ && info);
}

bool StoredPage::textIsValue(qint64 row, qint64 column) const
{
    const std::optional<QByteArrayView> cell = result_->cell(row, column);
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

bool StoredPage::keyNeedsStoredValues(qint64 row) const
{
    const bool byKey = namedByKey(row);
    if (byKey && keyIsRowid())
        return false;  // the row identity, an integer the text always gives
    QList<qint64> columns;
    if (byKey) {
        for (const QString& name : keyColumns())
            columns.append(*resultColumnNamed(name));
    } else {
        columns = rowidKeyColumns();
    }
    for (qint64 column : columns) {
        // A text holding NUL is no SQL text literal: it goes as its bytes.
        if (!textIsValue(row, column) || result_->cell(row, column).value_or(QByteArrayView()).contains('\0'))
            return true;
    }
    return false;
}

std::optional<StoredRows::Request> StoredPage::storedRequest(const QList<qint64>& pageRows) const
{
    if (!result_ || textsAreValues() || ref_.kind != ObjectKind::table)
        return std::nullopt;
    StoredRows::Request request{result_, ref_.schema, ref_.name, {}, false, pageRows};
    for (const QString& name : keyColumns()) {
        const std::optional<qint64> column = resultColumnNamed(name);
        if (!column)
            return std::nullopt;  // the table changed under the page
        request.keyColumns.append(*column);
    }
    // The row identity names one row whatever its key shows.
    if (carriesRowid()) {
        request.keyColumns = {0};
        request.rowidKey = true;
    }
    if (request.keyColumns.isEmpty())
        return std::nullopt;
    return request;
}

void StoredPage::read(const EngineConnection::Pointer& engine, const QList<qint64>& pageRows,
                      QHash<qint64, QHash<qint64, StoredValue>> given, const MainThread::Receiver& receiver,
                      std::function<void(StoredRowsOutcome)> done) const
{
    const std::optional<StoredRows::Request> request = storedRequest(pageRows);
    if (!engine || !request) {
        MainThread::post(receiver, [done = std::move(done)] { done(Unexpected(NoStoredRows::noReading())); });
        return;
    }
    struct Reading {
        StoredRows::Request request;
        QHash<qint64, QHash<qint64, StoredValue>> given;
        std::vector<std::shared_ptr<const QueryResult>> results;
        qsizetype answered = 0;
        bool failed = false;
        MainThread::Receiver receiver;
        std::function<void(StoredRowsOutcome)> done;
    };
    const QStringList selects = StoredRows::selects(*request);
    auto reading = std::make_shared<Reading>(
        Reading{*request, std::move(given), std::vector<std::shared_ptr<const QueryResult>>(size_t(selects.size())),
                0, false, receiver, std::move(done)});
    // The matching reads every value once: it runs off the GUI thread.
    const auto match = [](std::shared_ptr<Reading> reading) {
        BackgroundPool::run([reading] {
            Expected<std::shared_ptr<StoredRows>, QString> matched = StoredRows::match(reading->request, reading->results);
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
        engine->query(selects[i], mostRows, receiver,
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

bool StoredPage::savedByStoredValue(qint64 row, qint64 column, const std::optional<QString>& value) const
{
    const std::optional<QByteArrayView> cell = result_->cell(row, column);
    if (!value || !cell)
        return false;
    // A blob, or a text that shows like one.
    if (ShownBlob::mayShowBlob(*cell))
        return true;
    // A number, or a text that shows like one, in a column that keeps what it is given.
    return (isDecimalLiteral(*cell) || StoredValue::isInfinity(*cell)) && isDecimalLiteral(*value)
        && untypedColumn(column);
}

QList<qint64> StoredPage::rowsToRead(const EditSession& edits) const
{
    QList<qint64> rows;
    if (!result_ || textsAreValues())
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

StoredForSave StoredPage::untypedColumns() const
{
    StoredForSave stored;
    if (!result_ || textsAreValues())
        return stored;
    for (qint64 column = std::max<qint64>(result_->meta().hiddenLeading, 0); column < result_->columnCount(); ++column) {
        if (untypedColumn(column))
            stored.untypedColumns.insert(column);
    }
    return stored;
}

Expected<StoredForSave, QString> StoredPage::storedForSave(const EditSession& edits, const StoredRows& read) const
{
    StoredForSave stored = untypedColumns();
    // The edits as they are now: a preview may have been asked for before the last edit.
    for (qint64 row : rowsToRead(edits)) {
        if (keyNeedsStoredValues(row)) {
            QJsonArray key;
            QList<qint64> columns;
            if (namedByKey(row)) {
                for (const QString& name : keyColumns())
                    columns.append(*resultColumnNamed(name));
            } else {
                key.append(QJsonArray{QString(rowidName), utf8Text(*result_->cell(row, 0))});
                columns = rowidKeyColumns();
            }
            for (qint64 column : columns) {
                const std::optional<StoredValue> value = read.value(row, column);
                if (!value)
                    return Unexpected(unreadRowMessage());
                key.append(QJsonArray{result_->meta().columns[column].name, keyForm(*value)});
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

std::optional<QString> StoredPage::textNotValueColumn(const QList<RowCopy>& copies, const QList<qint64>& columns,
                                                      const EditSession& edits) const
{
    for (const RowCopy& copy : copies) {
        for (qint64 column : columns) {
            if (copy.row < rowCount() && !edits.pendingValue(copy.row, column) && !textIsValue(copy.row, column))
                return result_->meta().columns[column].name;
        }
    }
    return std::nullopt;
}

Expected<QList<StoredPage::RowCopy>, QString> StoredPage::completeCopies(QList<RowCopy> copies, const QList<qint64>& columns,
                                                                         const StoredRows& read) const
{
    const qint64 pageRows = rowCount();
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
