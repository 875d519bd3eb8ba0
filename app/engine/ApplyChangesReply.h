#pragma once

#include <QList>
#include <QStringList>

// The "apply_changes" reply: one affected-row count per statement, in statement order.
struct ApplyChangesReply {
    QList<qint64> affected;
    QStringList statements;

    bool operator==(const ApplyChangesReply&) const = default;
};
