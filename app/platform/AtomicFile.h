#pragma once

#include "platform/SaveResult.h"

#include <QByteArray>
#include <QString>

// The one way the application writes its files (connections.json, history.json, saved
// queries): the bytes go to a new file beside the target, every write is checked, the file is
// flushed to disk, and only then renamed over the target. Any failure leaves the old file
// as it was and comes back with the system's reason.
class AtomicFile {
public:
    static SaveResult write(const QString& path, const QByteArray& bytes);
};
