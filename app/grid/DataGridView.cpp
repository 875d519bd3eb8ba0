/*
 * Shows a GridSource's rows in a table where every row has the same height and the vertical scroll
 * bar counts rows rather than pixels. Because of that, the row geometry (rowAt,
 * rowViewportPosition, visualRect, scrollTo, updateGeometries, paintEvent) is computed from
 * firstShownRow and rowHeight_, and only the column geometry comes from the horizontal header.
 * setSource connects the source's signals, and sync reloads the model when the source's column
 * signature or version moves on. While a cell editor is open, sync sets reloadPending_ instead,
 * and closeEditor runs the deferred sync. Selection is always whole rows and is mirrored both ways
 * with the source. A focused column, held as a display position, picks the cell that Return edits
 * and that the delegate marks.
 */
#include "grid/DataGridView.h"

#include "base/VisibleName.h"
#include "grid/CellLineEdit.h"
#include "grid/GridActions.h"
#include "grid/GridCellDelegate.h"
#include "grid/GridRowHeader.h"
#include "grid/GridTableModel.h"
#include "grid/SortArrowStyle.h"
#include "platform/Settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// sampledRows caps how many leading rows rebuildColumns reads when it sizes a column; countedChars
// caps how many characters of each sampled value count toward the width.
constexpr int sampledRows = 60;
constexpr int countedChars = 60;

}  // namespace

// A fontSize of zero or less takes the size from Settings. The row height is that size rounded
// plus 10, but never below 22: a size of 13 gives 23 pixels, and 11 gives 22.
DataGridView::DataGridView(QWidget* parent, double fontSize)
    : QTableView(parent),
      model_(new GridTableModel(this)),
      actions_(new GridActions(*this)),
      fontSize_(fontSize > 0 ? fontSize : Settings::shared().gridFontSize()),
      rowHeight_(std::max(int(std::lround(fontSize_)) + 10, 22))
{
    // Row positions are not taken from this header; the overrides below derive them from the
    // scroll bar value and rowHeight_.
    setVerticalHeader(new GridRowHeader(this));
    // The delegate asks isFocusedCell for each cell it paints, so it can mark the one cell of the
    // focused column in the single selected row.
    delegate_ = new GridCellDelegate(
        fontSize_, [this](const QModelIndex& index) { return isFocusedCell(index); }, this);
    setModel(model_);
    setItemDelegate(delegate_);
    setAccessibleName(QStringLiteral("Data"));

    setAlternatingRowColors(true);
    // setSelection below also widens any dragged rectangle to whole rows, so the selection never
    // holds part of a row.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setSortingEnabled(false);
    // Only a double click opens an editor through Qt; the edit override sends it through
    // beginEditing, and Return is handled in keyPressEvent.
    setEditTriggers(QAbstractItemView::DoubleClicked);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setFrameShape(QFrame::NoFrame);

    QHeaderView* rows = verticalHeader();
    rows->setMinimumSectionSize(rowHeight_);
    rows->setDefaultSectionSize(rowHeight_);
    // Every row is exactly rowHeight_ high; the row arithmetic throughout this class depends on
    // that.
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Per-item scrolling matches the scroll bar counting rows, which updateGeometries and
    // scrollContentsBy rely on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // The table view's corner button sits where a row header meets the column header; the
    // grid has no row header, and its own layout never places the button.
    setCornerButtonEnabled(false);
    // The corner button is hidden as well as disabled, since the grid's own layout never moves it
    // out of the way.
    for (QAbstractButton* corner : findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
        corner->hide();
    // The empty vertical header reports no row changes; the grid follows the model itself.
    const auto relayout = [this] {
        updateGeometries();
        viewport()->update();
    };
    // Each structural change of the model recomputes the scroll ranges and header geometry and
    // repaints the viewport.
    connect(model_, &QAbstractItemModel::rowsInserted, this, relayout);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, relayout);
    connect(model_, &QAbstractItemModel::modelReset, this, relayout);
    connect(model_, &QAbstractItemModel::layoutChanged, this, relayout);

    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    // Sections stay between 36 and 4000 pixels however the user drags them; rebuildColumns picks
    // widths inside 56 to 380.
    header->setMinimumSectionSize(36);
    header->setMaximumSectionSize(4000);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    // The arrow points the way the rows go, whatever the desktop's style would draw.
    // Owned by the grid, whose header goes first.
    auto* arrows = new SortArrowStyle;
    arrows->setParent(this);
    header->setStyle(arrows);
    // A click on a header section asks the source to toggle sorting on that column; see
    // headerClicked.
    connect(header, &QHeaderView::sectionClicked, this, &DataGridView::headerClicked);
}

DataGridView::~DataGridView()
{
    // Tells the source to drop any open edit that setOpenEdit recorded under this grid.
    if (GridSource* source = model_->source())
        source->forgetOpenEdit(this);
}

DataGridView* DataGridView::focusedGrid()
{
    // Walks up from the application's focus widget, so a grid is still found when focus sits in an
    // open cell editor or another child.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto* grid = qobject_cast<DataGridView*>(w))
            return grid;
    }
    return nullptr;
}

GridSource* DataGridView::source() const
{
    return model_->source();
}

void DataGridView::setSource(GridSource* source)
{
    // A source counts as the same only when it is non-null and equal to the current one. Passing
    // null twice therefore still clears the connections, and followSourceSelection returns early.
    const bool same = source && source == model_->source();
    if (!same) {
        for (const QMetaObject::Connection& c : std::as_const(sourceConnections_))
            disconnect(c);
        sourceConnections_.clear();
        if (source) {
            sourceConnections_ << connect(source, &GridSource::gridVersionChanged, this, &DataGridView::sync)
                               << connect(source, &GridSource::selectedRowsChanged, this,
                                          &DataGridView::followSourceSelection)
                               << connect(source, &GridSource::openEditCommitRequested, this,
                                          &DataGridView::commitOpenEdit);
        }
    }
    // Columns are rebuilt when the model's setSource returns true or the source is new; sync runs
    // in every case.
    if (model_->setSource(source) || !same)
        rebuildColumns();
    sync();
    if (!same)
        followSourceSelection();
}

void DataGridView::followSourceSelection()
{
    GridSource* source = model_->source();
    // selectionModel can be null before a model is set, so both this method and selectedRowList
    // check for it.
    if (!source || !selectionModel())
        return;
    const GridRows& wanted = source->selectedRows();
    // The comparison ends the echo: selecting below fires selectionChanged, which pushes the same
    // rows back to the source, and that call then returns here.
    if (wanted == selectedRowList())
        return;
    if (wanted.empty()) {
        selectionModel()->clear();
        viewport()->update();
        return;
    }
    QItemSelection selection;
    const int rows = model_->rowCount();
    const int columns = model_->columnCount();
    // A range that starts at or past the model's row count stops the loop, and a range running
    // past the end is clipped. With 100 rows, the ranges 5..8 and 98..120 select rows 5 to 8 and
    // 98 to 99.
    for (const auto& [first, last] : wanted.ranges()) {
        if (first >= rows || columns == 0)
            break;
        selection.select(model_->index(int(first), 0), model_->index(int(std::min<qint64>(last, rows - 1)), columns - 1));
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    viewport()->update();
}

void DataGridView::commitOpenEdit()
{
    // Does nothing unless an editor is open, so the source can ask for a commit at any time.
    if (state() != QAbstractItemView::EditingState)
        return;
    QWidget* editor = indexWidget(currentIndex());
    if (!editor)
        return;
    commitData(editor);
    // NoHint reaches the closeEditor override below, which clears the open edit, reloads, and
    // starts no Tab move.
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void DataGridView::sync()
{
    GridSource* source = model_->source();
    // A change in the column signature while editing is only noted, because rebuilding the columns
    // would pull the cell out from under the open editor.
    if (source && source->gridColumns() != model_->columnSignature()) {
        if (state() == QAbstractItemView::EditingState) {
            reloadPending_ = true;
            return;
        }
        model_->setSource(source);
        rebuildColumns();
    }
    // Without a source the version is -1, the value rebuildColumns also stores in that case.
    const qint64 version = source ? source->gridVersion() : -1;
    if (version == version_ && !reloadPending_)
        return;
    if (state() == QAbstractItemView::EditingState) {
        // The edit keeps its cell; the rows are read again when it ends.
        reloadPending_ = true;
        return;
    }
    version_ = version;
    reloadPending_ = false;
    // The model reads its rows again, and the sort arrow is refreshed in case the order changed
    // along with the version.
    model_->reload();
    updateSortIndicators();
}

void DataGridView::rebuildColumns()
{
    // Records the source's current version, so the next sync without a pending reload sees nothing
    // new.
    version_ = model_->source() ? model_->source()->gridVersion() : -1;
    const QList<GridColumn>& columns = model_->columnSignature();
    // The focused column goes back to the first display position, or to -1 when there are no
    // columns.
    focusedColumn_ = columns.isEmpty() ? -1 : 0;
    GridSource* source = model_->source();
    if (!source)
        return;
    QFont measuring = QApplication::font();
    measuring.setPixelSize(int(std::lround(fontSize_)));
    measuring.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(measuring);
    // A new row's "DEFAULT" (and "NULL") stay whole in the narrowest column.
    QFont placeholderFont = QApplication::font();
    placeholderFont.setPixelSize(int(std::lround(fontSize_ - 1)));
    placeholderFont.setItalic(true);
    // The 18 pixels are padding around the italic placeholder, so a column never gets too narrow
    // to show it whole.
    const double placeholderWidth = QFontMetricsF(placeholderFont).horizontalAdvance(QStringLiteral("DEFAULT")) + 18;
    const int sample = int(std::min<qint64>(source->rowCount(), sampledRows));
    QHeaderView* header = horizontalHeader();
    for (int i = 0; i < columns.size(); ++i) {
        const GridColumn& column = columns[i];
        qsizetype chars = 0;
        for (int row = 0; row < sample; ++row) {
            const std::optional<QString> text = source->displayText(row, column.index);
            // A value with no display text (nullopt) counts as 4 characters. Longer values count
            // at most countedChars.
            chars = std::max<qsizetype>(chars, text ? std::min<qsizetype>(text->size(), countedChars) : 4);
        }
        // Each character is guessed at 0.6 of the font size plus 18 pixels of padding. With font
        // size 13 and 10 characters, that is 10 × 0.6 × 13 + 18 = 96 pixels.
        const double contentWidth = double(chars) * 0.6 * fontSize_ + 18;
        const double nameWidth = metrics.horizontalAdvance(visibleName(column.name)) + 30 + (column.primaryKey ? 16 : 0);
        // The widest of content, name, placeholder and 56 pixels, capped at 380. A 60-character
        // column at size 13 would need 486 pixels and gets 380.
        const double width = std::min(380.0, std::max({contentWidth, nameWidth, placeholderWidth, 56.0}));
        header->resizeSection(header->logicalIndex(header->visualIndex(i)), int(std::ceil(width)));
    }
    updateSortIndicators();
}

void DataGridView::updateSortIndicators()
{
    GridSource* source = model_->source();
    QHeaderView* header = horizontalHeader();
    if (!source)
        return;
    // The header shows one indicator: on the first sorted column in display order.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        const std::optional<GridColumn> column = model_->gridColumn(logical);
        if (!column)
            continue;
        if (const std::optional<bool> descending = source->sortIndicator(column->index)) {
            header->setSortIndicator(logical, *descending ? Qt::DescendingOrder : Qt::AscendingOrder);
            header->setSortIndicatorShown(true);
            return;
        }
    }
    header->setSortIndicatorShown(false);
}

void DataGridView::headerClicked(int logicalIndex)
{
    GridSource* source = model_->source();
    const std::optional<GridColumn> column = model_->gridColumn(logicalIndex);
    if (source && column)
        source->toggleSort(column->index);
    // Refreshed even when nothing was toggled, which keeps the header in step with the source.
    updateSortIndicators();
}

void DataGridView::setFocusedColumn(int displayPosition)
{
    if (displayPosition == focusedColumn_)
        return;
    focusedColumn_ = displayPosition;
    // A repaint is needed because the delegate reads the focused column through isFocusedCell
    // while painting.
    viewport()->update();
}

QList<GridColumn> DataGridView::visibleColumns() const
{
    QList<GridColumn> columns;
    const QHeaderView* header = horizontalHeader();
    // Follows display order, and skips sections that model_->gridColumn maps to no column.
    for (int visual = 0; visual < header->count(); ++visual) {
        if (const std::optional<GridColumn> column = model_->gridColumn(header->logicalIndex(visual)))
            columns.append(*column);
    }
    return columns;
}

std::optional<GridColumn> DataGridView::gridColumnAtDisplay(int displayPosition) const
{
    const QHeaderView* header = horizontalHeader();
    // Positions outside the header's section count, including -1 for no focused column, give
    // nullopt.
    if (displayPosition < 0 || displayPosition >= header->count())
        return std::nullopt;
    return model_->gridColumn(header->logicalIndex(displayPosition));
}

std::optional<GridColumn> DataGridView::focusedGridColumn() const
{
    return gridColumnAtDisplay(focusedColumn_);
}

GridRows DataGridView::selectedRowList() const
{
    GridRows rows;
    if (!selectionModel())
        return rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        rows.insertRange(range.top(), range.bottom());
    return rows;
}

std::optional<int> DataGridView::singleSelectedRow() const
{
    const GridRows rows = selectedRowList();
    // Both no selection and a selection of two or more rows give nullopt.
    if (rows.size() != 1)
        return std::nullopt;
    return int(*rows.begin());
}

bool DataGridView::isFocusedCell(const QModelIndex& index) const
{
    // The focused cell is marked only when exactly one row is selected and it is that cell's row.
    if (horizontalHeader()->visualIndex(index.column()) != focusedColumn_)
        return false;
    const std::optional<int> row = singleSelectedRow();
    return row && *row == index.row();
}

void DataGridView::beginEditing(int row, int displayPosition)
{
    GridSource* source = model_->source();
    // A second editor is never opened while one is open.
    if (!source || isEditing())
        return;
    if (!source->canEdit()) {
        // A source that cannot be edited gets an audible refusal instead of silence.
        QApplication::beep();
        return;
    }
    const std::optional<GridColumn> column = gridColumnAtDisplay(displayPosition);
    // Rows whose first cell is in the deleted state can't be edited, and neither can rows or
    // positions out of range.
    if (!column || row < 0 || row >= model_->rowCount() || source->cellState(row, 0) == CellState::deleted)
        return;
    const int logical = horizontalHeader()->logicalIndex(displayPosition);
    const QModelIndex index = model_->index(row, logical);
    // The model's edit state and editRow_ are set before the base opens the editor, and both are
    // undone if the base refuses.
    model_->beginEdit(row, logical);
    editRow_ = row;
    setFocusedColumn(displayPosition);
    setCurrentIndex(index);
    if (!QTableView::edit(index, QAbstractItemView::AllEditTriggers, nullptr)) {
        model_->endEdit();
        editRow_ = -1;
        return;
    }
    if (auto* editor = qobject_cast<CellLineEdit*>(indexWidget(index)))
        connect(editor, &CellLineEdit::valueEdited, this, [this, editor] { reportOpenEdit(editor); });
}

void DataGridView::reportOpenEdit(const CellLineEdit* editor)
{
    GridSource* source = model_->source();
    if (source && editRow_ >= 0)
        source->setOpenEdit(this, model_->changesCell(*editor) ? std::optional<qint64>(editRow_) : std::nullopt);
}

bool DataGridView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // Qt's own triggers (a double click) go through the grid's rules; beginEditing calls the
    // base with AllEditTriggers.
    if (trigger == QAbstractItemView::DoubleClicked) {
        if (index.isValid())
            beginEditing(index.row(), horizontalHeader()->visualIndex(index.column()));
        // Reports success only when beginEditing actually got an editor open.
        return state() == QAbstractItemView::EditingState;
    }
    if (trigger == QAbstractItemView::AllEditTriggers)
        return QTableView::edit(index, trigger, event);
    // Any other trigger, such as a key press or a click on a selected cell, never opens an editor.
    return false;
}

void DataGridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // The row is saved before editRow_ is cleared, because reloading and the Tab move below still
    // need it.
    const int row = editRow_;
    editRow_ = -1;
    model_->endEdit();
    if (GridSource* source = model_->source())
        source->setOpenEdit(this, std::nullopt);
    // The base always gets NoHint, so Qt never moves to another cell by itself; the hint is
    // applied below by this class's own rules.
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    setFocus();
    // A reload deferred while editing runs now. Otherwise only the edited row is read again.
    if (reloadPending_)
        sync();
    else
        model_->reloadRow(row);
    // Tab and Shift+Tab move along the display order in the same row and stop at either end.
    int next = -1;
    if (hint == QAbstractItemDelegate::EditNextItem)
        next = focusedColumn_ + 1;
    else if (hint == QAbstractItemDelegate::EditPreviousItem)
        next = focusedColumn_ - 1;
    // The row guard skips the move when no edit row was recorded, that is, when editRow_ was -1.
    if (next >= 0 && next < horizontalHeader()->count() && row >= 0)
        beginEditing(row, next);
}

void DataGridView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTableView::selectionChanged(selected, deselected);
    // Every selection change, whether by mouse, keys or followSourceSelection, is pushed to the
    // source.
    if (GridSource* source = model_->source())
        source->setSelectedRows(selectedRowList());
    viewport()->update();
}

void DataGridView::keyPressEvent(QKeyEvent* event)
{
    // Reached only when no Edit menu owns the key; Qt's own copy would take the cell's shown text.
    if (event == QKeySequence::Copy) {
        actions_->copySelection();
        return;
    }
    GridSource* source = model_->source();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return edits the focused column of the current row, but only if that row is selected;
        // otherwise the key goes on to the base view.
        if (currentIndex().isValid() && selectionModel()->isRowSelected(currentIndex().row()) && focusedColumn_ >= 0) {
            beginEditing(currentIndex().row(), focusedColumn_);
            return;
        }
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (source && source->canEdit() && !selectedRowList().empty()) {
            // Backspace or Delete removes every selected row when the source allows editing.
            source->deleteRows(selectedRowList());
            return;
        }
        break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // Left and Right move the focused column, not the current index, and the key is used up
        // even at either end.
        const int next = focusedColumn_ + (event->key() == Qt::Key_Left ? -1 : 1);
        if (next >= 0 && next < horizontalHeader()->count()) {
            setFocusedColumn(next);
            const int logical = horizontalHeader()->logicalIndex(next);
            // With no current index, the top shown row is used to scroll the column into view.
            const int row = currentIndex().isValid() ? currentIndex().row() : rowAt(0);
            if (row >= 0)
                scrollTo(model_->index(row, logical));
        }
        return;
    }
    default:
        break;
    }
    QTableView::keyPressEvent(event);
}

// Left empty, so typing letters on the grid never jumps to a matching row.
void DataGridView::keyboardSearch(const QString&) {}

void DataGridView::mousePressEvent(QMouseEvent* event)
{
    // The focused column is set before the base handles the click, so the repaint that follows the
    // selection change already shows it.
    const int position = displayPositionAt(event->position().toPoint());
    if (position >= 0)
        setFocusedColumn(position);
    QTableView::mousePressEvent(event);
}

int DataGridView::displayPositionAt(const QPoint& viewportPoint) const
{
    const int logical = columnAt(viewportPoint.x());
    return logical < 0 ? -1 : horizontalHeader()->visualIndex(logical);
}

void DataGridView::contextMenuEvent(QContextMenuEvent* event)
{
    // A mouse event's position is the viewport's; the menu key acts on the current cell.
    const bool byKey = event->reason() == QContextMenuEvent::Keyboard;
    // From the keyboard, the menu opens at the centre of the current cell and uses the focused
    // column.
    const QPoint point = byKey ? visualRect(currentIndex()).center() : event->pos();
    const int row = byKey ? currentIndex().row() : rowAt(point.y());
    const int position = byKey ? focusedColumn_ : displayPositionAt(point);
    // A right click on a row that isn't selected selects that row alone; a click inside the
    // selection keeps all of it.
    if (row >= 0 && !selectionModel()->isRowSelected(row)) {
        const QModelIndex index = model_->index(row, std::max(0, columnAt(point.x())));
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    if (position >= 0)
        setFocusedColumn(position);
    if (QMenu* menu = actions_->contextMenuFor(row)) {
        // Each menu deletes itself once closed, so repeated right clicks leave no menus behind.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(viewport()->mapToGlobal(point));
    }
}

// Row layout: the first shown row is the vertical scroll bar's value, every row is rowHeight_ high.

int DataGridView::firstShownRow() const
{
    // The first shown row is the scroll bar's value, since the scroll bar counts rows.
    return verticalScrollBar()->value();
}

int DataGridView::shownRows() const
{
    // Counts only rows that fit whole, and never fewer than 1. A 500-pixel viewport with 23-pixel
    // rows shows 21.
    return std::max(1, viewport()->height() / rowHeight_);
}

int DataGridView::rowHeight(int row) const
{
    // Out-of-range rows have height 0, as Qt expects for rows that don't exist.
    return row >= 0 && row < model_->rowCount() ? rowHeight_ : 0;
}

int DataGridView::rowViewportPosition(int row) const
{
    if (row < 0 || row >= model_->rowCount())
        return -1;
    // Far-off rows stay far off instead of wrapping around.
    return int(std::clamp<qint64>(qint64(row - firstShownRow()) * rowHeight_, INT_MIN / 2, INT_MAX / 2));
}

int DataGridView::rowAt(int y) const
{
    if (y < 0)
        return -1;
    // Division truncates: with 23-pixel rows, y = 45 falls in the second shown row.
    const qint64 row = qint64(firstShownRow()) + y / rowHeight_;
    return row < model_->rowCount() ? int(row) : -1;
}

int DataGridView::clampedRowAt(int y) const
{
    // Negative y rounds away from zero, so y = -1 through -23 give one row above and y = -24 gives
    // two. The result is then clamped to an existing row, which keeps drags that run past the
    // viewport's edges working.
    const qint64 offset = y < 0 ? -((qint64(-y) + rowHeight_ - 1) / rowHeight_) : y / rowHeight_;
    return int(std::clamp<qint64>(firstShownRow() + offset, 0, std::max(0, model_->rowCount() - 1)));
}

void DataGridView::selectRow(int row)
{
    if (row < 0 || row >= model_->rowCount() || model_->columnCount() == 0)
        return;
    // The index uses the first display column, so scrollTo moves horizontally toward the leftmost
    // column.
    const int column = horizontalHeader()->logicalIndex(0);
    const QModelIndex index = model_->index(row, std::max(0, column));
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

QModelIndex DataGridView::indexAt(const QPoint& point) const
{
    const int row = rowAt(point.y());
    // logicalIndexAt takes the header's horizontal offset into account, so x is a viewport
    // position.
    const int column = horizontalHeader()->logicalIndexAt(point.x());
    if (row < 0 || column < 0)
        return {};
    return model_->index(row, column);
}

QRect DataGridView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model_ || isIndexHidden(index))
        return {};
    const QHeaderView* header = horizontalHeader();
    // The x position comes from the header section; the y position comes from the row arithmetic.
    return QRect(header->sectionViewportPosition(index.column()), rowViewportPosition(index.row()),
                 header->sectionSize(index.column()), rowHeight_);
}

void DataGridView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model_)
        return;
    const int shown = shownRows();
    const int first = firstShownRow();
    const int row = index.row();
    int top = first;
    switch (hint) {
    case PositionAtTop: top = row; break;
    case PositionAtBottom: top = row - shown + 1; break;
    case PositionAtCenter: top = row - shown / 2; break;
    // Scrolls only as far as needed. With first row 10 and 20 rows shown, row 35 makes the top 16,
    // and row 5 makes it 5.
    case EnsureVisible:
        if (row < first)
            top = row;
        else if (row >= first + shown)
            top = row - shown + 1;
        break;
    }
    // The scroll bar clamps the value to its range, so PositionAtTop near the end still leaves the
    // last page full.
    verticalScrollBar()->setValue(top);

    const QHeaderView* header = horizontalHeader();
    if (isIndexHidden(index))
        return;
    const int left = header->sectionPosition(index.column());
    const int width = header->sectionSize(index.column());
    const int offset = horizontalScrollBar()->value();
    const int room = viewport()->width();
    // A column wider than the viewport is aligned by its left edge.
    if (left < offset || width > room)
        horizontalScrollBar()->setValue(left);
    else if (left + width > offset + room)
        horizontalScrollBar()->setValue(left + width - room);
}

void DataGridView::doItemsLayout()
{
    // Calls QAbstractItemView directly, passing over QTableView's override.
    QAbstractItemView::doItemsLayout();
}

void DataGridView::updateGeometries()
{
    // setViewportMargins and setGeometry can trigger this method again; layingOut_ stops the
    // re-entry.
    if (layingOut_)
        return;
    layingOut_ = true;
    QHeaderView* header = horizontalHeader();
    const int headerHeight = header->isHidden() ? 0 : std::max(header->minimumHeight(), header->sizeHint().height());
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect area = viewport()->geometry();
    header->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);

    const int shown = shownRows();
    QScrollBar* rows = verticalScrollBar();
    // The last scroll value shows the last rows at the bottom. With 1000 rows and 21 shown, the
    // range is 0 to 979.
    rows->setRange(0, std::max(0, model_->rowCount() - shown));
    rows->setPageStep(shown);
    rows->setSingleStep(1);

    QScrollBar* columns = horizontalScrollBar();
    const int room = area.width();
    columns->setRange(0, std::max(0, header->length() - room));
    columns->setPageStep(room);
    columns->setSingleStep(std::max(rowHeight_, 20));
    // The header's offset is kept in step with the horizontal scroll bar here and in
    // scrollContentsBy.
    header->setOffset(columns->value());
    layingOut_ = false;
    // Calls QAbstractItemView directly, passing over QTableView's override, once the layout above
    // is done.
    QAbstractItemView::updateGeometries();
}

void DataGridView::scrollContentsBy(int dx, int dy)
{
    if (dx)
        horizontalHeader()->setOffset(horizontalScrollBar()->value());
    // dy counts rows. Scrolling moves an open editor along with its cell.
    const qint64 pixels = qint64(dy) * rowHeight_;
    // dy is in rows, so it is turned into pixels and clamped before scrolling. A jump of millions
    // of rows therefore still fits in an int.
    viewport()->scroll(dx, int(std::clamp<qint64>(pixels, INT_MIN / 2, INT_MAX / 2)));
}

int DataGridView::horizontalOffset() const
{
    return horizontalHeader()->offset();
}

int DataGridView::verticalOffset() const
{
    // The vertical offset in pixels follows from the shown row, since every row has the same
    // height.
    return firstShownRow() * rowHeight_;
}

bool DataGridView::isIndexHidden(const QModelIndex& index) const
{
    return horizontalHeader()->isSectionHidden(index.column());
}

QModelIndex DataGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const int rows = model_->rowCount();
    const QHeaderView* header = horizontalHeader();
    const int columns = header->count();
    if (rows == 0 || columns == 0)
        return {};
    // Walks from a display position in the direction of step until it finds a section that isn't
    // hidden, and returns -1 when it runs out.
    const auto shownVisual = [&](int visual, int step) {
        for (; visual >= 0 && visual < columns; visual += step) {
            if (!header->isSectionHidden(header->logicalIndex(visual)))
                return visual;
        }
        return -1;
    };
    const QModelIndex current = currentIndex();
    // With no current index, the cursor goes to row 0 in the first shown column.
    if (!current.isValid()) {
        const int visual = shownVisual(0, 1);
        return visual < 0 ? QModelIndex() : model_->index(0, header->logicalIndex(visual));
    }
    int row = current.row();
    int visual = header->visualIndex(current.column());
    switch (action) {
    case MoveUp: row -= 1; break;
    case MoveDown: row += 1; break;
    case MovePageUp: row -= shownRows(); break;
    case MovePageDown: row += shownRows(); break;
    case MoveLeft:
    // Moving left with no shown column further left gives position 0.
    case MovePrevious: visual = std::max(0, shownVisual(visual - 1, -1)); break;
    case MoveRight:
    case MoveNext: {
        const int next = shownVisual(visual + 1, 1);
        visual = next < 0 ? visual : next;
        break;
    }
    case MoveHome:
        visual = std::max(0, shownVisual(0, 1));
        // Home and End go to the first or last shown column; with Ctrl held they also go to the
        // first or last row.
        if (modifiers & Qt::ControlModifier)
            row = 0;
        break;
    case MoveEnd:
        visual = std::max(0, shownVisual(columns - 1, -1));
        if (modifiers & Qt::ControlModifier)
            row = rows - 1;
        break;
    }
    // Page and arrow moves that run past either end stop at the first or last row.
    row = std::clamp(row, 0, rows - 1);
    return model_->index(row, header->logicalIndex(visual));
}

void DataGridView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    if (!selectionModel() || model_->rowCount() == 0 || model_->columnCount() == 0)
        return;
    const QRect area = rect.normalized();
    // Both edges are clamped to existing rows, so a drag above or below the viewport still selects
    // through to its end.
    const int top = clampedRowAt(area.top());
    const int bottom = clampedRowAt(area.bottom());
    // Whole rows: the grid selects rows only.
    const QItemSelection selection(model_->index(top, 0), model_->index(bottom, model_->columnCount() - 1));
    selectionModel()->select(selection, command);
}

QRegion DataGridView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const qint64 first = firstShownRow();
    // Only the shown rows, plus one partial row, are turned into region; selected rows far off
    // screen add nothing.
    const qint64 last = first + viewport()->height() / rowHeight_ + 1;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.model() != model_)
            continue;
        const qint64 top = std::max<qint64>(range.top(), first);
        const qint64 bottom = std::min<qint64>(range.bottom(), last);
        if (top > bottom)
            continue;
        // Each range covers the full viewport width, since rows are selected whole.
        region += QRect(0, int((top - first) * rowHeight_), viewport()->width(), int((bottom - top + 1) * rowHeight_));
    }
    return region;
}

QSize DataGridView::viewportSizeHint() const
{
    const qint64 height = qint64(model_->rowCount()) * rowHeight_;
    const QHeaderView* header = horizontalHeader();
    // The height is capped at 2^24 pixels, so a huge row count can't overflow the size hint.
    return QSize(header->length(), (header->isHidden() ? 0 : header->height()) + int(std::min<qint64>(height, 1 << 24)));
}

int DataGridView::sizeHintForRow(int) const
{
    return rowHeight_;
}

int DataGridView::sizeHintForColumn(int column) const
{
    // From the rows shown, as a double click on a column's edge asks.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int width = 0;
    const int first = firstShownRow();
    // Only the shown rows are measured, so a column double-clicked in a table with millions of
    // rows stays fast.
    const int last = std::min(model_->rowCount() - 1, first + shownRows());
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model_->index(row, column);
        width = std::max(width, itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
    return width;
}

void DataGridView::paintEvent(QPaintEvent* event)
{
    const int rows = model_->rowCount();
    const QHeaderView* header = horizontalHeader();
    if (rows == 0 || header->count() == 0)
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const QRect dirty = event->rect();
    // Painting starts at the row under the top of the dirty area, and nothing is drawn when that
    // area lies below the last row.
    const int top = rowAt(std::max(0, dirty.top()));
    if (top < 0)
        return;
    // The +1 covers a row that is only partly inside the dirty area.
    const int bottom = std::min(rows - 1, top + (dirty.bottom() - std::max(0, dirty.top())) / rowHeight_ + 1);
    int left = header->visualIndexAt(dirty.left());
    int right = header->visualIndexAt(dirty.right());
    // visualIndexAt gives -1 past either end, and this widens the span to the first or last
    // column.
    if (left < 0)
        left = 0;
    if (right < 0)
        right = header->count() - 1;
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus() || viewport()->hasFocus();
    QItemSelectionModel* selection = selectionModel();
    for (int row = top; row <= bottom; ++row) {
        const int y = rowViewportPosition(row);
        for (int visual = left; visual <= right; ++visual) {
            const int column = header->logicalIndex(visual);
            if (header->isSectionHidden(column))
                continue;
            const QModelIndex index = model_->index(row, column);
            QStyleOptionViewItem option = base;
            option.rect = QRect(header->sectionViewportPosition(column), y, header->sectionSize(column), rowHeight_);
            if (alternatingRowColors() && (row & 1))
                option.features |= QStyleOptionViewItem::Alternate;
            if (selection && selection->isSelected(index))
                option.state |= QStyle::State_Selected;
            // Cells the model reports as disabled are painted with the disabled colour group.
            if (option.state & QStyle::State_Enabled) {
                const bool enabled = model_->flags(index) & Qt::ItemIsEnabled;
                if (!enabled)
                    option.state &= ~QStyle::State_Enabled;
                option.palette.setCurrentColorGroup(enabled ? QPalette::Normal : QPalette::Disabled);
            }
            if (focused && index == current)
                option.state |= QStyle::State_HasFocus;
            style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
            // The row panel is drawn first, then the delegate draws the cell on top of it.
            itemDelegateForIndex(index)->paint(&painter, option, index);
        }
    }
}

#include "moc_DataGridView.cpp"
