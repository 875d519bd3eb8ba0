/*
 * Holds one foreign-key column pair as the engine reports it, with equality and a matching Qt hash
 * so it can serve as a QSet or QHash key.
 */
#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

// One column pair of a foreign key; the actions hold the database's own words.
struct ForeignKeyInfo {
    QString name;
    std::optional<QString> column;
    std::optional<QString> referencesTable;
    std::optional<QString> referencesColumn;
    std::optional<QString> onUpdate;
    std::optional<QString> onDelete;

    bool operator==(const ForeignKeyInfo&) const = default;
};

inline size_t qHash(const ForeignKeyInfo& f, size_t seed = 0)
{
    // A present value is prefixed with '+', so an absent field hashes as "" and a present empty
    // text hashes as "+", and the two do not collide.
    const auto part = [](const std::optional<QString>& s) { return s ? QLatin1Char('+') + *s : QString(); };
    return qHashMulti(seed, f.name, part(f.column), part(f.referencesTable), part(f.referencesColumn),
                      part(f.onUpdate), part(f.onDelete));
}
