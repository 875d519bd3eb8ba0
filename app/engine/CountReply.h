#pragma once

#include <QtGlobal>

#include <optional>

// The "count" reply: an exact count, or (PostgreSQL, large tables) an estimate that may be absent.
struct CountReply {
    std::optional<qint64> count;
    bool estimated = false;

    bool operator==(const CountReply&) const = default;
};
