#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/Keychain.h"
#include "engine/DBObject.h"
#include "engine/EngineCalls.h"
#include "engine/EngineConnection.h"
#include "engine/EngineError.h"
#include "engine/Expected.h"
#include "engine/ServerInfo.h"
#include "tab/TabHost.h"
#include "workspace/ConnectPrompt.h"
#include "workspace/ConnectSequence.h"
#include "workspace/ConnectionState.h"
#include "workspace/SavedQueries.h"
#include "workspace/WorkspaceTab.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class ConnectionStore;
class QueryDocument;
class QueryHistory;
class Settings;
class TableBrowser;

// What a workspace reaches outside itself. Every member has a default for the real
// application; tests replace the ones their case is about.
struct WorkspaceEnvironment {
    ConnectionStore* store = nullptr;  // null: ConnectionStore::shared()
    Settings* settings = nullptr;      // null: Settings::shared()
    EngineCalls engineCalls = EngineCalls::real();
    // The program's folder (history.json, Queries/); empty: ConnectionStore::directory().
    QString dataDirectory;
    // Quiet time after the last change before the query tabs are written.
    std::chrono::milliseconds saveQueriesDelay{1000};
    // Whether the process may write into a folder; null: the file system's own answer.
    std::function<bool(const QString& folder)> folderWritable;
};

// The model of one connection's window: the saved record it was opened with, the connect
// sequence and its state, the open engine connection, the catalog, the tabs, the query
// history and the secrets typed in this window. GUI thread only; nothing here waits on the
// engine, the disk or the keychain: that work runs elsewhere and its answer is applied only
// while it still belongs to the current connect attempt. It hosts the tabs: they read the
// connection through TabHost and report back through their own signals (see follow).
class Workspace : public TabHost {
    Q_OBJECT
public:
    // Steps that would drop a table tab's pending edits; see pendingEditsIn.
    enum class EditDroppingStep { closeTab,
                                  switchDatabase,
                                  refresh };

    explicit Workspace(ConnectionConfig config, QObject* parent = nullptr);
    Workspace(ConnectionConfig config, WorkspaceEnvironment environment, QObject* parent = nullptr);
    ~Workspace() override;

    // --- Record and connect state ---
    const ConnectionConfig& config() const { return sequence_->config(); }
    // This window's copy only; the store is written by the operations below.
    void setConfig(const ConnectionConfig& config);
    const ConnectionState& state() const { return state_; }
    void setState(const ConnectionState& state);
    // The open connection; null while not connected. Holders must not keep it beyond a call.
    EngineConnection::Pointer engine() const override { return engine_; }
    // TabHost: facts of config().
    DatabaseKind databaseKind() const override { return config().kind; }
    bool readOnly() const override { return config().readOnly; }
    bool production() const override { return config().environment == ConnectionEnvironment::production; }
    QString connectionName() const override { return config().displayName(); }
    QUuid connectionId() const override { return config().id; }
    // TabHost: the failed state follows, as for a session the server ended.
    void closeUnresponsiveConnection() override;

    // --- Catalog ---
    const std::optional<ServerInfo>& server() const { return server_; }
    const QStringList& databases() const { return databases_; }
    const QStringList& schemas() const { return schemas_; }
    const QString& currentSchema() const override { return currentSchema_; }
    // The sidebar's schema picker sets it directly, then calls loadObjects().
    void setCurrentSchema(const QString& schema);
    const QList<DBObject>& objects() const { return objects_; }
    bool objectsLoading() const { return objectsLoading_; }
    const std::optional<QString>& objectsError() const { return objectsError_; }
    const QString& sidebarFilter() const { return sidebarFilter_; }
    void setSidebarFilter(const QString& filter);
    // The names of objects(), in order (the SQL editor's completion).
    QStringList objectNames() const override;
    // objects() without system objects (unless shown) and filtered by sidebarFilter().
    QList<DBObject> visibleObjects() const;

    // --- Tabs ---
    const QList<WorkspaceTab*>& tabs() const { return tabs_; }
    // May name no tab of tabs().
    const std::optional<QUuid>& selectedTabID() const { return selectedTabID_; }
    void setSelectedTabID(const std::optional<QUuid>& id);
    // The tab selectedTabID() names, or null.
    WorkspaceTab* selectedTab() const;
    WorkspaceTab* tab(const QUuid& id) const;
    bool showInspector() const { return showInspector_; }
    void setShowInspector(bool show);
    bool showQuickOpen() const { return showQuickOpen_; }
    void setShowQuickOpen(bool show);

    QueryDocument* newQuery(const QString& text = QString(), const std::optional<QString>& title = std::nullopt);
    void openTable(const DBObject& object, bool permanent);
    void queryTable(const DBObject& object);
    void closeTab(WorkspaceTab* tab);
    void selectAdjacentTab(int offset);
    // The selected tab stops being a preview (the browser calls it on edit, sort and delete).
    void keepTab();
    // Opens a function's definition in a new query tab.
    void openFunction(const DBObject& object);
    // Takes a tab model's reports, as for the tabs made here: a touched table keeps the
    // selected tab, a catalog change reloads the objects, an edited text saves the query tabs
    // (after the quiet time), a run is recorded in the history.
    void follow(TableBrowser* browser);
    void follow(QueryDocument* document);

    // The table tabs whose pending edits the step would drop: for closeTab the given tab when
    // it holds edits; for switchDatabase every table tab that holds edits (the switch closes
    // them all); for refresh every table tab that holds edits (refresh leaves those unreloaded).
    // Views ask this first and offer save / discard / cancel.
    QList<WorkspaceTab*> pendingEditsIn(EditDroppingStep step, const WorkspaceTab* tab = nullptr) const;

    QueryHistory* history() const { return history_; }

    // --- Connect sequence ---
    // Runs the sequence; its outcome is in state(). `finished` runs once when this attempt has
    // ended (connected with catalog and saved tabs loaded, a prompt, a failure) or was
    // abandoned by disconnect(). A call while connecting returns at once.
    void connect(std::function<void()> finished = {});
    void disconnect();
    // Turns an engine error into a prompt, forgetting the typed secret that failed.
    std::optional<ConnectPrompt> promptFor(const EngineError& error);

    // Answers to prompts; each is followed by connect() from the prompt view.
    void submitSecret(const QString& value, Keychain::Item item, bool save);
    void trustHostKey(const QString& fingerprint);
    // The trustHostKey prompt refused: the sequence ends failed, without a connect.
    void refuseHostKey();
    void setSQLiteFile(const QString& path);
    void setSQLiteFolder(const QString& folderPath);
    // The grantSQLiteFolder prompt's other answer: read-only in this window only.
    void openReadOnly();
    void setSSHKey(const QString& path);
    // The typed secret of this window, if any (the keychain is read by connect).
    std::optional<QString> sessionSecret(Keychain::Item item) const;
    const QStringList& accessedPaths() const { return sequence_->accessedPaths(); }

    // --- Catalog loading (each `done` runs when the step has ended or was skipped) ---
    void loadAll(std::function<void()> done = {});
    void loadSchemas(std::function<void()> done = {});
    void loadObjects(std::function<void()> done = {});
    void selectDatabase(const QString& name);
    void refresh(std::function<void()> done = {});

    // --- Saved query tabs ---
    QString queriesPath() const;
    void scheduleSaveQueries();
    // Writes the query tabs' texts now. `written`, when given, gets how the write went (at once
    // when the file already holds these very texts, or when they cannot be written there).
    void saveQueries(std::function<void(const Expected<void, QString>&)> written = {});
    void restoreQueries(std::function<void()> done = {});

signals:
    void configChanged();
    void stateChanged();
    void engineChanged();
    void serverChanged();
    void databasesChanged();
    void schemasChanged();
    void currentSchemaChanged();
    void objectsChanged();
    void objectsLoadingChanged();
    void objectsErrorChanged();
    void sidebarFilterChanged();
    void tabsChanged();
    void selectedTabIDChanged();
    void showInspectorChanged();
    void showQuickOpenChanged();
    // The query tabs' file was written (tests wait on it).
    void queriesSaved();
    // A secret the user asked to save could not be kept in the keychain; it is still used
    // for this window.
    void secretNotSaved(const QString& message);
    // connections.json or the query tabs' file could not be written; the reason, for showing.
    void saveFailed(const QString& message);
    // The query tabs' file could not be written (their texts are only in the window now). Not
    // for a write whose caller waits for its outcome.
    void queriesNotSaved(const QString& reason);

private:
    template <class T>
    void assign(T& field, const T& value, void (Workspace::*changed)());
    ConnectionStore& store() const;
    Settings& settings() const;
    QString dataDirectory() const;

    void setEngine(EngineConnection::Pointer engine);
    void setServer(const std::optional<ServerInfo>& server);
    void setDatabases(const QStringList& databases);
    void setSchemas(const QStringList& schemas);
    void setObjects(const QList<DBObject>& objects);
    void setObjectsLoading(bool loading);
    void setObjectsError(const std::optional<QString>& error);
    void setTabs(const QList<WorkspaceTab*>& tabs);

    // Sends a typed request on the current connection; the answer is dropped when the
    // connection has changed meanwhile. Returns false (and sends nothing) without one.
    template <class T>
    bool send(const QString& op, const QJsonObject& params, std::function<void(Expected<T, EngineError>)> done,
              std::function<void()> stale);
    void connected(EngineConnection::Pointer connection);
    void finishAttempt();
    // Changes the stored record of this connection, if there is one; nothing is ever added.
    void updateStored(const std::function<void(ConnectionConfig&)>& change);
    void sessionEnded(const EngineConnection::Pointer& connection, const EngineError& error);
    void insertTab(WorkspaceTab* tab, qsizetype position);
    void removeTab(WorkspaceTab* tab);
    void switchDatabase(const QString& name);
    // The texts of the query tabs that are not blank, in tab order.
    QList<SavedQuery> queriesToSave() const;

    WorkspaceEnvironment env_;
    // Holds this window's copy of the record, the typed secrets and the files in use.
    ConnectSequence* sequence_ = nullptr;
    ConnectionState state_;
    EngineConnection::Pointer engine_;
    std::optional<ServerInfo> server_;
    QStringList databases_;
    QStringList schemas_;
    QString currentSchema_;
    QList<DBObject> objects_;
    bool objectsLoading_ = false;
    std::optional<QString> objectsError_;
    QString sidebarFilter_;
    QList<WorkspaceTab*> tabs_;
    std::optional<QUuid> selectedTabID_;
    bool showInspector_ = false;
    bool showQuickOpen_ = false;
    QueryHistory* history_ = nullptr;
    QTimer saveQueriesTimer_;

    // The finished callbacks of the connect attempt in progress.
    std::vector<std::function<void()>> attemptFinished_;
    // Raised by every objects request: only the newest one's answer is applied.
    quint64 objectsRequest_ = 0;
    // The query tabs' file has been read (or found missing): only then may it be written.
    bool queriesRead_ = false;
    // The texts the file is known to hold (read, or last written).
    QList<SavedQuery> savedQueries_;
    bool queriesReading_ = false;
};
