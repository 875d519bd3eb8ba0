/*
 * Turns JSON text into one checked value and reads an object's members into typed fields. parse
 * accepts any top-level value, checkedValue also refuses a repeated key, and the reader then
 * descends through JsonFields and the readJson overloads, each recording into the shared Failure
 * why a value does not fit.
 */
#include "base/JsonFields.h"

#include "base/JsonText.h"

#include <QJsonDocument>

std::optional<QJsonValue> JsonFields::parse(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = readJsonText(json, &error);
    if (error.error == QJsonParseError::NoError)
        return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    // QJsonDocument reads only an object or an array at the top: a scalar is read wrapped in
    // an array. A text that starts as an object or array failed as itself.
    qsizetype start = 0;
    // Only JSON's own white space is skipped before the first significant byte is looked at.
    while (start < json.size() && (json[start] == ' ' || json[start] == '\t' || json[start] == '\n' || json[start] == '\r'))
        ++start;
    if (start < json.size() && (json[start] == '{' || json[start] == '['))
        return std::nullopt;
    // For example 42 is read as [42], one item, and 42 is returned; 1,2 reads as [1,2] but has two
    // items, so it is refused.
    const QJsonDocument wrapped = readJsonText('[' + json + ']', &error);
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1)
        return std::nullopt;
    return wrapped.array().first();
}

Expected<QJsonValue, QString> JsonFields::checkedValue(const QByteArray& json)
{
    const std::optional<QJsonValue> value = parse(json);
    if (!value)
        return Unexpected(notJsonReason());
    // Checked only after parse succeeded, as repeatedJsonKey walks the bytes assuming valid JSON.
    if (const std::optional<QString> repeated = repeatedJsonKey(json))
        return Unexpected(repeatedKeyReason(*repeated));
    return *value;
}

JsonFields::JsonFields(const QJsonValue& value, Failure& failure, const JsonPath& path)
    : failure_(failure), path_(path)
{
    if (!value.isObject()) {
        failure.fail(QStringLiteral("Forventede et objekt %1").arg(path.place()));
        return;
    }
    object_ = value.toObject();
}

std::optional<QJsonValue> JsonFields::present(const char* key) const
{
    const QJsonValue v = value(key);
    // A null member is treated as if the key were not written.
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return v;
}

// For 7 both calls give 7 and it is returned; for 2.5 or 1e30 they give 0 and 1, so nothing is.
std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    // toInteger gives its fallback for anything but a whole number within 64 bits, so two
    // different fallbacks agreeing proves the number itself was read.
    if (!value.isDouble() || value.toInteger(0) != value.toInteger(1))
        return std::nullopt;
    return value.toInteger();
}

// Each reader changes out only when the value fits; otherwise it reports the reason with the
// value's place, and Failure keeps only the first.
bool readJson(const QJsonValue& value, QString& out, JsonFields::Failure& failure, const JsonPath& path)
{
    if (!value.isString()) {
        failure.fail(QStringLiteral("Forventede en tekst %1").arg(path.place()));
        return false;
    }
    out = value.toString();
    return true;
}

bool readJson(const QJsonValue& value, qint64& out, JsonFields::Failure& failure, const JsonPath& path)
{
    const std::optional<qint64> integer = jsonInteger(value);
    if (!integer) {
        failure.fail(QStringLiteral("Forventede et 64-bit heltal %1").arg(path.place()));
        return false;
    }
    out = *integer;
    return true;
}

bool readJson(const QJsonValue& value, double& out, JsonFields::Failure& failure, const JsonPath& path)
{
    // Any JSON number fits, whole or not.
    if (!value.isDouble()) {
        failure.fail(QStringLiteral("Forventede et tal %1").arg(path.place()));
        return false;
    }
    out = value.toDouble();
    return true;
}

bool readJson(const QJsonValue& value, bool& out, JsonFields::Failure& failure, const JsonPath& path)
{
    if (!value.isBool()) {
        failure.fail(QStringLiteral("Forventede en sandhedsværdi %1").arg(path.place()));
        return false;
    }
    out = value.toBool();
    return true;
}

// Never fails, so failure and path go unused.
bool readJson(const QJsonValue& value, QJsonValue& out, JsonFields::Failure&, const JsonPath&)
{
    out = value;
    return true;
}
