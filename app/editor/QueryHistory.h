#pragma once

#include "base/Expected.h"
#include "platform/FileNotice.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class Settings;

// The earlier successful query runs, newest first, kept in history.json. Every QueryHistory
// made for the same file shares one list in the process: a run in any window is recorded
// in that list, and clearing it (the settings window) reaches every window at once, so no
// window writes back entries that another one cleared or misses ones it recorded.
class QueryHistory : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QUuid id;
        QString sql;
        QDateTime date;
        std::optional<QUuid> connection;

        bool operator==(const Entry&) const = default;
    };

    static constexpr qsizetype limit = 500;
    // The file is read only up to this size. Its texts are whole scripts of any length: 500
    // runs of 100 KB each are 50 MB, and a file five times that is still read.
    static constexpr qint64 maxFileSize = 256 * 1024 * 1024;

    // Starts reading the file off the GUI thread, unless another QueryHistory of this process
    // already holds it; entriesChanged follows once it is read (see loaded()). A file that
    // cannot be read, is not a list or holds a key twice in one object is set aside under
    // another name (never overwritten); an entry that cannot be read is skipped and the others
    // are kept.
    explicit QueryHistory(const QString& filePath, QObject* parent = nullptr);
    ~QueryHistory() override;

    const QString& filePath() const { return filePath_; }
    const QList<Entry>& entries() const;
    // Replaces the shared list (the settings window's clear); save() writes it.
    void setEntries(const QList<Entry>& entries);
    // Adds a run at the front, dropping the same text of the same connection and anything
    // past `limit`, and saves. Nothing when "keepHistory" is a Boolean false.
    void record(const QString& sql, const std::optional<QUuid>& connection);
    // Writes the list as it is now atomically, encoded and written off the GUI thread (writes
    // of one file keep their order), once the file has been read; saveFinished tells how it
    // went. The list in memory stays as it is either way.
    void save();
    // Whether a write of this file is still under way.
    bool writing() const;
    // Whether no write is tried: the file could be neither read nor set aside (its load
    // notice says so).
    bool writesBlocked() const;
    // Why the file was not loaded as it stood, for the user; empty when it was.
    QString loadNotice() const;
    // The same with the reader's reason, handed out once in the process (every window shares
    // the file), so the user is told once: absent before the file is read, when it loaded,
    // and once taken.
    std::optional<FileNotice> takeLoadNotice();
    // Whether the file has been read. Until then entries() holds only runs recorded since,
    // and save() waits for the read.
    bool loaded() const;

    // Settings read for "keepHistory"; Settings::shared() unless a test sets its own.
    void setSettings(Settings* settings) { settings_ = settings; }

    // The file's bytes: the runs, newest first, that fit in `maxBytes` (what the reader takes),
    // so a file written is always read again.
    static QByteArray encode(const QList<Entry>& entries, qint64 maxBytes = maxFileSize);
    // The readable entries of a file's bytes, the first `limit` of them with each text of a
    // connection once (as record() keeps them); why not when the bytes are not a JSON array
    // or an object in them holds a key twice.
    static Expected<QList<Entry>, QString> decode(const QByteArray& bytes);

signals:
    void entriesChanged();
    // A save of this QueryHistory ended; `message` says why it failed.
    void saveFinished(bool ok, const QString& message);

private:
    struct Shared;
    // The shared lists of the process, by file.
    static QHash<QString, std::weak_ptr<Shared>>& registry();

    QString filePath_;
    std::shared_ptr<Shared> shared_;
    Settings* settings_ = nullptr;
};
