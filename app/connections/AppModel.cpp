/*
 * Carries requests between windows: setters store a value and emit its change signal only when it
 * differs, while enqueue always appends and emits, so one id can be queued more than once.
 * openSQLite finds or creates a SQLite connection record in the ConnectionStore and queues its id.
 * openHandedFiles removes duplicates and caps the handed paths before passing each to openSQLite,
 * and openSample leaves building to SampleDatabase and queues the id it reports.
 */
#include "connections/AppModel.h"

#include "connections/NameList.h"
#include "connections/SampleDatabase.h"
#include "platform/Bookmark.h"
#include "platform/FileArguments.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

AppModel& AppModel::shared()
{
    // Made on the first call and never deleted, so it stays valid for the rest of the program.
    static AppModel* model = new AppModel(ConnectionStore::shared());
    return *model;
}

AppModel::AppModel(ConnectionStore& store, QObject* parent)
    : QObject(parent), store_(store)
{
}

void AppModel::setPendingOpen(const QList<QUuid>& ids)
{
    if (ids == pendingOpen_)
        return;
    pendingOpen_ = ids;
    emit pendingOpenChanged();
}

void AppModel::setShowNewConnection(bool show)
{
    if (show == showNewConnection_)
        return;
    showNewConnection_ = show;
    emit showNewConnectionChanged();
}

void AppModel::setShowImport(bool show)
{
    if (show == showImport_)
        return;
    showImport_ = show;
    emit showImportChanged();
}

void AppModel::setEditingConnection(const std::optional<ConnectionConfig>& config)
{
    if (config == editingConnection_)
        return;
    editingConnection_ = config;
    emit editingConnectionChanged();
}

void AppModel::enqueue(const QUuid& id)
{
    pendingOpen_.append(id);
    emit pendingOpenChanged();
}

std::optional<QUuid> AppModel::openSQLite(const QString& givenPath)
{
    // The path is cleaned after being made absolute so that "dir/../shop.db" matches a stored
    // "shop.db" in the same folder; the match below is exact text, so two different spellings of
    // one file through a link still make two records.
    const QString path = QDir::cleanPath(QFileInfo(givenPath).absoluteFilePath());
    // A copy: saving the refreshed record replaces the store's list under the loop.
    const QList<ConnectionConfig> connections = store_.connections();
    for (const ConnectionConfig& c : connections) {
        if (c.kind == DatabaseKind::sqlite && c.sqlitePath == path) {
            // A store write failure is reported through storeFailed but the existing connection is
            // still queued and returned.
            ConnectionConfig refreshed = c;
            refreshed.sqliteBookmark = Bookmark::create(path);
            // The record is saved already; a bookmark that could not be refreshed does not
            // keep it from opening.
            if (const Expected<void, QString> saved = store_.upsert(refreshed); !saved)
                emit storeFailed(saved.error());
            enqueue(c.id);
            return c.id;
        }
    }
    ConnectionConfig c;
    c.kind = DatabaseKind::sqlite;
    const QFileInfo file(path);
    // "shop.db" is named "shop"; a file such as ".db", whose complete base name is empty, keeps
    // its whole file name.
    c.name = file.completeBaseName().isEmpty() ? file.fileName() : file.completeBaseName();
    c.sqlitePath = path;
    c.sqliteBookmark = Bookmark::create(path);
    c.environment = ConnectionEnvironment::local;
    c.color = ConnectionColor::teal;
    // A new record that cannot be saved is not queued, so no window opens for a connection the
    // store does not hold.
    if (const Expected<void, QString> saved = store_.upsert(c); !saved) {
        emit storeFailed(saved.error());
        return std::nullopt;
    }
    enqueue(c.id);
    return c.id;
}

void AppModel::openHandedFiles(const QStringList& paths)
{
    QSet<QString> named;
    QStringList opening;
    QStringList left;
    for (const QString& path : paths) {
        // Duplicates are found after cleaning, so "a//b.db" and "a/b.db" open once; only files
        // accepted by isHandedFile are recorded.
        const QString file = QDir::cleanPath(path);
        if (named.contains(file) || !isHandedFile(file))
            continue;
        named.insert(file);
        (opening.size() < maxHandedFiles ? opening : left).append(file);
    }
    for (const QString& file : opening)
        openSQLite(file);
    if (left.isEmpty())
        return;
    QStringList names;
    for (const QString& file : left)
        names.append(QFileInfo(file).fileName());
    emit handedFilesLeft(tr("Ovrin åbner højst %1 filer ad gangen. %2 filer blev ikke åbnet: %3.")
                             .arg(QString::number(maxHandedFiles), QString::number(left.size()), nameList(names)));
}

void AppModel::openSample()
{
    openSample(SampleDatabase::prefersDanish());
}

void AppModel::openSample(bool danish)
{
    // The callback gets no id when the sample could not be built, and then nothing is queued.
    SampleDatabase::create(danish, store_, this, [this](std::optional<QUuid> id) {
        if (id)
            enqueue(*id);
    });
}

#include "moc_AppModel.cpp"
