#pragma once

#include "browser/EditSession.h"
#include "engine/ColumnInfo.h"
#include "engine/TableRef.h"
#include "engine/TableStructure.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <optional>

#include "workspace/Workspace.h"

// The model of one table tab: the table it shows, its columns and structure once read, and
// the user's pending edits.
class TableBrowser : public QObject {
    Q_OBJECT
public:
    // Holds the workspace without owning it; loads nothing until reload().
    TableBrowser(TableRef ref, Workspace* workspace);

    const TableRef& ref() const { return ref_; }
    Workspace* workspace() const { return workspace_; }

    const EditSession& edits() const { return edits_; }
    void setEdits(const EditSession& edits);

    const QList<ColumnInfo>& columns() const { return columns_; }
    // Emptied, the next load reads the columns again.
    void setColumns(const QList<ColumnInfo>& columns);
    const std::optional<TableStructure>& structure() const { return structure_; }
    // Cleared, the structure is read again when next shown.
    void setStructure(const std::optional<TableStructure>& structure);

    // Starts a new load of the current page; nothing without a workspace or its engine.
    void reload(bool resetCount);

signals:
    void editsChanged();
    void columnsChanged();
    void structureChanged();

private:
    const TableRef ref_;
    QPointer<Workspace> workspace_;
    EditSession edits_;
    QList<ColumnInfo> columns_;
    std::optional<TableStructure> structure_;
};
