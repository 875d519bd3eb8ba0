/*
 * Creates a new filter row for a given column with a fresh id.
 */
#include "browser/FilterItem.h"

FilterItem FilterItem::make(const QString& column)
{
    FilterItem item;
    item.id = QUuid::createUuid();
    item.column = column;
    return item;
}
