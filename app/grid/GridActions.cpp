/*
 * Builds the grid's context menu and carries out its copy, edit and export actions. Each copy goes
 * through copyWhole, which first reads stored values when GridExport::rowsToReadStored names rows.
 * It then passes to copyBuilt, which renders on the GUI thread or, for a long copy, in the
 * background pool from rows held apart from the tab. The result ends in copyRendered, which puts
 * it on the clipboard or shows why it failed. Every copy takes a ticket from copies_, so a newer
 * copy wins. Replies that arrive later are dropped when the grid's source or its gridVersion has
 * changed since the copy began.
 */
#include "grid/GridActions.h"

#include "base/BackgroundPool.h"
#include "base/MainThread.h"
#include "grid/Exporter.h"
#include "grid/ResultRowsSource.h"
#include "ui/Alert.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>

// Parented to the item view, so the actions are deleted with it.
GridActions::GridActions(Grid& grid) : QObject(&grid.itemView()), grid_(grid) {}

// Returns nullptr without a source. Cell items appear only for a clicked row (row >= 0), edit
// items only when the source can edit, and export only when there are rows.
QMenu* GridActions::contextMenuFor(int row)
{
    GridSource* source = grid_.source();
    if (!source)
        return nullptr;
    auto* menu = new QMenu(&grid_.itemView());
    auto add = [&](QMenu* into, const QString& title, void (GridActions::*action)()) {
        QAction* item = into->addAction(title);
        connect(item, &QAction::triggered, this, action);
        return item;
    };
    if (row >= 0) {
        add(menu, QStringLiteral("Kopiér celle"), &GridActions::copyCell);
        add(menu, QStringLiteral("Kopiér rækker"), &GridActions::copyRows);
        QMenu* as = menu->addMenu(QStringLiteral("Kopiér som"));
        for (GridExport::Format format : {GridExport::Format::csv, GridExport::Format::json,
                                          GridExport::Format::markdown, GridExport::Format::sqlInsert}) {
            QAction* item = as->addAction(GridExport::formatTitle(format));
            // The format travels as text in the action's data and is parsed back on trigger; text
            // that does not parse copies nothing.
            item->setData(GridExport::formatText(format));
            connect(item, &QAction::triggered, this, [this, item] {
                if (const std::optional<GridExport::Format> chosen = GridExport::formatFromText(item->data().toString()))
                    copyAs(*chosen);
            });
        }
        add(menu, QStringLiteral("Kopiér kolonnenavn"), &GridActions::copyColumnName);
        if (source->canEdit()) {
            menu->addSeparator();
            add(menu, QStringLiteral("Redigér celle"), &GridActions::editCell);
            add(menu, QStringLiteral("Sæt til NULL"), &GridActions::setNull);
            add(menu, QStringLiteral("Sæt til tom tekst"), &GridActions::setEmpty);
            add(menu, QStringLiteral("Dupliker række"), &GridActions::duplicateRows);
            // The clicked row's first cell tells whether the row is marked deleted. Both labels
            // run the same deleteSelection.
            const bool deleted = source->cellState(row, 0) == CellState::deleted;
            add(menu, deleted ? QStringLiteral("Fortryd sletning") : QStringLiteral("Slet række"),
                &GridActions::deleteSelection);
        }
    }
    if (source->rowCount() > 0) {
        menu->addSeparator();
        add(menu, QStringLiteral("Eksportér…"), &GridActions::exportAll);
    }
    return menu;
}

bool GridActions::canCopy() const
{
    return !grid_.selectedRowList().empty();
}

bool GridActions::canDelete() const
{
    GridSource* source = grid_.source();
    return source && source->canEdit() && !grid_.selectedRowList().empty();
}

void GridActions::copyText(const QString& text)
{
    // What was copied last wins over a long copy still being built.
    copies_.next();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

namespace {

// Above this many rows or bytes of cells a copy is built off the GUI thread.
constexpr qint64 longCopyRows = 10000;
// 1 << 20 is 1,048,576 bytes of cell data.
constexpr qint64 longCopyBytes = 1 << 20;

// The row count is checked before any cell is read, and the byte sum stops at the first cell that
// takes it past the limit. For example, a single 2 MB blob makes the copy long at once.
bool isLongCopy(const GridSource& source, const GridRows& rows, const QList<GridColumn>& columns)
{
    if (rows.size() > longCopyRows)
        return true;
    qint64 bytes = 0;
    for (qint64 row : rows) {
        for (const GridColumn& column : columns) {
            bytes += source.resultBytes(row, column.index).bytes.size();
            if (bytes > longCopyBytes)
                return true;
        }
    }
    return false;
}

}  // namespace

// A long copy asks the source for its result rows. When that gives none, the copy is rendered here
// on the GUI thread, as a short one is.
void GridActions::copyBuilt(const GridRows& rows, const QList<GridColumn>& columns, CopyBuilder build,
                            std::shared_ptr<const StoredRows> stored)
{
    GridSource* source = grid_.source();
    if (!source)
        return;
    const Generation::Ticket ticket = copies_.next();
    std::optional<ResultRows> held;
    if (isLongCopy(*source, rows, columns))
        held = source->resultRows(rows);
    if (!held) {
        copyRendered(build(*source, rows, stored));
        return;
    }
    // The kept rows are numbered from 0 in the order of `rows`; so are their stored values.
    if (stored)
        stored = stored->renumbered(QList<qint64>(rows.begin(), rows.end()));
    // The job holds the result, so the rows it reads stay whatever the tab does meanwhile.
    BackgroundPool::run([held = std::move(*held), table = source->tableName(), schema = source->tableSchema(),
                         postgres = source->isPostgres(),
                         build = std::move(build), stored = std::move(stored), receiver = MainThread::Receiver(this, ticket),
                         from = QPointer<GridSource>(source), version = source->gridVersion(), this]() mutable {
        // The held rows are selected as rows 0 through count-1 of a source of their own. The guard
        // keeps an empty result from asking for the range 0 to -1.
        GridExport::Rendered rendered = [&] {
            const qint64 count = held.rows.size();
            const ResultRowsSource kept(std::move(held), table, schema, postgres);
            GridRows all;
            if (count > 0)
                all.insertRange(0, count - 1);
            return build(kept, all, stored);
        }();
        MainThread::post(receiver, [this, from, version, rendered = std::move(rendered)] {
            // Rows that changed meanwhile are not what was copied.
            if (from && grid_.source() == from && from->gridVersion() == version)
                copyRendered(rendered);
        });
    });
}

// A failure also takes a new ticket, as copyText does for a success, so an older copy still being
// built cannot replace the alert with its text.
void GridActions::copyRendered(const GridExport::Rendered& rendered)
{
    if (rendered) {
        copyText(*rendered);
        return;
    }
    copies_.next();
    // The reason may name a column: plain text only.
    showNotice(&grid_.itemView(), tr("Rækkerne blev ikke kopieret"), rendered.error());
}

// One selected row with a focused column copies just that cell; anything else copies the selected
// rows as tab-separated text.
void GridActions::copySelection()
{
    GridSource* source = grid_.source();
    const GridRows rows = grid_.selectedRowList();
    if (!source || rows.empty())
        return;
    if (rows.size() == 1 && grid_.focusedGridColumn()) {
        copyCell();
        return;
    }
    copyAs(GridExport::Format::tsv);
}

void GridActions::deleteSelection()
{
    GridSource* source = grid_.source();
    if (source && source->canEdit())
        source->deleteRows(grid_.selectedRowList());
}

// Only the first selected row in the list's order is copied. It goes through copyWhole as
// tab-separated text, so the same rule decides whether stored values are read.
void GridActions::copyCell()
{
    GridSource* source = grid_.source();
    const GridRows rows = grid_.selectedRowList();
    const std::optional<GridColumn> column = grid_.focusedGridColumn();
    if (source && !rows.empty() && column) {
        GridRows first;
        first.insert(*rows.begin());
        // A cell alone reads the stored values the text formats read.
        copyWhole(
            first, {*column},
            [column = *column](const GridSource& from, const GridRows& kept, const auto& stored) {
                return GridExport::renderCell(from, *kept.begin(), column, stored);
            },
            GridExport::Format::tsv);
    }
}

void GridActions::copyRows()
{
    copyAs(GridExport::Format::tsv);
}

// The visible columns are captured by value, so the render uses the columns as they were when the
// copy began.
void GridActions::copyAs(GridExport::Format format)
{
    const QList<GridColumn> columns = grid_.visibleColumns();
    copyWhole(
        grid_.selectedRowList(), columns,
        [columns, format](const GridSource& from, const GridRows& kept, const std::shared_ptr<const StoredRows>& stored) {
            return GridExport::renderText(from, kept, columns, format, stored);
        },
        format);
}

// Without a source the read list is empty, and copyBuilt then returns at its own check. When the
// read fails with reason failed, its message is shown. Any other missing values let the copy go on
// with no stored rows (nullptr).
void GridActions::copyWhole(const GridRows& rows, const QList<GridColumn>& columns, CopyBuilder build,
                            GridExport::Format format)
{
    GridSource* source = grid_.source();
    const GridRows read = source ? GridExport::rowsToReadStored(*source, rows, columns, format) : GridRows();
    if (read.empty()) {
        copyBuilt(rows, columns, std::move(build));
        return;
    }
    // The stored values are read first; a newer copy wins.
    const Generation::Ticket ticket = copies_.next();
    source->readStoredRows(read, MainThread::Receiver(this, ticket),
                           [this, rows, columns, build = std::move(build), from = QPointer<GridSource>(source),
                            version = source->gridVersion()](const StoredRowsOutcome& outcome) {
                               if (!from || grid_.source() != from || from->gridVersion() != version)
                                   return;
                               if (!outcome && outcome.error().reason == NoStoredRows::Reason::failed) {
                                   copyRendered(Unexpected(outcome.error().message));
                                   return;
                               }
                               copyBuilt(rows, columns, build, outcome ? *outcome : nullptr);
                           });
}

void GridActions::copyColumnName()
{
    if (!grid_.source())
        return;
    if (const std::optional<GridColumn> column = grid_.focusedGridColumn())
        copyText(column->name);
}

// Edits the first selected row at the focused view column, and only when a column has focus.
void GridActions::editCell()
{
    const GridRows rows = grid_.selectedRowList();
    if (grid_.source() && !rows.empty() && grid_.focusedColumn() >= 0)
        grid_.beginEditing(int(*rows.begin()), grid_.focusedColumn());
}

void GridActions::setNull()
{
    setFocusedCells(std::nullopt);
}

void GridActions::setEmpty()
{
    // A non-null empty string, unlike the std::nullopt that setNull passes to mean NULL.
    setFocusedCells(QString(""));
}

// Each selected row gets the value in the focused column's source index.
void GridActions::setFocusedCells(const std::optional<QString>& value)
{
    GridSource* source = grid_.source();
    const std::optional<GridColumn> column = grid_.focusedGridColumn();
    if (!source || !column)
        return;
    for (qint64 row : grid_.selectedRowList())
        source->setValue(value, row, column->index);
}

// When the duplicates arrive at once, the view scrolls to the new last row. Otherwise it waits for
// the next change of the rows.
void GridActions::duplicateRows()
{
    GridSource* source = grid_.source();
    if (!source)
        return;
    const qint64 before = source->rowCount();
    source->duplicateRows(grid_.selectedRowList());
    const auto showLast = [this, source] {
        const int last = int(source->rowCount()) - 1;
        QAbstractItemView& view = grid_.itemView();
        // The view's model may not yet have the row the source reports, so the view scrolls only
        // when the model has it.
        if (last >= 0 && view.model()->rowCount() > last)
            view.scrollTo(view.model()->index(last, 0));
    };
    if (source->rowCount() != before) {
        showLast();
        return;
    }
    // SQLite copies arrive once their stored values are read: shown then, if that is the
    // next change of the rows.
    auto next = std::make_shared<QMetaObject::Connection>();
    *next = connect(source, &GridSource::gridVersionChanged, this, [this, source, before, showLast, next] {
        disconnect(*next);
        // The view scrolls only if the same source now has more rows than before. A change of some
        // other kind scrolls nothing, and the handler is gone either way.
        if (grid_.source() == source && source->rowCount() > before)
            showLast();
    });
}

// Exports the visible columns, with the panel window-modal on the view's window.
void GridActions::exportAll()
{
    if (GridSource* source = grid_.source())
        Exporter::exportRows(source, grid_.visibleColumns(), grid_.itemView().window());
}

#include "moc_GridActions.cpp"
