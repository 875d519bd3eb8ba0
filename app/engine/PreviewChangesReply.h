#pragma once

#include <QStringList>

// The "preview_changes" reply: the statements that applying the batch would run.
struct PreviewChangesReply {
    QStringList statements;

    bool operator==(const PreviewChangesReply&) const = default;
};
