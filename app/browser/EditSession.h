#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// A table tab's pending changes: updated cells per page row, new rows, rows to delete.
// A value of none means NULL.
struct EditSession {
    QMap<qint64, QMap<qint64, std::optional<QString>>> updates;
    QList<QMap<qint64, std::optional<QString>>> inserts;
    QSet<qint64> deletes;

    bool operator==(const EditSession&) const = default;
};
