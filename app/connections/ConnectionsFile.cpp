#include "connections/ConnectionsFile.h"

#include "engine/JsonText.h"
#include "platform/AtomicFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <limits>

namespace {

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

// Reads one connection object key by key; `ok` turns false at the first value of the
// wrong form, which makes the whole file unreadable.
class ConnectionDecoder {
public:
    explicit ConnectionDecoder(const QJsonObject& object)
        : o_(object)
    {
    }

    bool ok() const { return ok_; }

    void text(const char* key, QString& field)
    {
        const QJsonValue v = value(key);
        if (isAbsent(v))
            return;
        if (!v.isString())
            return fail();
        field = v.toString();
    }

    void optionalText(const char* key, std::optional<QString>& field)
    {
        const QJsonValue v = value(key);
        if (isAbsent(v))
            return;
        if (!v.isString())
            return fail();
        field = v.toString();
    }

    void boolean(const char* key, bool& field)
    {
        const QJsonValue v = value(key);
        if (isAbsent(v))
            return;
        if (!v.isBool())
            return fail();
        field = v.toBool();
    }

    void integer(const char* key, qint64& field)
    {
        const QJsonValue v = value(key);
        if (isAbsent(v))
            return;
        if (!v.isDouble())
            return fail();
        // Whole numbers within 64 bits only; toInteger gives its fallback otherwise, so two
        // different fallbacks agreeing proves the number itself was read.
        const qint64 low = v.toInteger(std::numeric_limits<qint64>::min());
        const qint64 high = v.toInteger(std::numeric_limits<qint64>::max());
        if (low != high)
            return fail();
        field = low;
    }

    void seconds(const char* key, std::optional<double>& field)
    {
        const QJsonValue v = value(key);
        if (isAbsent(v))
            return;
        if (!v.isDouble())
            return fail();
        field = v.toDouble();
    }

    void uuid(const char* key, QUuid& field)
    {
        std::optional<QUuid> read;
        optionalUuid(key, read);
        if (read)
            field = *read;
    }

    void optionalUuid(const char* key, std::optional<QUuid>& field)
    {
        const QJsonValue v = value(key);
        if (isAbsent(v))
            return;
        const std::optional<QUuid> id = v.isString() ? uuidFromText(v.toString()) : std::nullopt;
        if (!id)
            return fail();
        field = id;
    }

    void bytes(const char* key, std::optional<QByteArray>& field)
    {
        const QJsonValue v = value(key);
        if (isAbsent(v))
            return;
        const std::optional<QByteArray> data = v.isString() ? strictBase64(v.toString()) : std::nullopt;
        if (!data)
            return fail();
        field = data;
    }

    // Enumerations never fail: a wrong value keeps the new record's default.
    template <class E> void enumeration(const char* key, E& field)
    {
        const QJsonValue v = value(key);
        if (!v.isString())
            return;
        if (const auto c = caseFromText<E>(v.toString()))
            field = *c;
    }

private:
    QJsonValue value(const char* key) const { return o_.value(QLatin1String(key)); }
    static bool isAbsent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }
    void fail() { ok_ = false; }

    const QJsonObject& o_;
    bool ok_ = true;
};

std::optional<ConnectionConfig> decodeConnection(const QJsonObject& object)
{
    ConnectionConfig c;
    ConnectionDecoder d(object);
    d.uuid("id", c.id);
    d.text("name", c.name);
    d.enumeration("kind", c.kind);
    d.enumeration("environment", c.environment);
    d.enumeration("color", c.color);
    d.optionalUuid("groupID", c.groupID);
    d.text("host", c.host);
    d.integer("port", c.port);
    d.text("user", c.user);
    d.text("database", c.database);
    d.enumeration("sslMode", c.sslMode);
    d.boolean("savePassword", c.savePassword);
    d.text("sqlitePath", c.sqlitePath);
    d.bytes("sqliteBookmark", c.sqliteBookmark);
    d.bytes("sqliteFolderBookmark", c.sqliteFolderBookmark);
    d.boolean("readOnly", c.readOnly);
    d.boolean("useSSH", c.useSSH);
    d.text("sshHost", c.sshHost);
    d.integer("sshPort", c.sshPort);
    d.text("sshUser", c.sshUser);
    d.enumeration("sshAuth", c.sshAuth);
    d.text("sshKeyPath", c.sshKeyPath);
    d.bytes("sshKeyBookmark", c.sshKeyBookmark);
    d.optionalText("sshTrustedHostKey", c.sshTrustedHostKey);
    d.text("startupSQL", c.startupSQL);
    d.seconds("lastUsed", c.lastUsed);
    d.optionalText("importedFrom", c.importedFrom);
    if (!d.ok())
        return std::nullopt;
    return c;
}

std::optional<ConnectionGroup> decodeGroup(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(QLatin1String("id"));
    const QJsonValue name = o.value(QLatin1String("name"));
    if (!id.isString() || !name.isString())
        return std::nullopt;
    const std::optional<QUuid> uuid = uuidFromText(id.toString());
    if (!uuid)
        return std::nullopt;
    return ConnectionGroup{*uuid, name.toString()};
}

}  // namespace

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

std::optional<ConnectionsFile::Contents> ConnectionsFile::decode(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = readJsonText(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue connections = root.value(QLatin1String("connections"));
    const QJsonValue groups = root.value(QLatin1String("groups"));
    if (!connections.isArray() || !groups.isArray())
        return std::nullopt;
    if (connections.toArray().size() > maxEntries || groups.toArray().size() > maxEntries)
        return std::nullopt;

    Contents contents;
    for (const QJsonValue& value : groups.toArray()) {
        std::optional<ConnectionGroup> group = decodeGroup(value);
        if (!group)
            return std::nullopt;
        contents.groups.append(*group);
    }
    for (const QJsonValue& value : connections.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        std::optional<ConnectionConfig> config = decodeConnection(value.toObject());
        if (!config)
            return std::nullopt;
        contents.connections.append(*config);
    }
    return contents;
}

ConnectionsFile::ReadResult ConnectionsFile::read(const QString& path)
{
    const AtomicFile::ReadResult file = AtomicFile::read(path, maxFileSize);
    if (file.status == AtomicFile::ReadStatus::missing)
        return {Status::missing, {}};
    if (file.status != AtomicFile::ReadStatus::read)
        return {Status::unreadable, {}};
    std::optional<Contents> contents = decode(file.bytes);
    if (!contents)
        return {Status::unreadable, {}};
    return {Status::loaded, std::move(*contents)};
}

SaveResult ConnectionsFile::write(const QString& path, const Contents& contents)
{
    return AtomicFile::write(path, encode(contents));
}
