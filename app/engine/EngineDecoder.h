#pragma once

#include "engine/Decoded.h"

#include <QByteArray>
#include <QJsonValue>

// The one reader of engine replies. Keys are matched after turning snake_case into camelCase
// (elapsed_ms -> elapsedMs); unknown keys are ignored; a required member that is missing or
// null, or any member of the wrong JSON type, fails the whole value. Integers stay exact
// 64-bit values.
//
// Decodable: ResultMeta, ResultColumn, ServerInfo, DBObject, QList<DBObject>, ColumnsReply,
// ColumnInfo, TableStructure, IndexInfo, ForeignKeyInfo, ConstraintInfo, CountReply,
// PreviewChangesReply, ApplyChangesReply, QStringList.
class EngineDecoder {
public:
    template <class T>
    Decoded<T> decode(const QJsonValue& value) const;

    // From JSON text; a top-level scalar is accepted.
    template <class T>
    Decoded<T> decodeJson(const QByteArray& json) const
    {
        const std::optional<QJsonValue> value = parse(json);
        if (!value)
            return Decoded<T>::failure(QStringLiteral("The data is not valid JSON."));
        return decode<T>(*value);
    }

    static std::optional<QJsonValue> parse(const QByteArray& json);
    static QString camelCaseKey(const QString& snakeCaseKey);
};

inline constexpr EngineDecoder engineDecoder{};
