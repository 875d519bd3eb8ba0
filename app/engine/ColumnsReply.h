#pragma once

#include "engine/ColumnInfo.h"

#include <QList>
#include <QString>

#include <optional>

// The "columns" reply: a table's columns and whether it has a row identity that can key edits.
struct ColumnsReply {
    QList<ColumnInfo> columns;
    bool rowid = false;
    // SQLite: a STRICT table, whose ANY columns keep the storage class they are given.
    std::optional<bool> strict;
    // PostgreSQL: the table has inheritance children, whose rows its pages show beside its own.
    std::optional<bool> children;
    // SQLite: why a change of a row would not be kept as that row ("index": a full-text index
    // over another table's rows or none; "shadow": a virtual table's own index; "module": a
    // virtual table whose module keeps no rows of its own), and a virtual table's module.
    std::optional<QString> readOnly;
    std::optional<QString> module;

    bool operator==(const ColumnsReply&) const = default;
};
