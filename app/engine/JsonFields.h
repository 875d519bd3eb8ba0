#pragma once

#include "engine/JsonPath.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Reads the members of one JSON object into typed fields, by the names the text gives them: the
// field tables of the engine's replies and of connections.json name every field as it is written.
// A key matches only when spelled exactly so; any other key is unknown and ignored, so two keys
// never stand for one field. A null member counts as absent.
//
// The first value that does not fit is kept as the failure and nothing more is read; the records
// nested in one text share it. A field of type T is read by an overload
//     bool readJson(const QJsonValue&, T&, JsonFields::Failure&, const JsonPath&)
// that sets the field and returns true, or records why not and returns false. Those for texts,
// 64-bit integers, numbers, Booleans and lists are below; a unit adds its own records' readers as
// static functions in the global namespace, where the list reader finds them.
class JsonFields {
public:
    class Failure {
    public:
        bool failed() const { return !why_.isEmpty(); }
        // Keeps the first reason only.
        void fail(const QString& why)
        {
            if (why_.isEmpty())
                why_ = why;
        }
        const QString& why() const { return why_; }

    private:
        QString why_;
    };

    // Fails unless `value` is an object.
    JsonFields(const QJsonValue& value, Failure& failure, const JsonPath& path);

    bool failed() const { return failure_.failed(); }
    // The member as written; undefined when there is none.
    QJsonValue value(const char* key) const { return object_.value(QLatin1String(key)); }

    // Absent fails.
    template <class T>
    void required(const char* key, T& out);
    // Absent is no value.
    template <class T>
    void optional(const char* key, std::optional<T>& out);
    // Absent leaves `out` as it is (a new record's default).
    template <class T>
    void ifPresent(const char* key, T& out);

private:
    // The member, or none when it is absent or null.
    std::optional<QJsonValue> present(const char* key) const;

    Failure& failure_;
    const JsonPath& path_;
    QJsonObject object_;
};

// A whole number within 64 bits, read exactly (never through a double); absent for anything else.
std::optional<qint64> jsonInteger(const QJsonValue& value);

bool readJson(const QJsonValue& value, QString& out, JsonFields::Failure& failure, const JsonPath& path);
bool readJson(const QJsonValue& value, qint64& out, JsonFields::Failure& failure, const JsonPath& path);
bool readJson(const QJsonValue& value, double& out, JsonFields::Failure& failure, const JsonPath& path);
bool readJson(const QJsonValue& value, bool& out, JsonFields::Failure& failure, const JsonPath& path);

// All items or none: `out` is replaced only when every item reads.
template <class T>
bool readJson(const QJsonValue& value, QList<T>& out, JsonFields::Failure& failure, const JsonPath& path)
{
    if (!value.isArray()) {
        failure.fail(QStringLiteral("Expected an array at %1").arg(path.quoted()));
        return false;
    }
    const QJsonArray array = value.toArray();
    QList<T> items;
    items.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        T item{};
        if (!readJson(array.at(i), item, failure, JsonPath(path, i)))
            return false;
        items.append(std::move(item));
    }
    out = std::move(items);
    return true;
}

template <class T>
void JsonFields::required(const char* key, T& out)
{
    if (failed())
        return;
    if (const std::optional<QJsonValue> v = present(key))
        readJson(*v, out, failure_, JsonPath(path_, key));
    else
        failure_.fail(QStringLiteral("No value for %1").arg(JsonPath(path_, key).quoted()));
}

template <class T>
void JsonFields::optional(const char* key, std::optional<T>& out)
{
    if (failed())
        return;
    const std::optional<QJsonValue> v = present(key);
    if (!v) {
        out.reset();
        return;
    }
    T value{};
    if (readJson(*v, value, failure_, JsonPath(path_, key)))
        out = std::move(value);
}

template <class T>
void JsonFields::ifPresent(const char* key, T& out)
{
    if (failed())
        return;
    if (const std::optional<QJsonValue> v = present(key))
        readJson(*v, out, failure_, JsonPath(path_, key));
}
