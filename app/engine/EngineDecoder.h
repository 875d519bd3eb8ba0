#pragma once

#include "base/Expected.h"
#include "base/JsonFields.h"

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
// PreviewChangesReply, ApplyChangesReply, FunctionDefinitionReply, QStringList.
class EngineDecoder {
public:
    template <class T>
    Expected<T, QString> decode(const QJsonValue& value) const;

    // From JSON text, as JsonFields::readText reads it; a top-level scalar is accepted.
    template <class T>
    Expected<T, QString> decodeJson(const QByteArray& json) const
    {
        Expected<QJsonValue, QString> value = JsonFields::readText<QJsonValue>(json);
        if (!value)
            return Unexpected(std::move(value).error());
        return decode<T>(*value);
    }
};

inline constexpr EngineDecoder engineDecoder{};
