#include "shell/ConnectionFormModel.h"

#include "connections/DerivedColor.h"
#include "connections/SQLiteOpenName.h"
#include "base/MainThread.h"
#include "engine/ServerInfo.h"
#include "platform/AppPaths.h"

using Item = Keychain::Item;

namespace {

constexpr Item allItems[] = {Item::database, Item::ssh, Item::passphrase};

}  // namespace

const QUuid& ConnectionFormModel::newGroupSentinel()
{
    static const QUuid sentinel(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    return sentinel;
}

ConnectionFormModel::ConnectionFormModel(ConnectionConfig config, bool isNew, ConnectionStore& store, QObject* parent)
    : QObject(parent), config_(std::move(config)), isNew_(isNew), store_(store)
{
    for (Item item : allItems) {
        secrets_[item] = QString();
        // A new record's fresh id has nothing in the keychain.
        known_[item] = isNew_;
    }
    if (!isNew_)
        for (Item item : allItems)
            readSecret(item);
}

void ConnectionFormModel::setTestEnvironment(ConnectSequence::Environment environment)
{
    testEnvironment_ = std::move(environment);
}

void ConnectionFormModel::readSecret(Item item)
{
    ++pendingReads_;
    Keychain::read(config_.id, item, MainThread::Receiver(this), [this, item](SecretOutcome outcome) {
        --pendingReads_;
        if (outcome.status == SecretStatus::found)
            kept_[item] = true;
        if (!known_[item]) {
            if (outcome.status == SecretStatus::found) {
                secrets_[item] = outcome.secret;
                known_[item] = true;
                emit secretsChanged();
            } else if (outcome.status == SecretStatus::absent) {
                known_[item] = true;
            }
        }
        if (pendingReads_ == 0) {
            emit secretsChanged();
            if (pendingSave_)
                startSave(*std::exchange(pendingSave_, std::nullopt));
        }
    });
}

void ConnectionFormModel::setConfig(const ConnectionConfig& config)
{
    if (config == config_)
        return;
    config_ = config;
    emit configChanged();
}

void ConnectionFormModel::setEnvironment(ConnectionEnvironment environment)
{
    if (environment == config_.environment)
        return;
    ConnectionConfig changed = config_;
    changed.environment = environment;
    changed.color = environmentColor(environment);
    setConfig(changed);
}

void ConnectionFormModel::setColor(ConnectionColor color)
{
    ConnectionConfig changed = config_;
    changed.color = color;
    setConfig(changed);
}

void ConnectionFormModel::setGroupID(const std::optional<QUuid>& id)
{
    ConnectionConfig changed = config_;
    if (id == newGroupSentinel()) {
        changed.groupID.reset();
        setConfig(changed);
        // The picker shows "Ingen" even when the record had no group before.
        emit configChanged();
        setShowNewGroup(true);
        return;
    }
    changed.groupID = id;
    setConfig(changed);
}

void ConnectionFormModel::setKind(DatabaseKind kind)
{
    ConnectionConfig changed = config_;
    changed.kind = kind;
    setConfig(changed);
}

void ConnectionFormModel::setSSHHost(const QString& host)
{
    ConnectionConfig changed = config_;
    changed.sshHost = host;
    setConfig(changed);
}

void ConnectionFormModel::setSSHPort(qint64 port)
{
    ConnectionConfig changed = config_;
    changed.sshPort = port;
    setConfig(changed);
}

void ConnectionFormModel::forgetHostKey()
{
    ConnectionConfig changed = config_;
    changed.sshTrustedHostKey.reset();
    setConfig(changed);
}

QString ConnectionFormModel::secret(Item item) const
{
    return secrets_.at(item);
}

void ConnectionFormModel::setSecret(Item item, const QString& value)
{
    known_[item] = true;
    if (secrets_[item] == value)
        return;
    secrets_[item] = value;
    emit secretsChanged();
}

QString ConnectionFormModel::namePrompt() const
{
    const QString name = config_.displayName();
    return name.isEmpty() ? tr("Min database") : name;
}

bool ConnectionFormModel::canSave() const
{
    if (config_.kind == DatabaseKind::sqlite)
        return !config_.sqlitePath.isEmpty();
    if (config_.host.isEmpty() || !validPort(config_.port))
        return false;
    return !config_.useSSH || (!config_.sshHost.isEmpty() && !config_.sshUser.isEmpty() && validPort(config_.sshPort));
}

void ConnectionFormModel::setTestState(const TestState& state)
{
    if (state == testState_)
        return;
    testState_ = state;
    emit testStateChanged();
}

void ConnectionFormModel::clearHostKeyPrompt()
{
    if (!hostKeyPrompt_)
        return;
    hostKeyPrompt_.reset();
    emit hostKeyPromptChanged();
}

void ConnectionFormModel::testConnection()
{
    setTestState(TestState::testing());
    ConnectionConfig tested = config_;
    // A test must not change a production database behind the user's back: its startup SQL
    // is left out, and the outcome says so.
    const bool skipStartupSQL =
        tested.environment == ConnectionEnvironment::production && !tested.startupSQL.trimmed().isEmpty();
    if (skipStartupSQL)
        tested.startupSQL.clear();
    // A test must not create the file it tests: the open name refuses a missing file. The
    // engine's words name the file by it; the user reads the path they chose.
    std::optional<std::pair<QString, QString>> openName;
    if (tested.kind == DatabaseKind::sqlite && !tested.sqlitePath.isEmpty() && !AppPaths::isSandboxed()) {
        const QString chosen = tested.sqlitePath;
        tested.sqlitePath = sqliteOpenName(tested.sqlitePath, tested.readOnly);
        openName = std::pair{tested.sqlitePath, chosen};
    }
    // A sequence of its own, a child of the form so that closing the form ends the test. It
    // keeps no field anywhere (no keeper) and the typed secrets serve it only, so the test
    // writes nothing: no stored record, no keychain item. A kept secret the user cleared is
    // tested as cleared, as saving would leave it, not read back from the keychain.
    if (test_) {
        test_->abandon();
        test_->deleteLater();
    }
    auto* test = new ConnectSequence(tested, testEnvironment_, ConnectSequence::FieldKeeper(), this);
    test_ = test;
    for (Item item : allItems)
        if (!secrets_[item].isEmpty() || kept_[item])
            test->useSecret(item, secrets_[item]);
    test->start([this, test, skipStartupSQL, openName](const ConnectionState& state, EngineConnection::Pointer connection) {
        if (!connection) {
            ConnectionState told = state;
            if (openName)
                told.message.replace(openName->first, openName->second);
            finishTest(test, told, std::nullopt, skipStartupSQL);
            return;
        }
        // Connected: the server's version is all a test reads; no catalog, no saved tabs.
        connection->requestAs<ServerInfo>(
            QStringLiteral("server_info"), {}, MainThread::Receiver(test),
            [this, test, connection, skipStartupSQL](Expected<ServerInfo, EngineError> reply) {
                connection->close();
                finishTest(test, ConnectionState::connected(),
                           reply.has_value() ? std::optional<QString>(reply.value().version) : std::nullopt, skipStartupSQL);
            });
    });
}

void ConnectionFormModel::finishTest(ConnectSequence* test, const ConnectionState& state,
                                     const std::optional<QString>& version, bool skippedStartupSQL)
{
    // Ending inside the sequence's own answer: it goes once that has returned.
    test->deleteLater();
    if (test != test_)
        return;
    using K = ConnectPrompt::Kind;
    TestState outcome = TestState::idle();
    std::optional<HostKeyItem> hostKey;
    switch (state.kind) {
    case ConnectionState::Kind::needs:
        switch (state.prompt->kind) {
        case K::databasePassword: outcome = TestState::failed(tr("Serveren kræver en adgangskode.")); break;
        case K::sshPassword:
            outcome = TestState::failed(state.prompt->message ? *state.prompt->message : tr("Skriv SSH-adgangskoden."));
            break;
        case K::passphrase: outcome = TestState::failed(tr("Skriv nøglens adgangsfrase.")); break;
        case K::trustHostKey: hostKey = HostKeyItem{state.prompt->fingerprint, state.prompt->changed}; break;
        case K::chooseSQLiteFile: outcome = TestState::failed(tr("Vælg databasefilen.")); break;
        case K::grantSQLiteFolder:
            outcome = TestState::ok(tr("Filen kan åbnes. Ovrin beder om adgang til mappen, når du forbinder."));
            break;
        case K::chooseSSHKey:
            outcome = TestState::failed(state.prompt->message ? *state.prompt->message : tr("Vælg en privat SSH-nøgle."));
            break;
        }
        break;
    case ConnectionState::Kind::failed: outcome = TestState::failed(state.message); break;
    case ConnectionState::Kind::connected:
        outcome = TestState::ok(version ? *version : tr("Forbundet"));
        if (skippedStartupSQL)
            outcome.message += tr(" · SQL ved forbindelse blev ikke kørt (Produktion)");
        break;
    case ConnectionState::Kind::idle:
    case ConnectionState::Kind::connecting: break;
    }
    setTestState(outcome);
    if (hostKey) {
        hostKeyPrompt_ = hostKey;
        emit hostKeyPromptChanged();
    }
}

void ConnectionFormModel::trustHostKey(const QString& fingerprint)
{
    ConnectionConfig changed = config_;
    changed.sshTrustedHostKey = fingerprint;
    setConfig(changed);
    clearHostKeyPrompt();
    testConnection();
}

void ConnectionFormModel::setShowNewGroup(bool show)
{
    if (show == showNewGroup_)
        return;
    showNewGroup_ = show;
    emit showNewGroupChanged();
}

void ConnectionFormModel::createGroup()
{
    setShowNewGroup(false);
    const QString name = std::exchange(newGroupName_, QString());
    if (name.isEmpty())
        return;
    const Expected<ConnectionGroup, QString> group = store_.addGroup(name);
    if (!group.has_value()) {
        emit groupNotCreated(group.error());
        return;
    }
    ConnectionConfig changed = config_;
    changed.groupID = group->id;
    setConfig(changed);
}

void ConnectionFormModel::cancelNewGroup()
{
    setShowNewGroup(false);
}

void ConnectionFormModel::setSaving(bool saving)
{
    if (saving == saving_)
        return;
    saving_ = saving;
    emit savingChanged();
}

void ConnectionFormModel::save(bool connect)
{
    if (saving_)
        return;
    setSaving(true);
    if (!secretsLoaded()) {
        pendingSave_ = connect;
        return;
    }
    startSave(connect);
}

void ConnectionFormModel::startSave(bool connect)
{
    ConnectionConfig record = config_;
    if (record.name.isEmpty())
        record.name = record.displayName();
    // A key trusted for the saved tunnel end does not vouch for another one; a key trusted in
    // this form (for the new end) stays.
    if (const std::optional<ConnectionConfig> saved = store_.connection(record.id)) {
        const bool endMoved = saved->sshHost != record.sshHost || saved->sshPort != record.sshPort;
        if (endMoved && record.sshTrustedHostKey == saved->sshTrustedHostKey)
            record.sshTrustedHostKey.reset();
    }
    saveSecrets(record, connect, {allItems[2], allItems[1], allItems[0]});
}

// One item after the other. A keychain that refuses one keeps the secret out of it, not the
// connection out of the store: the first refusal is told once the record is stored.
void ConnectionFormModel::saveSecrets(ConnectionConfig record, bool connect, std::vector<Item> items)
{
    if (items.empty()) {
        storeRecord(record, connect);
        return;
    }
    const Item item = items.back();
    items.pop_back();
    bool applies = false;
    switch (item) {
    case Item::database: applies = record.savePassword; break;
    case Item::ssh: applies = record.useSSH && record.sshAuth == SSHAuth::password; break;
    case Item::passphrase: applies = record.useSSH && record.sshAuth == SSHAuth::key; break;
    }
    // A secret the keychain could not tell us is left as it is rather than deleted.
    if (applies && !known_[item]) {
        saveSecrets(std::move(record), connect, std::move(items));
        return;
    }
    const std::optional<QString> value = applies ? std::optional<QString>(secrets_[item]) : std::nullopt;
    Keychain::save(value, record.id, item, MainThread::Receiver(this),
                   [this, record, connect, items, item, value](SecretOutcome outcome) mutable {
                       // Only a secret that was to be kept is lost; a refused removal leaves
                       // the old one, which the next save tries again.
                       if (outcome.failed() && value && !value->isEmpty() && !secretRefusal_)
                           secretRefusal_ = Keychain::notSavedText(item, outcome);
                       saveSecrets(std::move(record), connect, std::move(items));
                   });
}

void ConnectionFormModel::storeRecord(const ConnectionConfig& record, bool connect)
{
    const Expected<void, QString> result = store_.upsert(record);
    setSaving(false);
    const std::optional<QString> refusal = std::exchange(secretRefusal_, std::nullopt);
    if (!result.has_value()) {
        emit saveFailed(tr("Forbindelsen blev ikke gemt: %1").arg(result.error()));
        return;
    }
    config_ = record;
    emit configChanged();
    if (refusal)
        emit secretNotSaved(*refusal);
    emit saved(record, connect);
}

#include "moc_ConnectionFormModel.cpp"
