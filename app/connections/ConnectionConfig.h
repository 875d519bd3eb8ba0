// A saved connection: everything needed to open a PostgreSQL server or a SQLite file
// again, and how lists show it. It never holds a secret: those live in the keychain,
// keyed by id.
#pragma once

#include "connections/ConnectionEnums.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

struct ConnectionConfig {
    QUuid id = QUuid::createUuid();
    QString name;
    DatabaseKind kind = DatabaseKind::postgres;
    ConnectionEnvironment environment = ConnectionEnvironment::none;
    ConnectionColor color = ConnectionColor::gray;
    std::optional<QUuid> groupID;
    QString host = QStringLiteral("127.0.0.1");
    // Kept at full width: a port the engine cannot use must reach it unchanged and be
    // refused there, never wrapped into a different, valid port.
    qint64 port = 5432;
    QString user;
    QString database;
    SSLMode sslMode = SSLMode::prefer;
    bool savePassword = true;
    QString sqlitePath;
    std::optional<QByteArray> sqliteBookmark;
    std::optional<QByteArray> sqliteFolderBookmark;
    bool readOnly = false;
    bool useSSH = false;
    QString sshHost;
    qint64 sshPort = 22;
    QString sshUser;
    SSHAuth sshAuth = SSHAuth::key;
    QString sshKeyPath;
    std::optional<QByteArray> sshKeyBookmark;
    std::optional<QString> sshTrustedHostKey;
    QString startupSQL;
    // Seconds since 2001-01-01 00:00:00 UTC, kept as read so that equality is exact.
    std::optional<double> lastUsed;
    std::optional<QString> importedFrom;

    QString displayName() const;
    QString subtitle() const;
    // The subtitle with a given home folder written as "~".
    QString subtitle(const QString& homeDirectory) const;

    bool operator==(const ConnectionConfig&) const = default;
};

size_t qHash(const ConnectionConfig& config, size_t seed = 0);

// A port a connection can use, the database's or the tunnel's: 1 to 65535.
inline bool validPort(qint64 port)
{
    return port >= 1 && port <= 65535;
}

// The 36-character upper-case text of a UUID, as files and keychain accounts use it.
QString uuidText(const QUuid& id);
// Reads 8-4-4-4-12 hexadecimal digits in either letter case; anything else is absent.
std::optional<QUuid> uuidFromText(QStringView text);

// Points in time as seconds since 2001-01-01 00:00:00 UTC; seconds that name no date
// (not finite, or tens of thousands of years away) give an invalid date.
double referenceSeconds(const QDateTime& time);
QDateTime dateFromReferenceSeconds(double seconds);
