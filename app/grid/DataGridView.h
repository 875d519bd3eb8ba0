#pragma once

#include "grid/GridActions.h"
#include "grid/GridSource.h"

#include <QTableView>

#include <optional>

class CellLineEdit;
class GridCellDelegate;
class GridTableModel;

// The data grid both tabs show their rows in: a table view over a GridSource that reads only
// the visible cells, sizes columns from the first rows, edits in place, and sorts through the
// source from a header click. Its copy, edit and export actions and its context menu are a
// part it owns (actions()).
//
// Every row has one height, so the grid lays its rows out itself (the first shown row is the
// vertical scroll bar's value) and keeps nothing per row; its vertical header stays empty.
// The table view's row functions that read that header are replaced below.
//
// The grid owns no shortcut: the application's Edit menu owns Ctrl+C and Delete and calls
// copySelection() / deleteSelection() of the focused grid's actions (focusedGrid()).
class DataGridView : public QTableView, private GridActions::Grid {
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
    GridSource* source() const override;
    GridTableModel* gridModel() const { return model_; }
    GridActions& actions() const { return *actions_; }

    int focusedColumn() const override { return focusedColumn_; }
    void setFocusedColumn(int displayPosition);
    // The GridColumns in their current display order.
    QList<GridColumn> visibleColumns() const override;
    std::optional<GridColumn> focusedGridColumn() const override;
    std::optional<GridColumn> gridColumnAtDisplay(int displayPosition) const;
    // The selected rows, as ranges.
    GridRows selectedRowList() const override;
    // Begins in-place editing at a row and a display position when the source allows it.
    void beginEditing(int row, int displayPosition) override;
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }
    // Stores the in-place edit that is open, as leaving the cell does; nothing when none is.
    void commitOpenEdit();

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
    QAbstractItemView& itemView() override { return *this; }
    void sync();
    // The source's selection is the grid's: when the source empties it (new rows), the
    // highlight and the current cell go too, and a new source's selection is shown.
    void followSourceSelection();
    void rebuildColumns();
    void updateSortIndicators();
    void headerClicked(int logicalIndex);
    // Tells the source whether the open editor's text would change its cell.
    void reportOpenEdit(const CellLineEdit* editor);
    int displayPositionAt(const QPoint& viewportPoint) const;
    std::optional<int> singleSelectedRow() const;
    int firstShownRow() const;
    // Rows that fit wholly in the viewport, at least one.
    int shownRows() const;
    // A viewport height's row, clamped to the rows.
    int clampedRowAt(int y) const;

    GridTableModel* model_;
    GridActions* actions_;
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
};
