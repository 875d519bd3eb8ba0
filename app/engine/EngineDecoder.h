#pragma once

#include "engine/Expected.h"
#include "engine/JsonText.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// The one reader of engine replies, through JsonFields: keys are matched as the engine writes
// them (snake_case, "elapsed_ms"); unknown keys are ignored; a required member that is missing or
// null, any member of the wrong JSON type, or (in a text) a key twice in one object fails the
// whole value with a text naming where.
// Integers stay exact 64-bit values.
//
// Decodable: ResultMeta, ResultColumn, ServerInfo, DBObject, QList<DBObject>, ColumnsReply,
// ColumnInfo, TableStructure, IndexInfo, ForeignKeyInfo, ConstraintInfo, CountReply,
// PreviewChangesReply, ApplyChangesReply, QStringList.
class EngineDecoder {
public:
    template <class T>
    Expected<T, QString> decode(const QJsonValue& value) const;

    // From JSON text; a top-level scalar is accepted.
    template <class T>
    Expected<T, QString> decodeJson(const QByteArray& json) const
    {
        const std::optional<QJsonValue> value = parse(json);
        if (!value)
            return Unexpected(QStringLiteral("The data is not valid JSON."));
        if (const std::optional<QString> repeated = repeatedJsonKey(json))
            return Unexpected(repeatedKeyError(*repeated));
        return decode<T>(*value);
    }

    static std::optional<QJsonValue> parse(const QByteArray& json);
    // Why a text that holds a key twice in one object is refused; `path` as repeatedJsonKey gives it.
    static QString repeatedKeyError(const QString& path);
};

inline constexpr EngineDecoder engineDecoder{};
