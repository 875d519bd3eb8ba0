#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

// One column of a table, from the "columns" and "structure" replies.
struct ColumnInfo {
    QString name;
    QString type;
    bool nullable = true;
    std::optional<QString> defaultValue;  // the engine's "default"
    qint64 primaryKey = 0;                // 1-based position in the primary key; 0 when not in it
    bool numeric = false;
    std::optional<QString> comment;
    std::optional<bool> generated;
    // SQLite: false on the one INTEGER PRIMARY KEY of a rowid table that is not the row
    // identity itself (declared DESC), which the database does not fill for a new row.
    std::optional<bool> rowidAlias;

    bool operator==(const ColumnInfo&) const = default;
};

inline size_t qHash(const ColumnInfo& c, size_t seed = 0)
{
    return qHashMulti(seed, c.name, c.type, c.nullable, c.defaultValue.value_or(QString()),
                      c.defaultValue.has_value(), c.primaryKey, c.numeric, c.comment.value_or(QString()),
                      c.comment.has_value(), c.generated.value_or(false), c.generated.has_value(),
                      c.rowidAlias.value_or(true));
}
