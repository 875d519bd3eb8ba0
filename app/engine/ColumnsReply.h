#pragma once

#include "engine/ColumnInfo.h"

#include <QList>

#include <optional>

// The "columns" reply: a table's columns and whether it has a row identity that can key edits.
struct ColumnsReply {
    QList<ColumnInfo> columns;
    bool rowid = false;
    // SQLite: a STRICT table, whose ANY columns keep the storage class they are given.
    std::optional<bool> strict;

    bool operator==(const ColumnsReply&) const = default;
};
