#pragma once

#include "base/Expected.h"

#include <QString>

// Writes a file the user named in a save panel: the bytes go to a new file beside the name
// (without a name of its own until the commit, where the file system allows it), which is
// flushed to disk and then renamed over the name. What is replaced is the name itself: a link
// there is replaced by the new file, never followed, so no file the user did not name is
// written. A link that is another user's, or any link in a shared folder that only lets owners
// remove their entries (a sticky folder such as /tmp, where others plant names), is refused
// before anything is written, as is a database file a connection has open. Not thread-safe;
// any one thread.
class ChosenFileWriter {
public:
    explicit ChosenFileWriter(const QString& path);
    // A file not committed leaves nothing behind.
    ~ChosenFileWriter();
    ChosenFileWriter(const ChosenFileWriter&) = delete;
    ChosenFileWriter& operator=(const ChosenFileWriter&) = delete;

    // Whether the name may be written; why not as a text for the user.
    static Expected<void, QString> checkName(const QString& path);

    // Why not, below, is for the user: in Danish, with the system's own words (often English)
    // on a line under the cause where the system gave the reason.

    // Makes the new file; why not when the name is refused or the file cannot be made.
    Expected<void, QString> open();
    // All of the bytes, or why not.
    Expected<void, QString> write(const char* data, qint64 size);
    // On disk, then in place of the name; why not (the name keeps what it had).
    Expected<void, QString> commit();
    // Gives up: the new file goes, the name keeps what it had.
    void cancel();

    // The new file's descriptor while it is open; -1 otherwise.
    int handle() const { return fd_; }

private:
    // The cause of `error` and the system's words for it; the new file goes.
    Unexpected<QString> fail(int error);

    const QString path_;
    int fd_ = -1;
    // The new file's name, once it has one.
    QByteArray tempName_;
};
