/*
 * Holds one constraint's name, kind and optional definition, with equality and a hash that agree.
 */
#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

struct ConstraintInfo {
    QString name;
    QString kind;
    std::optional<QString> definition;

    bool operator==(const ConstraintInfo&) const = default;
};

inline size_t qHash(const ConstraintInfo& c, size_t seed = 0)
{
    /* An absent definition and an empty one hash apart, because has_value is hashed too. */
    return qHashMulti(seed, c.name, c.kind, c.definition.value_or(QString()), c.definition.has_value());
}
