#pragma once

#include "base/Expected.h"
#include "base/JsonPath.h"
#include "base/JsonText.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The one reader of JSON text into records, for every text the application reads: the engine's
// replies and error records, connections.json, history.json and the saved query tabs. A text
// that holds a key twice in one object is refused whole, so which of two values counts is never
// left to chance. Then each record reads the members of one JSON object into typed fields, by
// the names the text gives them: each field table names every field as it is written.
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

    // A text into a T: read as readJsonText reads it (a scalar at the top too), refused when an
    // object of it holds a key twice, then by T's reader. What the text leaves out keeps its
    // value in `into`.
    template <class T>
    static Expected<T, QString> readText(const QByteArray& json, T into = T{});
    // A value of a text that readText (or readJsonArrayInParts) has already read, by T's reader.
    template <class T>
    static Expected<T, QString> readValue(const QJsonValue& value, T into = T{});
    // The value of a JSON text as readText reads it; none when the text is not JSON.
    static std::optional<QJsonValue> parse(const QByteArray& json);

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
    // Absent, or a value that does not fit, leaves `out` as it is and the record still reads:
    // for a record whose every field has its fallback.
    template <class T>
    void ifFits(const char* key, T& out);
    template <class T>
    void ifFits(const char* key, std::optional<T>& out);

private:
    // The whole text's value, or why it is refused.
    static Expected<QJsonValue, QString> checkedValue(const QByteArray& json);
    // The member, or none when it is absent or null.
    std::optional<QJsonValue> present(const char* key) const;
    // The member read as a T, or none when it is absent, null or does not fit.
    template <class T>
    std::optional<T> fitting(const char* key) const;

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
// Any value as it stands (a reply's value, decoded later).
bool readJson(const QJsonValue& value, QJsonValue& out, JsonFields::Failure& failure, const JsonPath& path);

// All items or none: `out` is replaced only when every item reads.
template <class T>
bool readJson(const QJsonValue& value, QList<T>& out, JsonFields::Failure& failure, const JsonPath& path)
{
    if (!value.isArray()) {
        failure.fail(notArrayReason(path));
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
Expected<T, QString> JsonFields::readText(const QByteArray& json, T into)
{
    Expected<QJsonValue, QString> value = checkedValue(json);
    if (!value)
        return Unexpected(std::move(value).error());
    return readValue<T>(*value, std::move(into));
}

template <class T>
Expected<T, QString> JsonFields::readValue(const QJsonValue& value, T into)
{
    Failure failure;
    if (!readJson(value, into, failure, JsonPath()))
        return Unexpected(failure.why());
    return into;
}

template <class T>
void JsonFields::required(const char* key, T& out)
{
    if (failed())
        return;
    if (const std::optional<QJsonValue> v = present(key))
        readJson(*v, out, failure_, JsonPath(path_, key));
    else
        failure_.fail(QStringLiteral("Ingen værdi %1").arg(JsonPath(path_, key).place()));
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

template <class T>
std::optional<T> JsonFields::fitting(const char* key) const
{
    const std::optional<QJsonValue> v = present(key);
    if (!v)
        return std::nullopt;
    Failure own;
    T value{};
    if (!readJson(*v, value, own, JsonPath(path_, key)))
        return std::nullopt;
    return value;
}

template <class T>
void JsonFields::ifFits(const char* key, T& out)
{
    if (failed())
        return;
    if (std::optional<T> value = fitting<T>(key))
        out = std::move(*value);
}

template <class T>
void JsonFields::ifFits(const char* key, std::optional<T>& out)
{
    if (failed())
        return;
    if (std::optional<T> value = fitting<T>(key))
        out = std::move(value);
}
