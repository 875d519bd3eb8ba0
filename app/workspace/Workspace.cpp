/*
 * Builds one connection window's model and runs the steps that involve more than one of its parts.
 * The constructor wires a ConnectSequence, Catalog, TabList, SavedQueryTabs and QueryHistory; the
 * catalog and the saved-query path read the engine and record through lambdas, so they see current
 * values rather than those at construction. connect() starts the sequence, and a returned
 * connection leads to connected(), which loads the catalog and then restores the saved tabs. Each
 * later step is dropped if the sequence's attempt number has moved on, and finishAttempt() runs
 * every callback queued for the attempt. setEngine() keeps a SQLite file registered in
 * OpenDatabaseFiles exactly while an engine for it is set, and the teardown paths close the
 * engine, clear it and stop catalog loading before setting the new state.
 */
#include "workspace/Workspace.h"

#include "browser/TableBrowser.h"
#include "connections/ConnectionStore.h"
#include "editor/QueryDocument.h"
#include "editor/QueryHistory.h"
#include "base/MainThread.h"
#include "base/Utf8Text.h"
#include "platform/OpenDatabaseFiles.h"
#include "platform/Settings.h"
#include "tab/SQLText.h"
#include "workspace/ConnectOptions.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

// Delegates with a default environment, so the shared store, shared settings and
// ConnectionStore::directory() are used.
Workspace::Workspace(ConnectionConfig config, QObject* parent)
    : Workspace(std::move(config), WorkspaceEnvironment{}, parent)
{
}

Workspace::Workspace(ConnectionConfig config, WorkspaceEnvironment environment, QObject* parent)
    : TabHost(parent), env_(std::move(environment))
{
    // A window keeps what its prompts were answered with: the changed field goes into the
    // stored record too.
    sequence_ = new ConnectSequence(
        std::move(config), {env_.engineCalls, env_.folderWritable},
        [this](const ConnectSequence::FieldChange& change) { updateStored(change); }, this);
    QObject::connect(sequence_, &ConnectSequence::configChanged, this, &Workspace::configChanged);
    QObject::connect(sequence_, &ConnectSequence::secretNotSaved, this, &Workspace::secretNotSaved);
    QObject::connect(this, &Workspace::configChanged, this, &TabHost::connectionChanged);
    // Lambdas rather than values: the catalog always reads the engine_ and database kind that are
    // current at the time of each call.
    catalog_ = new Catalog([this] { return engine_; }, [this] { return this->config().kind; }, settings(), this);
    tabs_ = new TabList(this);
    // The file path is computed on each call from config().id, so a changed record id leads to a
    // different Queries file.
    savedQueries_ = new SavedQueryTabs(
        [this] { return dataDirectory() + QStringLiteral("/Queries/") + uuidText(this->config().id) + QStringLiteral(".json"); },
        *tabs_,
        [this](const SavedQuery& q) {
            // The factory for restored tabs keeps the saved id, title and text, and follows the
            // document exactly as newQuery() does, so restored and new query tabs schedule saves
            // and record runs alike.
            auto* document = new QueryDocument(q.id, q.title, q.text, this);
            follow(document);
            return new WorkspaceTab(document, this);
        },
        env_.saveQueriesDelay, this);
    QObject::connect(savedQueries_, &SavedQueryTabs::saveFailed, this, &Workspace::saveFailed);
    // One history file per data directory, shared by every connection; each run is recorded with
    // its connection id.
    history_ = new QueryHistory(dataDirectory() + QStringLiteral("/history.json"), this);
}

// Order matters here: the pending save runs while the tab list is still intact, then the engine
// closes, then the held file is released for exports again.
Workspace::~Workspace()
{
    // A write still waiting for its quiet time is done now rather than lost with the window.
    if (savedQueries_->scheduled())
        savedQueries_->save();
    if (engine_)
        engine_->close();
    if (!heldFile_.isEmpty())
        OpenDatabaseFiles::remove(heldFile_);
}

ConnectionStore& Workspace::store() const
{
    // A null store in the environment falls back to the process-wide one; settings() and
    // dataDirectory() follow the same rule.
    return env_.store ? *env_.store : ConnectionStore::shared();
}

Settings& Workspace::settings() const
{
    return env_.settings ? *env_.settings : Settings::shared();
}

QString Workspace::dataDirectory() const
{
    return env_.dataDirectory.isEmpty() ? ConnectionStore::directory() : env_.dataDirectory;
}

// Observed fields notify only when their value really changes.
void Workspace::setState(const ConnectionState& state)
{
    if (state_ == state)
        return;
    state_ = state;
    emit stateChanged();
}

void Workspace::setEngine(EngineConnection::Pointer engine)
{
    // The same pointer again returns early: no signal, and the held file is left as it is.
    if (engine_ == engine)
        return;
    engine_ = std::move(engine);
    // While it is open, no export is saved over the database's file.
    if (!heldFile_.isEmpty())
        OpenDatabaseFiles::remove(std::exchange(heldFile_, QString()));
    if (engine_ && config().kind == DatabaseKind::sqlite) {
        // The held path is the one ConnectOptions::sqliteFile derives from the record's
        // sqlitePath.
        heldFile_ = ConnectOptions::sqliteFile(config().sqlitePath);
        OpenDatabaseFiles::add(heldFile_);
    }
    emit engineChanged();
}

// --- Tabs ---

QueryDocument* Workspace::newQuery(const QString& text, const std::optional<QString>& title)
{
    // Without a title the name counts existing query tabs: with two open, the new one is named
    // with the number 3.
    const QString name = title ? *title : tr("Forespørgsel %1").arg(tabs_->queryCount() + 1);
    auto* document = new QueryDocument(name, text, this);
    follow(document);
    auto* tab = new WorkspaceTab(document, this);
    // New queries always go at the end and become selected; the save is scheduled so the new tab
    // is written after the quiet time.
    tabs_->insert(tab, tabs_->tabs().size());
    tabs_->setSelectedTabID(tab->id());
    savedQueries_->schedule();
    return document;
}

void Workspace::openTable(const DBObject& object, bool permanent)
{
    // Functions have no table browser; they open as a query holding their definition.
    if (object.kind == ObjectKind::function) {
        openFunction(object);
        return;
    }
    // A tab matches on current schema, name and kind, so the same name in another schema opens its
    // own tab.
    const TableRef ref{currentSchema(), object.name, object.kind};
    const QList<WorkspaceTab*>& tabs = tabs_->tabs();
    for (WorkspaceTab* t : tabs) {
        if (t->table() && t->table()->ref() == ref) {
            tabs_->setSelectedTabID(t->id());
            // Opening an already open table permanently promotes its preview tab instead of making
            // a second one.
            if (permanent)
                t->setPreview(false);
            return;
        }
    }

    auto* browser = new TableBrowser(ref, this, &settings());
    follow(browser);
    auto* tab = new WorkspaceTab(browser, !permanent, this);
    // A clean preview tab is replaced in place, even by a permanent open; a preview with pending
    // edits is kept, and the new tab goes right after the selected one, or last when none is
    // selected.
    const auto preview = std::find_if(tabs.cbegin(), tabs.cend(),
                                      [](const WorkspaceTab* t) { return t->isPreview() && !t->hasUnsavedEdits(); });
    if (preview != tabs.cend())
        tabs_->replace(*preview, tab);
    else if (WorkspaceTab* selected = tabs_->selectedTab())
        tabs_->insert(tab, tabs.indexOf(selected) + 1);
    else
        tabs_->insert(tab, tabs.size());
    tabs_->setSelectedTabID(tab->id());
    // The new browser loads only once it is in the list and selected.
    tab->table()->reload(true);
}

void Workspace::queryTable(const DBObject& object)
{
    // The query names what the byte codes of the names stand for; a name whose bytes are not
    // UTF-8 no query text can hold.
    const std::optional<QString> name = writtenName(object.name);
    const std::optional<QString> schema = writtenName(currentSchema());
    // If either name cannot be written as text, no tab opens.
    if (!name || !schema)
        return;
    // SQLite's main schema is left unqualified, giving for example SELECT * FROM followed by the
    // quoted name and LIMIT 100; other schemas are qualified.
    const bool bare = config().kind == DatabaseKind::sqlite && currentSchema() == QLatin1String("main");
    const QString target = quoteIdentifier(bare ? std::nullopt : schema, *name);
    newQuery(QStringLiteral("SELECT * FROM ") + target + QStringLiteral(" LIMIT 100;"));
}

void Workspace::closeTab(WorkspaceTab* tab)
{
    // Null or foreign tabs are ignored, so a stale pointer from a view closes nothing.
    if (!tab || !tabs_->tabs().contains(tab))
        return;
    tabs_->close(tab);
    // Closing can remove a query tab, so the saved set is written again after the quiet time.
    savedQueries_->schedule();
}

void Workspace::follow(TableBrowser* browser)
{
    QObject::connect(browser, &TableBrowser::touched, tabs_, &TabList::keepSelected);
    QObject::connect(browser, &TableBrowser::catalogChanged, this, [this] { catalog_->loadObjects(); });
}

void Workspace::follow(QueryDocument* document)
{
    QObject::connect(document, &QueryDocument::textEdited, savedQueries_, &SavedQueryTabs::schedule);
    QObject::connect(document, &QueryDocument::ran, this, [this](const QString& sql) { history_->record(sql, config().id); });
    QObject::connect(document, &QueryDocument::catalogChanged, this, [this] { catalog_->loadObjects(); });
}

void Workspace::openFunction(const DBObject& object)
{
    if (!engine_ || !object.oid)
        return;
    // The name is copied out because the definition arrives later, when the caller's object may be
    // gone.
    const QString title = object.name;
    // A byte of the definition that is not UTF-8 no query text can hold: it reads as its code
    // rather than as a character that would save another byte.
    catalog_->functionDefinition(object, [this, title](const QString& text) { newQuery(readableText(text), title); });
}

// --- Connect sequence ---

void Workspace::connect(std::function<void()> finished)
{
    // The callback is queued even during a running attempt, so a second caller is told when that
    // attempt ends.
    if (finished)
        attemptFinished_.push_back(std::move(finished));
    if (state_.kind == ConnectionState::Kind::connecting)
        return;
    setState(ConnectionState::connecting());
    // Without a connection the sequence ended in a prompt or a failure; its state is applied and
    // the waiting callbacks run now.
    sequence_->start([this](const ConnectionState& state, EngineConnection::Pointer connection) {
        if (connection) {
            connected(std::move(connection));
            return;
        }
        setState(state);
        finishAttempt();
    });
}

// A window goes on from the open connection to its catalog and saved tabs, and notes the
// connection's last use.
void Workspace::connected(EngineConnection::Pointer connection)
{
    // Taken before any asynchronous step, so each step below can tell whether a newer attempt or
    // an abandon has replaced this one.
    const quint64 attempt = sequence_->attempt();
    if (engine_)
        engine_->close();
    // A weak pointer keeps the watcher from holding the connection alive; a connection that is
    // already gone comes through as null and is ignored by sessionEnded().
    std::weak_ptr<EngineConnection> watched = connection;
    connection->watchSessionEnd(MainThread::Receiver(this), [this, watched](const EngineError& error) {
        sessionEnded(watched.lock(), error);
    });
    setEngine(std::move(connection));
    setState(ConnectionState::connected());

    // Changes only an existing stored record: it stamps the last use and clears importedFrom.
    updateStored([](ConnectionConfig& record) {
        record.lastUsed = referenceSeconds(QDateTime::currentDateTimeUtc());
        record.importedFrom.reset();
    });

    // Catalog first, then the saved tabs; the callbacks run only if both finished for this same
    // attempt, and otherwise stay queued for the newer one.
    catalog_->loadAll([this, attempt] {
        if (attempt != sequence_->attempt())
            return;
        savedQueries_->restore([this, attempt] {
            if (attempt == sequence_->attempt())
                finishAttempt();
        });
    });
}

void Workspace::finishAttempt()
{
    // Swapping first means a callback that calls connect() queues into a fresh list rather than
    // into the one being run.
    std::vector<std::function<void()>> callbacks;
    callbacks.swap(attemptFinished_);
    for (auto& callback : callbacks)
        callback();
}

void Workspace::disconnect()
{
    // The queries are written at once, not after the quiet time, before the engine goes.
    savedQueries_->save();
    if (engine_)
        engine_->close();
    setEngine(nullptr);
    sequence_->abandon();
    catalog_->stopLoading();
    setState(ConnectionState::idle());
    // Callers waiting on an attempt that was abandoned are still called.
    finishAttempt();
}

// The session ended (the server terminated or restarted it, its SSH tunnel met another host
// key): nothing reconnects on its own, but the window shows the failure with its way to
// connect again instead of a healthy state.
void Workspace::sessionEnded(const EngineConnection::Pointer& connection, const EngineError& error)
{
    // Ignores an expired or replaced connection and any state other than connected, so one ending
    // is reported only once and an old session cannot fail a newer one.
    if (!connection || connection != engine_ || state_.kind != ConnectionState::Kind::connected)
        return;
    engine_->close();
    setEngine(nullptr);
    catalog_->stopLoading();
    setState(ConnectionState::failed(error.message));
}

void Workspace::closeUnresponsiveConnection()
{
    // Only a live connected engine is closed this way; it uses closeNow() rather than close(), and
    // the failed page then offers to connect again.
    if (!engine_ || state_.kind != ConnectionState::Kind::connected)
        return;
    engine_->closeNow();
    setEngine(nullptr);
    catalog_->stopLoading();
    setState(ConnectionState::failed(tr("Forbindelsen blev lukket, fordi serveren holdt op med at svare.")));
}

void Workspace::refuseHostKey()
{
    setState(ConnectionState::failed(tr("Værtsnøglen blev ikke godkendt.")));
}

void Workspace::updateStored(const std::function<void(ConnectionConfig&)>& change)
{
    // The stored record is read fresh by id and left alone if it is missing, so a deleted
    // connection is never recreated.
    std::optional<ConnectionConfig> record = store().connection(config().id);
    if (!record)
        return;
    change(*record);
    if (const Expected<void, QString> saved = store().upsert(*record); !saved.has_value())
        emit saveFailed(saved.error());
}

// --- Catalog and tabs together ---

void Workspace::selectDatabase(const QString& name)
{
    // Nothing happens when not connected or already in that database.
    if (!engine_ || catalog_->inDatabase(name))
        return;
    catalog_->switchDatabase(name, [this] { tabs_->keepQueryTabs(); });
}

void Workspace::refresh(std::function<void()> done)
{
    // After the schemas reload, each table tab with no pending edits drops its columns and
    // structure and reloads; tabs with pending edits keep what they show.
    catalog_->loadSchemas([this, done] {
        for (WorkspaceTab* t : tabs_->tabs()) {
            if (!t->table() || t->hasUnsavedEdits())
                continue;
            t->table()->setColumns({});
            t->table()->structureLoader()->setStructure(std::nullopt);
            t->table()->reload(true);
        }
        if (done)
            done();
    });
}

#include "moc_Workspace.cpp"
