/*
 * Default behaviour for a grid source: no default cells, empty cell bytes, no stored or exact
 * rows, and change signals for selection and version.
 */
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

bool GridSource::readsExactRows() const
{
    return false;
}

void GridSource::readExactRows(const GridRows&, const MainThread::Receiver& receiver,
                               std::function<void(ExactRowsOutcome)> done) const
{
    // Even this empty answer is delivered by posting to the receiver rather than by calling done
    // directly.
    MainThread::post(receiver, [done = std::move(done)] { done({}); });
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
