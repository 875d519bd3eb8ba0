/*
 * Describes one index of a table, with equality and a Qt hash that agrees with it.
 */
#pragma once

#include <QHashFunctions>
#include <QStringList>

#include <optional>

struct IndexInfo {
    QString name;
    bool unique = false;
    bool primary = false;
    QStringList columns;
    std::optional<QString> definition;

    bool operator==(const IndexInfo&) const = default;
};

inline size_t qHash(const IndexInfo& i, size_t seed = 0)
{
    /* has_value is hashed alongside the text, so an absent definition and an empty one hash
       differently. */
    return qHashMulti(seed, i.name, i.unique, i.primary, i.columns, i.definition.value_or(QString()),
                      i.definition.has_value());
}
