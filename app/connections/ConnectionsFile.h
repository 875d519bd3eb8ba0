// connections.json: every saved connection and group in one JSON object, written whole
// and atomically, read leniently about missing keys and enumeration values but
// strictly about the form of every other value.
#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/ConnectionGroup.h"
#include "base/Expected.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class ConnectionsFile {
public:
    // A connection takes well under a kilobyte in the file, so 8 MB hold thousands more than
    // anyone keeps; a larger file is not read. The file is bounded by its bytes only: a list
    // is read whole when the writer could fit it in those bytes (some 13,000 connections),
    // and nothing short of that is refused.
    static constexpr qint64 maxFileSize = 8 * 1024 * 1024;

    struct Contents {
        QList<ConnectionConfig> connections;
        QList<ConnectionGroup> groups;

        bool operator==(const Contents&) const = default;
    };

    enum class Status { loaded,
                        missing,
                        unreadable };
    struct ReadResult {
        Status status = Status::missing;
        Contents contents;  // empty unless loaded
        QString reason;     // why it is unreadable, when the system or the reader says
    };

    // Pretty-printed with sorted keys; absent optional fields are left out, never null.
    static QByteArray encode(const Contents& contents);
    // The contents, or why the text is not a connections file this program can load whole
    // (more connections and groups than `leastSize` lets into `maxFileSize` bytes included,
    // or an object that names a key twice).
    static Expected<Contents, QString> decode(const QByteArray& bytes);

    static ReadResult read(const QString& path);
    // The fewest bytes the writer takes for so many connections and groups (each at least a
    // record of empty texts).
    static qint64 leastSize(qsizetype connections, qsizetype groups);
    // Whether so many connections and groups could fit in `maxFileSize` bytes at all; why
    // not, with the least size they would take. Cheap: an import of many records is refused
    // before it copies them.
    static Expected<void, QString> checkLeastSize(qsizetype connections, qsizetype groups);
    // The file's bytes for the contents, or why `read` would refuse them: more than
    // `maxFileSize` bytes (the reason says how many and the limit).
    static Expected<QByteArray, QString> bytesToWrite(const Contents& contents);
    // Replaces the file whole or not at all; what `read` would refuse is not written.
    static Expected<void, QString> write(const QString& path, const Contents& contents);
};
