#include "engine/EngineDecoder.h"

#include "engine/ApplyChangesReply.h"
#include "engine/ColumnsReply.h"
#include "engine/CountReply.h"
#include "engine/DBObject.h"
#include "engine/JsonText.h"
#include "engine/PreviewChangesReply.h"
#include "engine/ResultMeta.h"
#include "engine/ServerInfo.h"
#include "engine/TableStructure.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVarLengthArray>

namespace {

// Collects the first reason a value does not fit; once failed, the rest is not looked at.
struct Reader {
    QString error;

    bool failed() const { return !error.isEmpty(); }
    void fail(const QString& why)
    {
        if (error.isEmpty())
            error = why;
    }
};

QString quoted(const QString& path) { return QLatin1Char('"') + path + QLatin1Char('"'); }

// Where a value sits in the reply ("columns[2].name"). Spelled out only for an error, so a
// reply of many thousand records builds no text per member.
class Path {
public:
    Path() = default;
    Path(const Path& parent, const char* key) : parent_(&parent), key_(key) {}
    Path(const Path& parent, qsizetype index) : parent_(&parent), index_(index) {}

    QString text() const
    {
        if (!parent_)
            return QString();
        const QString base = parent_->text();
        if (key_)
            return base.isEmpty() ? QString::fromLatin1(key_) : base + QLatin1Char('.') + QLatin1String(key_);
        return base + QLatin1Char('[') + QString::number(index_) + QLatin1Char(']');
    }

private:
    const Path* parent_ = nullptr;
    const char* key_ = nullptr;
    qsizetype index_ = 0;
};

bool read(const QJsonValue& v, QString& out, Reader& r, const Path& path)
{
    if (!v.isString()) {
        r.fail(QStringLiteral("Expected a text at %1").arg(quoted(path.text())));
        return false;
    }
    out = v.toString();
    return true;
}

bool read(const QJsonValue& v, qint64& out, Reader& r, const Path& path)
{
    // A number that is not a whole value within 64 bits reads differently with two fallbacks.
    if (!v.isDouble() || v.toInteger(0) != v.toInteger(1)) {
        r.fail(QStringLiteral("Expected a 64-bit integer at %1").arg(quoted(path.text())));
        return false;
    }
    out = v.toInteger();
    return true;
}

bool read(const QJsonValue& v, double& out, Reader& r, const Path& path)
{
    if (!v.isDouble()) {
        r.fail(QStringLiteral("Expected a number at %1").arg(quoted(path.text())));
        return false;
    }
    out = v.toDouble();
    return true;
}

bool read(const QJsonValue& v, bool& out, Reader& r, const Path& path)
{
    if (!v.isBool()) {
        r.fail(QStringLiteral("Expected a Boolean at %1").arg(quoted(path.text())));
        return false;
    }
    out = v.toBool();
    return true;
}

bool read(const QJsonValue& v, ObjectKind& out, Reader& r, const Path& path)
{
    QString text;
    if (!read(v, text, r, path))
        return false;
    const std::optional<ObjectKind> kind = objectKindFromText(text);
    if (!kind) {
        r.fail(QStringLiteral("Unknown object kind %1 at %2").arg(quoted(text), quoted(path.text())));
        return false;
    }
    out = *kind;
    return true;
}

template <class T>
bool read(const QJsonValue& v, QList<T>& out, Reader& r, const Path& path);

// The members of one record, with keys already in camelCase.
class Fields {
public:
    Fields(const QJsonValue& v, Reader& r, const Path& path) : reader_(r), path_(path)
    {
        if (!v.isObject()) {
            r.fail(QStringLiteral("Expected an object at %1").arg(quoted(path.text())));
            return;
        }
        const QJsonObject object = v.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString key = it.key();
            members_.append({key.contains(QLatin1Char('_')) ? EngineDecoder::camelCaseKey(key) : key, it.value()});
        }
    }

    template <class T>
    void required(const char* key, T& out)
    {
        if (reader_.failed())
            return;
        const QJsonValue v = member(key);
        if (v.isUndefined() || v.isNull()) {
            reader_.fail(QStringLiteral("No value for %1").arg(quoted(Path(path_, key).text())));
            return;
        }
        read(v, out, reader_, Path(path_, key));
    }

    template <class T>
    void optional(const char* key, std::optional<T>& out)
    {
        if (reader_.failed())
            return;
        const QJsonValue v = member(key);
        if (v.isUndefined() || v.isNull()) {
            out.reset();
            return;
        }
        T value{};
        if (read(v, value, reader_, Path(path_, key)))
            out = std::move(value);
    }

private:
    // Records have a handful of members: a scan beats hashing. When two keys read the same
    // in camelCase, the later one counts.
    QJsonValue member(const char* key) const
    {
        const QLatin1String wanted(key);
        for (qsizetype i = members_.size() - 1; i >= 0; --i)
            if (members_[i].first == wanted)
                return members_[i].second;
        return QJsonValue(QJsonValue::Undefined);
    }

    Reader& reader_;
    const Path& path_;
    QVarLengthArray<std::pair<QString, QJsonValue>, 12> members_;
};

bool read(const QJsonValue& v, ResultColumn& out, Reader& r, const Path& path)
{
    Fields f(v, r, path);
    f.required("name", out.name);
    f.required("type", out.type);
    f.required("numeric", out.numeric);
    return !r.failed();
}

bool read(const QJsonValue& v, ResultMeta& out, Reader& r, const Path& path)
{
    Fields f(v, r, path);
    f.required("columns", out.columns);
    f.required("rows", out.rows);
    f.optional("affected", out.affected);
    f.required("messages", out.messages);
    f.required("elapsedMs", out.elapsedMs);
    f.required("truncated", out.truncated);
    f.required("statements", out.statements);
    f.required("hiddenLeading", out.hiddenLeading);
    return !r.failed();
}

bool read(const QJsonValue& v, ServerInfo& out, Reader& r, const Path& path)
{
    Fields f(v, r, path);
    f.required("version", out.version);
    f.optional("database", out.database);
    f.optional("schema", out.schema);
    f.optional("user", out.user);
    f.optional("path", out.path);
    return !r.failed();
}

bool read(const QJsonValue& v, DBObject& out, Reader& r, const Path& path)
{
    Fields f(v, r, path);
    f.required("name", out.name);
    f.required("kind", out.kind);
    f.optional("estimatedRows", out.estimatedRows);
    f.optional("partition", out.partition);
    f.optional("system", out.system);
    f.optional("oid", out.oid);
    f.optional("arguments", out.arguments);
    return !r.failed();
}

bool read(const QJsonValue& v, ColumnInfo& out, Reader& r, const Path& path)
{
    Fields f(v, r, path);
    f.required("name", out.name);
    f.required("type", out.type);
    f.required("nullable", out.nullable);
    f.optional("default", out.defaultValue);
    f.required("primaryKey", out.primaryKey);
    f.required("numeric", out.numeric);
    f.optional("comment", out.comment);
    f.optional("generated", out.generated);
    return !r.failed();
}

bool read(const QJsonValue& v, ColumnsReply& out, Reader& r, const Path& path)
{
    Fields f(v, r, path);
    f.required("columns", out.columns);
    f.required("rowid", out.rowid);
    return !r.failed();
}

bool read(const QJsonValue& v, IndexInfo& out, Reader& r, const Path& path)
{
    Fields f(v, r, path);
    f.required("name", out.name);
    f.required("unique", out.unique);
    f.required("primary", out.primary);
    f.required("columns", out.columns);
    f.optional("definition", out.definition);
    return !r.failed();
}

bool read(const QJsonValue& v, ForeignKeyInfo& out, Reader& r, const Path& path)
{
    Fields f(v, r, path);
    f.required("name", out.name);
    f.optional("column", out.column);
    f.optional("referencesTable", out.referencesTable);
    f.optional("referencesColumn", out.referencesColumn);
    f.optional("onUpdate", out.onUpdate);
    f.optional("onDelete", out.onDelete);
    return !r.failed();
}

bool read(const QJsonValue& v, ConstraintInfo& out, Reader& r, const Path& path)
{
    Fields f(v, r, path);
    f.required("name", out.name);
    f.required("kind", out.kind);
    f.optional("definition", out.definition);
    return !r.failed();
}

bool read(const QJsonValue& v, TableStructure& out, Reader& r, const Path& path)
{
    Fields f(v, r, path);
    f.required("columns", out.columns);
    f.required("rowid", out.rowid);
    f.required("indexes", out.indexes);
    f.required("foreignKeys", out.foreignKeys);
    f.required("constraints", out.constraints);
    f.required("ddl", out.ddl);
    return !r.failed();
}

bool read(const QJsonValue& v, CountReply& out, Reader& r, const Path& path)
{
    Fields f(v, r, path);
    f.optional("count", out.count);
    f.required("estimated", out.estimated);
    return !r.failed();
}

bool read(const QJsonValue& v, PreviewChangesReply& out, Reader& r, const Path& path)
{
    Fields f(v, r, path);
    f.required("statements", out.statements);
    return !r.failed();
}

bool read(const QJsonValue& v, ApplyChangesReply& out, Reader& r, const Path& path)
{
    Fields f(v, r, path);
    f.required("affected", out.affected);
    f.required("statements", out.statements);
    return !r.failed();
}

template <class T>
bool read(const QJsonValue& v, QList<T>& out, Reader& r, const Path& path)
{
    if (!v.isArray()) {
        r.fail(QStringLiteral("Expected an array at %1").arg(quoted(path.text())));
        return false;
    }
    const QJsonArray array = v.toArray();
    QList<T> items;
    items.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        T item{};
        if (!read(array.at(i), item, r, Path(path, i)))
            return false;
        items.append(std::move(item));
    }
    out = std::move(items);
    return true;
}

}  // namespace

template <class T>
Decoded<T> EngineDecoder::decode(const QJsonValue& value) const
{
    Reader reader;
    T out{};
    if (!read(value, out, reader, Path()))
        return Decoded<T>::failure(reader.error);
    return Decoded<T>::success(std::move(out));
}

std::optional<QJsonValue> EngineDecoder::parse(const QByteArray& json)
{
    // QJsonDocument reads only objects and arrays at the top; wrapping admits scalars too.
    QJsonParseError error;
    const QJsonDocument doc = readJsonText('[' + json + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().first();
}

QString EngineDecoder::camelCaseKey(const QString& key)
{
    QString out;
    out.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key.at(i);
        const bool between = c == QLatin1Char('_') && !out.isEmpty() && out.back() != QLatin1Char('_')
            && i + 1 < key.size() && key.at(i + 1) != QLatin1Char('_');
        if (between) {
            out.append(key.at(++i).toUpper());
            continue;
        }
        out.append(c);
    }
    return out;
}

template Decoded<ResultMeta> EngineDecoder::decode<ResultMeta>(const QJsonValue&) const;
template Decoded<ResultColumn> EngineDecoder::decode<ResultColumn>(const QJsonValue&) const;
template Decoded<ServerInfo> EngineDecoder::decode<ServerInfo>(const QJsonValue&) const;
template Decoded<DBObject> EngineDecoder::decode<DBObject>(const QJsonValue&) const;
template Decoded<QList<DBObject>> EngineDecoder::decode<QList<DBObject>>(const QJsonValue&) const;
template Decoded<ColumnsReply> EngineDecoder::decode<ColumnsReply>(const QJsonValue&) const;
template Decoded<ColumnInfo> EngineDecoder::decode<ColumnInfo>(const QJsonValue&) const;
template Decoded<TableStructure> EngineDecoder::decode<TableStructure>(const QJsonValue&) const;
template Decoded<IndexInfo> EngineDecoder::decode<IndexInfo>(const QJsonValue&) const;
template Decoded<ForeignKeyInfo> EngineDecoder::decode<ForeignKeyInfo>(const QJsonValue&) const;
template Decoded<ConstraintInfo> EngineDecoder::decode<ConstraintInfo>(const QJsonValue&) const;
template Decoded<CountReply> EngineDecoder::decode<CountReply>(const QJsonValue&) const;
template Decoded<PreviewChangesReply> EngineDecoder::decode<PreviewChangesReply>(const QJsonValue&) const;
template Decoded<ApplyChangesReply> EngineDecoder::decode<ApplyChangesReply>(const QJsonValue&) const;
template Decoded<QStringList> EngineDecoder::decode<QStringList>(const QJsonValue&) const;
