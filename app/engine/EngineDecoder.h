#pragma once

#include "engine/Expected.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// The one reader of engine replies, through JsonFields: keys are matched as the engine writes
// them (snake_case, "elapsed_ms"); unknown keys are ignored; a required member that is missing or
// null, or any member of the wrong JSON type, fails the whole value with a text naming where.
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
        return decode<T>(*value);
    }

    static std::optional<QJsonValue> parse(const QByteArray& json);
};

inline constexpr EngineDecoder engineDecoder{};
