/*
 * Drives one table tab's grid. It loads the table's columns once, then pages of rows and a row
 * count through the engine, with the filters, sort and paging held by the pager. It layers the
 * user's pending updates, deletes and inserts over the loaded page: page rows come first and
 * pending inserts follow them. Any step that would replace the shown rows first turns an open
 * editor into a pending edit; if unsaved edits remain, the step is parked for a later discard
 * instead of running. Saves run through the ChangeSaver, whose signals clear the edits and reload.
 * Duplicating rows may first read the stored values from the database.
 */
#include "browser/TableBrowser.h"

#include "base/BackgroundPool.h"
#include "engine/ColumnsReply.h"
#include "engine/CountReply.h"
#include "base/Utf8Text.h"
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
    // Counts grapheme clusters rather than QChars, so a surrogate pair or a combining sequence
    // counts as one character. With maxChars 3, "ab😀cd" reaches boundaries 1, 2 and 4, stops at a
    // count of 3, and is cut at 4 to give "ab😀".
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qint64 characters = 0;
    while (characters < maxChars && graphemes.toNextBoundary() != -1)
        ++characters;
    // A text with fewer graphemes than maxChars ends the loop on -1 below the limit and is kept
    // whole. With maxChars 0 the loop never runs, the count equals the limit, and the text is cut
    // to empty.
    if (characters == maxChars && graphemes.position() >= 0)
        text.truncate(graphemes.position());
    // Line feeds are replaced after the cut, so the cut is measured on the original text; a
    // carriage return is left as it is.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

}  // namespace

// page_ falls back to PostgreSQL when there is no host. The page size comes from the given
// settings, or the shared ones when none are given. saver_ and structure_ get a lambda instead of
// a connection, so each call asks the host for its current engine.
TableBrowser::TableBrowser(TableRef ref, TabHost* host, const Settings* settings)
    : ref_(std::move(ref)),
      host_(host),
      page_(ref_, host ? host->databaseKind() : DatabaseKind::postgres),
      stored_(page_),
      pager_((settings ? *settings : Settings::shared()).rowsPerPage()),
      saver_(page_, stored_, edits_, [this] { return engine(); }),
      structure_(ref_, [this] { return engine(); })
{
    // Whatever follows the edits follows an open editor's change too.
    connect(this, &GridSource::openEditChanged, this, &TableBrowser::editsChanged);
    // A save starting makes canEdit false, so both signals are sent.
    connect(&saver_, &ChangeSaver::started, this, [this] {
        emit savingChanged();
        emit canEditChanged();
    });
    connect(&saver_, &ChangeSaver::waitChanged, this, &TableBrowser::savingChanged);
    // Saved: these edits must never be sent again, whatever the reload does.
    connect(&saver_, &ChangeSaver::applied, this, [this] {
        // Clearing here also matters for the reload in ended: with edits still pending, reload
        // would be refused by refuseWhileEditing. Passing false leaves the tab unmarked as
        // touched.
        clearEdits();
        noteEditsChanged(false);
    });
    connect(&saver_, &ChangeSaver::ended, this, [this](bool applied) {
        emit savingChanged();
        emit canEditChanged();
        // Only a save that applied changes reloads with a fresh count and tells the host that the
        // catalog may have changed.
        if (applied) {
            reload(true);
            noteCatalogChanged();
        }
    });
}

bool TableBrowser::hasUnsavedChanges() const
{
    // Text typed into an open editor but not yet committed counts as unsaved too.
    return edits_.hasUnsavedEdits() || hasChangedOpenEdit();
}

qint64 TableBrowser::pendingChangeCount() const
{
    qint64 count = edits_.pendingChangeCount();
    // An open edit of a row with no pending values yet becomes one more updated row.
    const qint64 pageRows = pageRowCount();
    // Example: with 2 pending changes, an open edit on page row 5 that has no update makes 3. An
    // open edit on row 3, which already has an update, adds nothing. Rows at or past pageRows are
    // inserts and are already counted.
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
    // Without a host there is no connection, and loading, paging and sorting all stop at this
    // null.
    return host_ ? host_->engine() : nullptr;
}

bool TableBrowser::readOnlyConnection() const
{
    return host_ && host_->readOnly();
}

void TableBrowser::noteTouched()
{
    // Both notifications reach the host only when a host exists.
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
    // Signals only when page_ reports that the columns actually changed.
    if (!page_.setColumns(columns))
        return;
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
    // canEdit depends on loading, so its watchers are told as well.
    emit canEditChanged();
}

// Returns true when the step is held back. The caller must then stop, because the step reruns
// itself later through discardEditsAndContinue.
bool TableBrowser::refuseWhileEditing(std::function<void()> step)
{
    // Text typed into an open editor belongs to the rows shown now: it becomes a pending edit
    // before anything may replace them.
    commitOpenEditUnlessSaving();
    if (!edits_.hasUnsavedEdits())
        return false;
    // Replaces any step parked earlier, so only the last refused action reruns.
    blockedStep_ = std::move(step);
    emit pendingEditsBlocked();
    return true;
}

void TableBrowser::discardEditsAndContinue()
{
    // The step is taken out before it runs, so a step refused again parks itself anew.
    // discardEdits does nothing while a save runs, so the step may find the edits still there and
    // be refused again.
    std::function<void()> step = std::exchange(blockedStep_, {});
    discardEdits();
    if (step)
        step();
}

// ---- loading

QJsonObject TableBrowser::browseSpec() const
{
    // Built fresh on each load from the current page, sort, filters and the row-identity columns
    // the page asks for.
    return pager_.browseSpec(ref_, filters_, page_.browsesRowid(), page_.browsesTableoid(), page_.browsesClasses());
}

bool TableBrowser::reload(bool resetCount)
{
    const EngineConnection::Pointer connection = engine();
    if (!connection)
        return false;
    // The refused reload is parked with the same resetCount, so after a discard it recounts
    // exactly when it would have.
    if (refuseWhileEditing([this, resetCount] { reload(resetCount); }))
        return false;
    // Every older load becomes stale: dropped while queued, its answer unused when it returns.
    const Generation::Ticket ticket = pager_.startLoad();
    setLoading(true);
    // A new load clears the last error, so the error panel hides while the rows are fetched.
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
    // Columns are fetched only once per tab; functions skip the columns request and go straight to
    // the page.
    if (!page_.columns().isEmpty() || ref_.kind == ObjectKind::function) {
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
                                            page_.setHasRowid(reply.value().rowid && ref_.kind == ObjectKind::table);
                                            // Absent flags count as false.
                                            page_.setStrict(reply.value().strict.value_or(false));
                                            page_.setHasChildren(reply.value().children.value_or(false));
                                            page_.setRowsElsewhere(reply.value().readOnly, reply.value().module);
                                            // Setting the columns before loading the page makes
                                            // later reloads take the short path above.
                                            setColumns(reply.value().columns);
                                            loadPage(connection, resetCount, ticket);
                                        });
}

void TableBrowser::loadPage(const EngineConnection::Pointer& connection, bool resetCount, const Generation::Ticket& ticket)
{
    const QJsonObject browse = browseSpec();
    // The page is asked for at most pageSize rows.
    const QJsonObject request{{QStringLiteral("browse"), browse}, {QStringLiteral("max_rows"), pager_.pageSize()}};
    connection->runQuery(request, MainThread::Receiver(this, ticket),
                         [this, resetCount, browse](Expected<std::shared_ptr<const QueryResult>, EngineError> outcome) {
                             if (!outcome.has_value()) {
                                 failLoad(pageFailure(outcome.error(), browse));
                                 return;
                             }
                             applyPage(outcome.value());
                             // Only reloads that reset the count recount; page turns and sort
                             // changes keep the known total.
                             if (resetCount)
                                 loadCount(browse);
                         });
}

void TableBrowser::applyPage(std::shared_ptr<const QueryResult> page)
{
    // The page shown so far is let go of on a worker: giving its buffers back to the system
    // costs the GUI thread more than taking the new page does.
    if (std::shared_ptr<const QueryResult> previous = page_.takeResult(std::move(page)))
        BackgroundPool::run([previous = std::move(previous)] {});
    // Pending edits belonged to the rows being replaced, so they go. editsChanged is sent only
    // when some existed.
    const bool hadEdits = edits_.hasUnsavedEdits();
    clearEdits();
    if (hadEdits)
        emit editsChanged();
    // Selected row numbers would otherwise point at different rows of the new page.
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
    // Any other failure keeps the engine's own description.
    return error.errorDescription();
}

void TableBrowser::failLoad(const QString& description)
{
    // The page shown before stays; only the error and the loading flag change.
    error_ = description;
    emit errorChanged();
    setLoading(false);
}

void TableBrowser::loadCount(const QJsonObject& browse)
{
    const EngineConnection::Pointer connection = engine();
    if (!connection)
        return;
    // countChanged is sent even when no ticket is returned, because startCount may have changed
    // the pager's count state.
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
    // Decided from the rows shown; with no page, nullopt is passed.
    return pager_.hasNextPage(shownRows());
}

bool TableBrowser::nextPage()
{
    // A refused call reruns nextPage as a whole, so hasNextPage is checked again when it finally
    // runs.
    if (!hasNextPage() || !engine() || refuseWhileEditing([this] { nextPage(); }))
        return false;
    pager_.toNextPage(shownRows());
    emit pageChanged();
    // Turning a page keeps the total, so no recount is asked for.
    return reload(false);
}

bool TableBrowser::previousPage()
{
    if (!engine() || refuseWhileEditing([this] { previousPage(); }))
        return false;
    // Reloads even when the pager does not move, as on the first page.
    if (pager_.toPreviousPage())
        emit pageChanged();
    return reload(false);
}

// ---- filters

void TableBrowser::setFilter(const FilterItem& item)
{
    // Signals only when the filter set reports a change; editing a filter does not load anything
    // until applyFilters runs.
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
    // Adds an empty filter row for the same column as from, and always signals.
    filters_.add(from.column);
    emit filtersChanged();
}

bool TableBrowser::removeFilterRow(const QUuid& id)
{
    if (refuseWhileEditing([this, id] { removeFilterRow(id); }))
        return false;
    filters_.remove(id);
    emit filtersChanged();
    // Removing a filter changes the rows, so the remaining filters are applied right away.
    return applyFilters();
}

bool TableBrowser::applyFilters()
{
    if (refuseWhileEditing([this] { applyFilters(); }))
        return false;
    // A new filter changes the row set, so paging restarts at the first page and the total is
    // recounted.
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
    // The new filter row, if any, starts on the first column; with no columns known it gets none.
    filters_.toggle(page_.columns().isEmpty() ? std::nullopt : std::optional<QString>(page_.columns().first().name));
    emit filtersChanged();
}

// ---- read side of the grid

std::optional<qint64> TableBrowser::shownRows() const
{
    // nullopt until a page has arrived, which the pager reads as no rows known.
    return result() ? std::optional<qint64>(result()->rowCount()) : std::nullopt;
}

QList<GridColumn> TableBrowser::gridColumns() const
{
    QList<GridColumn> out;
    if (!result())
        return out;
    const QStringList key = page_.keyColumns();
    const QList<ResultColumn>& resultColumns = result()->meta().columns;
    // The first hiddenLeading result columns are not shown, and a negative count is taken as 0.
    // With hiddenLeading 1 and 4 result columns, the grid gets result indexes 1 to 3, and each
    // GridColumn keeps its result index for reading cells.
    for (qint64 i = std::max<qint64>(result()->meta().hiddenLeading, 0); i < resultColumns.size(); ++i) {
        const ResultColumn& column = resultColumns[i];
        GridColumn grid{column.name, column.type, column.numeric, i, key.contains(column.name)};
        // Where the catalog knows the column, its name, type and numeric flag replace the ones the
        // result reported.
        if (const ColumnInfo* info = page_.columnInfoNamed(column.name)) {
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
    // Example: 50 page rows and 2 pending inserts give 52, and rows 50 and 51 are the inserts.
    return pageRowCount() + edits_.inserts.size();
}

std::optional<QString> TableBrowser::displayText(qint64 row, qint64 column) const
{
    if (!result() || row < 0)
        return std::nullopt;
    const qint64 pageRows = pageRowCount();
    if (row < pageRows) {
        // The outer optional says that a value is pending; an empty inner one is a pending NULL,
        // which shows no text.
        if (const auto pending = edits_.pendingValue(row, column))
            return *pending ? std::optional(pendingDisplayText(**pending, QueryResult::gridMaxChars)) : std::nullopt;
        // Unedited page cells are shortened by the result itself, to the same limit.
        return result()->displayText(row, column, QueryResult::gridMaxChars);
    }
    const qint64 index = row - pageRows;
    if (index >= edits_.inserts.size())
        return std::nullopt;
    const CellValues& values = edits_.inserts[index];
    const auto found = values.constFind(column);
    // A column the insert does not hold (default) and one set to NULL both show no text.
    if (found == values.cend() || !*found)
        return std::nullopt;
    return pendingDisplayText(**found, QueryResult::gridMaxChars);
}

std::optional<QString> TableBrowser::value(qint64 row, qint64 column) const
{
    if (!result() || row < 0)
        return std::nullopt;
    const qint64 pageRows = pageRowCount();
    if (row < pageRows) {
        if (const auto pending = edits_.pendingValue(row, column))
            return *pending;
        // Unlike displayText, this is the full text, neither cut nor with line feeds replaced.
        return page_.pageText(row, column);
    }
    const qint64 index = row - pageRows;
    if (index >= edits_.inserts.size())
        return std::nullopt;
    // Example: with 50 page rows, row 51 reads the second insert's value, and a column it does not
    // hold gives nullopt.
    return edits_.inserts[index].value(column, std::nullopt);
}

ResultBytes TableBrowser::resultBytes(qint64 row, qint64 column) const
{
    // No bytes are given for inserts, boolean columns or cells with a pending value, because there
    // the result's raw bytes would not match what the grid shows.
    if (!result() || row < 0 || row >= pageRowCount()
        || (!result()->boolColumns().isEmpty() && result()->boolColumns().contains(column))
        || edits_.pendingValue(row, column))
        return {};
    const std::optional<QByteArrayView> bytes = result()->cell(row, column);
    // The second field is true for a NULL cell, which gets an empty view.
    return {true, !bytes, bytes.value_or(QByteArrayView())};
}

std::optional<ResultRows> TableBrowser::resultRows(const GridRows& rows) const
{
    if (!result())
        return std::nullopt;
    ResultRows held{result(), {}};
    held.rows.reserve(qsizetype(rows.size()));
    for (qint64 row : rows) {
        // One row past the page or with a pending update makes the whole answer nullopt: the rows
        // must be exactly as stored in this result.
        if (row < 0 || row >= pageRowCount() || edits_.updates.contains(row))
            return std::nullopt;
        held.rows.append(row);
    }
    return held;
}

CellState TableBrowser::cellState(qint64 row, qint64 column) const
{
    if (!result())
        return CellState::normal;
    // Every row past the page is an insert, whatever its column.
    if (row >= pageRowCount())
        return CellState::inserted;
    // A deleted row shows as deleted even where it also holds pending values.
    if (edits_.isDeleted(row))
        return CellState::deleted;
    if (edits_.pendingValue(row, column))
        return CellState::edited;
    return CellState::normal;
}

bool TableBrowser::isDefaultCell(qint64 row, qint64 column) const
{
    if (!result())
        return false;
    // Only inserts can hold defaults. A column missing from the insert's values takes the database
    // default, while a column set to NULL is present and is not a default.
    const qint64 index = row - pageRowCount();
    if (index < 0 || index >= edits_.inserts.size())
        return false;
    return !edits_.inserts[index].contains(column);
}

std::optional<bool> TableBrowser::sortIndicator(qint64 column) const
{
    const QList<SortKey>& sort = pager_.sort();
    // Only the first sort key shows an indicator; true means descending.
    if (!result() || column < 0 || column >= result()->meta().columns.size() || sort.isEmpty())
        return std::nullopt;
    if (sort.first().column != result()->meta().columns[column].name)
        return std::nullopt;
    return sort.first().descending;
}

void TableBrowser::toggleSort(qint64 column)
{
    if (!result() || column < 0 || column >= result()->meta().columns.size())
        return;
    if (!engine() || refuseWhileEditing([this, column] { toggleSort(column); }))
        return;
    // Sort keys go by column name, so the choice survives a different column order in the next
    // page.
    pager_.toggleSort(result()->meta().columns[column].name);
    emit pageChanged();
    reload(false);
    // The tab is marked as touched after the sort change starts its reload.
    noteTouched();
}

QString TableBrowser::tableName() const
{
    return ref_.name;
}

std::optional<QString> TableBrowser::tableSchema() const
{
    // As the tab's own statements name it: bare in SQLite's main, else in its attached schema.
    if (!isPostgres() && !ref_.schema.isEmpty() && ref_.schema != QLatin1String("main"))
        return ref_.schema;
    return std::nullopt;
}

bool TableBrowser::isPostgres() const
{
    // No host counts as PostgreSQL, the same fallback the constructor gives page_.
    return !host_ || host_->databaseKind() != DatabaseKind::sqlite;
}

// ---- editing

bool TableBrowser::canEdit() const
{
    // Editing stops while a save or a load runs, besides the table's own limits.
    return editableTable() && !saver_.saving() && !loading_;
}

std::optional<QString> TableBrowser::rowFault(qint64 row) const
{
    return page_.rowFault(row);
}

bool TableBrowser::editableTable() const
{
    // A table is editable only when the page finds a usable key and the connection is not
    // read-only.
    return !page_.keyFault() && !readOnlyConnection();
}

void TableBrowser::noteEditsChanged(bool keep)
{
    // keep marks the tab as touched; passing false sends the signals without that.
    emit editsChanged();
    raiseGridVersion();
    if (keep)
        noteTouched();
}

void TableBrowser::setValue(const std::optional<QString>& value, qint64 row, qint64 column)
{
    // rowCount includes the inserts, so rows from pageRows up to rowCount reach the insert branch.
    if (!result() || !canEdit() || column < 0 || column >= result()->columnCount() || row < 0 || row >= rowCount())
        return;
    const qint64 pageRows = pageRowCount();
    if (row < pageRows) {
        // Page rows without a key to address them, and the hidden leading columns, cannot be
        // edited. The row key and the page's text go with the value, so the edit can find its row
        // and tell an actual change.
        if (!page_.rowIsKeyed(row) || column < result()->meta().hiddenLeading)
            return;
        edits_.setPageValue(row, page_.rowKey(row), column, value, page_.pageText(row, column));
    } else {
        edits_.setInsertValue(row - pageRows, column, value);
    }
    noteEditsChanged(true);
}

void TableBrowser::deleteRows(const GridRows& rows)
{
    if (!result() || !canEdit())
        return;
    const qint64 pageRows = pageRowCount();
    QList<qint64> newRows;
    for (qint64 row : rows) {
        // Inserts are gathered and removed in one call after the loop, so removing one does not
        // shift the indexes of the others during the loop.
        if (row < 0)
            continue;
        if (row >= pageRows)
            newRows.append(row - pageRows);
        else if (edits_.isDeleted(row) || page_.rowIsKeyed(row))
            edits_.toggleDelete(row, page_.rowKey(row));
    }
    edits_.removeInserts(newRows);
    noteEditsChanged(true);
}

void TableBrowser::duplicateRows(const GridRows& rows)
{
    if (!result() || !canEdit())
        return;
    // Key columns, generated columns and always-identity columns are left out, so the database
    // fills them for the copy.
    const QStringList key = page_.keyColumns();
    QList<qint64> columns;
    for (const GridColumn& column : gridColumns()) {
        if (key.contains(column.name))
            continue;
        const ColumnInfo* info = page_.columnInfoNamed(column.name);
        if (info && info->generated.value_or(false))
            continue;
        // Such an identity takes no value of ours: the database gives the copy its own.
        if (info && info->defaultValue == QLatin1String("GENERATED ALWAYS AS IDENTITY"))
            continue;
        columns.append(column.index);
    }
    const qint64 pageRows = pageRowCount();
    QList<StoredReading::RowCopy> copies;
    QList<qint64> stored;
    for (qint64 row : rows) {
        if (row < 0 || row >= rowCount())
            continue;
        StoredReading::RowCopy copy{row, {}, {}, {}};
        // A copied insert passes on what it carried from its own source row, so a copy of a copy
        // keeps the original's stored values.
        const QMap<qint64, CopiedValue> copied = row >= pageRows ? edits_.copiedInsert(row - pageRows) : QMap<qint64, CopiedValue>();
        for (qint64 column : columns) {
            copy.values.insert(column, value(row, column));
            if (copied.contains(column))
                copy.copied.insert(column, copied.value(column));
            // Columns whose value comes from a pending edit are marked, and their text is taken as
            // the value rather than reread from the database.
            if (row < pageRows && edits_.pendingValue(row, column))
                copy.edited.insert(column);
        }
        copies.append(copy);
        if (row < pageRows)
            stored.append(row);
    }
    if (copies.isEmpty())
        return;
    const auto append = [this](const QList<StoredReading::RowCopy>& done) {
        for (const StoredReading::RowCopy& copy : done)
            edits_.appendInsert(copy.values, copy.copied);
        noteEditsChanged(false);
    };
    // A text showing bytes that are not UTF-8 as their codes is not the value, and PostgreSQL
    // reads a copy's value from its text.
    if (stored_.textsAreValues()) {
        for (const StoredReading::RowCopy& copy : copies) {
            for (qint64 column : columns) {
                // Only unedited page cells are checked. The first cell holding byte codes fails
                // the whole duplicate, and no row is added.
                if (copy.row < pageRows && !copy.edited.contains(column) && holdsByteCodes(copy.row, column)) {
                    emit duplicateFailed(tr("Værdien i kolonnen “%1” kan ikke kopieres præcist: den rummer bytes, der "
                                            "ikke er UTF-8, som en ny række ikke kan få som tekst.")
                                             .arg(result()->meta().columns[column].name));
                    return;
                }
            }
        }
    }
    // Copies of inserts only, or texts that are the values, need no database read.
    if (stored.isEmpty() || stored_.textsAreValues()) {
        // A new row's copy is its own values.
        append(copies);
        return;
    }
    // A text that may stand for another value (see StoredReading): the copies take the values the
    // database holds.
    if (!stored_.storedRequest(stored)) {
        // Rows the page cannot name are copied only where their text is the value.
        if (const std::optional<QString> uncopied = stored_.textNotValueColumn(copies, columns, edits_))
            emit duplicateFailed(tr("Værdien i kolonnen “%1” kan ikke kopieres præcist: siden viser ikke rækkens "
                                    "nøgle, så værdien kan ikke læses fra databasen. Opdater tabellen, og prøv igen.")
                                     .arg(*uncopied));
        else
            append(copies);
        return;
    }
    // The read is asynchronous; the current page is captured so finishDuplicate can tell whether
    // it was replaced meanwhile.
    stored_.read(engine(), stored, {}, this,
                 [this, copies = std::move(copies), columns, page = result()](const StoredRowsOutcome& outcome) mutable {
                     finishDuplicate(std::move(copies), columns, page, outcome);
                 });
}

void TableBrowser::finishDuplicate(QList<StoredReading::RowCopy> copies, const QList<qint64>& columns,
                                   const std::shared_ptr<const QueryResult>& page, const StoredRowsOutcome& outcome)
{
    // Only a failed read reports its own message; any other reason for no stored rows falls to the
    // retry message below.
    if (!outcome && outcome.error().reason == NoStoredRows::Reason::failed) {
        emit duplicateFailed(outcome.error().message);
        return;
    }
    // A save empties the edits when it ends; the page the rows came from must still be shown.
    if (page != result() || saver_.saving() || !outcome) {
        emit duplicateFailed(tr("Rækkerne ændrede sig, før deres værdier var læst. Prøv igen."));
        return;
    }
    // The stored values read for the copies' source rows fill in the copies; an error here adds no
    // row at all.
    Expected<QList<StoredReading::RowCopy>, QString> completed = stored_.completeCopies(std::move(copies), columns, **outcome);
    if (!completed) {
        emit duplicateFailed(completed.error());
        return;
    }
    for (const StoredReading::RowCopy& copy : *completed)
        edits_.appendInsert(copy.values, copy.copied);
    noteEditsChanged(false);
}

bool TableBrowser::readsStoredRows() const
{
    // Asks with no rows only to learn whether this page can name its rows in the database at all.
    return stored_.storedRequest({}).has_value();
}

QHash<qint64, QHash<qint64, StoredValue>> TableBrowser::givenStoredValues(const GridRows& rows) const
{
    QHash<qint64, QHash<qint64, StoredValue>> given;
    const auto asStored = [](const std::optional<QString>& text) {
        return text ? StoredValue{StoredValue::Kind::text, text->toUtf8()} : StoredValue{};
    };
    const qint64 pageRows = pageRowCount();
    // Inserts give every shown column, from the first after the hidden leading ones.
    const qint64 first = result() ? std::max<qint64>(result()->meta().hiddenLeading, 0) : 0;
    const qint64 columns = result() ? result()->columnCount() : 0;
    for (qint64 row : rows) {
        if (row < 0 || row >= rowCount())
            continue;
        if (row < pageRows) {
            const auto update = edits_.updates.constFind(row);
            // Page rows without pending updates give nothing, so the stored read returns their
            // values unchanged.
            if (update == edits_.updates.cend())
                continue;
            for (auto it = update->values.cbegin(); it != update->values.cend(); ++it)
                given[row].insert(it.key(), asStored(it.value()));
            continue;
        }
        const qint64 index = row - pageRows;
        const CellValues& values = edits_.inserts[index];
        const QMap<qint64, StoredValue> copied = edits_.storedInsert(index);
        QHash<qint64, StoredValue>& out = given[row];
        for (qint64 column = first; column < columns; ++column)
            out.insert(column, copied.contains(column) ? copied.value(column) : asStored(values.value(column, std::nullopt)));
    }
    return given;
}

void TableBrowser::readStoredRows(const GridRows& rows, const MainThread::Receiver& receiver,
                                  std::function<void(StoredRowsOutcome)> done) const
{
    // Only page rows are read from the database; inserts are answered from givenStoredValues
    // alone.
    QList<qint64> pageRows;
    for (qint64 row : rows) {
        if (row >= 0 && row < pageRowCount())
            pageRows.append(row);
    }
    stored_.read(engine(), pageRows, givenStoredValues(rows), receiver, std::move(done));
}

void TableBrowser::addRow()
{
    if (!canEdit())
        return;
    // A new row holds no values, so every cell shows as default.
    edits_.appendInsert(CellValues());
    noteEditsChanged(false);
}

void TableBrowser::discardEdits()
{
    // Ignored while saving, because the save's outcome decides what becomes of the edits.
    if (saver_.saving())
        return;
    clearEdits();
    noteEditsChanged(false);
}

void TableBrowser::setEdits(const EditSession& edits)
{
    // The save's success empties the edits: nothing may join them while it runs.
    if (edits == edits_ || saver_.saving())
        return;
    edits_ = edits;
    noteEditsChanged(false);
}

void TableBrowser::clearEdits()
{
    // The outcome left unknown by an earlier save is forgotten together with the edits it
    // concerned.
    saver_.forgetUnknownOutcome();
    edits_ = EditSession();
}

void TableBrowser::commitOpenEditUnlessSaving()
{
    if (!saver_.saving())
        commitOpenEdit();
}

void TableBrowser::previewChanges(std::function<void(Expected<QStringList, EngineError>)> done)
{
    saver_.preview(std::move(done));
}

void TableBrowser::commit(ChangeSaver::SaveDone done)
{
    // The open editor's text is committed first, so the canEdit passed to the saver and the edits
    // saved both include it.
    commitOpenEditUnlessSaving();
    saver_.save(canEdit(), std::move(done));
}

void TableBrowser::stopSave()
{
    saver_.stop();
}

#include "moc_TableBrowser.cpp"
