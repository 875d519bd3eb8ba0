#include "engine/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray jsonText(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QByteArrayLiteral("{}");
}

QJsonDocument readJsonText(const QByteArray& json, QJsonParseError* error)
{
    // A quote followed by the character's UTF-8 is found only inside strings (the quote opens
    // one or is escaped), where the escape means the same character and is read as one.
    static const QByteArray quotedMark = QByteArrayLiteral("\"\xEF\xBB\xBF");
    if (!json.contains(quotedMark))
        return QJsonDocument::fromJson(json, error);
    return QJsonDocument::fromJson(QByteArray(json).replace(quotedMark, QByteArrayLiteral("\"\\ufeff")), error);
}
