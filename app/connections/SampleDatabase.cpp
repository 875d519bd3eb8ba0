#include "connections/SampleDatabase.h"

#include "connections/SampleScripts.h"
#include "engine/EngineConnection.h"
#include "platform/AtomicFile.h"
#include "platform/Bookmark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 maxRows = 100000;

void removeDatabaseFiles(const QString& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// The connection already saved for the file, or a new one; absent when it could not be saved.
std::optional<QUuid> registeredConnection(ConnectionStore& store, const QString& path, const QString& name)
{
    for (const ConnectionConfig& c : store.connections()) {
        if (c.kind == DatabaseKind::sqlite && c.sqlitePath == path)
            return c.id;
    }
    ConnectionConfig c;
    c.kind = DatabaseKind::sqlite;
    c.name = name;
    c.sqlitePath = path;
    c.sqliteBookmark = Bookmark::create(path);
    c.sqliteFolderBookmark = Bookmark::create(QFileInfo(path).path());
    c.environment = ConnectionEnvironment::local;
    c.color = ConnectionColor::teal;
    if (!store.upsert(c).has_value())
        return std::nullopt;
    return c.id;
}

// Puts the finished file in place unless another build got there first, in which case
// that one is kept and ours is dropped. False only when neither is in place.
bool moveIntoPlace(const QString& built, const QString& path)
{
    const QByteArray from = QFile::encodeName(built);
    const QByteArray to = QFile::encodeName(path);
    int moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without that rename: a hard link refuses an existing name just as well.
        moved = ::link(from.constData(), to.constData());
    }
    const bool other = moved != 0 && errno == EEXIST;
    removeDatabaseFiles(built);
    return moved == 0 || other;
}

// Runs the script on the new file and closes the connection; `finished` learns whether the
// script ran through, once the engine has let go of the file.
void fill(
    const EngineConnection::Pointer& connection, const QString& script, std::function<void(bool)> finished)
{
    connection->query(script, maxRows, MainThread::Receiver::unguarded(),
                      [connection, finished](Expected<std::shared_ptr<const QueryResult>, EngineError> outcome) {
                          const bool succeeded = outcome.has_value();
                          connection->close(MainThread::Receiver::unguarded(), [finished, succeeded] { finished(succeeded); });
                      });
}

}  // namespace

QString SampleDatabase::folder(const ConnectionStore& store)
{
    return QFileInfo(store.filePath()).path() + QStringLiteral("/Samples");
}

SampleDatabase::Recipe SampleDatabase::recipe(bool danish)
{
    if (danish)
        return {QStringLiteral("bibliotek.sqlite"), QStringLiteral("Eksempel: Bibliotek"),
                sampleLibraryScript(true)};
    return {QStringLiteral("library.sqlite"), QStringLiteral("Sample: Library"), sampleLibraryScript(false)};
}

bool SampleDatabase::prefersDanish()
{
    return QLocale::system().uiLanguages().value(0).startsWith(QLatin1String("da"));
}

void SampleDatabase::create(bool danish, ConnectionStore& store, MainThread::Receiver receiver, Done done)
{
    create(recipe(danish), store, std::move(receiver), std::move(done));
}

void SampleDatabase::create(
    const Recipe& recipe, ConnectionStore& store, MainThread::Receiver receiver, Done done)
{
    static_cast<void>(AtomicFile::makeFolder(folder(store)));
    const QString path = folder(store) + QLatin1Char('/') + recipe.fileName;
    QPointer<ConnectionStore> storeRef(&store);
    auto finish = [storeRef, path, name = recipe.connectionName, receiver, done](bool inPlace) {
        const std::optional<QUuid> id = inPlace && storeRef ? registeredConnection(*storeRef, path, name) : std::nullopt;
        if (receiver.alive())
            done(id);
    };
    if (QFileInfo::exists(path)) {
        MainThread::post(MainThread::Receiver::unguarded(), [finish] { finish(true); });
        return;
    }

    // Built under a name of its own and moved into place only when the script succeeded, so
    // a failed or half-run build never becomes the sample that later calls find.
    QTemporaryFile building(path + QStringLiteral(".building-XXXXXX"));
    building.setAutoRemove(false);
    if (!building.open()) {
        MainThread::post(MainThread::Receiver::unguarded(), [finish] { finish(false); });
        return;
    }
    const QString built = building.fileName();
    building.close();

    const QJsonObject options{
        {QStringLiteral("kind"), QStringLiteral("sqlite")}, {QStringLiteral("path"), built}};
    EngineConnection::connect(options, Dialect::sqlite, QStringLiteral("sample"), MainThread::Receiver::unguarded(),
                              [script = recipe.script, built, path, finish](Expected<EngineConnection::Pointer, EngineError> connected) {
                                  if (!connected.has_value()) {
                                      removeDatabaseFiles(built);
                                      finish(false);
                                      return;
                                  }
                                  fill(connected.value(), script, [built, path, finish](bool succeeded) {
                                      if (!succeeded) {
                                          removeDatabaseFiles(built);
                                          finish(false);
                                          return;
                                      }
                                      finish(moveIntoPlace(built, path));
                                  });
                              });
}
