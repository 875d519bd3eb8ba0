#include "browser/TableBrowser.h"

#include "workspace/Workspace.h"

TableBrowser::TableBrowser(TableRef ref, Workspace* workspace) : ref_(std::move(ref)), workspace_(workspace) {}

void TableBrowser::setEdits(const EditSession& edits)
{
    if (edits == edits_)
        return;
    edits_ = edits;
    emit editsChanged();
}

void TableBrowser::setColumns(const QList<ColumnInfo>& columns)
{
    if (columns == columns_)
        return;
    columns_ = columns;
    emit columnsChanged();
}

void TableBrowser::setStructure(const std::optional<TableStructure>& structure)
{
    if (structure == structure_)
        return;
    structure_ = structure;
    emit structureChanged();
}

void TableBrowser::reload(bool)
{
    if (!workspace_ || !workspace_->engine())
        return;
}
