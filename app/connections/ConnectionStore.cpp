#include "connections/ConnectionStore.h"

#include "connections/ConnectionsFile.h"
#include "platform/AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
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
    : QObject(parent)
    , directory_(directory)
{
    ConnectionsFile::ReadResult read = ConnectionsFile::read(filePath());
    switch (read.status) {
    case ConnectionsFile::Status::loaded:
        connections_ = std::move(read.contents.connections);
        groups_ = std::move(read.contents.groups);
        break;
    case ConnectionsFile::Status::missing:
        break;
    case ConnectionsFile::Status::unreadable:
        setAside(filePath());
        break;
    }
}

// The unreadable file may still be the user's only copy of their connections (written by
// a newer version, or damaged by hand): keep it under another name before anything new is
// written, and refuse to write while that is impossible.
void ConnectionStore::setAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(path, aside)) {
        loadNotice_ = tr("Filen med dine forbindelser kunne ikke læses. Den er gemt som %1, og listen "
                         "starter tom.")
                          .arg(QDir::toNativeSeparators(aside));
        return;
    }
    writeBlocked_ = true;
    loadNotice_ = tr("Filen med dine forbindelser (%1) kunne ikke læses og heller ikke flyttes til side. "
                     "Ændringer gemmes ikke, så filen ikke overskrives.")
                      .arg(QDir::toNativeSeparators(path));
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

void ConnectionStore::setGroups(const QList<ConnectionGroup>& groups)
{
    if (groups == groups_)
        return;
    groups_ = groups;
    emit groupsChanged();
}

bool ConnectionStore::save()
{
    if (writeBlocked_)
        return false;
    QDir().mkpath(directory_);
    return ConnectionsFile::write(filePath(), {connections_, groups_});
}

void ConnectionStore::upsert(const ConnectionConfig& config)
{
    auto it = std::find_if(connections_.begin(), connections_.end(),
        [&](const ConnectionConfig& c) { return c.id == config.id; });
    if (it == connections_.end()) {
        connections_.append(config);
        emit connectionsChanged();
    } else if (!(*it == config)) {
        *it = config;
        emit connectionsChanged();
    }
    save();
}

ConnectionGroup ConnectionStore::addGroup(const QString& name)
{
    for (const ConnectionGroup& group : groups_) {
        if (group.name.compare(name, Qt::CaseInsensitive) == 0)
            return group;
    }
    ConnectionGroup group {QUuid::createUuid(), name};
    groups_.append(group);
    emit groupsChanged();
    save();
    return group;
}

int ConnectionStore::importConnections(const QList<ImportedConnection>& items)
{
    int added = 0;
    for (const ImportedConnection& item : items) {
        ConnectionConfig copy = item.config;
        if (item.groupName && !item.groupName->isEmpty())
            copy.groupID = addGroup(*item.groupName).id;
        const bool duplicate = std::any_of(
            connections_.cbegin(), connections_.cend(), [&](const ConnectionConfig& c) {
                return c.kind == copy.kind && c.name == copy.name && c.host == copy.host
                    && c.database == copy.database && c.user == copy.user && c.sqlitePath == copy.sqlitePath;
            });
        if (duplicate)
            continue;
        connections_.append(copy);
        emit connectionsChanged();
        if (item.password)
            saveSecret(item.password, copy, Keychain::Item::database);
        if (item.sshPassword)
            saveSecret(item.sshPassword, copy, Keychain::Item::ssh);
        ++added;
    }
    save();
    return added;
}

void ConnectionStore::saveSecret(
    const std::optional<QString>& secret, const ConnectionConfig& config, Keychain::Item item)
{
    const SecretStore::WriteResult result = Keychain::save(secret, config.id, item);
    // An empty secret only clears the item; there is nothing the user could lose.
    if (result.ok || !secret || secret->isEmpty())
        return;
    const QString what = item == Keychain::Item::database ? tr("Adgangskoden")
        : item == Keychain::Item::ssh                     ? tr("SSH-adgangskoden")
                                                          : tr("Adgangsfrasen");
    emit secretNotSaved(tr("%1 til \"%2\" kunne ikke gemmes i nøgleringen: %3")
                            .arg(what, config.displayName(), result.message));
}

void ConnectionStore::remove(const QUuid& id)
{
    const qsizetype removed = connections_.removeIf([&](const ConnectionConfig& c) { return c.id == id; });
    if (removed > 0)
        emit connectionsChanged();
    Keychain::removeAll(id);
    save();
}

std::optional<ConnectionConfig> ConnectionStore::connection(const QUuid& id) const
{
    for (const ConnectionConfig& c : connections_) {
        if (c.id == id)
            return c;
    }
    return std::nullopt;
}

std::optional<ConnectionConfig> ConnectionStore::duplicate(const QUuid& id)
{
    const std::optional<ConnectionConfig> stored = connection(id);
    if (!stored)
        return std::nullopt;
    ConnectionConfig copy = *stored;
    copy.id = QUuid::createUuid();
    copy.name = tr("%1 (kopi)").arg(stored->displayName());
    copy.lastUsed.reset();
    for (Keychain::Item item : {Keychain::Item::database, Keychain::Item::ssh, Keychain::Item::passphrase}) {
        const std::optional<QString> secret = Keychain::read(stored->id, item);
        if (secret)
            saveSecret(secret, copy, item);
    }
    upsert(copy);
    return copy;
}

std::optional<QString> ConnectionStore::takeLoadNotice()
{
    return std::exchange(loadNotice_, std::nullopt);
}
