/*
 * Gathers a table's columns, rowid flag, indexes, foreign keys, constraints and DDL as one reply,
 * with memberwise equality.
 */
#pragma once

#include "engine/ColumnInfo.h"
#include "engine/ConstraintInfo.h"
#include "engine/ForeignKeyInfo.h"
#include "engine/IndexInfo.h"

#include <QList>

// The "structure" reply.
struct TableStructure {
    QList<ColumnInfo> columns;
    bool rowid = false;
    QList<IndexInfo> indexes;
    QList<ForeignKeyInfo> foreignKeys;
    QList<ConstraintInfo> constraints;
    QString ddl;

    bool operator==(const TableStructure&) const = default;
};
