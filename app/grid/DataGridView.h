#pragma once

#include "base/Generation.h"
#include "grid/GridExport.h"
#include "grid/GridSource.h"

#include <QPointer>
#include <QTableView>

#include <functional>

class CellLineEdit;
class GridCellDelegate;
class GridTableModel;
class QMenu;

// The data grid both tabs show their rows in: a table view over a GridSource that reads only
// the visible cells, sizes columns from the first rows, edits in place, sorts through the
// source from a header click, and offers the copy, edit and export actions.
//
// Every row has one height, so the grid lays its rows out itself (the first shown row is the
// vertical scroll bar's value) and keeps nothing per row; its vertical header stays empty.
// The table view's row functions that read that header are replaced below.
//
// The grid owns no shortcut: the application's Edit menu owns Ctrl+C and Delete and calls
// copySelection() / deleteSelection() on the focused grid (focusedGrid()).
class DataGridView : public QTableView {
    Q_OBJECT

public:
    // fontSize: the "gridFontSize" setting; 0 means unset (12 points).
    explicit DataGridView(QWidget* parent = nullptr, double fontSize = -1);
    ~DataGridView() override;

    // The grid whose table or in-place editor has the keyboard focus, if any.
    static DataGridView* focusedGrid();

    // Follows the source: another source rebuilds the columns; the same source rebuilds them
    // when its columns changed and reloads when its version changed. A reload that comes
    // during an in-place edit waits until the edit ends.
    void setSource(GridSource* source);
    GridSource* source() const;
    GridTableModel* gridModel() const { return model_; }

    int focusedColumn() const { return focusedColumn_; }
    void setFocusedColumn(int displayPosition);
    // The GridColumns in their current display order.
    QList<GridColumn> visibleColumns() const;
    std::optional<GridColumn> focusedGridColumn() const;
    std::optional<GridColumn> gridColumnAtDisplay(int displayPosition) const;
    // The selected rows, as ranges.
    GridRows selectedRowList() const;
    // Begins in-place editing at a row and a display position when the source allows it.
    void beginEditing(int row, int displayPosition);
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }
    // Stores the in-place edit that is open, as leaving the cell does; nothing when none is.
    void commitOpenEdit();

    // The context menu for a row (−1: below the rows); nullptr without a source.
    QMenu* contextMenuFor(int row);

    // The Edit menu's commands.
    bool canCopy() const;
    bool canDelete() const;
    void copySelection();
    void deleteSelection();

    // The context menu's actions.
    void copyCell();
    void copyRows();
    void copyAs(GridExport::Format format);
    void copyColumnName();
    void editCell();
    void setNull();
    void setEmpty();
    void duplicateRows();
    void deleteRows();
    void exportAll();

    // Whether a cell shows the focus frame: its display position is the focused column and its
    // row is the one selected row.
    bool isFocusedCell(const QModelIndex& index) const;

    // The row at a height in the viewport, or −1 below the rows.
    int rowAt(int y) const;
    int rowHeight(int row) const;
    int rowViewportPosition(int row) const;
    void selectRow(int row);

    // Typed letters select nothing: the grid has no type-select, and Qt's would read the shown
    // text of every row whenever nothing matched.
    void keyboardSearch(const QString& search) override;
    QModelIndex indexAt(const QPoint& point) const override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    QSize viewportSizeHint() const override;
    int sizeHintForRow(int row) const override;
    int sizeHintForColumn(int column) const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    void sync();
    // The source's selection is the grid's: when the source empties it (new rows), the
    // highlight and the current cell go too, and a new source's selection is shown.
    void followSourceSelection();
    void rebuildColumns();
    void updateSortIndicators();
    void headerClicked(int logicalIndex);
    // Tells the source whether the open editor's text would change its cell.
    void reportOpenEdit(const CellLineEdit* editor);
    void copyText(const QString& text);
    // Sets the clipboard to the text `build` makes of the rows. Short cells are copied at once;
    // long ones are built on the background pool from the result's rows, and the clipboard is set
    // when done unless a newer copy, another source or changed rows came first. `stored` (the
    // rows' stored values) reaches the builder numbered as the rows it gets. A text refused is
    // not copied: an alert tells why.
    using CopyBuilder = std::function<GridExport::Rendered(const GridSource& source, const GridRows& rows,
                                                           const std::shared_ptr<const StoredRows>& stored)>;
    void copyBuilt(const GridRows& rows, const QList<GridColumn>& columns, CopyBuilder build,
                   std::shared_ptr<const StoredRows> stored = nullptr);
    // copyBuilt() with the rows' stored values where a SQLite table's shown text is not the
    // value: all rows (`allStored`, SQL INSERT) or the rows holding a blob shown cut. They are
    // read first, off the GUI thread; without such rows, or a source that reads none, at once.
    void copyWhole(const GridRows& rows, const QList<GridColumn>& columns, CopyBuilder build, bool allStored = false);
    void copyRendered(const GridExport::Rendered& rendered);
    // The focused column of every selected row, in ascending order.
    void setFocusedCells(const std::optional<QString>& value);
    int displayPositionAt(const QPoint& viewportPoint) const;
    std::optional<int> singleSelectedRow() const;
    int firstShownRow() const;
    // Rows that fit wholly in the viewport, at least one.
    int shownRows() const;
    // A viewport height's row, clamped to the rows.
    int clampedRowAt(int y) const;

    GridTableModel* model_;
    GridCellDelegate* delegate_;
    double fontSize_;
    int rowHeight_;
    bool layingOut_ = false;
    qint64 version_ = -1;
    int focusedColumn_ = -1;
    bool reloadPending_ = false;
    // The row of the edit in progress, kept for Tab and Shift+Tab.
    int editRow_ = -1;
    QList<QMetaObject::Connection> sourceConnections_;
    Generation copies_;
};
