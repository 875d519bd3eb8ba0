/*
 * Holds the catalog state a window shows and loads it from the engine in a chain. loadAll reads
 * the server info, then the database list on PostgreSQL; loadSchemas then picks a current schema,
 * and loadObjects reads that schema's objects. Setters emit their signal only on a real change.
 * Every request goes through send, which looks up the connection when sending and again when the
 * answer arrives. The `done` given to loadAll is passed down the chain and runs at its end, or
 * where a step is dropped.
 */
#include "workspace/Catalog.h"

#include "engine/EngineDecoder.h"
#include "engine/FunctionDefinitionReply.h"
#include "base/MainThread.h"
#include "platform/Settings.h"
#include "ui/NameFilter.h"

#include <QJsonValue>

#include <type_traits>

Catalog::Catalog(std::function<EngineConnection::Pointer()> connection, std::function<DatabaseKind()> kind,
                 Settings& settings, QObject* parent)
    : QObject(parent), connection_(std::move(connection)), kind_(std::move(kind)), settings_(settings)
{
}

// An observed field notifies only when its value really changes.
template <class T>
void Catalog::assign(T& field, const T& value, void (Catalog::*changed)())
{
    // Comparison uses the type's own ==, so an equal list or optional set again emits nothing.
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
}

void Catalog::setServer(const std::optional<ServerInfo>& server)
{
    assign(server_, server, &Catalog::serverChanged);
}

void Catalog::setDatabases(const QStringList& databases)
{
    assign(databases_, databases, &Catalog::databasesChanged);
}

void Catalog::setSchemas(const QStringList& schemas)
{
    assign(schemas_, schemas, &Catalog::schemasChanged);
}

void Catalog::setCurrentSchema(const QString& schema)
{
    assign(currentSchema_, schema, &Catalog::currentSchemaChanged);
}

void Catalog::setObjects(const QList<DBObject>& objects)
{
    assign(objects_, objects, &Catalog::objectsChanged);
}

void Catalog::setObjectsLoading(bool loading)
{
    assign(objectsLoading_, loading, &Catalog::objectsLoadingChanged);
}

void Catalog::setObjectsError(const std::optional<QString>& error)
{
    assign(objectsError_, error, &Catalog::objectsErrorChanged);
}

void Catalog::setSidebarFilter(const QString& filter)
{
    assign(sidebarFilter_, filter, &Catalog::sidebarFilterChanged);
}

QStringList Catalog::objectNames() const
{
    QStringList names;
    names.reserve(objects_.size());
    for (const DBObject& object : objects_)
        names.append(object.name);
    return names;
}

QList<DBObject> Catalog::visibleObjects() const
{
    // The setting is read on every call, so changing it shows on the next call without a reload.
    const bool showSystem = settings_.showSystemSchemas();
    const NameFilter filter(sidebarFilter_);
    QList<DBObject> visible;
    for (const DBObject& object : objects_) {
        if (!showSystem && object.system.value_or(false))
            continue;
        if (!filter.isEmpty() && !filter.matches(object.name))
            continue;
        visible.append(object);
    }
    return visible;
}

template <class T>
void Catalog::send(const QString& op, const QJsonObject& params, std::function<void(Expected<T, EngineError>)> done,
                   std::function<void()> stale)
{
    // The connection is looked up now rather than kept, so the request goes to whatever connection
    // the window has open at this moment.
    const EngineConnection::Pointer connection = connection_();
    if (!connection) {
        if (stale)
            stale();
        return;
    }
    // A weak pointer gives the pending answer no ownership of the connection. If it has expired,
    // or differs from the current connection when the answer arrives, the answer is stale.
    std::weak_ptr<EngineConnection> sentOn = connection;
    auto answer = [this, sentOn, done = std::move(done), stale = std::move(stale)](Expected<T, EngineError> reply) {
        // An answer from a connection the window has since closed or replaced.
        if (sentOn.expired() || sentOn.lock() != connection_()) {
            if (stale)
                stale();
            return;
        }
        done(std::move(reply));
    };
    // QJsonValue takes the raw answer as it comes; any other T uses requestAs<T>, whose answer
    // arrives as T.
    if constexpr (std::is_same_v<T, QJsonValue>)
        connection->request(op, params, MainThread::Receiver(this), std::move(answer));
    else
        connection->requestAs<T>(op, params, MainThread::Receiver(this), std::move(answer));
}

void Catalog::loadAll(std::function<void()> done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    send<ServerInfo>(
        QStringLiteral("server_info"), {},
        [this, done](Expected<ServerInfo, EngineError> reply) {
            // A failed server_info leaves the server unset but does not stop the chain; loading
            // goes on.
            setServer(reply.has_value() ? std::optional<ServerInfo>(reply.value()) : std::nullopt);
            if (kind_() != DatabaseKind::postgres) {
                loadSchemas(done);
                return;
            }
            send<QStringList>(
                QStringLiteral("databases"), {},
                [this, done](Expected<QStringList, EngineError> reply) {
                    setDatabases(reply.has_value() ? reply.value() : QStringList());
                    loadSchemas(done);
                },
                done);
        },
        finish);
}

void Catalog::loadSchemas(std::function<void()> done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    send<QStringList>(
        QStringLiteral("schemas"), {{QStringLiteral("system"), settings_.showSystemSchemas()}},
        [this, done](Expected<QStringList, EngineError> reply) {
            setSchemas(reply.has_value() ? reply.value() : QStringList());
            // If the current schema is empty or no longer listed, a default is chosen: "main" for
            // SQLite, otherwise the server's schema or else "public". The default is kept if it is
            // listed or the list is empty; otherwise the first listed schema is used. For example,
            // PostgreSQL with schemas ["app","audit"] and no server schema gives "app".
            if (currentSchema_.isEmpty() || !schemas_.contains(currentSchema_)) {
                QString candidate;
                if (kind_() == DatabaseKind::sqlite)
                    candidate = QStringLiteral("main");
                else
                    candidate = server_ && server_->schema ? *server_->schema : QStringLiteral("public");
                setCurrentSchema(schemas_.contains(candidate) || schemas_.isEmpty() ? candidate : schemas_.first());
            }
            loadObjects(done);
        },
        finish);
}

void Catalog::loadObjects(std::function<void()> done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    if (!connection_()) {
        finish();
        return;
    }
    // Each call takes a new number; an answer whose number is no longer the latest leaves the
    // state untouched but still runs `done`.
    const quint64 request = ++objectsRequest_;
    setObjectsLoading(true);
    // Any earlier error is cleared as the new read starts, so an old failure does not stand beside
    // the new load.
    setObjectsError(std::nullopt);
    // A schema of many thousand objects takes a while to read into records: the connection's
    // queue does that, and the GUI thread only takes the finished list.
    send<QList<DBObject>>(
        QStringLiteral("objects"), {{QStringLiteral("schema"), currentSchema_}},
        [this, request, finish](Expected<QList<DBObject>, EngineError> reply) {
            // Two quick schema picks: only the later one's list may stand.
            if (request == objectsRequest_) {
                if (reply.has_value())
                    setObjects(reply.value());
                else
                    setObjectsError(reply.error().errorDescription());
                setObjectsLoading(false);
            }
            // Runs even for a superseded answer, so every caller's chain still ends.
            finish();
        },
        finish);
}

bool Catalog::inDatabase(const QString& name) const
{
    return server_ && server_->database && *server_->database == name;
}

void Catalog::switchDatabase(const QString& name, std::function<void()> switched)
{
    send<QJsonValue>(QStringLiteral("switch_database"), {{QStringLiteral("database"), name}},
                     [this, switched = std::move(switched)](Expected<QJsonValue, EngineError> reply) {
                         if (!reply.has_value()) {
                             // A refusal leaves the schema and objects as they were, and
                             // `switched` does not run.
                             setObjectsError(reply.error().errorDescription());
                             return;
                         }
                         if (switched)
                             switched();
                         // Clearing the schema before reloading makes loadSchemas pick a default
                         // for the new database instead of keeping a name from the old one.
                         setCurrentSchema(QString());
                         loadAll();
                     },
                     {});
}

void Catalog::functionDefinition(const DBObject& object, std::function<void(const QString& text)> done)
{
    // Without an oid there is nothing to ask for, and `done` is not called.
    if (!object.oid)
        return;
    send<FunctionDefinitionReply>(QStringLiteral("function_definition"), {{QStringLiteral("oid"), *object.oid}},
                                  [done = std::move(done)](const Expected<FunctionDefinitionReply, EngineError>& reply) {
                                      // A failed request and an answer with no definition both
                                      // give an empty string.
                                      done(reply ? reply->definition.value_or(QString()) : QString());
                                  },
                                  {});
}

void Catalog::stopLoading()
{
    setObjectsLoading(false);
}

#include "moc_Catalog.cpp"
