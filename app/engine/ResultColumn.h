#pragma once

#include <QHashFunctions>
#include <QString>

// One column of a query result as the engine describes it.
struct ResultColumn {
    QString name;
    QString type;
    bool numeric = false;
    // Some cell holds bytes that are not UTF-8, carried as byte codes (base/Utf8Text.h).
    bool byteCodes = false;

    bool operator==(const ResultColumn&) const = default;
};

inline size_t qHash(const ResultColumn& c, size_t seed = 0)
{
    return qHashMulti(seed, c.name, c.type, c.numeric, c.byteCodes);
}
