/*
 * Derives the names and subtitles lists show for a saved connection, hashes a whole record, and
 * converts UUIDs and points in time to and from the text and numbers files hold. referenceSeconds
 * and dateFromReferenceSeconds share one fixed UTC epoch, so a value written by one reads back as
 * the same date through the other.
 */
#include "connections/ConnectionConfig.h"

#include "platform/AppPaths.h"

#include <QHashFunctions>
#include <QTimeZone>

#include <cmath>

namespace {

// Trailing slashes are dropped but a lone "/" is kept; "/tmp/db.sqlite/" gives "db.sqlite", and a
// path without a slash comes back whole, since lastIndexOf gives -1 and mid(0) is everything.
QString lastPathComponent(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return p;
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

const QDateTime& referenceDate()
{
    // Built once, on first use; being UTC, results do not depend on the local time zone.
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

template <class T> size_t hashOptional(const std::optional<T>& value, size_t seed)
{
    // The presence flag is hashed too, so an absent value and a present one are never the same
    // input.
    return value ? qHashMulti(seed, true, *value) : qHashMulti(seed, false);
}

}  // namespace

QString ConnectionConfig::displayName() const
{
    if (!name.isEmpty())
        return name;
    if (kind == DatabaseKind::sqlite)
        return lastPathComponent(sqlitePath);
    if (!database.isEmpty())
        return database + QStringLiteral(" @ ") + host;
    return host;
}

QString ConnectionConfig::subtitle() const
{
    return subtitle(AppPaths::realHomeDirectory());
}

QString ConnectionConfig::subtitle(const QString& homeDirectory) const
{
    if (kind == DatabaseKind::sqlite) {
        return AppPaths::abbreviateHome(sqlitePath, homeDirectory);
    }
    QString text = user.isEmpty() ? host : user + QLatin1Char('@') + host;
    // The default port is left out; user "u", host "h", port 6543 and database "d" give
    // "u@h:6543/d".
    if (port != 5432)
        text += QLatin1Char(':') + QString::number(port);
    if (!database.isEmpty())
        text += QLatin1Char('/') + database;
    if (useSSH)
        text += QStringLiteral(" \u00B7 SSH ") + sshHost;
    return text;
}

size_t qHash(const ConnectionConfig& c, size_t seed)
{
    // Enumerations go in by their text values; every field the defaulted operator== compares is
    // hashed, so equal records hash equal.
    seed = qHashMulti(seed, c.id, c.name, textValue(c.kind), textValue(c.environment), textValue(c.color));
    seed = hashOptional(c.groupID, seed);
    seed = qHashMulti(
        seed, c.host, c.port, c.user, c.database, textValue(c.sslMode), c.savePassword, c.sqlitePath);
    seed = hashOptional(c.sqliteBookmark, seed);
    seed = hashOptional(c.sqliteFolderBookmark, seed);
    seed = qHashMulti(
        seed, c.readOnly, c.useSSH, c.sshHost, c.sshPort, c.sshUser, textValue(c.sshAuth), c.sshKeyPath);
    seed = hashOptional(c.sshKeyBookmark, seed);
    seed = hashOptional(c.sshTrustedHostKey, seed);
    seed = qHashMulti(seed, c.startupSQL);
    seed = hashOptional(c.lastUsed, seed);
    return hashOptional(c.importedFrom, seed);
}

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(QStringView text)
{
    // The shape is checked by hand, so only bare text with hyphens at 8, 13, 18 and 23 and hex
    // digits elsewhere reaches QUuid::fromString.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hexDigit = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (hyphenPlace ? c != QLatin1Char('-') : !hexDigit)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

double referenceSeconds(const QDateTime& time)
{
    // Whole milliseconds divided by 1000, so fractions survive: 2001-01-01 00:01:30.500 UTC gives
    // 90.5.
    return double(referenceDate().msecsTo(time)) / 1000.0;
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    // A hand-edited file may hold any number; beyond some thirty thousand years there is no
    // date. Within that range the milliseconds are rounded, not cut, so a date written by
    // referenceSeconds reads back as the same date (m / 1000.0 * 1000.0 may fall just short
    // of m).
    const double milliseconds = seconds * 1000.0;
    // The negated comparison also refuses NaN, for which every comparison is false, along with
    // infinities.
    if (!(std::abs(milliseconds) < 1e15))
        return {};
    return referenceDate().addMSecs(std::llround(milliseconds));
}
