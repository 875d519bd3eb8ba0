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
    // PostgreSQL: the table has inheritance children, whose rows its pages show beside its own.
    std::optional<bool> children;

    bool operator==(const ColumnsReply&) const = default;
};
