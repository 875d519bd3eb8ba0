#include "browser/GridSource.h"

bool GridSource::isDefaultCell(qint64, qint64) const
{
    return false;
}

CellBytes GridSource::cellBytes(qint64, qint64) const
{
    return {};
}

std::optional<StoredRows> GridSource::storedRows(const GridRows&) const
{
    return std::nullopt;
}

void GridSource::setSelectedRows(const GridRows& rows)
{
    selectedRows_ = rows;
    emit selectedRowsChanged();
}

void GridSource::raiseGridVersion()
{
    ++gridVersion_;
    emit gridVersionChanged(gridVersion_);
}

#include "moc_GridSource.cpp"
