/*
 * Reads a JSON string as a UUID through uuidFromText; any other JSON type, or text it cannot read,
 * records a failure that names the path.
 */
#include "connections/JsonUuid.h"

#include "connections/ConnectionConfig.h"

bool readJson(const QJsonValue& value, QUuid& out, JsonFields::Failure& failure, const JsonPath& path)
{
    const std::optional<QUuid> id = value.isString() ? uuidFromText(value.toString()) : std::nullopt;
    if (!id) {
        failure.fail(QStringLiteral("Forventede et UUID %1").arg(path.place()));
        return false;
    }
    out = *id;
    return true;
}
