#include "browser/TableBrowser.h"

#include "engine/ApplyChangesReply.h"
#include "engine/BackgroundPool.h"
#include "engine/ColumnsReply.h"
#include "engine/CountReply.h"
#include "engine/PreviewChangesReply.h"
#include "engine/Utf8Text.h"
#include "grid/NumberText.h"
#include "platform/Settings.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

namespace {

// A pending value as the grid shows it: at most maxChars characters, line feeds as spaces.
QString pendingDisplayText(const QString& value, qint64 maxChars)
{
    QString text = value;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qint64 characters = 0;
    while (characters < maxChars && graphemes.toNextBoundary() != -1)
        ++characters;
    if (characters == maxChars && graphemes.position() >= 0)
        text.truncate(graphemes.position());
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// SQLite's rule for a declared type without affinity: neither INT, CHAR, CLOB nor TEXT in
// it, and BLOB in it or no type at all.
bool sqliteAffinityIsBlob(const QString& type)
{
    const auto has = [&](const char* word) { return type.contains(QLatin1String(word), Qt::CaseInsensitive); };
    if (has("INT") || has("CHAR") || has("CLOB") || has("TEXT"))
        return false;
    return has("BLOB") || type.trimmed().isEmpty();
}

Unexpected<EngineError> browserError(const char* code, const QString& message)
{
    return Unexpected(EngineError{QString::fromLatin1(code), message, std::nullopt});
}

}  // namespace

TableBrowser::TableBrowser(TableRef ref, TabHost* host, const Settings* settings)
    : ref_(std::move(ref)),
      host_(host),
      pager_((settings ? *settings : Settings::shared()).rowsPerPage()),
      structure_(ref_)
{
    // Whatever follows the edits follows an open editor's change too.
    connect(this, &GridSource::openEditChanged, this, &TableBrowser::editsChanged);
    connect(&structure_, &StructureLoader::structureChanged, this, &TableBrowser::structureChanged);
}

bool TableBrowser::hasUnsavedChanges() const
{
    return edits_.hasUnsavedEdits() || hasChangedOpenEdit();
}

qint64 TableBrowser::pendingChangeCount() const
{
    qint64 count = edits_.pendingChangeCount();
    // An open edit of a row with no pending values yet becomes one more updated row.
    const qint64 pageRows = pageRowCount();
    for (const qint64 row : changedOpenEditRows()) {
        if (row < pageRows && !edits_.updates.contains(row))
            ++count;
    }
    return count;
}

TableBrowser::~TableBrowser() = default;

// ---- neighbours

EngineConnection::Pointer TableBrowser::engine() const
{
    return host_ ? host_->engine() : nullptr;
}

bool TableBrowser::readOnlyConnection() const
{
    return host_ && host_->readOnly();
}

void TableBrowser::noteTouched()
{
    if (host_)
        emit touched();
}

void TableBrowser::noteCatalogChanged()
{
    if (host_)
        emit catalogChanged();
}

// ---- plain fields

void TableBrowser::setColumns(const QList<ColumnInfo>& columns)
{
    if (columns == columns_)
        return;
    columns_ = columns;
    // Asked for every painted cell (canEdit) and every column of a page: kept, not recomputed.
    columnsByName_.clear();
    for (qsizetype i = 0; i < columns_.size(); ++i)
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
    emit columnsChanged();
    emit canEditChanged();
}

void TableBrowser::setMode(BrowserMode mode)
{
    if (mode == mode_)
        return;
    mode_ = mode;
    emit modeChanged();
}

void TableBrowser::setLoading(bool loading)
{
    if (loading == loading_)
        return;
    loading_ = loading;
    emit loadingChanged();
    emit canEditChanged();
}

void TableBrowser::setSaving(bool saving)
{
    if (saving == saving_)
        return;
    saving_ = saving;
    emit savingChanged();
    emit canEditChanged();
}

bool TableBrowser::refuseWhileEditing(std::function<void()> step)
{
    // Text typed into an open editor belongs to the rows shown now: it becomes a pending edit
    // before anything may replace them.
    if (!saving_)
        commitOpenEdit();
    if (!edits_.hasUnsavedEdits())
        return false;
    blockedStep_ = std::move(step);
    emit pendingEditsBlocked();
    return true;
}

void TableBrowser::discardEditsAndContinue()
{
    std::function<void()> step = std::exchange(blockedStep_, {});
    discardEdits();
    if (step)
        step();
}

// ---- loading

QJsonObject TableBrowser::browseSpec() const
{
    return pager_.browseSpec(ref_, filters_, keyColumns().isEmpty() && hasRowid_);
}

bool TableBrowser::reload(bool resetCount)
{
    const EngineConnection::Pointer connection = engine();
    if (!connection)
        return false;
    if (refuseWhileEditing([this, resetCount] { reload(resetCount); }))
        return false;
    // Every older load becomes stale: dropped while queued, its answer unused when it returns.
    const Generation::Ticket ticket = pager_.startLoad();
    setLoading(true);
    if (error_) {
        error_.reset();
        emit errorChanged();
    }
    load(connection, resetCount, ticket);
    return true;
}

void TableBrowser::stopLoading()
{
    if (pager_.stop())
        emit countChanged();
    setLoading(false);
}

void TableBrowser::load(const EngineConnection::Pointer& connection, bool resetCount, const Generation::Ticket& ticket)
{
    if (!columns_.isEmpty() || ref_.kind == ObjectKind::function) {
        loadPage(connection, resetCount, ticket);
        return;
    }
    const QJsonObject params{{QStringLiteral("schema"), ref_.schema}, {QStringLiteral("table"), ref_.name}};
    connection->requestAs<ColumnsReply>(QStringLiteral("columns"), params, MainThread::Receiver(this, ticket),
                                        [this, connection, resetCount, ticket](Expected<ColumnsReply, EngineError> reply) {
                                            if (!reply.has_value()) {
                                                failLoad(reply.error().errorDescription());
                                                return;
                                            }
                                            // Views and the like never offer a row identity to key edits by.
                                            hasRowid_ = reply.value().rowid && ref_.kind == ObjectKind::table;
                                            setColumns(reply.value().columns);
                                            loadPage(connection, resetCount, ticket);
                                        });
}

void TableBrowser::loadPage(const EngineConnection::Pointer& connection, bool resetCount, const Generation::Ticket& ticket)
{
    const QJsonObject browse = browseSpec();
    const QJsonObject request{{QStringLiteral("browse"), browse}, {QStringLiteral("max_rows"), pager_.pageSize()}};
    connection->runQuery(request, MainThread::Receiver(this, ticket),
                         [this, resetCount, browse](Expected<std::shared_ptr<const QueryResult>, EngineError> outcome) {
                             if (!outcome.has_value()) {
                                 failLoad(pageFailure(outcome.error(), browse));
                                 return;
                             }
                             applyPage(outcome.value());
                             if (resetCount)
                                 loadCount(browse);
                         });
}

void TableBrowser::applyPage(std::shared_ptr<const QueryResult> page)
{
    // The page shown so far is let go of on a worker: giving its buffers back to the system
    // costs the GUI thread more than taking the new page does.
    if (result_)
        BackgroundPool::run([previous = std::move(result_)] {});
    result_ = std::move(page);
    const bool hadEdits = edits_.hasUnsavedEdits();
    clearEdits();
    if (hadEdits)
        emit editsChanged();
    setSelectedRows({});
    raiseGridVersion();
    emit resultChanged();
    setLoading(false);
}

QString TableBrowser::pageFailure(const EngineError& error, const QJsonObject& browse)
{
    // The engine refuses a free filter that could leave its parentheses before anything runs;
    // the rest of a request is ours and always well formed.
    if (error.code == QLatin1String("REQUEST") && browse.contains(QStringLiteral("raw_filter")))
        return tr("Filteret skal være ét udtryk: dets parenteser, tekster og kommentarer skal lukkes i "
                  "filteret selv, og det må ikke indeholde \";\".");
    return error.errorDescription();
}

void TableBrowser::failLoad(const QString& description)
{
    error_ = description;
    emit errorChanged();
    setLoading(false);
}

void TableBrowser::loadCount(const QJsonObject& browse)
{
    const EngineConnection::Pointer connection = engine();
    if (!connection)
        return;
    const std::optional<Generation::Ticket> ticket = pager_.startCount(shownRows());
    emit countChanged();
    if (!ticket)
        return;
    connection->requestAs<CountReply>(QStringLiteral("count"), QJsonObject{{QStringLiteral("browse"), browse}},
                                      MainThread::Receiver(this, *ticket),
                                      [this, ticket = *ticket](Expected<CountReply, EngineError> reply) {
                                          // A failed count leaves none: an earlier filter's total must
                                          // not stand for this one.
                                          if (pager_.countAnswered(ticket, reply ? reply.value() : CountReply()))
                                              emit countChanged();
                                      });
}

bool TableBrowser::hasNextPage() const
{
    return pager_.hasNextPage(shownRows());
}

bool TableBrowser::nextPage()
{
    if (!hasNextPage() || !engine() || refuseWhileEditing([this] { nextPage(); }))
        return false;
    pager_.toNextPage(shownRows());
    emit pageChanged();
    return reload(false);
}

bool TableBrowser::previousPage()
{
    if (!engine() || refuseWhileEditing([this] { previousPage(); }))
        return false;
    if (pager_.toPreviousPage())
        emit pageChanged();
    return reload(false);
}

// ---- filters

void TableBrowser::setFilter(const FilterItem& item)
{
    if (filters_.set(item))
        emit filtersChanged();
}

void TableBrowser::setRawFilter(const QString& text)
{
    if (filters_.setRaw(text))
        emit filtersChanged();
}

void TableBrowser::addFilterRow(const FilterItem& from)
{
    filters_.add(from.column);
    emit filtersChanged();
}

bool TableBrowser::removeFilterRow(const QUuid& id)
{
    if (refuseWhileEditing([this, id] { removeFilterRow(id); }))
        return false;
    filters_.remove(id);
    emit filtersChanged();
    return applyFilters();
}

bool TableBrowser::applyFilters()
{
    if (refuseWhileEditing([this] { applyFilters(); }))
        return false;
    if (pager_.toFirstPage())
        emit pageChanged();
    return reload(true);
}

bool TableBrowser::resetFilters()
{
    if (refuseWhileEditing([this] { resetFilters(); }))
        return false;
    filters_.clear();
    emit filtersChanged();
    return applyFilters();
}

void TableBrowser::toggleFilters()
{
    filters_.toggle(columns_.isEmpty() ? std::nullopt : std::optional<QString>(columns_.first().name));
    emit filtersChanged();
}

// ---- read side of the grid

qint64 TableBrowser::pageRowCount() const
{
    return result_ ? result_->rowCount() : 0;
}

std::optional<qint64> TableBrowser::shownRows() const
{
    return result_ ? std::optional<qint64>(result_->rowCount()) : std::nullopt;
}

std::optional<qint64> TableBrowser::resultColumnNamed(const QString& name) const
{
    if (!result_)
        return std::nullopt;
    const QList<ResultColumn>& resultColumns = result_->meta().columns;
    for (qsizetype i = 0; i < resultColumns.size(); ++i) {
        if (resultColumns[i].name == name)
            return i;
    }
    return std::nullopt;
}

const ColumnInfo* TableBrowser::columnInfoNamed(const QString& name) const
{
    const auto found = columnsByName_.constFind(name);
    return found == columnsByName_.cend() ? nullptr : &columns_[*found];
}

QList<GridColumn> TableBrowser::gridColumns() const
{
    QList<GridColumn> out;
    if (!result_)
        return out;
    const QStringList key = keyColumns();
    const QList<ResultColumn>& resultColumns = result_->meta().columns;
    for (qint64 i = std::max<qint64>(result_->meta().hiddenLeading, 0); i < resultColumns.size(); ++i) {
        const ResultColumn& column = resultColumns[i];
        GridColumn grid{column.name, column.type, column.numeric, i, key.contains(column.name)};
        if (const ColumnInfo* info = columnInfoNamed(column.name)) {
            grid.name = info->name;
            grid.type = info->type;
            grid.numeric = info->numeric;
        }
        out.append(grid);
    }
    return out;
}

qint64 TableBrowser::rowCount() const
{
    return pageRowCount() + edits_.inserts.size();
}

std::optional<QString> TableBrowser::storedText(qint64 row, qint64 column) const
{
    return result_ ? result_->value(row, column) : std::nullopt;
}

std::optional<QString> TableBrowser::displayText(qint64 row, qint64 column) const
{
    if (!result_ || row < 0)
        return std::nullopt;
    const qint64 pageRows = pageRowCount();
    if (row < pageRows) {
        if (const auto pending = edits_.pendingValue(row, column))
            return *pending ? std::optional(pendingDisplayText(**pending, QueryResult::gridMaxChars)) : std::nullopt;
        return result_->displayText(row, column, QueryResult::gridMaxChars);
    }
    const qint64 index = row - pageRows;
    if (index >= edits_.inserts.size())
        return std::nullopt;
    const CellValues& values = edits_.inserts[index];
    const auto found = values.constFind(column);
    if (found == values.cend() || !*found)
        return std::nullopt;
    return pendingDisplayText(**found, QueryResult::gridMaxChars);
}

std::optional<QString> TableBrowser::value(qint64 row, qint64 column) const
{
    if (!result_ || row < 0)
        return std::nullopt;
    const qint64 pageRows = pageRowCount();
    if (row < pageRows) {
        if (const auto pending = edits_.pendingValue(row, column))
            return *pending;
        return storedText(row, column);
    }
    const qint64 index = row - pageRows;
    if (index >= edits_.inserts.size())
        return std::nullopt;
    return edits_.inserts[index].value(column, std::nullopt);
}

CellBytes TableBrowser::cellBytes(qint64 row, qint64 column) const
{
    if (!result_ || row < 0 || row >= pageRowCount()
        || (!result_->boolColumns().isEmpty() && result_->boolColumns().contains(column))
        || edits_.pendingValue(row, column))
        return {};
    const std::optional<QByteArrayView> bytes = result_->cell(row, column);
    return {true, !bytes, bytes.value_or(QByteArrayView())};
}

std::optional<StoredRows> TableBrowser::storedRows(const GridRows& rows) const
{
    if (!result_)
        return std::nullopt;
    StoredRows stored{result_, {}};
    stored.resultRows.reserve(qsizetype(rows.size()));
    for (qint64 row : rows) {
        if (row < 0 || row >= pageRowCount() || edits_.updates.contains(row))
            return std::nullopt;
        stored.resultRows.append(row);
    }
    return stored;
}

CellState TableBrowser::cellState(qint64 row, qint64 column) const
{
    if (!result_)
        return CellState::normal;
    if (row >= pageRowCount())
        return CellState::inserted;
    if (edits_.isDeleted(row))
        return CellState::deleted;
    if (edits_.pendingValue(row, column))
        return CellState::edited;
    return CellState::normal;
}

bool TableBrowser::isDefaultCell(qint64 row, qint64 column) const
{
    if (!result_)
        return false;
    const qint64 index = row - pageRowCount();
    if (index < 0 || index >= edits_.inserts.size())
        return false;
    return !edits_.inserts[index].contains(column);
}

std::optional<bool> TableBrowser::sortIndicator(qint64 column) const
{
    const QList<SortKey>& sort = pager_.sort();
    if (!result_ || column < 0 || column >= result_->meta().columns.size() || sort.isEmpty())
        return std::nullopt;
    if (sort.first().column != result_->meta().columns[column].name)
        return std::nullopt;
    return sort.first().descending;
}

void TableBrowser::toggleSort(qint64 column)
{
    if (!result_ || column < 0 || column >= result_->meta().columns.size())
        return;
    if (!engine() || refuseWhileEditing([this, column] { toggleSort(column); }))
        return;
    pager_.toggleSort(result_->meta().columns[column].name);
    emit pageChanged();
    reload(false);
    noteTouched();
}

QString TableBrowser::tableName() const
{
    return ref_.name;
}

bool TableBrowser::isPostgres() const
{
    return !host_ || host_->databaseKind() != DatabaseKind::sqlite;
}

// ---- editing

bool TableBrowser::canEdit() const
{
    return editableTable() && !saving_ && !loading_;
}

bool TableBrowser::editableTable() const
{
    if (ref_.kind != ObjectKind::table)
        return false;
    if (keyColumns().isEmpty() && !hasRowid_)
        return false;
    return !readOnlyConnection();
}

RowKey TableBrowser::rowKey(qint64 row) const
{
    RowKey key;
    if (!result_)
        return key;
    const QStringList keyNames = keyColumns();
    if (keyNames.isEmpty() && hasRowid_) {
        key.append(ColumnValue{QString::fromLatin1(rowidKeyName), storedText(row, 0)});
        return key;
    }
    for (const QString& name : keyNames) {
        if (const std::optional<qint64> column = resultColumnNamed(name))
            key.append(ColumnValue{name, storedText(row, *column)});
    }
    return key;
}

bool TableBrowser::rowIsKeyed(qint64 row) const
{
    if (!result_ || row < 0 || row >= pageRowCount())
        return false;
    const QStringList keyNames = keyColumns();
    if (keyNames.isEmpty()) {
        const ResultMeta& meta = result_->meta();
        const bool identityLoaded = hasRowid_ && meta.hiddenLeading >= 1 && !meta.columns.isEmpty()
            && meta.columns.first().name == QLatin1String(rowidKeyName);
        return identityLoaded && result_->cell(row, 0).has_value();
    }
    const RowKey key = rowKey(row);
    return key.size() == keyNames.size()
        && std::all_of(key.cbegin(), key.cend(), [](const ColumnValue& pair) { return pair.value.has_value(); });
}

void TableBrowser::noteEditsChanged(bool keep)
{
    emit editsChanged();
    raiseGridVersion();
    if (keep)
        noteTouched();
}

void TableBrowser::setValue(const std::optional<QString>& value, qint64 row, qint64 column)
{
    if (!result_ || !canEdit() || column < 0 || column >= result_->columnCount() || row < 0 || row >= rowCount())
        return;
    const qint64 pageRows = pageRowCount();
    if (row < pageRows) {
        if (!rowIsKeyed(row))
            return;
        edits_.setPageValue(row, rowKey(row), column, value, storedText(row, column));
    } else {
        edits_.setInsertValue(row - pageRows, column, value);
    }
    noteEditsChanged(true);
}

void TableBrowser::deleteRows(const GridRows& rows)
{
    if (!result_ || !canEdit())
        return;
    const qint64 pageRows = pageRowCount();
    QList<qint64> newRows;
    for (qint64 row : rows) {
        if (row < 0)
            continue;
        if (row >= pageRows)
            newRows.append(row - pageRows);
        else if (edits_.isDeleted(row) || rowIsKeyed(row))
            edits_.toggleDelete(row, rowKey(row));
    }
    edits_.removeInserts(newRows);
    noteEditsChanged(true);
}

void TableBrowser::duplicateRows(const GridRows& rows)
{
    if (!result_ || !canEdit())
        return;
    const QStringList key = keyColumns();
    QList<qint64> columns;
    for (const GridColumn& column : gridColumns()) {
        if (key.contains(column.name))
            continue;
        const ColumnInfo* info = columnInfoNamed(column.name);
        if (info && info->generated.value_or(false))
            continue;
        columns.append(column.index);
    }
    const qint64 pageRows = pageRowCount();
    QList<RowCopy> copies;
    QList<qint64> stored;
    for (qint64 row : rows) {
        if (row < 0 || row >= rowCount())
            continue;
        RowCopy copy{row, {}, {}, {}};
        const QMap<qint64, CopiedValue> copied = row >= pageRows ? edits_.copiedInsert(row - pageRows) : QMap<qint64, CopiedValue>();
        for (qint64 column : columns) {
            copy.values.insert(column, value(row, column));
            if (copied.contains(column))
                copy.exact.insert(column, copied.value(column));
            if (row < pageRows && edits_.pendingValue(row, column))
                copy.edited.insert(column);
        }
        copies.append(copy);
        if (row < pageRows)
            stored.append(row);
    }
    if (copies.isEmpty())
        return;
    if (stored.isEmpty() || isPostgres()) {
        // PostgreSQL reads a value back from its text; a new row's copy is its own values.
        for (const RowCopy& copy : copies)
            edits_.appendInsert(copy.values, copy.exact);
        noteEditsChanged(false);
        return;
    }
    // SQLite: the page shows a blob as "0x…" (cut after 4,096 bytes) and a number in a column
    // without type like a text, so the copies take the values the database holds.
    if (!exactRequest(stored)) {
        // Rows the page cannot name are copied only where their text is the value.
        for (const RowCopy& copy : copies) {
            for (qint64 column : columns) {
                if (copy.row < pageRows && !edits_.pendingValue(copy.row, column) && !pageTextIsValue(copy.row, column)) {
                    emit duplicateFailed(tr("Værdien i kolonnen “%1” kan ikke kopieres præcist: siden viser ikke rækkens "
                                            "nøgle, så værdien kan ikke læses fra databasen. Opdater tabellen, og prøv igen.")
                                             .arg(result_->meta().columns[column].name));
                    return;
                }
            }
        }
        for (const RowCopy& copy : copies)
            edits_.appendInsert(copy.values, copy.exact);
        noteEditsChanged(false);
        return;
    }
    readRows(stored, {}, this,
             [this, copies = std::move(copies), columns, page = result_](const ExactRowsOutcome& outcome) mutable {
                 finishDuplicate(std::move(copies), columns, page, outcome);
             });
}

void TableBrowser::finishDuplicate(QList<RowCopy> copies, const QList<qint64>& columns,
                                   const std::shared_ptr<const QueryResult>& page, const ExactRowsOutcome& outcome)
{
    if (outcome.failure) {
        emit duplicateFailed(*outcome.failure);
        return;
    }
    // A save empties the edits when it ends; the page the rows came from must still be shown.
    if (page != result_ || saving_ || !outcome.rows) {
        emit duplicateFailed(tr("Rækkerne ændrede sig, før deres værdier var læst. Prøv igen."));
        return;
    }
    const qint64 pageRows = pageRowCount();
    for (RowCopy& copy : copies) {
        if (copy.row >= pageRows)
            continue;
        for (qint64 column : columns) {
            const std::optional<ExactValue> stored = outcome.rows->value(copy.row, column);
            if (!stored) {
                emit duplicateFailed(tr("Rækkens værdier kunne ikke læses præcist. Opdater tabellen, og prøv igen."));
                return;
            }
            // Owned from here on: the value read is borrowed from the reading.
            const QByteArray bytes(stored->bytes.constData(), stored->bytes.size());
            if (copy.edited.contains(column)) {
                // The copy takes the edited text, saved as the edit of the stored value would be.
                const bool classed = stored->kind == ExactValue::Kind::blob || stored->kind == ExactValue::Kind::integer
                    || stored->kind == ExactValue::Kind::real;
                if (classed && copy.values.value(column))
                    copy.exact.insert(column, CopiedValue(ExactValue{stored->kind, bytes}, true));
                continue;
            }
            switch (stored->kind) {
            case ExactValue::Kind::null:
                copy.values.insert(column, std::nullopt);
                break;
            case ExactValue::Kind::text:
                copy.values.insert(column, utf8Text(bytes));
                // The text shows bytes that are no UTF-8 replaced; the copy saves the bytes.
                if (!QByteArrayView(bytes).isValidUtf8())
                    copy.exact.insert(column, ExactValue{stored->kind, bytes});
                break;
            case ExactValue::Kind::integer:
            case ExactValue::Kind::real:
            case ExactValue::Kind::blob:
                // The copy shows what the source shows and saves the value behind it.
                copy.exact.insert(column, ExactValue{stored->kind, bytes});
                break;
            }
        }
    }
    for (const RowCopy& copy : copies)
        edits_.appendInsert(copy.values, copy.exact);
    noteEditsChanged(false);
}

bool TableBrowser::pageTextIsValue(qint64 row, qint64 column) const
{
    const std::optional<QByteArrayView> cell = result_->cell(row, column);
    if (!cell)
        return true;
    if (!cell->isValidUtf8() || cell->startsWith("0x"))
        return false;  // replaced bytes; a blob, or a text that shows like one
    if (!isDecimalLiteral(*cell) && *cell != "inf" && *cell != "-inf")
        return true;  // a text, which a text literal gives back under any column type
    // A number's text: a column with a type turns it back into what it holds (a number, or
    // under TEXT the text); one without keeps a text literal as text.
    return !untypedColumn(column);
}

bool TableBrowser::untypedColumn(qint64 column) const
{
    const ColumnInfo* info = columnInfoNamed(result_->meta().columns[column].name);
    return sqliteAffinityIsBlob(info ? info->type : result_->meta().columns[column].type);
}

bool TableBrowser::readsExactRows() const
{
    return exactRequest({}).has_value();
}

std::optional<ExactRows::Request> TableBrowser::exactRequest(const QList<qint64>& pageRows) const
{
    if (!result_ || !host_ || isPostgres() || ref_.kind != ObjectKind::table)
        return std::nullopt;
    ExactRows::Request request{result_, ref_.schema, ref_.name, {}, false, pageRows};
    const QStringList keyNames = keyColumns();
    if (keyNames.isEmpty()) {
        const ResultMeta& meta = result_->meta();
        if (!hasRowid_ || meta.hiddenLeading < 1 || meta.columns.isEmpty()
            || meta.columns.first().name != QLatin1String(rowidKeyName))
            return std::nullopt;
        request.keyColumns = {0};
        request.rowidKey = true;
        return request;
    }
    for (const QString& name : keyNames) {
        const std::optional<qint64> column = resultColumnNamed(name);
        if (!column)
            return std::nullopt;
        request.keyColumns.append(*column);
    }
    return request;
}

QHash<qint64, QHash<qint64, ExactValue>> TableBrowser::givenExactValues(const GridRows& rows) const
{
    QHash<qint64, QHash<qint64, ExactValue>> given;
    const auto asExact = [](const std::optional<QString>& text) {
        return text ? ExactValue{ExactValue::Kind::text, text->toUtf8()} : ExactValue{};
    };
    const qint64 pageRows = pageRowCount();
    const qint64 first = result_ ? std::max<qint64>(result_->meta().hiddenLeading, 0) : 0;
    const qint64 columns = result_ ? result_->columnCount() : 0;
    for (qint64 row : rows) {
        if (row < 0 || row >= rowCount())
            continue;
        if (row < pageRows) {
            const auto update = edits_.updates.constFind(row);
            if (update == edits_.updates.cend())
                continue;
            for (auto it = update->values.cbegin(); it != update->values.cend(); ++it)
                given[row].insert(it.key(), asExact(it.value()));
            continue;
        }
        const qint64 index = row - pageRows;
        const CellValues& values = edits_.inserts[index];
        const QMap<qint64, ExactValue> exact = edits_.exactInsert(index);
        QHash<qint64, ExactValue>& out = given[row];
        for (qint64 column = first; column < columns; ++column)
            out.insert(column, exact.contains(column) ? exact.value(column) : asExact(values.value(column, std::nullopt)));
    }
    return given;
}

void TableBrowser::readExactRows(const GridRows& rows, const MainThread::Receiver& receiver,
                                 std::function<void(ExactRowsOutcome)> done) const
{
    QList<qint64> pageRows;
    for (qint64 row : rows) {
        if (row >= 0 && row < pageRowCount())
            pageRows.append(row);
    }
    readRows(pageRows, givenExactValues(rows), receiver, std::move(done));
}

void TableBrowser::readRows(const QList<qint64>& pageRows, QHash<qint64, QHash<qint64, ExactValue>> given,
                            const MainThread::Receiver& receiver, std::function<void(ExactRowsOutcome)> done) const
{
    const EngineConnection::Pointer connection = engine();
    const std::optional<ExactRows::Request> request = exactRequest(pageRows);
    if (!connection || !request) {
        MainThread::post(receiver, [done = std::move(done)] { done({}); });
        return;
    }
    struct Reading {
        ExactRows::Request request;
        QHash<qint64, QHash<qint64, ExactValue>> given;
        std::vector<std::shared_ptr<const QueryResult>> results;
        qsizetype answered = 0;
        bool failed = false;
        MainThread::Receiver receiver;
        std::function<void(ExactRowsOutcome)> done;
    };
    const QStringList selects = ExactRows::selects(*request);
    auto reading = std::make_shared<Reading>(
        Reading{*request, std::move(given), std::vector<std::shared_ptr<const QueryResult>>(size_t(selects.size())),
                0, false, receiver, std::move(done)});
    // The matching reads every value once: it runs off the GUI thread.
    const auto match = [](std::shared_ptr<Reading> reading) {
        BackgroundPool::run([reading] {
            ExactRowsOutcome outcome;
            auto matched = ExactRows::match(reading->request, reading->results);
            if (auto* failure = std::get_if<QString>(&matched)) {
                outcome.failure = *failure;
            } else {
                std::shared_ptr<ExactRows> rows = std::get<std::shared_ptr<ExactRows>>(std::move(matched));
                for (auto row = reading->given.cbegin(); row != reading->given.cend(); ++row) {
                    for (auto value = row->cbegin(); value != row->cend(); ++value)
                        rows->give(row.key(), value.key(), value.value());
                }
                outcome.rows = std::move(rows);
            }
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
        connection->query(selects[i], mostRows, receiver,
                          [reading, i, match](Expected<std::shared_ptr<const QueryResult>, EngineError> outcome) {
                              if (reading->failed)
                                  return;
                              if (!outcome.has_value() || outcome.value()->meta().truncated) {
                                  reading->failed = true;
                                  reading->done({nullptr, tr("Værdierne kunne ikke læses fra databasen: %1").arg(outcome.has_value() ? QString() : outcome.error().errorDescription())});
                                  return;
                              }
                              reading->results[size_t(i)] = outcome.value();
                              if (++reading->answered == qsizetype(reading->results.size()))
                                  match(reading);
                          });
    }
}

void TableBrowser::addRow()
{
    if (!canEdit())
        return;
    edits_.appendInsert(CellValues());
    noteEditsChanged(false);
}

void TableBrowser::discardEdits()
{
    clearEdits();
    noteEditsChanged(false);
}

void TableBrowser::setEdits(const EditSession& edits)
{
    // The save's success empties the edits: nothing may join them while it runs.
    if (edits == edits_ || saving_)
        return;
    edits_ = edits;
    noteEditsChanged(false);
}

void TableBrowser::clearEdits()
{
    edits_ = EditSession();
}

Expected<QJsonObject, QString> TableBrowser::changesPayload(const QHash<qint64, QMap<qint64, ExactValue>>& storedCells) const
{
    if (!result_)
        return QJsonObject();
    StoredValues stored{storedCells, {}};
    if (!isPostgres()) {
        for (qint64 column = std::max<qint64>(result_->meta().hiddenLeading, 0); column < result_->columnCount(); ++column) {
            if (untypedColumn(column))
                stored.untypedColumns.insert(column);
        }
    }
    return edits_.changeBatch(ref_, result_->meta().columns, stored);
}

bool TableBrowser::savedByStoredValue(qint64 row, qint64 column, const std::optional<QString>& value) const
{
    const std::optional<QByteArrayView> cell = result_->cell(row, column);
    if (!value || !cell)
        return false;
    // A blob, or a text that shows like one.
    if (cell->startsWith("0x"))
        return true;
    // A number, or a text that shows like one, in a column that keeps what it is given.
    return (isDecimalLiteral(*cell) || *cell == "inf" || *cell == "-inf") && isDecimalLiteral(*value)
        && untypedColumn(column);
}

QList<qint64> TableBrowser::storedValueRows() const
{
    QList<qint64> rows;
    if (result_ && !isPostgres()) {
        for (auto it = edits_.updates.cbegin(); it != edits_.updates.cend(); ++it) {
            if (edits_.isDeleted(it.key()))
                continue;
            for (auto value = it->values.cbegin(); value != it->values.cend(); ++value) {
                if (savedByStoredValue(it.key(), value.key(), value.value())) {
                    rows.append(it.key());
                    break;
                }
            }
        }
    }
    return rows;
}

void TableBrowser::buildPayload(std::function<void(PayloadOutcome)> done)
{
    const QList<qint64> rows = storedValueRows();
    if (rows.isEmpty()) {
        done(changesPayload());
        return;
    }
    // The page shows a blob and a text alike as "0x…", and a number and its text alike: what is
    // stored decides how the new text is saved.
    readRows(rows, {}, this, [this, page = result_, done = std::move(done)](const ExactRowsOutcome& outcome) {
        done(storedValuesPayload(page, outcome));
    });
}

TableBrowser::PayloadOutcome TableBrowser::storedValuesPayload(const std::shared_ptr<const QueryResult>& page,
                                                               const ExactRowsOutcome& outcome) const
{
    if (outcome.failure)
        return Unexpected(*outcome.failure);
    if (page != result_ || !outcome.rows)
        return Unexpected(tr("Rækkernes gemte værdier kunne ikke læses. Opdater tabellen, og prøv igen."));
    QHash<qint64, QMap<qint64, ExactValue>> stored;
    // The edits as they are now: a preview may have been asked for before the last edit.
    for (qint64 row : storedValueRows()) {
        const CellValues& values = edits_.updates.value(row).values;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (!savedByStoredValue(row, it.key(), it.value()))
                continue;
            const std::optional<ExactValue> value = outcome.rows->value(row, it.key());
            if (!value)
                return Unexpected(tr("Rækkens værdier kunne ikke læses præcist. Opdater tabellen, og prøv igen."));
            stored[row].insert(it.key(), *value);
        }
    }
    return changesPayload(stored);
}

void TableBrowser::previewChanges(std::function<void(Expected<QStringList, EngineError>)> done)
{
    const EngineConnection::Pointer connection = engine();
    if (!connection) {
        done(browserError(notConnectedCode, tr("Ikke forbundet")));
        return;
    }
    buildPayload([this, connection, done = std::move(done)](const PayloadOutcome& payload) {
        if (!payload) {
            done(browserError(refusedCode, payload.error()));
            return;
        }
        connection->requestAs<PreviewChangesReply>(
            QStringLiteral("preview_changes"), payload.value(), this,
            [done](Expected<PreviewChangesReply, EngineError> reply) {
                if (reply.has_value())
                    done(std::move(reply).value().statements);
                else
                    done(Unexpected(std::move(reply).error()));
            });
    });
}

void TableBrowser::commit(std::function<void(Expected<void, EngineError>)> done)
{
    if (!saving_)
        commitOpenEdit();
    const EngineConnection::Pointer connection = engine();
    if (!connection) {
        done(browserError(notConnectedCode, tr("Ikke forbundet")));
        return;
    }
    if (saving_) {
        done(browserError(refusedCode, tr("Ændringerne gemmes allerede.")));
        return;
    }
    if (!edits_.hasUnsavedEdits()) {
        done({});
        return;
    }
    if (!canEdit()) {
        done(browserError(refusedCode, tr("Tabellen kan ikke ændres.")));
        return;
    }
    setSaving(true);
    buildPayload([this, connection, done = std::move(done)](const PayloadOutcome& payload) {
        if (!payload) {
            setSaving(false);
            done(browserError(refusedCode, payload.error()));
            return;
        }
        connection->requestAs<ApplyChangesReply>(
            QStringLiteral("apply_changes"), payload.value(), this,
            [this, done](Expected<ApplyChangesReply, EngineError> reply) {
                setSaving(false);
                if (!reply.has_value()) {
                    done(Unexpected(std::move(reply).error()));
                    return;
                }
                // Saved: these edits must never be sent again, whatever the reload does.
                clearEdits();
                noteEditsChanged(false);
                reload(true);
                noteCatalogChanged();
                done({});
            });
    });
}

#include "moc_TableBrowser.cpp"
