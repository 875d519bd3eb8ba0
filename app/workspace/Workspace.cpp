#include "workspace/Workspace.h"

#include "browser/TableBrowser.h"
#include "connections/ConnectionStore.h"
#include "editor/QueryDocument.h"
#include "editor/QueryHistory.h"
#include "engine/EngineDecoder.h"
#include "engine/JsonText.h"
#include "engine/MainThread.h"
#include "engine/SerialQueue.h"
#include "platform/AtomicFile.h"
#include "platform/Settings.h"
#include "tab/SqlText.h"
#include "workspace/SavedQueries.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>

namespace {

// Writes of the query tabs' files, one at a time in the order asked, so a later content
// never loses to an earlier one. At the process's end the queue finishes what was asked
// (the last window's write at disconnect included) before its thread goes.
SerialQueue& fileQueue()
{
    static SerialQueue queue(QStringLiteral("ovrin.files"));
    return queue;
}

bool isBlank(const QString& text)
{
    return QStringView(text).trimmed().isEmpty();
}

// A tab that leaves the window reads nothing more; it goes once the views are done with it.
void retire(WorkspaceTab* tab)
{
    if (TableBrowser* browser = tab->table())
        browser->stopLoading();
    tab->deleteLater();
}

}  // namespace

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
    history_ = new QueryHistory(dataDirectory() + QStringLiteral("/history.json"), this);
    saveQueriesTimer_.setSingleShot(true);
    saveQueriesTimer_.setInterval(env_.saveQueriesDelay);
    QObject::connect(&saveQueriesTimer_, &QTimer::timeout, this, [this] { saveQueries(); });
}

Workspace::~Workspace()
{
    // A write still waiting for its quiet time is done now rather than lost with the window.
    if (saveQueriesTimer_.isActive())
        saveQueries();
    if (engine_)
        engine_->close();
}

ConnectionStore& Workspace::store() const
{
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

// --- Observed fields ---

// An observed field notifies only when its value really changes.
template <class T>
void Workspace::assign(T& field, const T& value, void (Workspace::*changed)())
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
}

void Workspace::setConfig(const ConnectionConfig& config)
{
    sequence_->setConfig(config);
}

void Workspace::setState(const ConnectionState& state)
{
    assign(state_, state, &Workspace::stateChanged);
}

void Workspace::setEngine(EngineConnection::Pointer engine)
{
    assign(engine_, engine, &Workspace::engineChanged);
}

void Workspace::setServer(const std::optional<ServerInfo>& server)
{
    assign(server_, server, &Workspace::serverChanged);
}

void Workspace::setDatabases(const QStringList& databases)
{
    assign(databases_, databases, &Workspace::databasesChanged);
}

void Workspace::setSchemas(const QStringList& schemas)
{
    assign(schemas_, schemas, &Workspace::schemasChanged);
}

void Workspace::setCurrentSchema(const QString& schema)
{
    assign(currentSchema_, schema, &Workspace::currentSchemaChanged);
}

void Workspace::setObjects(const QList<DBObject>& objects)
{
    assign(objects_, objects, &Workspace::objectsChanged);
}

void Workspace::setObjectsLoading(bool loading)
{
    assign(objectsLoading_, loading, &Workspace::objectsLoadingChanged);
}

void Workspace::setObjectsError(const std::optional<QString>& error)
{
    assign(objectsError_, error, &Workspace::objectsErrorChanged);
}

void Workspace::setSidebarFilter(const QString& filter)
{
    assign(sidebarFilter_, filter, &Workspace::sidebarFilterChanged);
}

void Workspace::setTabs(const QList<WorkspaceTab*>& tabs)
{
    assign(tabs_, tabs, &Workspace::tabsChanged);
}

void Workspace::setSelectedTabID(const std::optional<QUuid>& id)
{
    assign(selectedTabID_, id, &Workspace::selectedTabIDChanged);
}

void Workspace::setShowInspector(bool show)
{
    assign(showInspector_, show, &Workspace::showInspectorChanged);
}

void Workspace::setShowQuickOpen(bool show)
{
    assign(showQuickOpen_, show, &Workspace::showQuickOpenChanged);
}

// --- Catalog views ---

QStringList Workspace::objectNames() const
{
    QStringList names;
    names.reserve(objects_.size());
    for (const DBObject& object : objects_)
        names.append(object.name);
    return names;
}

QList<DBObject> Workspace::visibleObjects() const
{
    const bool showSystem = settings().showSystemSchemas();
    QList<DBObject> visible;
    for (const DBObject& object : objects_) {
        if (!showSystem && object.system.value_or(false))
            continue;
        if (!sidebarFilter_.isEmpty() && !object.name.contains(sidebarFilter_, Qt::CaseInsensitive))
            continue;
        visible.append(object);
    }
    return visible;
}

// --- Engine requests ---

template <class T>
bool Workspace::send(const QString& op, const QJsonObject& params, std::function<void(Expected<T, EngineError>)> done,
                     std::function<void()> stale)
{
    if (!engine_) {
        if (stale)
            stale();
        return false;
    }
    std::weak_ptr<EngineConnection> sentOn = engine_;
    auto answer = [this, sentOn, done = std::move(done), stale = std::move(stale)](Expected<T, EngineError> reply) {
        // An answer from a connection this window has since closed or replaced.
        if (sentOn.expired() || sentOn.lock() != engine_) {
            if (stale)
                stale();
            return;
        }
        done(std::move(reply));
    };
    if constexpr (std::is_same_v<T, QJsonValue>)
        engine_->request(op, params, MainThread::Receiver(this), std::move(answer));
    else
        engine_->requestAs<T>(op, params, MainThread::Receiver(this), std::move(answer));
    return true;
}

// --- Tabs ---

WorkspaceTab* Workspace::tab(const QUuid& id) const
{
    for (WorkspaceTab* t : tabs_)
        if (t->id() == id)
            return t;
    return nullptr;
}

WorkspaceTab* Workspace::selectedTab() const
{
    return selectedTabID_ ? tab(*selectedTabID_) : nullptr;
}

void Workspace::insertTab(WorkspaceTab* tab, qsizetype position)
{
    tab->setParent(this);
    QList<WorkspaceTab*> tabs = tabs_;
    tabs.insert(std::clamp<qsizetype>(position, 0, tabs.size()), tab);
    setTabs(tabs);
}

void Workspace::removeTab(WorkspaceTab* tab)
{
    QList<WorkspaceTab*> tabs = tabs_;
    tabs.removeOne(tab);
    setTabs(tabs);
    // Views may still be inside a call of the tab's model.
    retire(tab);
}

QueryDocument* Workspace::newQuery(const QString& text, const std::optional<QString>& title)
{
    const qsizetype queries =
        std::count_if(tabs_.cbegin(), tabs_.cend(), [](const WorkspaceTab* t) { return t->query() != nullptr; });
    const QString name = title ? *title : tr("Forespørgsel %1").arg(queries + 1);
    auto* document = new QueryDocument(name, text, this);
    follow(document);
    auto* tab = new WorkspaceTab(document, this);
    insertTab(tab, tabs_.size());
    setSelectedTabID(tab->id());
    scheduleSaveQueries();
    return document;
}

void Workspace::openTable(const DBObject& object, bool permanent)
{
    if (object.kind == ObjectKind::function) {
        openFunction(object);
        return;
    }
    const TableRef ref{currentSchema_, object.name, object.kind};
    for (WorkspaceTab* t : tabs_) {
        if (t->table() && t->table()->ref() == ref) {
            setSelectedTabID(t->id());
            if (permanent)
                t->setPreview(false);
            return;
        }
    }

    auto* browser = new TableBrowser(ref, this, &settings());
    follow(browser);
    auto* tab = new WorkspaceTab(browser, !permanent, this);
    const auto preview = std::find_if(tabs_.cbegin(), tabs_.cend(),
                                      [](const WorkspaceTab* t) { return t->isPreview() && !t->hasUnsavedEdits(); });
    if (preview != tabs_.cend()) {
        WorkspaceTab* old = *preview;
        QList<WorkspaceTab*> tabs = tabs_;
        tabs[preview - tabs_.cbegin()] = tab;
        setTabs(tabs);
        retire(old);
    } else if (WorkspaceTab* selected = selectedTab()) {
        insertTab(tab, tabs_.indexOf(selected) + 1);
    } else {
        insertTab(tab, tabs_.size());
    }
    setSelectedTabID(tab->id());
    tab->table()->reload(true);
}

void Workspace::queryTable(const DBObject& object)
{
    const bool bare = config().kind == DatabaseKind::sqlite && currentSchema_ == QLatin1String("main");
    const QString target = quoteIdentifier(bare ? std::nullopt : std::optional<QString>(currentSchema_), object.name);
    newQuery(QStringLiteral("SELECT * FROM ") + target + QStringLiteral(" LIMIT 100;"));
}

void Workspace::closeTab(WorkspaceTab* tab)
{
    const qsizetype i = tab ? tabs_.indexOf(tab) : -1;
    if (i < 0)
        return;
    const bool wasSelected = selectedTabID_ == tab->id();
    removeTab(tab);
    if (wasSelected)
        setSelectedTabID(tabs_.isEmpty() ? std::nullopt : std::optional<QUuid>(tabs_.at(std::min(i, tabs_.size() - 1))->id()));
    scheduleSaveQueries();
}

void Workspace::selectAdjacentTab(int offset)
{
    const WorkspaceTab* selected = selectedTab();
    if (tabs_.isEmpty() || !selected)
        return;
    const qsizetype count = tabs_.size();
    const qsizetype i = tabs_.indexOf(selected);
    setSelectedTabID(tabs_.at(((i + offset) % count + count) % count)->id());
}

void Workspace::keepTab()
{
    if (WorkspaceTab* selected = selectedTab())
        selected->setPreview(false);
}

void Workspace::follow(TableBrowser* browser)
{
    QObject::connect(browser, &TableBrowser::touched, this, &Workspace::keepTab);
    QObject::connect(browser, &TableBrowser::catalogChanged, this, [this] { loadObjects(); });
}

void Workspace::follow(QueryDocument* document)
{
    QObject::connect(document, &QueryDocument::textEdited, this, &Workspace::scheduleSaveQueries);
    QObject::connect(document, &QueryDocument::ran, this, [this](const QString& sql) { history_->record(sql, config().id); });
    QObject::connect(document, &QueryDocument::catalogChanged, this, [this] { loadObjects(); });
}

void Workspace::openFunction(const DBObject& object)
{
    if (!engine_ || !object.oid)
        return;
    const QString title = object.name;
    send<QJsonValue>(QStringLiteral("function_definition"), {{QStringLiteral("oid"), *object.oid}},
                     [this, title](const Expected<QJsonValue, EngineError>& reply) {
                         QString text;
                         if (reply.has_value() && reply.value().isObject()) {
                             const QJsonValue definition = reply.value().toObject().value(QLatin1String("definition"));
                             if (definition.isString())
                                 text = definition.toString();
                         }
                         newQuery(text, title);
                     },
                     {});
}

QList<WorkspaceTab*> Workspace::pendingEditsIn(EditDroppingStep step, const WorkspaceTab* tab) const
{
    QList<WorkspaceTab*> edited;
    for (WorkspaceTab* t : tabs_) {
        // A value still in an open cell editor is an edit like the others.
        if (t->table() && (step != EditDroppingStep::closeTab || t == tab))
            t->table()->commitOpenEdit();
        if (!t->hasUnsavedEdits())
            continue;
        if (step == EditDroppingStep::closeTab && t != tab)
            continue;
        edited.append(t);
    }
    return edited;
}

// --- Connect sequence ---

void Workspace::connect(std::function<void()> finished)
{
    if (finished)
        attemptFinished_.push_back(std::move(finished));
    if (state_.kind == ConnectionState::Kind::connecting)
        return;
    setState(ConnectionState::connecting());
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
    const quint64 attempt = sequence_->attempt();
    if (engine_)
        engine_->close();
    std::weak_ptr<EngineConnection> watched = connection;
    connection->watchSessionEnd(MainThread::Receiver(this), [this, watched](const EngineError& error) {
        sessionEnded(watched.lock(), error);
    });
    setEngine(std::move(connection));
    setState(ConnectionState::connected());

    updateStored([](ConnectionConfig& record) {
        record.lastUsed = referenceSeconds(QDateTime::currentDateTimeUtc());
        record.importedFrom.reset();
    });

    loadAll([this, attempt] {
        if (attempt != sequence_->attempt())
            return;
        restoreQueries([this, attempt] {
            if (attempt == sequence_->attempt())
                finishAttempt();
        });
    });
}

void Workspace::finishAttempt()
{
    std::vector<std::function<void()>> callbacks;
    callbacks.swap(attemptFinished_);
    for (auto& callback : callbacks)
        callback();
}

std::optional<ConnectPrompt> Workspace::promptFor(const EngineError& error)
{
    return sequence_->promptFor(error);
}

void Workspace::disconnect()
{
    saveQueries();
    if (engine_)
        engine_->close();
    setEngine(nullptr);
    sequence_->abandon();
    setObjectsLoading(false);
    setState(ConnectionState::idle());
    finishAttempt();
}

// The server ended the session (terminated, restarted): nothing reconnects on its own, but
// the window shows the failure with its way to connect again instead of a healthy state.
void Workspace::sessionEnded(const EngineConnection::Pointer& connection, const EngineError& error)
{
    if (!connection || connection != engine_ || state_.kind != ConnectionState::Kind::connected)
        return;
    engine_->close();
    setEngine(nullptr);
    setObjectsLoading(false);
    setState(ConnectionState::failed(error.message));
}

void Workspace::closeUnresponsiveConnection()
{
    if (!engine_ || state_.kind != ConnectionState::Kind::connected)
        return;
    engine_->closeNow();
    setEngine(nullptr);
    setObjectsLoading(false);
    setState(ConnectionState::failed(tr("Forbindelsen blev lukket, fordi serveren holdt op med at svare.")));
}

std::optional<QString> Workspace::sessionSecret(Keychain::Item item) const
{
    return sequence_->sessionSecret(item);
}

void Workspace::submitSecret(const QString& value, Keychain::Item item, bool save)
{
    sequence_->submitSecret(value, item, save);
}

void Workspace::refuseHostKey()
{
    setState(ConnectionState::failed(tr("Værtsnøglen blev ikke godkendt.")));
}

void Workspace::trustHostKey(const QString& fingerprint)
{
    sequence_->trustHostKey(fingerprint);
}

void Workspace::setSQLiteFile(const QString& path)
{
    sequence_->setSQLiteFile(path);
}

void Workspace::setSQLiteFolder(const QString& folderPath)
{
    sequence_->setSQLiteFolder(folderPath);
}

void Workspace::openReadOnly()
{
    sequence_->openReadOnly();
}

void Workspace::setSSHKey(const QString& path)
{
    sequence_->setSSHKey(path);
}

void Workspace::updateStored(const std::function<void(ConnectionConfig&)>& change)
{
    std::optional<ConnectionConfig> record = store().connection(config().id);
    if (!record)
        return;
    change(*record);
    if (const Expected<void, QString> saved = store().upsert(*record); !saved.has_value())
        emit saveFailed(saved.error());
}

// --- Catalog loading ---

void Workspace::loadAll(std::function<void()> done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    send<ServerInfo>(
        QStringLiteral("server_info"), {},
        [this, done](Expected<ServerInfo, EngineError> reply) {
            setServer(reply.has_value() ? std::optional<ServerInfo>(reply.value()) : std::nullopt);
            if (config().kind != DatabaseKind::postgres) {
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

void Workspace::loadSchemas(std::function<void()> done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    send<QStringList>(
        QStringLiteral("schemas"), {{QStringLiteral("system"), settings().showSystemSchemas()}},
        [this, done](Expected<QStringList, EngineError> reply) {
            setSchemas(reply.has_value() ? reply.value() : QStringList());
            if (currentSchema_.isEmpty() || !schemas_.contains(currentSchema_)) {
                QString candidate;
                if (config().kind == DatabaseKind::sqlite)
                    candidate = QStringLiteral("main");
                else
                    candidate = server_ && server_->schema ? *server_->schema : QStringLiteral("public");
                setCurrentSchema(schemas_.contains(candidate) || schemas_.isEmpty() ? candidate : schemas_.first());
            }
            loadObjects(done);
        },
        finish);
}

void Workspace::loadObjects(std::function<void()> done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    if (!engine_) {
        finish();
        return;
    }
    const quint64 request = ++objectsRequest_;
    setObjectsLoading(true);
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
            finish();
        },
        finish);
}

void Workspace::selectDatabase(const QString& name)
{
    if (!engine_)
        return;
    if (server_ && server_->database && *server_->database == name)
        return;
    switchDatabase(name);
}

void Workspace::switchDatabase(const QString& name)
{
    send<QJsonValue>(QStringLiteral("switch_database"), {{QStringLiteral("database"), name}},
                     [this](Expected<QJsonValue, EngineError> reply) {
                         if (!reply.has_value()) {
                             setObjectsError(reply.error().errorDescription());
                             return;
                         }
                         QList<WorkspaceTab*> kept;
                         for (WorkspaceTab* t : tabs_) {
                             if (t->query())
                                 kept.append(t);
                             else
                                 retire(t);
                         }
                         setTabs(kept);
                         if (!selectedTab())
                             setSelectedTabID(tabs_.isEmpty() ? std::nullopt : std::optional<QUuid>(tabs_.first()->id()));
                         setCurrentSchema(QString());
                         loadAll();
                     },
                     {});
}

void Workspace::refresh(std::function<void()> done)
{
    loadSchemas([this, done] {
        for (WorkspaceTab* t : tabs_) {
            if (!t->table() || t->hasUnsavedEdits())
                continue;
            t->table()->setColumns({});
            t->table()->setStructure(std::nullopt);
            t->table()->reload(true);
        }
        if (done)
            done();
    });
}

// --- Saved query tabs ---

QString Workspace::queriesPath() const
{
    return dataDirectory() + QStringLiteral("/Queries/") + uuidText(config().id) + QStringLiteral(".json");
}

void Workspace::scheduleSaveQueries()
{
    saveQueriesTimer_.start();
}

QList<SavedQuery> Workspace::queriesToSave() const
{
    // The texts are taken as they stand (shared, not copied).
    QList<SavedQuery> queries;
    for (const WorkspaceTab* t : tabs_) {
        const QueryDocument* doc = t->query();
        if (doc && !isBlank(doc->text()))
            queries.append({doc->id(), doc->title(), doc->text()});
    }
    return queries;
}

void Workspace::saveQueries(std::function<void(const Expected<void, QString>&)> written)
{
    const auto answer = [written](const Expected<void, QString>& result) {
        if (written)
            written(result);
    };
    // Until the file has been read, its saved texts are not among the tabs: writing now would
    // replace them with whatever this window happens to hold.
    if (!queriesRead_) {
        if (queriesToSave().isEmpty())
            answer(Expected<void, QString>());
        else
            answer(Unexpected(tr("Filen med forespørgselsfanerne kunne ikke læses, så teksterne kan ikke gemmes i den.")));
        return;
    }
    saveQueriesTimer_.stop();
    QList<SavedQuery> queries = queriesToSave();
    // The file holds these very texts: nothing to wait for.
    if (written && queries == savedQueries_) {
        written(Expected<void, QString>());
        return;
    }
    // The file's text is made on the file queue, so a long script does not hold the window
    // while it is encoded.
    MainThread::Receiver receiver(this);
    fileQueue().post([this, receiver, path = queriesPath(), queries = std::move(queries), written]() mutable {
        const QByteArray bytes = SavedQueries::encode(queries);
        // A folder that cannot be made is the reason, not the file missing from it.
        Expected<void, QString> saved = AtomicFile::makeFolder(QFileInfo(path).absolutePath());
        if (saved.has_value())
            saved = AtomicFile::write(path, bytes);
        MainThread::post(receiver, [this, saved, queries = std::move(queries), written] {
            if (saved.has_value()) {
                savedQueries_ = queries;
                emit queriesSaved();
            } else {
                emit saveFailed(saved.error());
                // One who waits for the write tells the user himself.
                if (!written)
                    emit queriesNotSaved(saved.error());
            }
            if (written)
                written(saved);
        });
    });
}

void Workspace::restoreQueries(std::function<void()> done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    if (queriesRead_ || queriesReading_) {
        finish();
        return;
    }
    queriesReading_ = true;
    MainThread::Receiver receiver(this);
    // Behind any write already queued, so the read sees it.
    fileQueue().post([this, receiver, path = queriesPath(), finish] {
        std::optional<QList<SavedQuery>> queries;
        const AtomicFile::LoadResult read = AtomicFile::readOrSetAside(path, SavedQueries::maxFileSize, [&queries](const QByteArray& bytes) {
            queries = SavedQueries::decode(bytes);
            return queries.has_value();
        });
        const bool usable = read.status != AtomicFile::LoadStatus::stuck;
        MainThread::post(receiver, [this, usable, queries = std::move(queries), finish] {
            queriesReading_ = false;
            queriesRead_ = usable;
            // What the file holds; the texts are compared, not encoded again here.
            savedQueries_ = queries.value_or(QList<SavedQuery>());
            if (queries) {
                const bool hadQueryTabs = std::any_of(tabs_.cbegin(), tabs_.cend(),
                                                      [](const WorkspaceTab* t) { return t->query() != nullptr; });
                QList<WorkspaceTab*> tabs = tabs_;
                std::optional<QUuid> first;
                for (const SavedQuery& q : *queries) {
                    auto* document = new QueryDocument(q.id, q.title, q.text, this);
                    follow(document);
                    auto* tab = new WorkspaceTab(document, this);
                    tabs.append(tab);
                    if (!first)
                        first = tab->id();
                }
                setTabs(tabs);
                if (!selectedTab())
                    setSelectedTabID(first);
                // Tabs opened before the file was read are not in it yet.
                if (hadQueryTabs)
                    scheduleSaveQueries();
            }
            finish();
        });
    });
}

#include "moc_Workspace.cpp"
