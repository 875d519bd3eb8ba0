#pragma once

#include "engine/EngineError.h"

#include <ovrin/engine.h>

#include <QList>
#include <QStringList>

// The "apply_changes" reply: one affected-row count per statement, in statement order.
struct ApplyChangesReply {
    QList<qint64> affected;
    QStringList statements;

    // The request's member that bounds how long the save waits for another session's lock.
    static constexpr const char* lockWaitKey = "lock_wait_ms";
    // The save was refused, nothing of it saved, because that wait ran out.
    static bool lockWaitRanOut(const EngineError& error)
    {
        return error.code == QLatin1String("QUERY") && error.message == QLatin1String(OVRIN_LOCK_WAIT_REFUSED);
    }
    // The connection was lost once the save's COMMIT was sent: it may be saved or not.
    static bool outcomeUnknown(const EngineError& error)
    {
        return error.code == QLatin1String("CLOSED") && error.message.startsWith(QLatin1String(OVRIN_SAVE_OUTCOME_UNKNOWN));
    }

    bool operator==(const ApplyChangesReply&) const = default;
};
