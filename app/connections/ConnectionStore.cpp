#include "connections/ConnectionStore.h"

#include "connections/ConnectionsFile.h"
#include "connections/NameList.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// Every entry whose id an earlier entry has already gets a new one, made from the id and a
// count, so it is the same at every start until the file is written again; the value is the
// names of the entries that got one. The first entry keeps the id, and with it whatever is
// kept under it elsewhere (its keychain items, its query tabs): every action on the id reached
// the first entry only.
template <class Entry, class Name>
QStringList reassignRepeatedIds(QList<Entry>& entries, Name name)
{
    QSet<QUuid> taken;
    for (const Entry& entry : entries)
        taken.insert(entry.id);
    // Per repeated id, the count its last new id was made from: the counts below it are taken,
    // so the next repeat goes on from there (10,000 entries under one id would otherwise try
    // fifty million counts).
    QHash<QUuid, int> lastCount;
    QStringList moved;
    for (Entry& entry : entries) {
        const auto last = lastCount.find(entry.id);
        if (last == lastCount.end()) {
            lastCount.insert(entry.id, 0);
            continue;
        }
        QUuid fresh;
        do
            fresh = QUuid::createUuidV5(entry.id, QByteArray::number(++*last));
        while (taken.contains(fresh));
        // Not one of the ids read, so no later entry repeats it.
        taken.insert(fresh);
        entry.id = fresh;
        moved.append(name(entry));
    }
    return moved;
}

}  // namespace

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
    std::optional<QString> separated;
    std::optional<QString> refusal;
    QByteArray rewritten;
    const AtomicFile::LoadResult loaded = AtomicFile::readOrSetAside(filePath(), ConnectionsFile::maxFileSize, [&](const QByteArray& bytes) -> Expected<void, QString> {
        Expected<ConnectionsFile::Contents, QString> decoded = ConnectionsFile::decode(bytes);
        if (!decoded)
            return Unexpected(std::move(decoded).error());
        ConnectionsFile::Contents contents = std::move(decoded).value();
        separated = separateRepeatedIds(contents);
        if (separated) {
            // Written back at once, so the user is told once. A file that cannot be written
            // back would give the notice at every start: it is set aside instead.
            Expected<QByteArray, QString> bytesWithNewIds = ConnectionsFile::bytesToWrite(contents);
            if (!bytesWithNewIds) {
                refusal = bytesWithNewIds.error();
                return Unexpected(*refusal);
            }
            rewritten = std::move(bytesWithNewIds).value();
        }
        connections_ = std::move(contents.connections);
        groups_ = std::move(contents.groups);
        return {};
    });
    switch (loaded.status) {
    case AtomicFile::LoadStatus::missing:
        break;
    case AtomicFile::LoadStatus::loaded:
        if (separated) {
            loadNotice_ = FileNotice{*separated, {}};
            // A write that fails changes nothing: the new ids come out the same at the next start.
            static_cast<void>(writeFile(rewritten));
        }
        break;
    case AtomicFile::LoadStatus::setAside:
        if (refusal)
            loadNotice_ = FileNotice{tr("Filen med dine forbindelser kunne ikke bruges: nogle forbindelser eller grupper "
                                        "i den har samme id som en før dem, og med et id til hver kan den ikke gemmes "
                                        "igen, fordi %1. Den er gemt som %2, og listen starter tom.")
                                         .arg(*refusal, QDir::toNativeSeparators(loaded.asidePath)),
                                     {}};
        else
            loadNotice_ = FileNotice{tr("Filen med dine forbindelser kunne ikke læses. Den er gemt som %1, og listen "
                                        "starter tom.")
                                         .arg(QDir::toNativeSeparators(loaded.asidePath)),
                                     loaded.reason};
        break;
    case AtomicFile::LoadStatus::stuck:
        writeBlocked_ = true;
        loadNotice_ = FileNotice{tr("Filen med dine forbindelser (%1) kunne ikke læses og heller ikke flyttes til "
                                    "side. Ændringer gemmes ikke, så filen ikke overskrives.")
                                     .arg(QDir::toNativeSeparators(filePath())),
                                 loaded.reason};
        break;
    }
}

std::optional<QString> ConnectionStore::separateRepeatedIds(ConnectionsFile::Contents& contents)
{
    // Two entries under one id are one to every action (a delete removes both, an edit
    // replaces the first): the later one gets an id of its own, and no secret, since the
    // keychain's items under the id belong to the first. Both of the user's entries stay.
    const QStringList connections = reassignRepeatedIds(contents.connections, [](const ConnectionConfig& c) { return c.displayName(); });
    const QStringList groups = reassignRepeatedIds(contents.groups, [](const ConnectionGroup& g) { return g.name; });
    QStringList told;
    if (connections.size() == 1)
        told.append(tr("Forbindelsen %1 havde samme id som en forbindelse før den i filen og har fået sit eget. "
                       "Adgangskoderne i nøgleringen hører til den første, så Ovrin spørger efter adgangskoden, "
                       "når du forbinder til %1.")
                        .arg(nameList(connections, true)));
    else if (!connections.isEmpty())
        told.append(tr("%1 forbindelser havde samme id som en forbindelse før dem i filen og har fået hver sit: %2. "
                       "Adgangskoderne i nøgleringen hører til den første med id’et, så Ovrin spørger efter "
                       "adgangskoderne, når du forbinder til dem.")
                        .arg(QString::number(connections.size()), nameList(connections, true)));
    if (groups.size() == 1)
        told.append(tr("Gruppen %1 havde samme id som en gruppe før den i filen og har fået sit eget. "
                       "Forbindelserne med id’et står under den første.")
                        .arg(nameList(groups, true)));
    else if (!groups.isEmpty())
        told.append(tr("%1 grupper havde samme id som en gruppe før dem i filen og har fået hver sit: %2. "
                       "Forbindelserne med id’erne står under den første af hver.")
                        .arg(QString::number(groups.size()), nameList(groups, true)));
    if (told.isEmpty())
        return std::nullopt;
    return told.join(QStringLiteral("\n\n"));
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
    const Expected<QByteArray, QString> bytes = ConnectionsFile::bytesToWrite({connections_, groups_});
    if (!bytes)
        return Unexpected(notSavedText(bytes.error()));
    return writeFile(*bytes);
}

Expected<void, QString> ConnectionStore::writeFile(const QByteArray& bytes)
{
    if (!AtomicFile::makeFolder(directory_))
        return Unexpected(tr("Mappen %1 kunne ikke oprettes.").arg(QDir::toNativeSeparators(directory_)));
    const Expected<void, QString> written = AtomicFile::write(filePath(), bytes);
    if (!written.has_value())
        return Unexpected(notSavedText(written.error()));
    return written;
}

QString ConnectionStore::notSavedText(const QString& reason) const
{
    return tr("Forbindelserne kunne ikke gemmes: %1").arg(reason);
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

// A name with each character case-folded on its own: two names have the same key exactly
// when they compare equal with letter case ignored.
QString foldedName(const QString& name)
{
    QList<uint> points = name.toUcs4();
    for (uint& point : points)
        point = QChar::toCaseFolded(char32_t(point));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size());
}

// The groups by name, letter case ignored, the first of equal names found: an import looks
// up a group per connection, thousands of times.
class GroupsByName {
public:
    explicit GroupsByName(QList<ConnectionGroup>& groups) : groups_(groups)
    {
        for (qsizetype i = 0; i < groups.size(); ++i) {
            const QString key = foldedName(groups[i].name);
            if (!index_.contains(key))
                index_.insert(key, i);
        }
    }

    // The group of that name, added when missing.
    ConnectionGroup named(const QString& name)
    {
        const QString key = foldedName(name);
        if (const auto found = index_.constFind(key); found != index_.cend())
            return groups_[*found];
        groups_.append(ConnectionGroup{QUuid::createUuid(), name});
        index_.insert(key, groups_.size() - 1);
        return groups_.last();
    }

private:
    QList<ConnectionGroup>& groups_;
    QHash<QString, qsizetype> index_;
};

// What makes an imported connection one that is saved already; the port, the SSH settings
// and the rest are not compared.
struct ImportKey {
    DatabaseKind kind;
    QString name, host, database, user, sqlitePath;

    bool operator==(const ImportKey&) const = default;
};

size_t qHash(const ImportKey& key, size_t seed = 0)
{
    return qHashMulti(seed, int(key.kind), key.name, key.host, key.database, key.user, key.sqlitePath);
}

ImportKey importKey(const ConnectionConfig& c)
{
    return {c.kind, c.name, c.host, c.database, c.user, c.sqlitePath};
}

}  // namespace

Expected<ConnectionGroup, QString> ConnectionStore::addGroup(const QString& name)
{
    QList<ConnectionGroup> groups = groups_;
    const ConnectionGroup group = GroupsByName(groups).named(name);
    if (groups.size() == groups_.size())
        return group;
    if (Expected<void, QString> saved = commit(connections_, groups); !saved)
        return Unexpected(std::move(saved).error());
    return group;
}

Expected<int, QString> ConnectionStore::importConnections(const QList<ImportedConnection>& items)
{
    QList<ConnectionGroup> groups = groups_;
    GroupsByName groupsByName(groups);
    // The items to add, by position, with the group each goes into. Looked up rather than
    // compared with each saved one: a list of thousands would otherwise hold the window for
    // minutes.
    QList<std::pair<qsizetype, std::optional<QUuid>>> added;
    QSet<ImportKey> saved;
    saved.reserve(connections_.size() + items.size());
    for (const ConnectionConfig& c : connections_)
        saved.insert(importKey(c));
    for (qsizetype at = 0; at < items.size(); ++at) {
        const ImportedConnection& item = items[at];
        std::optional<QUuid> group = item.config.groupID;
        if (item.groupName && !item.groupName->isEmpty())
            group = groupsByName.named(*item.groupName).id;
        const ImportKey key = importKey(item.config);
        if (saved.contains(key))
            continue;
        saved.insert(key);
        added.append({at, group});
    }
    // What could never fit in the file is refused before a single record is copied.
    if (Expected<void, QString> fits = ConnectionsFile::checkLeastSize(connections_.size() + added.size(), groups.size()); !fits)
        return Unexpected(notSavedText(fits.error()));
    const qsizetype firstAdded = connections_.size();
    QList<ConnectionConfig> connections = connections_;
    connections.reserve(firstAdded + added.size());
    for (const auto& [at, group] : added) {
        ConnectionConfig copy = items[at].config;
        copy.groupID = group;
        connections.append(std::move(copy));
    }
    if (Expected<void, QString> written = commit(std::move(connections), groups); !written)
        return Unexpected(std::move(written).error());
    for (qsizetype n = 0; n < added.size(); ++n) {
        const ImportedConnection& item = items[added[n].first];
        const ConnectionConfig& stored = connections_[firstAdded + n];
        if (item.password)
            saveSecret(item.password, stored, Keychain::Item::database);
        if (item.sshPassword)
            saveSecret(item.sshPassword, stored, Keychain::Item::ssh);
    }
    return static_cast<int>(added.size());
}

QString ConnectionStore::secretNotSavedText(const ConnectionConfig& config, Keychain::Item item,
                                            const SecretOutcome& outcome) const
{
    const QString what = item == Keychain::Item::database ? tr("Adgangskoden")
        : item == Keychain::Item::ssh                     ? tr("SSH-adgangskoden")
                                                          : tr("Adgangsfrasen");
    return Keychain::withDetail(tr("%1 til \"%2\" kunne ikke gemmes i nøgleringen, fordi %3.")
                                    .arg(what, config.displayName(), Keychain::reasonText(outcome.status, Keychain::Use::saving)),
                                outcome);
}

void ConnectionStore::saveSecret(
    const std::optional<QString>& secret, const ConnectionConfig& config, Keychain::Item item)
{
    // An empty secret only clears the item; there is nothing the user could lose.
    const bool matters = secret && !secret->isEmpty();
    Keychain::save(secret, config.id, item, this, [this, matters, config, item](SecretOutcome outcome) {
        if (matters && outcome.failed())
            emit secretNotSaved(secretNotSavedText(config, item, outcome));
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
            emit secretNotRemoved(Keychain::withDetail(
                tr("Nøgleringens adgangskoder til \"%1\" kunne ikke fjernes, fordi %2.")
                    .arg(name, Keychain::reasonText(outcome.status, Keychain::Use::removing)),
                outcome));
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
                emit secretNotSaved(secretNotSavedText(copy, item, outcome));
        });
    }
    return std::optional<ConnectionConfig>(copy);
}

std::optional<FileNotice> ConnectionStore::takeLoadNotice()
{
    return std::exchange(loadNotice_, std::nullopt);
}

#include "moc_ConnectionStore.cpp"
