#pragma once

#include "connections/ConnectionConfig.h"
#include "engine/DBObject.h"
#include "engine/EngineCalls.h"
#include "engine/EngineConnection.h"
#include "tab/TabHost.h"
#include "workspace/Catalog.h"
#include "workspace/ConnectSequence.h"
#include "workspace/ConnectionState.h"
#include "workspace/SavedQueryTabs.h"
#include "workspace/TabList.h"
#include "workspace/WorkspaceTab.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

// The model of one connection's window: the saved record it was opened with, its connect
// sequence and state, the open engine connection, and the parts that hang on it: the catalog,
// the tab list, the saved query tabs and the query history. It runs what takes more than one
// part (connect, open a table, switch database, refresh). GUI thread only; nothing here waits
// on the engine, the disk or the keychain: that work runs elsewhere and its answer is applied
// only while it still belongs to the current connect attempt. It hosts the tabs: they read
// the connection through TabHost and report back through their own signals (see follow).
// Views read and call the parts directly; the prompts' answers go to sequence().
class Workspace : public TabHost {
    Q_OBJECT
public:
    explicit Workspace(ConnectionConfig config, QObject* parent = nullptr);
    Workspace(ConnectionConfig config, WorkspaceEnvironment environment, QObject* parent = nullptr);
    ~Workspace() override;

    // --- Record and connect state ---
    const ConnectionConfig& config() const { return sequence_->config(); }
    // Holds this window's copy of the record, the typed secrets and the files in use; the
    // prompts' answers go to it, each followed by connect().
    ConnectSequence* sequence() const { return sequence_; }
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
    // TabHost: the catalog's.
    const QString& currentSchema() const override { return catalog_->currentSchema(); }
    QStringList objectNames() const override { return catalog_->objectNames(); }

    // --- Parts ---
    Catalog* catalog() const { return catalog_; }
    TabList* tabList() const { return tabs_; }
    SavedQueryTabs* savedQueries() const { return savedQueries_; }
    QueryHistory* history() const { return history_; }

    // --- Tabs ---
    QueryDocument* newQuery(const QString& text = QString(), const std::optional<QString>& title = std::nullopt);
    void openTable(const DBObject& object, bool permanent);
    // A new query tab reading the object; none for a name that holds bytes that are not UTF-8.
    void queryTable(const DBObject& object);
    void closeTab(WorkspaceTab* tab);
    // Opens a function's definition in a new query tab.
    void openFunction(const DBObject& object);
    // Takes a tab model's reports, as for the tabs made here: a touched table keeps the
    // selected tab, a catalog change reloads the objects, an edited text saves the query tabs
    // (after the quiet time), a run is recorded in the history.
    void follow(TableBrowser* browser);
    void follow(QueryDocument* document);

    // --- Connect sequence ---
    // Runs the sequence; its outcome is in state(). `finished` runs once when this attempt has
    // ended (connected with catalog and saved tabs loaded, a prompt, a failure) or was
    // abandoned by disconnect(). A call while connecting returns at once.
    void connect(std::function<void()> finished = {});
    void disconnect();
    // The trustHostKey prompt refused: the sequence ends failed, without a connect.
    void refuseHostKey();

    // --- Catalog and tabs together ---
    // Another database of the server: its table tabs close, the query tabs stay.
    void selectDatabase(const QString& name);
    // The catalog read anew and the table tabs without pending edits reloaded.
    void refresh(std::function<void()> done = {});

signals:
    void configChanged();
    void stateChanged();
    void engineChanged();
    // A secret the user asked to save could not be kept in the keychain; it is still used
    // for this window.
    void secretNotSaved(const QString& message);
    // connections.json or the query tabs' file could not be written; the reason, for showing.
    void saveFailed(const QString& message);

private:
    ConnectionStore& store() const;
    Settings& settings() const;
    QString dataDirectory() const;

    void setEngine(EngineConnection::Pointer engine);
    void connected(EngineConnection::Pointer connection);
    void finishAttempt();
    // Changes the stored record of this connection, if there is one; nothing is ever added.
    void updateStored(const std::function<void(ConnectionConfig&)>& change);
    void sessionEnded(const EngineConnection::Pointer& connection, const EngineError& error);

    WorkspaceEnvironment env_;
    ConnectSequence* sequence_ = nullptr;
    ConnectionState state_;
    EngineConnection::Pointer engine_;
    // The SQLite file held from exports while the engine has it open.
    QString heldFile_;
    Catalog* catalog_ = nullptr;
    TabList* tabs_ = nullptr;
    SavedQueryTabs* savedQueries_ = nullptr;
    QueryHistory* history_ = nullptr;

    // The finished callbacks of the connect attempt in progress.
    std::vector<std::function<void()>> attemptFinished_;
};
