#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

// JSON as the row inspector needs it: read without losing anything of what was written, so
// that laying a value out again never changes it. Numbers keep their literal text (no
// rounding of large integers or long decimals), strings their escapes, objects their key
// order and duplicate keys.
namespace JsonValueText {

struct Node {
    enum class Kind { null,
                      boolean,
                      number,
                      string,
                      array,
                      object };
    Kind kind = Kind::null;
    // Scalars as written: the number's digits, the string with its quotes and escapes.
    QString literal;
    // A string's value, escapes resolved (strings and object keys only).
    QString decoded;
    QList<Node> items;
    QList<std::pair<Node, Node>> members;

    bool isContainer() const { return kind == Kind::array || kind == Kind::object; }
};

// The value of the whole text (white space around it allowed); absent when it is not JSON.
std::optional<Node> parse(QStringView text);

// Indented two spaces per level; with sortKeys, each object's keys in order of their value
// (a stable sort: duplicate keys keep their order).
QString pretty(const Node& node, bool sortKeys);
// Without any white space, in the order written.
QString compact(const Node& node);

// Equal as jsonb values: numbers by their exact decimal value and the digits after the point
// they are written with (1e0 is 1, 1.0 is not), strings by their characters, arrays in order,
// objects by their members regardless of key order.
bool sameValue(const Node& a, const Node& b);

}  // namespace JsonValueText
