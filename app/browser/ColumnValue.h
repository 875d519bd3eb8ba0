#pragma once

#include <QList>
#include <QString>

#include <optional>

// One [column name, value] pair of a row key, an update's "set" or an insert's "values";
// an absent value is SQL NULL. In a key the value may instead name what no column name can
// spell: the row identity, the PostgreSQL table the row lives in, or the row's check value.
struct ColumnValue {
    enum class Kind { column,
                      rowid,
                      table,
                      check };

    QString column;
    std::optional<QString> value;
    Kind kind = Kind::column;

    bool operator==(const ColumnValue&) const = default;
};

// The stored values that name one row in the database: its primary-key columns in key order,
// or its row identity; with what the page read of it to prove it is that row (its table among
// inheritance children, its check value).
using RowKey = QList<ColumnValue>;
