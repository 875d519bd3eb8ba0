#include "editor/QueryHistory.h"

#include "connections/ConnectionConfig.h"
#include "connections/JsonUuid.h"
#include "base/JsonFields.h"
#include "base/JsonText.h"
#include "base/MainThread.h"
#include "base/SerialQueue.h"
#include "platform/AtomicFile.h"
#include "platform/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <utility>

// What reading a file found.
struct LoadedHistory {
    QList<QueryHistory::Entry> entries;
    FileNotice notice;
    bool writeBlocked = false;
};

// The one list of a file, shared by every QueryHistory of the process that names it.
struct QueryHistory::Shared {
    QString path;
    QList<Entry> entries;
    QList<QueryHistory*> holders;
    FileNotice loadNotice;
    bool noticeTaken = false;
    // The file is read off the GUI thread. Until it has been, runs recorded are kept in front
    // of what it holds, a list set meanwhile (a clear) replaces what it holds, and saves wait: a write now would
    // replace the file with the few entries recorded meanwhile.
    bool loaded = false;
    bool replacedBeforeLoad = false;
    QList<QPointer<QueryHistory>> savesAfterLoad;
    // Set when an unreadable file could not be moved aside: writing would destroy it.
    bool writeBlocked = false;
    // The read and the writes run here, in order; its end waits for the last of them.
    SerialQueue writer{QStringLiteral("ovrin.history")};
    int pendingWrites = 0;

    static LoadedHistory read(const QString& path);
    void finishLoad(LoadedHistory loadedFile);
    void changed()
    {
        for (QueryHistory* holder : std::as_const(holders))
            emit holder->entriesChanged();
    }
};

namespace {

QString registryKey(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace

// A date as seconds since 2001, as referenceSeconds writes it.
static bool readJson(const QJsonValue& v, QDateTime& out, JsonFields::Failure& failure, const JsonPath& path)
{
    const QDateTime date = v.isDouble() ? dateFromReferenceSeconds(v.toDouble()) : QDateTime();
    if (!date.isValid()) {
        failure.fail(QStringLiteral("Forventede en dato %1").arg(path.place()));
        return false;
    }
    out = date;
    return true;
}

static bool readJson(const QJsonValue& v, QueryHistory::Entry& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("id", out.id);
    f.required("sql", out.sql);
    f.required("date", out.date);
    f.optional("connection", out.connection);
    return !failure.failed();
}

// A file that cannot be read may hold history the user wants back (written by a newer
// version, or damaged): it is kept under another name, and nothing is written while that is
// impossible.
LoadedHistory QueryHistory::Shared::read(const QString& path)
{
    LoadedHistory found;
    const AtomicFile::LoadResult loaded = AtomicFile::readOrSetAside(path, maxFileSize, [&found](const QByteArray& bytes) -> Expected<void, QString> {
        Expected<QList<Entry>, QString> decoded = decode(bytes);
        if (!decoded)
            return Unexpected(std::move(decoded).error());
        found.entries = std::move(decoded).value();
        return {};
    });
    switch (loaded.status) {
    case AtomicFile::LoadStatus::missing:
    case AtomicFile::LoadStatus::loaded:
        break;
    case AtomicFile::LoadStatus::setAside:
        found.notice = {QObject::tr("Forespørgselshistorikken kunne ikke læses. Den er gemt som %1, og historikken "
                                    "starter tom.")
                            .arg(QDir::toNativeSeparators(loaded.asidePath)),
                        loaded.reason};
        break;
    case AtomicFile::LoadStatus::stuck:
        found.writeBlocked = true;
        found.notice = {QObject::tr("Forespørgselshistorikken (%1) kunne ikke læses og heller ikke flyttes til side. "
                                    "Nye kørsler gemmes ikke i den, så filen ikke overskrives.")
                            .arg(QDir::toNativeSeparators(path)),
                        loaded.reason};
        break;
    }
    return found;
}

void QueryHistory::Shared::finishLoad(LoadedHistory loadedFile)
{
    loaded = true;
    loadNotice = loadedFile.notice;
    writeBlocked = loadedFile.writeBlocked;
    if (!replacedBeforeLoad) {
        // Runs recorded meanwhile are the newest; the file's entries follow, without the
        // texts recorded again and up to the limit.
        for (Entry& entry : loadedFile.entries) {
            if (entries.size() >= limit)
                break;
            const bool again = std::any_of(entries.cbegin(), entries.cend(), [&](const Entry& e) {
                return e.sql == entry.sql && e.connection == entry.connection;
            });
            if (!again)
                entries.append(std::move(entry));
        }
    }
    changed();
    for (const QPointer<QueryHistory>& holder : std::exchange(savesAfterLoad, {}))
        if (holder)
            holder->save();
}

QHash<QString, std::weak_ptr<QueryHistory::Shared>>& QueryHistory::registry()
{
    static QHash<QString, std::weak_ptr<Shared>> files;
    return files;
}

QueryHistory::QueryHistory(const QString& filePath, QObject* parent) : QObject(parent), filePath_(filePath)
{
    const QString key = registryKey(filePath);
    shared_ = registry().value(key).lock();
    if (!shared_) {
        shared_ = std::make_shared<Shared>();
        shared_->path = filePath;
        registry().insert(key, shared_);
        std::weak_ptr<Shared> weakShared = shared_;
        shared_->writer.post([path = filePath, weakShared] {
            LoadedHistory found = Shared::read(path);
            MainThread::post(MainThread::Receiver::unguarded(), [weakShared, found = std::move(found)]() mutable {
                if (const std::shared_ptr<Shared> shared = weakShared.lock())
                    shared->finishLoad(std::move(found));
            });
        });
    }
    shared_->holders.append(this);
}

QueryHistory::~QueryHistory()
{
    shared_->holders.removeOne(this);
    if (shared_.use_count() == 1)
        registry().remove(registryKey(filePath_));
}

const QList<QueryHistory::Entry>& QueryHistory::entries() const
{
    return shared_->entries;
}

QString QueryHistory::loadNotice() const
{
    return shared_->loadNotice.message;
}

std::optional<FileNotice> QueryHistory::takeLoadNotice()
{
    if (!shared_->loaded || shared_->loadNotice.message.isEmpty() || std::exchange(shared_->noticeTaken, true))
        return std::nullopt;
    return shared_->loadNotice;
}

bool QueryHistory::loaded() const
{
    return shared_->loaded;
}

void QueryHistory::setEntries(const QList<Entry>& entries)
{
    if (!shared_->loaded)
        shared_->replacedBeforeLoad = true;
    if (entries == shared_->entries)
        return;
    shared_->entries = entries;
    shared_->changed();
}

void QueryHistory::record(const QString& sql, const std::optional<QUuid>& connection)
{
    const Settings& settings = settings_ ? *settings_ : Settings::shared();
    if (!settings.keepHistory())
        return;
    QList<Entry>& list = shared_->entries;
    list.removeIf([&](const Entry& e) { return e.sql == sql && e.connection == connection; });
    list.prepend({QUuid::createUuid(), sql, QDateTime::currentDateTimeUtc(), connection});
    if (list.size() > limit)
        list.resize(limit);
    shared_->changed();
    save();
}

QByteArray QueryHistory::encode(const QList<Entry>& entries, qint64 maxBytes)
{
    // Object by object into one buffer: the same bytes as a QJsonArray of them, in half the
    // time and without a second copy of every text (50 MB of them with large entries).
    QByteArray out(1, '[');
    for (const Entry& e : entries) {
        QJsonObject o{{QStringLiteral("id"), uuidText(e.id)},
                      {QStringLiteral("sql"), e.sql},
                      {QStringLiteral("date"), referenceSeconds(e.date)}};
        if (e.connection)
            o.insert(QStringLiteral("connection"), uuidText(*e.connection));
        const QByteArray object = QJsonDocument(o).toJson(QJsonDocument::Compact);
        // A run that does not fit is left out, never the whole file unread.
        if (out.size() + 1 + object.size() + 1 > maxBytes)
            continue;
        if (out.size() > 1)
            out += ',';
        out += object;
    }
    out += ']';
    return out;
}

Expected<QList<QueryHistory::Entry>, QString> QueryHistory::decode(const QByteArray& bytes)
{
    // The file is newest first and only the first `limit` runs are kept, so only they are
    // decoded. The rest is still read, a part at a time, to tell whether the file is whole:
    // as one document, a file of three million runs took gigabytes.
    QList<Entry> entries;
    // The runs kept, by text: a run again is dropped, as recording it would have.
    QMultiHash<QString, std::optional<QUuid>> kept;
    const Expected<void, QString> read = readJsonArrayInParts(bytes, 1024 * 1024, [&](const QJsonArray& part) {
        for (qsizetype i = 0; i < part.size() && entries.size() < limit; ++i) {
            Expected<Entry, QString> entry = JsonFields::readValue<Entry>(part[i]);
            if (!entry)
                continue;
            bool again = false;
            for (auto it = kept.constFind(entry->sql); it != kept.cend() && it.key() == entry->sql && !again; ++it)
                again = *it == entry->connection;
            if (again)
                continue;
            kept.insert(entry->sql, entry->connection);
            entries.append(std::move(entry).value());
        }
    });
    if (!read)
        return Unexpected(read.error());
    return entries;
}

void QueryHistory::save()
{
    if (!shared_->loaded) {
        if (!shared_->savesAfterLoad.contains(this))
            shared_->savesAfterLoad.append(this);
        return;
    }
    if (shared_->writeBlocked) {
        emit saveFinished(false, shared_->loadNotice.message);
        return;
    }
    ++shared_->pendingWrites;
    std::weak_ptr<Shared> weakShared = shared_;
    MainThread::Receiver receiver(this);
    // The list as it is now, encoded on the writer: 500 large entries take the GUI thread
    // half a second to encode. The copy shares the texts (implicitly shared, safe to read
    // from another thread while the GUI thread changes its own list), and the writer's
    // order keeps the saves' order.
    shared_->writer.post([path = shared_->path, entries = shared_->entries, weakShared, receiver, this] {
        const Expected<void, QString> result = AtomicFile::write(path, encode(entries));
        MainThread::post(MainThread::Receiver::unguarded(), [weakShared, receiver, this, result] {
            if (const std::shared_ptr<Shared> shared = weakShared.lock())
                --shared->pendingWrites;
            if (receiver.alive())
                emit saveFinished(result.has_value(), result ? QString() : result.error());
        });
    });
}

bool QueryHistory::writesBlocked() const
{
    return shared_->writeBlocked;
}

bool QueryHistory::writing() const
{
    return shared_->pendingWrites > 0 || !shared_->savesAfterLoad.isEmpty();
}

#include "moc_QueryHistory.cpp"
