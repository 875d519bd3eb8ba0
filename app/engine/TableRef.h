#pragma once

#include "engine/ObjectKind.h"

#include <QHashFunctions>
#include <QString>

// The table or view a tab shows. The kind takes part in equality: a table and a view of the
// same name are different tabs.
struct TableRef {
    QString schema;
    QString name;
    ObjectKind kind = ObjectKind::table;

    bool operator==(const TableRef&) const = default;
};

inline size_t qHash(const TableRef& t, size_t seed = 0)
{
    return qHashMulti(seed, t.schema, t.name, static_cast<int>(t.kind));
}
