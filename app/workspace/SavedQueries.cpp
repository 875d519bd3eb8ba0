#include "workspace/SavedQueries.h"

#include "connections/ConnectionConfig.h"
#include "engine/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray SavedQueries::encode(const QList<SavedQuery>& queries)
{
    QJsonArray array;
    for (const SavedQuery& q : queries)
        array.append(QJsonObject{
            {QStringLiteral("id"), uuidText(q.id)},
            {QStringLiteral("title"), q.title},
            {QStringLiteral("text"), q.text},
        });
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<SavedQuery>> SavedQueries::decode(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = readJsonText(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<SavedQuery> queries;
    for (const QJsonValue& entry : doc.array()) {
        const QJsonObject object = entry.toObject();
        const QJsonValue id = object.value(QLatin1String("id"));
        const QJsonValue title = object.value(QLatin1String("title"));
        const QJsonValue text = object.value(QLatin1String("text"));
        if (!entry.isObject() || !id.isString() || !title.isString() || !text.isString())
            return std::nullopt;
        const std::optional<QUuid> uuid = uuidFromText(id.toString());
        if (!uuid)
            return std::nullopt;
        queries.append({*uuid, title.toString(), text.toString()});
    }
    return queries;
}
