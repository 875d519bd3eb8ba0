#include "connections/ConnectionsFile.h"

#include "connections/JsonUuid.h"
#include "base/JsonFields.h"
#include "platform/AtomicFile.h"
#include "platform/TextContext.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

namespace {

constexpr TextContext tr{"ConnectionsFile"};

QString sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString base64Text(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Standard alphabet, "=" padding to a multiple of four, nothing else.
std::optional<QByteArray> strictBase64(const QString& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'/';
        if (c == u'=') {
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt;
        }
    }
    if (padding > 2)
        return std::nullopt;
    return QByteArray::fromBase64(text.toLatin1());
}

QJsonObject encodeConnection(const ConnectionConfig& c)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(c.id));
    o.insert(QStringLiteral("name"), c.name);
    o.insert(QStringLiteral("kind"), textValue(c.kind));
    o.insert(QStringLiteral("environment"), textValue(c.environment));
    o.insert(QStringLiteral("color"), textValue(c.color));
    if (c.groupID)
        o.insert(QStringLiteral("groupID"), uuidText(*c.groupID));
    o.insert(QStringLiteral("host"), c.host);
    o.insert(QStringLiteral("port"), c.port);
    o.insert(QStringLiteral("user"), c.user);
    o.insert(QStringLiteral("database"), c.database);
    o.insert(QStringLiteral("sslMode"), textValue(c.sslMode));
    o.insert(QStringLiteral("savePassword"), c.savePassword);
    o.insert(QStringLiteral("sqlitePath"), c.sqlitePath);
    if (c.sqliteBookmark)
        o.insert(QStringLiteral("sqliteBookmark"), base64Text(*c.sqliteBookmark));
    if (c.sqliteFolderBookmark)
        o.insert(QStringLiteral("sqliteFolderBookmark"), base64Text(*c.sqliteFolderBookmark));
    o.insert(QStringLiteral("readOnly"), c.readOnly);
    o.insert(QStringLiteral("useSSH"), c.useSSH);
    o.insert(QStringLiteral("sshHost"), c.sshHost);
    o.insert(QStringLiteral("sshPort"), c.sshPort);
    o.insert(QStringLiteral("sshUser"), c.sshUser);
    o.insert(QStringLiteral("sshAuth"), textValue(c.sshAuth));
    o.insert(QStringLiteral("sshKeyPath"), c.sshKeyPath);
    if (c.sshKeyBookmark)
        o.insert(QStringLiteral("sshKeyBookmark"), base64Text(*c.sshKeyBookmark));
    if (c.sshTrustedHostKey)
        o.insert(QStringLiteral("sshTrustedHostKey"), *c.sshTrustedHostKey);
    o.insert(QStringLiteral("startupSQL"), c.startupSQL);
    if (c.lastUsed)
        o.insert(QStringLiteral("lastUsed"), *c.lastUsed);
    if (c.importedFrom)
        o.insert(QStringLiteral("importedFrom"), *c.importedFrom);
    return o;
}

}  // namespace

// The value forms of connections.json beyond JsonFields' own, as static functions in the global
// namespace so that JsonFields finds them by argument-dependent lookup. The texts of a failure
// are never shown: any value of the wrong form makes the whole file unreadable.

// Every byte field of the file (the bookmarks) is written in base64.
static bool readJson(const QJsonValue& v, QByteArray& out, JsonFields::Failure& failure, const JsonPath& path)
{
    const std::optional<QByteArray> data = v.isString() ? strictBase64(v.toString()) : std::nullopt;
    if (!data) {
        failure.fail(QStringLiteral("Forventede base64 %1").arg(path.place()));
        return false;
    }
    out = *data;
    return true;
}

// An enumeration never fails: a value it does not know keeps the new record's default.
template <class E>
requires requires { EnumTexts<E>::cases; }
static bool readJson(const QJsonValue& v, E& out, JsonFields::Failure&, const JsonPath&)
{
    if (!v.isString())
        return true;
    if (const std::optional<E> c = caseFromText<E>(v.toString()))
        out = *c;
    return true;
}

// Missing keys keep the new record's defaults.
static bool readJson(const QJsonValue& v, ConnectionConfig& c, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.ifPresent("id", c.id);
    f.ifPresent("name", c.name);
    f.ifPresent("kind", c.kind);
    f.ifPresent("environment", c.environment);
    f.ifPresent("color", c.color);
    f.optional("groupID", c.groupID);
    f.ifPresent("host", c.host);
    f.ifPresent("port", c.port);
    f.ifPresent("user", c.user);
    f.ifPresent("database", c.database);
    f.ifPresent("sslMode", c.sslMode);
    f.ifPresent("savePassword", c.savePassword);
    f.ifPresent("sqlitePath", c.sqlitePath);
    f.optional("sqliteBookmark", c.sqliteBookmark);
    f.optional("sqliteFolderBookmark", c.sqliteFolderBookmark);
    f.ifPresent("readOnly", c.readOnly);
    f.ifPresent("useSSH", c.useSSH);
    f.ifPresent("sshHost", c.sshHost);
    f.ifPresent("sshPort", c.sshPort);
    f.ifPresent("sshUser", c.sshUser);
    f.ifPresent("sshAuth", c.sshAuth);
    f.ifPresent("sshKeyPath", c.sshKeyPath);
    f.optional("sshKeyBookmark", c.sshKeyBookmark);
    f.optional("sshTrustedHostKey", c.sshTrustedHostKey);
    f.ifPresent("startupSQL", c.startupSQL);
    f.optional("lastUsed", c.lastUsed);
    f.optional("importedFrom", c.importedFrom);
    return !failure.failed();
}

static bool readJson(const QJsonValue& v, ConnectionGroup& g, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("id", g.id);
    f.required("name", g.name);
    return !failure.failed();
}

// Both lists must be there. Lists that the writer could not fit in the file's bytes are no
// file of ours, and are not turned into records: "{}" is a whole (default) connection, and the
// millions of them that fit in the bytes would take gigabytes as records.
static bool readJson(const QJsonValue& v, ConnectionsFile::Contents& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    const qint64 least = ConnectionsFile::leastSize(f.value("connections").toArray().size(), f.value("groups").toArray().size());
    if (least > ConnectionsFile::maxFileSize)
        failure.fail(QStringLiteral("Flere forbindelser og grupper, end en fil på højst %1 kan rumme")
                         .arg(sizeText(ConnectionsFile::maxFileSize)));
    f.required("groups", out.groups);
    f.required("connections", out.connections);
    return !failure.failed();
}

QByteArray ConnectionsFile::encode(const Contents& contents)
{
    QJsonArray connections;
    for (const ConnectionConfig& c : contents.connections)
        connections.append(encodeConnection(c));
    QJsonArray groups;
    for (const ConnectionGroup& g : contents.groups)
        groups.append(QJsonObject{{QStringLiteral("id"), uuidText(g.id)}, {QStringLiteral("name"), g.name}});
    // QJsonObject keeps its keys sorted, which gives the sorted output the file promises.
    const QJsonObject root{{QStringLiteral("connections"), connections}, {QStringLiteral("groups"), groups}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

Expected<ConnectionsFile::Contents, QString> ConnectionsFile::decode(const QByteArray& bytes)
{
    return JsonFields::readText<Contents>(bytes);
}

ConnectionsFile::ReadResult ConnectionsFile::read(const QString& path)
{
    const AtomicFile::ReadResult file = AtomicFile::read(path, maxFileSize);
    if (file.status == AtomicFile::ReadStatus::missing)
        return {Status::missing, {}, {}};
    if (file.status != AtomicFile::ReadStatus::read)
        return {Status::unreadable, {}, file.reason};
    Expected<Contents, QString> contents = decode(file.bytes);
    if (!contents)
        return {Status::unreadable, {}, std::move(contents).error()};
    return {Status::loaded, std::move(contents).value(), {}};
}

qint64 ConnectionsFile::leastSize(qsizetype connections, qsizetype groups)
{
    // What the writer gives a record of empty texts, the shortest value of each enumeration,
    // Boolean and port, and a group of an empty name: no record takes less.
    static const qint64 empty = encode({}).size();
    static const qint64 leastConnection = [] {
        ConnectionConfig shortest;
        shortest.kind = DatabaseKind::sqlite;
        shortest.color = ConnectionColor::red;
        shortest.host.clear();
        shortest.port = 0;
        shortest.readOnly = true;
        shortest.useSSH = true;
        shortest.sshPort = 0;
        return encode({{shortest}, {}}).size() - empty;
    }();
    static const qint64 leastGroup = encode({{}, {ConnectionGroup{}}}).size() - empty;
    return empty + connections * leastConnection + groups * leastGroup;
}

Expected<void, QString> ConnectionsFile::checkLeastSize(qsizetype connections, qsizetype groups)
{
    if (const qint64 least = leastSize(connections, groups); least > maxFileSize)
        return Unexpected(tr("filen ville fylde mindst %1, og den må højst fylde %2").arg(sizeText(least), sizeText(maxFileSize)));
    return {};
}

Expected<QByteArray, QString> ConnectionsFile::bytesToWrite(const Contents& contents)
{
    // A file the next start would refuse costs the user every connection in it. So many
    // records that they could never fit are refused before they are written out.
    if (Expected<void, QString> fits = checkLeastSize(contents.connections.size(), contents.groups.size()); !fits)
        return Unexpected(fits.error());
    QByteArray bytes = encode(contents);
    if (bytes.size() > maxFileSize)
        return Unexpected(tr("filen ville fylde %1, og den må højst fylde %2").arg(sizeText(bytes.size()), sizeText(maxFileSize)));
    return bytes;
}

Expected<void, QString> ConnectionsFile::write(const QString& path, const Contents& contents)
{
    const Expected<QByteArray, QString> bytes = bytesToWrite(contents);
    if (!bytes)
        return Unexpected(bytes.error());
    return AtomicFile::write(path, *bytes);
}
