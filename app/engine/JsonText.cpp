/*
 * Writes request JSON compactly and reads JSON through Qt, first escaping one character that Qt
 * would otherwise drop. A separate nlohmann SAX pass looks for repeated keys. The finder keeps a
 * stack of open containers. Each object level holds its seen keys and the key whose value is being
 * read. Each array level counts its finished items. With that stack, a repeated key can be
 * reported with its full path. The SAX pass is independent of Qt's reader and relies on the text
 * having passed Qt's parse already.
 */
#include "engine/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Follows the parser's events with a stack of the open objects and arrays; stops at the first
// object that names a key twice.
class RepeatedKeyFinder final : public nlohmann::json_sax<nlohmann::json> {
public:
    const std::optional<QString>& found() const { return found_; }

    bool null() override { return item(); }
    bool boolean(bool) override { return item(); }
    bool number_integer(number_integer_t) override { return item(); }
    bool number_unsigned(number_unsigned_t) override { return item(); }
    bool number_float(number_float_t, const string_t&) override { return item(); }
    bool string(string_t&) override { return item(); }
    bool binary(binary_t&) override { return item(); }
    // Each object gets its own key set, so nested objects may reuse their parent's key names.
    bool start_object(std::size_t) override
    {
        levels_.push_back({true, {}, {}, 0});
        return true;
    }
    bool key(string_t& key) override
    {
        Level& level = levels_.back();
        // insert reports a duplicate through .second; returning false stops the SAX parse, so
        // found_ keeps the first repeat.
        if (!level.keys.insert(key).second) {
            found_ = path(key);
            return false;
        }
        // The key whose value comes next becomes this level's path part if a repeat turns up
        // deeper down.
        level.current = key;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override
    {
        levels_.push_back({false, {}, {}, 0});
        return true;
    }
    bool end_array() override { return close(); }
    // A syntax error ends the pass with found_ left empty.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Level {
        bool object;
        std::unordered_set<std::string> keys;
        std::string current;
        qsizetype items;
    };

    // Every finished value, scalar or container, counts toward its enclosing array, so items is
    // the index of the element being read.
    bool item()
    {
        if (!levels_.empty() && !levels_.back().object)
            ++levels_.back().items;
        return true;
    }
    // The finished container is popped and then counted as one item of its parent.
    bool close()
    {
        levels_.pop_back();
        return item();
    }
    // Spelled as the decoder's paths are: "columns[2].name".
    QString path(const std::string& last) const
    {
        QString text;
        for (const Level& level : levels_) {
            // The innermost level is the object holding the repeat; its part is `last`, not its
            // current key.
            if (&level == &levels_.back())
                break;
            if (level.object)
                text += (text.isEmpty() ? QString() : QStringLiteral(".")) + QString::fromStdString(level.current);
            else
                text += QLatin1Char('[') + QString::number(level.items) + QLatin1Char(']');
        }
        // Example: in {"columns":[{},{},{"name":1,"name":2}]} the levels are an object (current
        // "columns"), an array (items 2) and an object, giving "columns" + "[2]" + ".name" =
        // "columns[2].name".
        return text + (text.isEmpty() ? QString() : QStringLiteral(".")) + QString::fromStdString(last);
    }

    std::vector<Level> levels_;
    std::optional<QString> found_;
};

}  // namespace

QByteArray jsonText(const QJsonValue& value)
{
    // Objects and arrays are the only roots QJsonDocument takes.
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
    // Without the pattern, the text goes to Qt unchanged and uncopied.
    if (!json.contains(quotedMark))
        return QJsonDocument::fromJson(json, error);
    return QJsonDocument::fromJson(QByteArray(json).replace(quotedMark, QByteArrayLiteral("\"\\ufeff")), error);
}

std::optional<QString> repeatedJsonKey(const QByteArray& json)
{
    RepeatedKeyFinder finder;
    // The parse result is ignored; only what the finder recorded matters.
    nlohmann::json::sax_parse(json.cbegin(), json.cend(), &finder);
    return finder.found();
}
