/*
 * Hides the vertical header and ignores any model or selection model it is given.
 */
#include "grid/GridRowHeader.h"

GridRowHeader::GridRowHeader(QWidget* parent)
    : QHeaderView(Qt::Vertical, parent)
{
    hide();
}

void GridRowHeader::setModel(QAbstractItemModel*)
{
}

void GridRowHeader::setSelectionModel(QItemSelectionModel*)
{
}

#include "moc_GridRowHeader.cpp"
