#pragma once

#include "base/Expected.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

// The file Queries/<connection UUID>.json: the texts of a connection's open query tabs.
struct SavedQuery {
    QUuid id;  // the query document's id, not the tab's
    QString title;
    QString text;

    bool operator==(const SavedQuery&) const = default;
};

class SavedQueries {
public:
    // The file is read only up to this size: the tabs may hold long scripts, so it is the
    // history's limit (a few times what a busy window holds).
    static constexpr qint64 maxFileSize = 256 * 1024 * 1024;

    // A compact JSON array in tab order.
    static QByteArray encode(const QList<SavedQuery>& queries);
    // The entries, or why not: the whole text must be an array of entries with all three keys,
    // and no object in it may hold a key twice.
    static Expected<QList<SavedQuery>, QString> decode(const QByteArray& bytes);
};
