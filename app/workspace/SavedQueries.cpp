/*
 * Turns the saved query tabs into JSON and back: encode writes one compact object per query, id as
 * UUID text plus title and text, and decode leaves the reading to JsonFields::readText.
 */
#include "workspace/SavedQueries.h"

#include "connections/ConnectionConfig.h"
#include "connections/JsonUuid.h"
#include "base/JsonFields.h"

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

// Fills one entry; all three keys are required, and it succeeds only if the shared failure is
// still clear after them.
static bool readJson(const QJsonValue& v, SavedQuery& out, JsonFields::Failure& failure, const JsonPath& path)
{
    JsonFields f(v, failure, path);
    f.required("id", out.id);
    f.required("title", out.title);
    f.required("text", out.text);
    return !failure.failed();
}

Expected<QList<SavedQuery>, QString> SavedQueries::decode(const QByteArray& bytes)
{
    return JsonFields::readText<QList<SavedQuery>>(bytes);
}
