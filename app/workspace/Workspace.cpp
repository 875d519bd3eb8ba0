#include "workspace/Workspace.h"

#include "browser/SqlText.h"
#include "browser/TableBrowser.h"
#include "connections/ConnectionStore.h"
#include "editor/QueryDocument.h"
#include "editor/QueryHistory.h"
#include "engine/BackgroundPool.h"
#include "engine/EngineDecoder.h"
#include "engine/JsonText.h"
#include "engine/MainThread.h"
#include "engine/SerialQueue.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Bookmark.h"
#include "platform/Settings.h"
#include "workspace/ConnectOptions.h"
#include "workspace/SavedQueries.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>

namespace {

using Item = Keychain::Item;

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
    return text.trimmed().isEmpty();
}

}  // namespace

Workspace::Workspace(ConnectionConfig config, QObject* parent)
    : Workspace(std::move(config), WorkspaceEnvironment{}, parent)
{
}

Workspace::Workspace(ConnectionConfig config, WorkspaceEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), config_(std::move(config))
{
    history_ = new QueryHistory(dataDirectory() + QStringLiteral("/history.json"), this);
    saveQueriesTimer_.setSingleShot(true);
    saveQueriesTimer_.setInterval(env_.saveQueriesDelay);
    QObject::connect(&saveQueriesTimer_, &QTimer::timeout, this, &Workspace::saveQueries);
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
    assign(config_, config, &Workspace::configChanged);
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
bool Workspace::send(const QString& op, const QJsonObject& params, std::function<void(EngineResult<T>)> done,
                     std::function<void()> stale)
{
    if (!engine_) {
        if (stale)
            stale();
        return false;
    }
    std::weak_ptr<EngineConnection> sentOn = engine_;
    auto answer = [this, sentOn, done = std::move(done), stale = std::move(stale)](EngineResult<T> reply) {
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
    tab->deleteLater();
}

QueryDocument* Workspace::newQuery(const QString& text, const std::optional<QString>& title)
{
    const qsizetype queries =
        std::count_if(tabs_.cbegin(), tabs_.cend(), [](const WorkspaceTab* t) { return t->query() != nullptr; });
    const QString name = title ? *title : tr("Forespørgsel %1").arg(queries + 1);
    auto* document = new QueryDocument(name, text, this);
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

    auto* tab = new WorkspaceTab(new TableBrowser(ref, this), !permanent, this);
    const auto preview = std::find_if(tabs_.cbegin(), tabs_.cend(),
                                      [](const WorkspaceTab* t) { return t->isPreview() && !t->hasUnsavedEdits(); });
    if (preview != tabs_.cend()) {
        WorkspaceTab* old = *preview;
        QList<WorkspaceTab*> tabs = tabs_;
        tabs[preview - tabs_.cbegin()] = tab;
        setTabs(tabs);
        old->deleteLater();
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
    const bool bare = config_.kind == DatabaseKind::sqlite && currentSchema_ == QLatin1String("main");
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

void Workspace::openFunction(const DBObject& object)
{
    if (!engine_ || !object.oid)
        return;
    const QString title = object.name;
    send<QJsonValue>(QStringLiteral("function_definition"), {{QStringLiteral("oid"), *object.oid}},
         [this, title](const EngineResult<QJsonValue>& reply) {
             QString text;
             if (reply.ok() && reply.value().isObject()) {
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
    const quint64 attempt = ++attempt_;
    keychainFailures_.clear();

    ConnectOptions::Inputs inputs;
    inputs.config = config_;
    inputs.sandboxed = AppPaths::isSandboxed();
    inputs.homeDirectory = AppPaths::realHomeDirectory();
    inputs.folderWritable = env_.folderWritable;
    for (const auto& [item, value] : sessionPasswords_)
        inputs.secrets[item] = value;
    std::vector<Item> fromKeychain;
    for (Item item : ConnectOptions::neededSecrets(config_))
        if (!inputs.secrets.count(item))
            fromKeychain.push_back(item);
    readKeychain(attempt, std::move(inputs), std::move(fromKeychain));
}

// Reads the secrets this window has not been told, one after the other, then builds the
// options. A keychain that cannot be asked counts as holding nothing: the prompt asks.
void Workspace::readKeychain(quint64 attempt, ConnectOptions::Inputs inputs, std::vector<Item> items)
{
    if (attempt != attempt_)
        return;
    if (!items.empty()) {
        const Item item = items.back();
        items.pop_back();
        const QUuid id = inputs.config.id;
        Keychain::read(id, item, MainThread::Receiver(this),
                       [this, attempt, inputs = std::move(inputs), items = std::move(items), item](SecretOutcome outcome) mutable {
                           if (outcome.status == SecretStatus::found)
                               inputs.secrets[item] = outcome.secret;
                           else if (outcome.failed() && attempt == attempt_)
                               keychainFailures_[item] = outcome.message;
                           readKeychain(attempt, std::move(inputs), std::move(items));
                       });
        return;
    }
    MainThread::Receiver receiver(this);
    BackgroundPool::run([this, receiver, attempt, inputs = std::move(inputs)] {
        ConnectOptions built = ConnectOptions::build(inputs);
        MainThread::post(receiver, [this, attempt, built = std::move(built)] {
            if (attempt != attempt_) {
                for (const QString& path : built.accessedPaths)
                    Bookmark::stopAccess(path);
                return;
            }
            accessedPaths_.append(built.accessedPaths);
            sentSecrets_ = built.sentSecrets;
            if (built.prompt) {
                setState(ConnectionState::needs(withKeychainNotice(*built.prompt)));
                finishAttempt();
                return;
            }
            connectWithOptions(attempt, *built.options);
        });
    });
}

void Workspace::connectWithOptions(quint64 attempt, const QJsonObject& options)
{
    EngineConnection::connect(
        options, dialectOf(config_.kind), uuidText(config_.id), this,
        [this, attempt](EngineResult<EngineConnection::Pointer> outcome) {
            if (attempt != attempt_) {
                // The window was closed or restarted meanwhile: this connection is nobody's.
                if (outcome.ok())
                    outcome.value()->close();
                return;
            }
            if (outcome.ok()) {
                connected(attempt, outcome.value());
                return;
            }
            const std::optional<ConnectPrompt> prompt = promptFor(outcome.error());
            setState(prompt ? ConnectionState::needs(withKeychainNotice(*prompt))
                            : ConnectionState::failed(outcome.error().message));
            finishAttempt();
        },
        env_.engineCalls);
}

void Workspace::connected(quint64 attempt, EngineConnection::Pointer connection)
{
    if (engine_)
        engine_->close();
    std::weak_ptr<EngineConnection> watched = connection;
    connection->watchSessionEnd(MainThread::Receiver(this), [this, watched](const EngineError& error) {
        sessionEnded(watched.lock(), error);
    });
    setEngine(std::move(connection));
    setState(ConnectionState::connected());

    if (env_.probe) {
        send<ServerInfo>(QStringLiteral("server_info"), {},
             [this, attempt](EngineResult<ServerInfo> reply) {
                 setServer(reply.ok() ? std::optional<ServerInfo>(reply.value()) : std::nullopt);
                 if (attempt == attempt_)
                     finishAttempt();
             },
             [this, attempt] {
                 if (attempt == attempt_)
                     finishAttempt();
             });
        return;
    }

    updateStored([](ConnectionConfig& record) {
        record.lastUsed = referenceSeconds(QDateTime::currentDateTimeUtc());
        record.importedFrom.reset();
    });

    loadAll([this, attempt] {
        if (attempt != attempt_)
            return;
        restoreQueries([this, attempt] {
            if (attempt == attempt_)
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
    const QString lower = error.message.toLower();
    if (error.code == QLatin1String("HOSTKEY_UNKNOWN") || error.code == QLatin1String("HOSTKEY_MISMATCH")) {
        if (!error.fingerprint)
            return std::nullopt;
        return ConnectPrompt::trustHostKey(*error.fingerprint, error.code == QLatin1String("HOSTKEY_MISMATCH"));
    }
    if (error.code == QLatin1String("SSH_KEY_PASSPHRASE"))
        return ConnectPrompt::passphrase();
    if (error.code == QLatin1String("SSH_KEY")
        && (lower.contains(QLatin1String("decrypt")) || lower.contains(QLatin1String("passphrase")))) {
        sessionPasswords_.erase(Item::passphrase);
        return ConnectPrompt::passphrase(tr("Forkert adgangsfrase."));
    }
    if (error.code == QLatin1String("SSH_AUTH") && config_.sshAuth == SSHAuth::password) {
        sessionPasswords_.erase(Item::ssh);
        return ConnectPrompt::sshPassword(error.message);
    }
    if (config_.kind == DatabaseKind::postgres && lower.contains(QLatin1String("password"))) {
        const bool tried = sessionPasswords_.count(Item::database) || sentSecrets_.count(Item::database);
        sessionPasswords_.erase(Item::database);
        sentSecrets_.erase(Item::database);
        return ConnectPrompt::databasePassword(tried ? std::optional<QString>(error.message) : std::nullopt);
    }
    if (config_.kind == DatabaseKind::sqlite && !config_.sqliteFolderBookmark && AppPaths::isSandboxed()
        && (lower.contains(QLatin1String("unable to open")) || lower.contains(QLatin1String("readonly"))))
        return ConnectPrompt::of(ConnectPrompt::Kind::grantSQLiteFolder);
    return std::nullopt;
}

// A prompt for a secret that the keychain could not give (locked, no answer) says why, where
// it would otherwise ask without a word.
ConnectPrompt Workspace::withKeychainNotice(ConnectPrompt prompt) const
{
    if (prompt.message)
        return prompt;
    std::optional<Item> item;
    switch (prompt.kind) {
    case ConnectPrompt::Kind::databasePassword: item = Item::database; break;
    case ConnectPrompt::Kind::sshPassword: item = Item::ssh; break;
    case ConnectPrompt::Kind::passphrase: item = Item::passphrase; break;
    default: break;
    }
    if (item) {
        const auto failure = keychainFailures_.find(*item);
        if (failure != keychainFailures_.end() && !failure->second.isEmpty())
            prompt.message = failure->second;
    }
    return prompt;
}

void Workspace::disconnect()
{
    saveQueries();
    if (engine_)
        engine_->close();
    setEngine(nullptr);
    stopAccess();
    setObjectsLoading(false);
    setState(ConnectionState::idle());
    ++attempt_;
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

void Workspace::stopAccess()
{
    const QStringList paths = std::exchange(accessedPaths_, {});
    for (const QString& path : paths)
        Bookmark::stopAccess(path);
}

std::optional<QString> Workspace::sessionSecret(Keychain::Item item) const
{
    const auto it = sessionPasswords_.find(item);
    return it == sessionPasswords_.end() ? std::nullopt : std::optional<QString>(it->second);
}

void Workspace::submitSecret(const QString& value, Keychain::Item item, bool save)
{
    sessionPasswords_[item] = value;
    if (save && !env_.probe) {
        const QUuid id = config_.id;
        Keychain::save(value, id, item, MainThread::Receiver(this), [this](SecretOutcome outcome) {
            if (outcome.failed())
                emit secretNotSaved(outcome.message);
        });
    }
    if (item == Item::database)
        persistFields([save](ConnectionConfig& c) { c.savePassword = save; });
}

void Workspace::refuseHostKey()
{
    setState(ConnectionState::failed(tr("Værtsnøglen blev ikke godkendt.")));
}

void Workspace::trustHostKey(const QString& fingerprint)
{
    persistFields([fingerprint](ConnectionConfig& c) { c.sshTrustedHostKey = fingerprint; });
}

void Workspace::setSQLiteFile(const QString& path)
{
    const std::optional<QByteArray> bookmark = Bookmark::create(path);
    persistFields([path, bookmark](ConnectionConfig& c) {
        c.sqlitePath = path;
        c.sqliteBookmark = bookmark;
    });
}

void Workspace::setSQLiteFolder(const QString& folderPath)
{
    const std::optional<QByteArray> bookmark = Bookmark::create(folderPath);
    persistFields([bookmark](ConnectionConfig& c) { c.sqliteFolderBookmark = bookmark; });
}

void Workspace::openReadOnly()
{
    ConnectionConfig changed = config_;
    changed.readOnly = true;
    setConfig(changed);
}

void Workspace::setSSHKey(const QString& path)
{
    const QString stored = AppPaths::abbreviateHome(path);
    const std::optional<QByteArray> bookmark = Bookmark::create(path);
    persistFields([stored, bookmark](ConnectionConfig& c) {
        c.sshKeyPath = stored;
        c.sshKeyBookmark = bookmark;
    });
}

void Workspace::persistFields(const std::function<void(ConnectionConfig&)>& change)
{
    ConnectionConfig mine = config_;
    change(mine);
    setConfig(mine);
    updateStored(change);
}

void Workspace::updateStored(const std::function<void(ConnectionConfig&)>& change)
{
    if (env_.probe)
        return;
    std::optional<ConnectionConfig> record = store().connection(config_.id);
    if (!record)
        return;
    change(*record);
    if (const SaveResult saved = store().upsert(*record); !saved.ok())
        emit saveFailed(saved.message());
}

// --- Catalog loading ---

void Workspace::loadAll(std::function<void()> done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    send<ServerInfo>(QStringLiteral("server_info"), {},
         [this, done](EngineResult<ServerInfo> reply) {
             setServer(reply.ok() ? std::optional<ServerInfo>(reply.value()) : std::nullopt);
             if (config_.kind != DatabaseKind::postgres) {
                 loadSchemas(done);
                 return;
             }
             send<QStringList>(QStringLiteral("databases"), {},
                  [this, done](EngineResult<QStringList> reply) {
                      setDatabases(reply.ok() ? reply.value() : QStringList());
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
    send<QStringList>(QStringLiteral("schemas"), {{QStringLiteral("system"), settings().showSystemSchemas()}},
         [this, done](EngineResult<QStringList> reply) {
             setSchemas(reply.ok() ? reply.value() : QStringList());
             if (currentSchema_.isEmpty() || !schemas_.contains(currentSchema_)) {
                 QString candidate;
                 if (config_.kind == DatabaseKind::sqlite)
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
    send<QList<DBObject>>(QStringLiteral("objects"), {{QStringLiteral("schema"), currentSchema_}},
         [this, request, finish](EngineResult<QList<DBObject>> reply) {
             // Two quick schema picks: only the later one's list may stand.
             if (request == objectsRequest_) {
                 if (reply.ok())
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
         [this](EngineResult<QJsonValue> reply) {
             if (!reply.ok()) {
                 setObjectsError(reply.error().errorDescription());
                 return;
             }
             QList<WorkspaceTab*> kept;
             for (WorkspaceTab* t : tabs_) {
                 if (t->query())
                     kept.append(t);
                 else
                     t->deleteLater();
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
    return dataDirectory() + QStringLiteral("/Queries/") + uuidText(config_.id) + QStringLiteral(".json");
}

void Workspace::scheduleSaveQueries()
{
    saveQueriesTimer_.start();
}

void Workspace::saveQueries()
{
    // Until the file has been read, its saved texts are not among the tabs: writing now would
    // replace them with whatever this window happens to hold.
    if (!queriesRead_)
        return;
    QList<SavedQuery> queries;
    for (const WorkspaceTab* t : tabs_) {
        const QueryDocument* doc = t->query();
        if (doc && !isBlank(doc->text()))
            queries.append({doc->id(), doc->title(), doc->text()});
    }
    const QByteArray bytes = SavedQueries::encode(queries);
    MainThread::Receiver receiver(this);
    fileQueue().post([this, receiver, path = queriesPath(), bytes] {
        QDir().mkpath(QFileInfo(path).absolutePath());
        const SaveResult saved = AtomicFile::write(path, bytes);
        MainThread::post(receiver, [this, saved] {
            if (saved.ok()) {
                emit queriesSaved();
            } else {
                emit saveFailed(saved.message());
                emit queriesNotSaved(saved.message());
            }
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
        const AtomicFile::LoadResult read = AtomicFile::readOrSetAside(path, [&queries](const QByteArray& bytes) {
            queries = SavedQueries::decode(bytes);
            return queries.has_value();
        });
        const bool usable = read.status != AtomicFile::LoadStatus::stuck;
        MainThread::post(receiver, [this, usable, queries = std::move(queries), finish] {
            queriesReading_ = false;
            queriesRead_ = usable;
            if (queries) {
                const bool hadQueryTabs = std::any_of(tabs_.cbegin(), tabs_.cend(),
                                                      [](const WorkspaceTab* t) { return t->query() != nullptr; });
                QList<WorkspaceTab*> tabs = tabs_;
                std::optional<QUuid> first;
                for (const SavedQuery& q : *queries) {
                    auto* tab = new WorkspaceTab(new QueryDocument(q.id, q.title, q.text, this), this);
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
