#pragma once

#include "engine/ObjectKind.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

// One entry of the "objects" reply.
struct DBObject {
    QString name;
    ObjectKind kind = ObjectKind::table;
    std::optional<qint64> estimatedRows;
    std::optional<bool> partition;
    std::optional<bool> system;
    std::optional<QString> oid;
    std::optional<QString> arguments;

    // Identity in lists: kind, name and arguments, so overloaded functions stay apart.
    QString id() const;

    bool operator==(const DBObject&) const = default;
};

size_t qHash(const DBObject& object, size_t seed = 0);
