#pragma once

#include "base/Expected.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The one way the application writes its files (connections.json, history.json, saved
// queries): the bytes go to a new file beside the target (without a name until they are all
// on disk, where the file system allows it), every write is checked, the file is flushed to
// disk, and only then renamed over the target. Any failure leaves the old file as it was and
// comes back with the system's reason; a process killed meanwhile leaves no file behind.
// The application's files are the user's alone, as OpenSSH keeps its own: written 0600 in
// folders made 0700, and read only while the user owns them and no one else may write them.
class AtomicFile {
public:
    // The file is written with mode 0600, whatever the one it replaces had.
    static Expected<void, QString> write(const QString& path, const QByteArray& bytes);
    // Creates the folder and the folders above it that are missing, each 0700; a failure
    // names the folder that could not be made and the system's reason.
    static Expected<void, QString> makeFolder(const QString& path);

    // Whose file is read: one from outside (a key, another client's list) is read whoever owns
    // it; one of the application's own is read only while this user owns it and neither the
    // group nor others may write it, for whoever can write it could point a saved connection
    // at their own host.
    enum class Origin { outside,
                        own };

    // The reading twin: the whole file, or that it is missing or could not be opened or read.
    // Only a regular file is read (a link to one is followed): a pipe would wait for a writer
    // and a device may never end, so neither is even opened. A file larger than `maxBytes`
    // (each caller names what its kind of file never reaches) is not read either, nor an own
    // file that another user owns or may write (unreadable, saying so).
    enum class ReadStatus { missing,
                            read,
                            unreadable,
                            tooLarge };
    struct ReadResult {
        ReadStatus status = ReadStatus::missing;
        QByteArray bytes;  // empty unless read
        QString reason;    // why it is missing or unreadable, for the user
    };
    static ReadResult read(const QString& path, qint64 maxBytes, Origin origin = Origin::outside);

    // Reads one of the application's own files and hands its bytes to `accept`, which uses
    // them or says why it could not. A file that could not be read (no regular file, too
    // large, or another user's or writable by others, included), or whose bytes were refused,
    // may be the user's only copy of its data: it is moved aside
    // (UnreadableFile) so the next write does not replace it.
    // `stuck`: it could not be moved either, and nothing may be written over it.
    enum class LoadStatus { missing,
                            loaded,
                            setAside,
                            stuck };
    struct LoadResult {
        LoadStatus status = LoadStatus::missing;
        QString asidePath;  // where the file now lies when set aside
        // Why it was not used, set aside or stuck: the system's reason or `accept`'s; empty
        // when there is none to give (a file too large).
        QString reason;
    };
    static LoadResult readOrSetAside(const QString& path, qint64 maxBytes,
                                     const std::function<Expected<void, QString>(const QByteArray&)>& accept);
};
