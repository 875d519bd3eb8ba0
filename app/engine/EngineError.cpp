#include "engine/EngineError.h"

#include "engine/JsonText.h"

#include <QJsonDocument>
#include <QJsonObject>

EngineError EngineError::parse(const QByteArray& text)
{
    const QString whole = QString::fromUtf8(text);
    EngineError error{QStringLiteral("INTERNAL"), whole, std::nullopt};

    QJsonParseError parseError;
    const QJsonDocument doc = readJsonText(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return error;
    const QJsonValue record = doc.object().value(QLatin1String("error"));
    if (!record.isObject())
        return error;

    const QJsonObject fields = record.toObject();
    if (const QJsonValue code = fields.value(QLatin1String("code")); code.isString())
        error.code = code.toString();
    if (const QJsonValue message = fields.value(QLatin1String("message")); message.isString())
        error.message = message.toString();
    if (const QJsonValue fingerprint = fields.value(QLatin1String("fingerprint")); fingerprint.isString())
        error.fingerprint = fingerprint.toString();
    return error;
}
