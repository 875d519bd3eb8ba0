/*
 * Decodes engine replies into the application's reply types. Each type has a static readJson
 * reader that lists its fields through JsonFields. Required fields must be present. Optional,
 * ifPresent and nested reads record any problem in the shared Failure instead of returning early.
 * EngineDecoder::decode hands the value to JsonFields::readValue, which picks the matching reader,
 * including for nested types and lists. Because decode's body lives only here, the explicit
 * instantiations at the end are the complete set of types callers can decode.
 */
#include "engine/EngineDecoder.h"

#include "engine/ApplyChangesReply.h"
#include "engine/ColumnsReply.h"
#include "engine/CountReply.h"
#include "engine/DBObject.h"
#include "engine/FunctionDefinitionReply.h"
#include "base/JsonFields.h"
#include "engine/PreviewChangesReply.h"
#include "engine/ResultMeta.h"
#include "engine/ServerInfo.h"
#include "engine/TableStructure.h"

#include <QJsonArray>

// The field tables of the replies. The readers are static functions in the global namespace (not
// an anonymous one) so that JsonFields' list reader finds them by argument-dependent lookup.

static bool readJson(const QJsonValue& v, ObjectKind& out, JsonFields::Failure& failure, const JsonPath& path)
{
    // Reads the kind as text first with the string reader, so a non-string value fails there with
    // that reader's message and path.
    QString text;
    if (!readJson(v, text, failure, path))
        return false;
    // Unknown text is a decode failure rather than a default kind. For example, "kind": "foo"
    // fails with the quoted text "foo" and the place from the path.
    const std::optional<ObjectKind> kind = objectKindFromText(text);
    if (!kind) {
        failure.fail(QStringLiteral("Ukendt objekttype %1 %2").arg(QLatin1Char('"') + text + QLatin1Char('"'), path.place()));
        return false;
    }
    // The output is assigned only on success, so a failed read leaves it as it was.
    out = *kind;
    return true;
}

// Returns the state of the shared failure, not of this object alone, so a failure already recorded
// in the same read also makes this return false.
static bool readJson(const QJsonValue& v, ResultColumn& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("name", out.name);
    f.required("type", out.type);
    f.required("numeric", out.numeric);
    f.ifPresent("byte_codes", out.byteCodes);
    return !failure.failed();
}

// The columns list is read element by element with the ResultColumn reader above; one bad column
// fails the whole ResultMeta.
static bool readJson(const QJsonValue& v, ResultMeta& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("columns", out.columns);
    f.required("rows", out.rows);
    f.optional("affected", out.affected);
    f.required("messages", out.messages);
    f.required("elapsed_ms", out.elapsedMs);
    f.required("truncated", out.truncated);
    f.required("statements", out.statements);
    f.required("hidden_leading", out.hiddenLeading);
    f.ifPresent("definition", out.definition);
    return !failure.failed();
}

// Only version is required; the other fields are read with optional.
static bool readJson(const QJsonValue& v, ServerInfo& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("version", out.version);
    f.optional("database", out.database);
    f.optional("schema", out.schema);
    f.optional("user", out.user);
    f.optional("path", out.path);
    return !failure.failed();
}

// The kind field goes through the ObjectKind reader, so an unrecognized kind fails this object
// and, when decoding QList<DBObject>, the whole list.
static bool readJson(const QJsonValue& v, DBObject& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("name", out.name);
    f.required("kind", out.kind);
    f.optional("estimated_rows", out.estimatedRows);
    f.optional("partition", out.partition);
    f.optional("system", out.system);
    f.optional("oid", out.oid);
    f.optional("arguments", out.arguments);
    return !failure.failed();
}

// The JSON key "default" maps to defaultValue.
static bool readJson(const QJsonValue& v, ColumnInfo& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("name", out.name);
    f.required("type", out.type);
    f.required("nullable", out.nullable);
    f.optional("default", out.defaultValue);
    f.required("primary_key", out.primaryKey);
    f.required("numeric", out.numeric);
    f.optional("comment", out.comment);
    f.optional("generated", out.generated);
    f.optional("rowid_alias", out.rowidAlias);
    return !failure.failed();
}

// Only columns and rowid are required; the rest are read with optional.
static bool readJson(const QJsonValue& v, ColumnsReply& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("columns", out.columns);
    f.required("rowid", out.rowid);
    f.optional("strict", out.strict);
    f.optional("children", out.children);
    f.optional("read_only", out.readOnly);
    f.optional("module", out.module);
    return !failure.failed();
}

static bool readJson(const QJsonValue& v, IndexInfo& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("name", out.name);
    f.required("unique", out.unique);
    f.required("primary", out.primary);
    f.required("columns", out.columns);
    f.optional("definition", out.definition);
    return !failure.failed();
}

static bool readJson(const QJsonValue& v, ForeignKeyInfo& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("name", out.name);
    f.optional("column", out.column);
    f.optional("references_table", out.referencesTable);
    f.optional("references_column", out.referencesColumn);
    f.optional("on_update", out.onUpdate);
    f.optional("on_delete", out.onDelete);
    return !failure.failed();
}

static bool readJson(const QJsonValue& v, ConstraintInfo& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("name", out.name);
    f.required("kind", out.kind);
    f.optional("definition", out.definition);
    return !failure.failed();
}

// Unlike ColumnsReply, every field here is required, including the index, foreign-key and
// constraint lists and the DDL text.
static bool readJson(const QJsonValue& v, TableStructure& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("columns", out.columns);
    f.required("rowid", out.rowid);
    f.required("indexes", out.indexes);
    f.required("foreign_keys", out.foreignKeys);
    f.required("constraints", out.constraints);
    f.required("ddl", out.ddl);
    return !failure.failed();
}

// A reply may leave out count, but estimated must be present; a reply without estimated fails to
// decode.
static bool readJson(const QJsonValue& v, CountReply& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.optional("count", out.count);
    f.required("estimated", out.estimated);
    return !failure.failed();
}

static bool readJson(const QJsonValue& v, PreviewChangesReply& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("statements", out.statements);
    return !failure.failed();
}

// Both affected and statements are required.
static bool readJson(const QJsonValue& v, ApplyChangesReply& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("affected", out.affected);
    f.required("statements", out.statements);
    return !failure.failed();
}

// definition is optional, so an empty object still decodes.
static bool readJson(const QJsonValue& v, FunctionDefinitionReply& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.optional("definition", out.definition);
    return !failure.failed();
}

// The template is defined in this file rather than the header, so only the types instantiated
// below link; a decode<T> call for any other T compiles against the header but fails at link time.
template <class T>
Expected<T, QString> EngineDecoder::decode(const QJsonValue& value) const
{
    // Dispatches to the readJson overload for T, or to JsonFields' own readers for QStringList and
    // lists of a type that has a reader here.
    return JsonFields::readValue<T>(value);
}

// Adding a decodable type takes three steps: a readJson overload above, a matching instantiation
// here, and the type added to the list in the header.
template Expected<ResultMeta, QString> EngineDecoder::decode<ResultMeta>(const QJsonValue&) const;
template Expected<ResultColumn, QString> EngineDecoder::decode<ResultColumn>(const QJsonValue&) const;
template Expected<ServerInfo, QString> EngineDecoder::decode<ServerInfo>(const QJsonValue&) const;
template Expected<DBObject, QString> EngineDecoder::decode<DBObject>(const QJsonValue&) const;
template Expected<QList<DBObject>, QString> EngineDecoder::decode<QList<DBObject>>(const QJsonValue&) const;
template Expected<ColumnsReply, QString> EngineDecoder::decode<ColumnsReply>(const QJsonValue&) const;
template Expected<ColumnInfo, QString> EngineDecoder::decode<ColumnInfo>(const QJsonValue&) const;
template Expected<TableStructure, QString> EngineDecoder::decode<TableStructure>(const QJsonValue&) const;
template Expected<IndexInfo, QString> EngineDecoder::decode<IndexInfo>(const QJsonValue&) const;
template Expected<ForeignKeyInfo, QString> EngineDecoder::decode<ForeignKeyInfo>(const QJsonValue&) const;
template Expected<ConstraintInfo, QString> EngineDecoder::decode<ConstraintInfo>(const QJsonValue&) const;
template Expected<CountReply, QString> EngineDecoder::decode<CountReply>(const QJsonValue&) const;
template Expected<PreviewChangesReply, QString> EngineDecoder::decode<PreviewChangesReply>(const QJsonValue&) const;
template Expected<ApplyChangesReply, QString> EngineDecoder::decode<ApplyChangesReply>(const QJsonValue&) const;
template Expected<FunctionDefinitionReply, QString> EngineDecoder::decode<FunctionDefinitionReply>(const QJsonValue&) const;
template Expected<QStringList, QString> EngineDecoder::decode<QStringList>(const QJsonValue&) const;
