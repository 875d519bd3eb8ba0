#pragma once

#include "browser/FilterOp.h"

#include <QString>
#include <QUuid>

// One row of the filter bar. Rows are told apart by `id`: two rows with the same fields but
// different ids are different rows.
struct FilterItem {
    QUuid id;
    QString column;  // empty: no column chosen
    FilterOp op = FilterOp::contains;
    QString value;  // as typed, never trimmed; kept while the operator needs none
    bool enabled = true;

    // A new row: fresh id, "contains", empty value, enabled.
    static FilterItem make(const QString& column);

    bool operator==(const FilterItem&) const = default;
};

inline size_t qHash(const FilterItem& item, size_t seed = 0)
{
    return qHashMulti(seed, item.id, item.column, static_cast<int>(item.op), item.value, item.enabled);
}
