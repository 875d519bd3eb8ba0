#pragma once

#include "base/Generation.h"
#include "grid/GridExport.h"
#include "grid/GridSource.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QAbstractItemView;
class QMenu;

// The data grid's actions on its selected rows and focused column: the copies (to the
// clipboard, in the export formats), the edits of the context menu, the export, and that
// menu itself. A part of the grid (DataGridView::actions()), which keeps layout, editing and
// selection; the Edit menu reaches it through the focused grid.
class GridActions : public QObject {
    Q_OBJECT

public:
    // What the actions read of the grid they act on, and ask of it.
    class Grid {
    public:
        virtual GridSource* source() const = 0;
        virtual GridRows selectedRowList() const = 0;
        // The focused column's display position (−1: none) and its column.
        virtual int focusedColumn() const = 0;
        virtual std::optional<GridColumn> focusedGridColumn() const = 0;
        // The columns in their display order.
        virtual QList<GridColumn> visibleColumns() const = 0;
        virtual void beginEditing(int row, int displayPosition) = 0;
        // The grid as a view: its rows, scrolling, and the window menus and notices belong to.
        virtual QAbstractItemView& itemView() = 0;

    protected:
        ~Grid() = default;
    };

    // A child of the grid's view.
    explicit GridActions(Grid& grid);

    // The context menu for a row (−1: below the rows); nullptr without a source.
    QMenu* contextMenuFor(int row);

    // The Edit menu's commands.
    bool canCopy() const;
    bool canDelete() const;
    void copySelection();
    // Deletes the selected rows, or takes their deletion back (also the context menu's).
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
    void exportAll();

private:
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
    // copyBuilt() with the stored values a text of `format` needs of the rows
    // (GridExport::rowsToReadStored). They are read first, off the GUI thread; without such
    // rows at once.
    void copyWhole(const GridRows& rows, const QList<GridColumn>& columns, CopyBuilder build, GridExport::Format format);
    void copyRendered(const GridExport::Rendered& rendered);
    // The focused column of every selected row, in ascending order.
    void setFocusedCells(const std::optional<QString>& value);

    Grid& grid_;
    Generation copies_;
};
