#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/ConnectionGroup.h"
#include "connections/ConnectionsFile.h"
#include "connections/ImportedConnection.h"
#include "connections/Keychain.h"
#include "base/Expected.h"
#include "platform/FileNotice.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

// The saved connections and their groups. The lists in memory are the truth once the
// store is made; every change through its operations is written to connections.json at
// once. Main thread only.
class ConnectionStore : public QObject {
    Q_OBJECT
public:
    // The application's store over the data folder, made on first use.
    static ConnectionStore& shared();
    // The program's folder (created on every call); connections.json, history.json,
    // Queries/ and Samples/ lie in it.
    static QString directory();
    static bool isSandboxed();

    // A store over connections.json in the given folder, read once now.
    explicit ConnectionStore(const QString& directory, QObject* parent = nullptr);
    // The folder this store keeps connections.json in (and its neighbours their files).
    const QString& folder() const { return directory_; }

    QString filePath() const;

    const QList<ConnectionConfig>& connections() const { return connections_; }
    const QList<ConnectionGroup>& groups() const { return groups_; }
    // Direct changes reach the file only with a later save(). Equal lists notify nobody.
    void setConnections(const QList<ConnectionConfig>& connections);

    // Writes both lists as they are.
    Expected<void, QString> save();

    // The operations below change the lists only when connections.json was written; a
    // failure leaves lists and file as they were, signals nothing, and names the reason.
    // Secrets go to the keychain after the file was written; one the keychain refuses is
    // reported through secretNotSaved.
    Expected<void, QString> upsert(const ConnectionConfig& config);
    // The group of that name, letter case ignored, or a new one (saved).
    Expected<ConnectionGroup, QString> addGroup(const QString& name);
    // Adds the items that are no duplicates, with their secrets; the value is how many.
    Expected<int, QString> importConnections(const QList<ImportedConnection>& items);
    // Removes every connection with the id, then its three keychain items.
    Expected<void, QString> remove(const QUuid& id);
    std::optional<ConnectionConfig> connection(const QUuid& id) const;
    // A copy under a new id and name "<display name> (kopi)", with copies of its secrets
    // (made after the file was written); absent for an unknown id.
    Expected<std::optional<ConnectionConfig>, QString> duplicate(const QUuid& id);

    // Why connections.json could not be loaded at start (or what changed as it loaded), with
    // the reader's reason, handed out once so the user is told once; absent when it loaded as
    // it stood or did not exist.
    std::optional<FileNotice> takeLoadNotice();

signals:
    void connectionsChanged();
    void groupsChanged();
    // A secret that the keychain refused; it was not kept anywhere.
    void secretNotSaved(const QString& message);
    // A removed connection's keychain items that could not be removed.
    void secretNotRemoved(const QString& message);

private:
    // Gives each entry that repeats an earlier entry's id an id of its own; what the user is
    // told of it, absent when no id repeats.
    static std::optional<QString> separateRepeatedIds(ConnectionsFile::Contents& contents);
    // Writes the file's bytes, made by ConnectionsFile::bytesToWrite.
    Expected<void, QString> writeFile(const QByteArray& bytes);
    // Writes the lists to the file, and only then makes them the store's own.
    Expected<void, QString> commit(QList<ConnectionConfig> connections, QList<ConnectionGroup> groups);
    QString notSavedText(const QString& reason) const;
    void saveSecret(
        const std::optional<QString>& secret, const ConnectionConfig& config, Keychain::Item item);
    QString secretNotSavedText(const ConnectionConfig& config, Keychain::Item item, const SecretOutcome& outcome) const;

    QString directory_;
    QList<ConnectionConfig> connections_;
    QList<ConnectionGroup> groups_;
    std::optional<FileNotice> loadNotice_;
    // Set while an unreadable file could not be moved aside: writing would destroy it.
    bool writeBlocked_ = false;
};
