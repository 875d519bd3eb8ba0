#pragma once

#include "engine/ColumnInfo.h"

#include <QList>

// The "columns" reply: a table's columns and whether it has a row identity that can key edits.
struct ColumnsReply {
    QList<ColumnInfo> columns;
    bool rowid = false;

    bool operator==(const ColumnsReply&) const = default;
};
