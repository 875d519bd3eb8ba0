#pragma once

#include "engine/ResultColumn.h"

#include <QJsonValue>
#include <QList>
#include <QStringList>

#include <optional>

// What a query run reports besides its cells. A default-made value is the "empty metadata"
// that stands in when the engine's text cannot be read.
struct ResultMeta {
    QList<ResultColumn> columns;
    qint64 rows = 0;
    std::optional<qint64> affected;
    QStringList messages;
    double elapsedMs = 0;
    bool truncated = false;
    qint64 statements = 0;
    qint64 hiddenLeading = 0;
    // A table page's: what it read of its table's definition, which a save of edits made on it
    // hands back to the engine as it came (undefined for any other result).
    QJsonValue definition;

    bool operator==(const ResultMeta&) const = default;
};
