#pragma once

#include "connections/ConnectionEnums.h"
#include "engine/DBObject.h"
#include "engine/EngineConnection.h"
#include "engine/EngineError.h"
#include "base/Expected.h"
#include "engine/ServerInfo.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Settings;

// What a connection holds, as a window shows it: the server, its databases and schemas, the
// schema picked and its objects (with their loading state and error), and the sidebar's
// filter over them. It reads through the window's open connection, asked at every request; an
// answer that arrives after that connection was closed or replaced is dropped. GUI thread only.
class Catalog : public QObject {
    Q_OBJECT
public:
    // `connection`: the window's open connection, or null; `kind`: its record's kind.
    Catalog(std::function<EngineConnection::Pointer()> connection, std::function<DatabaseKind()> kind,
            Settings& settings, QObject* parent = nullptr);

    const std::optional<ServerInfo>& server() const { return server_; }
    const QStringList& databases() const { return databases_; }
    const QStringList& schemas() const { return schemas_; }
    const QString& currentSchema() const { return currentSchema_; }
    // The sidebar's schema picker sets it directly, then calls loadObjects().
    void setCurrentSchema(const QString& schema);
    const QList<DBObject>& objects() const { return objects_; }
    bool objectsLoading() const { return objectsLoading_; }
    const std::optional<QString>& objectsError() const { return objectsError_; }
    const QString& sidebarFilter() const { return sidebarFilter_; }
    void setSidebarFilter(const QString& filter);
    // The names of objects(), in order (the SQL editor's completion).
    QStringList objectNames() const;
    // objects() without system objects (unless shown), and of those the ones whose name holds
    // sidebarFilter() as a NameFilter finds it.
    QList<DBObject> visibleObjects() const;

    // Each `done` runs when the step has ended or was skipped.
    void loadAll(std::function<void()> done = {});
    void loadSchemas(std::function<void()> done = {});
    void loadObjects(std::function<void()> done = {});
    // Whether `name` is the database the connection is in.
    bool inDatabase(const QString& name) const;
    // Moves the connection to another database; when the engine has, `switched` runs and the
    // catalog is read anew. A refusal is shown as the objects' error.
    void switchDatabase(const QString& name, std::function<void()> switched);
    // The text of a function's definition; empty when it cannot be read. Not called without a
    // connection or when the answer is stale.
    void functionDefinition(const DBObject& object, std::function<void(const QString& text)> done);
    // The connection went: nothing is loading any more.
    void stopLoading();

signals:
    void serverChanged();
    void databasesChanged();
    void schemasChanged();
    void currentSchemaChanged();
    void objectsChanged();
    void objectsLoadingChanged();
    void objectsErrorChanged();
    void sidebarFilterChanged();

private:
    template <class T>
    void assign(T& field, const T& value, void (Catalog::*changed)());
    void setServer(const std::optional<ServerInfo>& server);
    void setDatabases(const QStringList& databases);
    void setSchemas(const QStringList& schemas);
    void setObjects(const QList<DBObject>& objects);
    void setObjectsLoading(bool loading);
    void setObjectsError(const std::optional<QString>& error);

    // Sends a typed request on the current connection; the answer is dropped (and `stale`
    // runs) when the connection has changed meanwhile. Without one, nothing is sent.
    template <class T>
    void send(const QString& op, const QJsonObject& params, std::function<void(Expected<T, EngineError>)> done,
              std::function<void()> stale);

    std::function<EngineConnection::Pointer()> connection_;
    std::function<DatabaseKind()> kind_;
    Settings& settings_;
    std::optional<ServerInfo> server_;
    QStringList databases_;
    QStringList schemas_;
    QString currentSchema_;
    QList<DBObject> objects_;
    bool objectsLoading_ = false;
    std::optional<QString> objectsError_;
    QString sidebarFilter_;
    // Raised by every objects request: only the newest one's answer is applied.
    quint64 objectsRequest_ = 0;
};
