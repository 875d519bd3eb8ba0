// A named group of saved connections.
#pragma once

#include <QHashFunctions>
#include <QString>
#include <QUuid>

struct ConnectionGroup {
    QUuid id = QUuid::createUuid();
    QString name;

    bool operator==(const ConnectionGroup&) const = default;
};

// Hashes the same two fields the defaulted operator== compares, so equal groups always hash equal.
inline size_t qHash(const ConnectionGroup& group, size_t seed = 0)
{
    return qHashMulti(seed, group.id, group.name);
}
