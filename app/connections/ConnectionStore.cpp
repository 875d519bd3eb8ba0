#include "connections/ConnectionStore.h"

#include "connections/ConnectionsFile.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

ConnectionStore& ConnectionStore::shared()
{
    static ConnectionStore* store = new ConnectionStore(directory());
    return *store;
}

QString ConnectionStore::directory()
{
    return AppPaths::dataDirectory();
}

bool ConnectionStore::isSandboxed()
{
    return AppPaths::isSandboxed();
}

ConnectionStore::ConnectionStore(const QString& directory, QObject* parent)
    : QObject(parent), directory_(directory)
{
    // An unreadable file may still be the user's only copy of their connections (written by
    // a newer version, or damaged by hand): it is kept under another name before anything new
    // is written, and nothing is written while that is impossible.
    const AtomicFile::LoadResult loaded = AtomicFile::readOrSetAside(filePath(), ConnectionsFile::maxFileSize, [this](const QByteArray& bytes) {
        std::optional<ConnectionsFile::Contents> contents = ConnectionsFile::decode(bytes);
        if (!contents)
            return false;
        connections_ = std::move(contents->connections);
        groups_ = std::move(contents->groups);
        return true;
    });
    switch (loaded.status) {
    case AtomicFile::LoadStatus::missing:
    case AtomicFile::LoadStatus::loaded:
        break;
    case AtomicFile::LoadStatus::setAside:
        loadNotice_ = tr("Filen med dine forbindelser kunne ikke læses. Den er gemt som %1, og listen "
                         "starter tom.")
                          .arg(QDir::toNativeSeparators(loaded.asidePath));
        break;
    case AtomicFile::LoadStatus::stuck:
        writeBlocked_ = true;
        loadNotice_ = tr("Filen med dine forbindelser (%1) kunne ikke læses og heller ikke flyttes til side. "
                         "Ændringer gemmes ikke, så filen ikke overskrives.")
                          .arg(QDir::toNativeSeparators(filePath()));
        break;
    }
}

QString ConnectionStore::filePath() const
{
    return directory_ + QStringLiteral("/connections.json");
}

void ConnectionStore::setConnections(const QList<ConnectionConfig>& connections)
{
    if (connections == connections_)
        return;
    connections_ = connections;
    emit connectionsChanged();
}

Expected<void, QString> ConnectionStore::save()
{
    if (writeBlocked_)
        return Unexpected(tr("Forbindelserne gemmes ikke, så den fil, der ikke kunne læses, ikke overskrives."));
    if (!QDir().mkpath(directory_))
        return Unexpected(tr("Mappen %1 kunne ikke oprettes.").arg(QDir::toNativeSeparators(directory_)));
    const Expected<void, QString> written = ConnectionsFile::write(filePath(), {connections_, groups_});
    if (!written.has_value())
        return Unexpected(tr("Forbindelserne kunne ikke gemmes: %1").arg(written.error()));
    return written;
}

Expected<void, QString> ConnectionStore::commit(QList<ConnectionConfig> connections, QList<ConnectionGroup> groups)
{
    const QList<ConnectionConfig> oldConnections = std::exchange(connections_, std::move(connections));
    const QList<ConnectionGroup> oldGroups = std::exchange(groups_, std::move(groups));
    const Expected<void, QString> saved = save();
    if (!saved.has_value()) {
        connections_ = oldConnections;
        groups_ = oldGroups;
        return saved;
    }
    if (groups_ != oldGroups)
        emit groupsChanged();
    if (connections_ != oldConnections)
        emit connectionsChanged();
    return saved;
}

Expected<void, QString> ConnectionStore::upsert(const ConnectionConfig& config)
{
    QList<ConnectionConfig> changed = connections_;
    auto it = std::find_if(changed.begin(), changed.end(), [&](const ConnectionConfig& c) { return c.id == config.id; });
    if (it == changed.end())
        changed.append(config);
    else
        *it = config;
    return commit(changed, groups_);
}

namespace {

// The group of that name, letter case ignored, added to `groups` when missing.
ConnectionGroup groupNamed(QList<ConnectionGroup>& groups, const QString& name)
{
    for (const ConnectionGroup& group : groups) {
        if (group.name.compare(name, Qt::CaseInsensitive) == 0)
            return group;
    }
    ConnectionGroup group{QUuid::createUuid(), name};
    groups.append(group);
    return group;
}

}  // namespace

Expected<ConnectionGroup, QString> ConnectionStore::addGroup(const QString& name)
{
    QList<ConnectionGroup> groups = groups_;
    const ConnectionGroup group = groupNamed(groups, name);
    if (groups.size() == groups_.size())
        return group;
    if (Expected<void, QString> saved = commit(connections_, groups); !saved)
        return Unexpected(std::move(saved).error());
    return group;
}

Expected<int, QString> ConnectionStore::importConnections(const QList<ImportedConnection>& items)
{
    QList<ConnectionConfig> connections = connections_;
    QList<ConnectionGroup> groups = groups_;
    QList<std::pair<ImportedConnection, ConnectionConfig>> added;
    for (const ImportedConnection& item : items) {
        ConnectionConfig copy = item.config;
        if (item.groupName && !item.groupName->isEmpty())
            copy.groupID = groupNamed(groups, *item.groupName).id;
        const bool duplicate = std::any_of(
            connections.cbegin(), connections.cend(), [&](const ConnectionConfig& c) {
                return c.kind == copy.kind && c.name == copy.name && c.host == copy.host
                    && c.database == copy.database && c.user == copy.user && c.sqlitePath == copy.sqlitePath;
            });
        if (duplicate)
            continue;
        connections.append(copy);
        added.append({item, copy});
    }
    if (Expected<void, QString> saved = commit(connections, groups); !saved)
        return Unexpected(std::move(saved).error());
    for (const auto& [item, copy] : added) {
        if (item.password)
            saveSecret(item.password, copy, Keychain::Item::database);
        if (item.sshPassword)
            saveSecret(item.sshPassword, copy, Keychain::Item::ssh);
    }
    return static_cast<int>(added.size());
}

QString ConnectionStore::secretNotSavedText(const ConnectionConfig& config, Keychain::Item item,
                                            const QString& reason) const
{
    const QString what = item == Keychain::Item::database ? tr("Adgangskoden")
        : item == Keychain::Item::ssh                     ? tr("SSH-adgangskoden")
                                                          : tr("Adgangsfrasen");
    return tr("%1 til \"%2\" kunne ikke gemmes i nøgleringen: %3").arg(what, config.displayName(), reason);
}

void ConnectionStore::saveSecret(
    const std::optional<QString>& secret, const ConnectionConfig& config, Keychain::Item item)
{
    // An empty secret only clears the item; there is nothing the user could lose.
    const bool matters = secret && !secret->isEmpty();
    Keychain::save(secret, config.id, item, this, [this, matters, config, item](SecretOutcome outcome) {
        if (matters && outcome.failed())
            emit secretNotSaved(secretNotSavedText(config, item, outcome.message));
    });
}

Expected<void, QString> ConnectionStore::remove(const QUuid& id)
{
    QList<ConnectionConfig> connections = connections_;
    const std::optional<ConnectionConfig> removed = connection(id);
    connections.removeIf([&](const ConnectionConfig& c) { return c.id == id; });
    Expected<void, QString> saved = commit(connections, groups_);
    if (!saved.has_value())
        return saved;
    const QString name = removed ? removed->displayName() : uuidText(id);
    Keychain::removeAll(id, this, [this, name](SecretOutcome outcome) {
        if (outcome.failed())
            emit secretNotRemoved(
                tr("Nøgleringens adgangskoder til \"%1\" kunne ikke fjernes: %2").arg(name, outcome.message));
    });
    return saved;
}

std::optional<ConnectionConfig> ConnectionStore::connection(const QUuid& id) const
{
    for (const ConnectionConfig& c : connections_) {
        if (c.id == id)
            return c;
    }
    return std::nullopt;
}

Expected<std::optional<ConnectionConfig>, QString> ConnectionStore::duplicate(const QUuid& id)
{
    const std::optional<ConnectionConfig> stored = connection(id);
    if (!stored)
        return std::optional<ConnectionConfig>();
    ConnectionConfig copy = *stored;
    copy.id = QUuid::createUuid();
    copy.name = tr("%1 (kopi)").arg(stored->displayName());
    copy.lastUsed.reset();
    if (Expected<void, QString> saved = upsert(copy); !saved)
        return Unexpected(std::move(saved).error());
    for (Keychain::Item item : {Keychain::Item::database, Keychain::Item::ssh, Keychain::Item::passphrase}) {
        Keychain::read(stored->id, item, this, [this, copy, item](SecretOutcome outcome) {
            if (outcome.status == SecretStatus::found)
                saveSecret(outcome.secret, copy, item);
            else if (outcome.failed())
                emit secretNotSaved(secretNotSavedText(copy, item, outcome.message));
        });
    }
    return std::optional<ConnectionConfig>(copy);
}

std::optional<QString> ConnectionStore::takeLoadNotice()
{
    return std::exchange(loadNotice_, std::nullopt);
}

#include "moc_ConnectionStore.cpp"
