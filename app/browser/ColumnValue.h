#pragma once

#include <QList>
#include <QString>

#include <optional>

// One [column name, value] pair of a row key, an update's "set" or an insert's "values";
// an absent value is SQL NULL.
struct ColumnValue {
    QString column;
    std::optional<QString> value;

    bool operator==(const ColumnValue&) const = default;
};

// The stored values that name one row in the database: its primary-key columns in key order,
// with the table it lives in where inheritance children share the key ("tableoid"); or its row
// identity ("__ovrin_rowid__") with every value the page read of it, which a rowid taken over
// by another row would not have.
using RowKey = QList<ColumnValue>;
