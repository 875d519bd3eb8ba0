#include "base/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <deque>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// One open object or array of the text being walked.
struct Level {
    bool object = false;
    std::size_t keysFrom = 0;  // its keys' place in the shared key list
    std::string_view current;  // the member being read (object)
    qsizetype index = 0;       // the item being read (array)
    // Beyond a handful of keys a set, so an object of very many keys costs no square time.
    std::unique_ptr<std::unordered_set<std::string_view>> many;
};

// The key as decoded; a key without escapes is its own bytes.
std::string_view decodedKey(std::string_view raw, std::deque<QByteArray>& decoded)
{
    if (raw.find('\\') == std::string_view::npos)
        return raw;
    const QByteArray item = '"' + QByteArray(raw.data(), qsizetype(raw.size())) + '"';
    const QJsonDocument doc = QJsonDocument::fromJson('[' + item + ']');
    decoded.push_back(doc.array().first().toString().toUtf8());
    return std::string_view(decoded.back().constData(), std::size_t(decoded.back().size()));
}

QString pathText(const std::vector<Level>& levels, std::string_view last)
{
    QString text;
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        if (levels[i].object)
            text += (text.isEmpty() ? QString() : QStringLiteral(".")) + QString::fromUtf8(levels[i].current.data(), qsizetype(levels[i].current.size()));
        else
            text += QLatin1Char('[') + QString::number(levels[i].index) + QLatin1Char(']');
    }
    return text + (text.isEmpty() ? QString() : QStringLiteral(".")) + QString::fromUtf8(last.data(), qsizetype(last.size()));
}

}  // namespace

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

QString notJsonReason()
{
    return QStringLiteral("Indholdet er ikke JSON.");
}

QString repeatedKeyReason(const QString& path)
{
    return QStringLiteral("To værdier ved %1").arg(QLatin1Char('"') + path + QLatin1Char('"'));
}

QString notArrayReason(const JsonPath& path)
{
    return QStringLiteral("Forventede et array %1").arg(path.place());
}

Expected<void, QString> readJsonArrayInParts(const QByteArray& json, qsizetype partBytes,
                                             const std::function<void(const QJsonArray&)>& take)
{
    const char* text = json.constData();
    const qsizetype size = json.size();
    // Before the array only white space and a byte-order mark may stand; whether these do is
    // left to the reader, with what follows the array (below).
    const auto leading = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || uchar(c) >= 0xBB; };
    qsizetype open = 0;
    while (open < size && leading(text[open]))
        ++open;
    if (open == size || text[open] != '[') {
        // A text that is no JSON at all says so, not that an array was expected.
        QJsonParseError error;
        readJsonText(json, &error);
        return Unexpected(error.error == QJsonParseError::NoError ? notArrayReason(JsonPath()) : notJsonReason());
    }

    // The items are split at commas outside any string, object or array. Each part is read as
    // an array of its own: the parts, joined by those commas, are the whole array exactly when
    // each is a valid array, and none is empty where a comma stands beside it.
    bool split = false;
    qsizetype itemsBefore = 0;
    QString refused;
    const auto readPart = [&](qsizetype from, qsizetype to) {
        const QByteArray text = '[' + json.mid(from, to - from) + ']';
        QJsonParseError error;
        const QJsonDocument part = readJsonText(text, &error);
        if (error.error != QJsonParseError::NoError || !part.isArray() || (split && part.array().isEmpty())) {
            refused = notJsonReason();
            return false;
        }
        // Every object lies whole in one part; its path counts the items of the parts before.
        if (const std::optional<QString> repeated = repeatedJsonKey(text)) {
            const qsizetype indexEnd = repeated->indexOf(QLatin1Char(']'));
            const qsizetype item = itemsBefore + QStringView(*repeated).mid(1, indexEnd - 1).toLongLong();
            refused = repeatedKeyReason(QLatin1Char('[') + QString::number(item) + repeated->mid(indexEnd));
            return false;
        }
        itemsBefore += part.array().size();
        take(part.array());
        return true;
    };
    qsizetype depth = 0;
    qsizetype partStart = open + 1;
    qsizetype close = -1;
    for (qsizetype i = open + 1; i < size && close < 0; ++i) {
        switch (text[i]) {
        case '"':
            for (++i; i < size && text[i] != '"'; ++i)
                i += text[i] == '\\' ? 1 : 0;
            if (i >= size)
                return Unexpected(notJsonReason());
            break;
        case '[':
        case '{':
            ++depth;
            break;
        case ']':
        case '}':
            if (depth-- == 0)
                close = i;
            break;
        case ',':
            if (depth == 0 && i - partStart >= partBytes) {
                split = true;
                if (!readPart(partStart, i))
                    return Unexpected(refused);
                partStart = i + 1;
            }
            break;
        default:
            break;
        }
    }
    if (close < 0)
        return Unexpected(notJsonReason());
    if (!readPart(partStart, close))
        return Unexpected(refused);
    QJsonParseError error;
    const QJsonDocument outside = readJsonText(json.left(open + 1) + json.mid(close), &error);
    if (error.error != QJsonParseError::NoError || !outside.isArray())
        return Unexpected(notJsonReason());
    return {};
}

std::optional<QString> repeatedJsonKey(const QByteArray& json)
{
    // One pass over the bytes, as the text is known to be valid JSON: only brackets, commas and
    // strings matter, and a string is a key when it follows "{" or a comma inside an object.
    constexpr std::size_t fewKeys = 16;
    std::vector<Level> levels;
    std::vector<std::string_view> keys;
    std::deque<QByteArray> decoded;
    bool expectKey = false;
    const char* text = json.constData();
    const qsizetype size = json.size();
    for (qsizetype i = 0; i < size; ++i) {
        switch (text[i]) {
        case '{':
        case '[':
            levels.emplace_back();
            levels.back().object = text[i] == '{';
            levels.back().keysFrom = keys.size();
            expectKey = levels.back().object;
            break;
        case '}':
        case ']':
            if (levels.empty())
                return std::nullopt;
            keys.resize(levels.back().keysFrom);
            levels.pop_back();
            expectKey = false;
            break;
        case ',':
            if (!levels.empty() && levels.back().object)
                expectKey = true;
            else if (!levels.empty())
                ++levels.back().index;
            break;
        case '"': {
            qsizetype end = i + 1;
            while (end < size && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            if (end >= size)
                return std::nullopt;
            if (expectKey && !levels.empty()) {
                Level& level = levels.back();
                const std::string_view key = decodedKey(std::string_view(text + i + 1, std::size_t(end - i - 1)), decoded);
                bool repeated = false;
                if (level.many)
                    repeated = !level.many->insert(key).second;
                else {
                    for (std::size_t k = level.keysFrom; k < keys.size() && !repeated; ++k)
                        repeated = keys[k] == key;
                    keys.push_back(key);
                    if (keys.size() - level.keysFrom > fewKeys)
                        level.many = std::make_unique<std::unordered_set<std::string_view>>(keys.begin() + std::ptrdiff_t(level.keysFrom), keys.end());
                }
                if (repeated)
                    return pathText(levels, key);
                level.current = key;
                expectKey = false;
            }
            i = end;
            break;
        }
        default:
            break;
        }
    }
    return std::nullopt;
}
