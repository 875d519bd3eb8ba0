/*
 * Reads JSON text into Node trees, writes trees back indented or compact, and compares two trees
 * by value. Reader walks the text once with one position, one method per grammar rule, recursing
 * through value. Each scalar and key node keeps its exact source slice as literal, so output
 * repeats numbers, strings and keys as typed. Comparison reads numbers as decimals and objects
 * regardless of member order.
 */
#include "workspace/JsonValueText.h"

#include <algorithm>
#include <charconv>

namespace JsonValueText {

namespace {

// Deeper nesting is taken as "not JSON" rather than risking the stack.
constexpr int maxDepth = 512;

class Reader {
public:
    explicit Reader(QStringView text) : text_(text) {}

    // The text must be one value with only whitespace around it; "1 2" reads the 1, then fails on
    // the stray 2.
    std::optional<Node> document()
    {
        skipSpace();
        std::optional<Node> node = value(0);
        skipSpace();
        if (!node || pos_ != text_.size())
            return std::nullopt;
        return node;
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    QChar peek() const { return atEnd() ? QChar() : text_[pos_]; }

    // Only these four characters count as space; a no-break space ends the skip and then fails the
    // value.
    void skipSpace()
    {
        while (!atEnd()) {
            const char16_t c = text_[pos_].unicode();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                return;
            ++pos_;
        }
    }

    bool word(QStringView w)
    {
        // mid stops at the end, so a cut-off "tru" is shorter than w and does not match.
        if (text_.mid(pos_, w.size()) != w)
            return false;
        pos_ += w.size();
        return true;
    }

    std::optional<Node> value(int depth)
    {
        // The top value has depth 0 and each container passes depth + 1 to what it holds, so
        // nesting past maxDepth fails the whole parse.
        if (depth > maxDepth || atEnd())
            return std::nullopt;
        const qsizetype start = pos_;
        const char16_t c = peek().unicode();
        Node node;
        if (c == u'{')
            return object(depth);
        if (c == u'[')
            return array(depth);
        if (c == u'"')
            return string();
        if (c == u'-' || (c >= u'0' && c <= u'9')) {
            if (!number())
                return std::nullopt;
            node.kind = Node::Kind::number;
        } else if (word(u"true") || word(u"false")) {
            node.kind = Node::Kind::boolean;
        } else if (word(u"null")) {
            node.kind = Node::Kind::null;
        } else {
            return std::nullopt;
        }
        // The literal is the exact slice read, so 1.50 keeps its trailing zero when written back.
        node.literal = text_.mid(start, pos_ - start).toString();
        return node;
    }

    bool digits()
    {
        const qsizetype start = pos_;
        while (!atEnd() && peek() >= u'0' && peek() <= u'9')
            ++pos_;
        return pos_ > start;
    }

    // A lone "-", "1." or "1e" fails here; "01" reads only the 0 and leaves the 1 for the caller,
    // which then fails.
    bool number()
    {
        if (peek() == u'-')
            ++pos_;
        if (peek() == u'0') {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        if (peek() == u'.') {
            ++pos_;
            if (!digits())
                return false;
        }
        if (peek() == u'e' || peek() == u'E') {
            ++pos_;
            if (peek() == u'+' || peek() == u'-')
                ++pos_;
            if (!digits())
                return false;
        }
        return true;
    }

    std::optional<Node> string()
    {
        const qsizetype start = pos_;
        ++pos_;  // the opening quote
        Node node;
        // decoded collects the unescaped characters for comparing and sorting, while literal keeps
        // the quoted source.
        node.kind = Node::Kind::string;
        while (true) {
            if (atEnd())
                return std::nullopt;
            const char16_t c = text_[pos_++].unicode();
            if (c == u'"')
                break;
            // A raw control character inside a string is not JSON; it must be escaped.
            if (c < 0x20)
                return std::nullopt;
            if (c != u'\\') {
                node.decoded.append(QChar(c));
                continue;
            }
            if (atEnd())
                return std::nullopt;
            const char16_t e = text_[pos_++].unicode();
            switch (e) {
            case u'"': node.decoded.append(u'"'); break;
            case u'\\': node.decoded.append(u'\\'); break;
            case u'/': node.decoded.append(u'/'); break;
            case u'b': node.decoded.append(u'\b'); break;
            case u'f': node.decoded.append(u'\f'); break;
            case u'n': node.decoded.append(u'\n'); break;
            case u'r': node.decoded.append(u'\r'); break;
            case u't': node.decoded.append(u'\t'); break;
            case u'u': {
                if (pos_ + 4 > text_.size())
                    return std::nullopt;
                // from_chars takes no sign, prefix or blank: exactly four hex digits or nothing.
                const QByteArray digits = text_.mid(pos_, 4).toLatin1();
                unsigned code = 0;
                const auto [end, error] = std::from_chars(digits.cbegin(), digits.cend(), code, 16);
                if (error != std::errc() || end != digits.cend())
                    return std::nullopt;
                pos_ += 4;
                // Each escape gives one UTF-16 unit, so a pair written as two escapes decodes to
                // the two units of the pair.
                node.decoded.append(QChar(char16_t(code)));
                break;
            }
            default:
                return std::nullopt;
            }
        }
        node.literal = text_.mid(start, pos_ - start).toString();
        return node;
    }

    std::optional<Node> array(int depth)
    {
        ++pos_;
        Node node;
        node.kind = Node::Kind::array;
        skipSpace();
        // Only an empty array may close right after the bracket; in "[1,]" the comma leads to
        // value, which fails on the bracket.
        if (peek() == u']') {
            ++pos_;
            return node;
        }
        while (true) {
            skipSpace();
            std::optional<Node> item = value(depth + 1);
            if (!item)
                return std::nullopt;
            node.items.append(std::move(*item));
            skipSpace();
            if (peek() == u',') {
                ++pos_;
                continue;
            }
            if (peek() == u']') {
                ++pos_;
                return node;
            }
            return std::nullopt;
        }
    }

    std::optional<Node> object(int depth)
    {
        ++pos_;
        Node node;
        node.kind = Node::Kind::object;
        skipSpace();
        if (peek() == u'}') {
            ++pos_;
            return node;
        }
        while (true) {
            skipSpace();
            // Keys must be strings; a repeated key is kept as one more member, in order.
            if (peek() != u'"')
                return std::nullopt;
            std::optional<Node> key = string();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (peek() != u':')
                return std::nullopt;
            ++pos_;
            skipSpace();
            std::optional<Node> member = value(depth + 1);
            if (!member)
                return std::nullopt;
            node.members.append({std::move(*key), std::move(*member)});
            skipSpace();
            if (peek() == u',') {
                ++pos_;
                continue;
            }
            if (peek() == u'}') {
                ++pos_;
                return node;
            }
            return std::nullopt;
        }
    }

    QStringView text_;
    qsizetype pos_ = 0;
};

// A number literal as sign, significant digits and a power of ten, so that 1, 1e0 and 10e-1
// have the same value and no digit is lost; and the digits after the point PostgreSQL keeps of
// it (jsonb shows 1.0 as 1.0, 1e0 as 1), which make 1 and 1.0 two values.
struct Decimal {
    bool negative = false;
    QString digits;  // no leading or trailing zeros; empty for zero
    qint64 exponent = 0;
    qint64 scale = 0;

    bool operator==(const Decimal&) const = default;
};

// Example "-12.50e1": digits "1250", exponent -2 + 1 = -1, scale 1; dropping the trailing zero
// gives digits "125", exponent 0, so the value is -125 with one kept decimal.
Decimal decimalOf(const QString& literal)
{
    Decimal d;
    qsizetype i = 0;
    if (i < literal.size() && literal[i] == u'-') {
        d.negative = true;
        ++i;
    }
    QString digits;
    qint64 exponent = 0;
    for (; i < literal.size() && literal[i].isDigit(); ++i)
        digits.append(literal[i]);
    if (i < literal.size() && literal[i] == u'.') {
        for (++i; i < literal.size() && literal[i].isDigit(); ++i) {
            digits.append(literal[i]);
            --exponent;
        }
    }
    if (i < literal.size() && (literal[i] == u'e' || literal[i] == u'E')) {
        ++i;
        bool minus = false;
        if (i < literal.size() && (literal[i] == u'+' || literal[i] == u'-'))
            minus = literal[i++] == u'-';
        qint64 e = 0;
        for (; i < literal.size() && literal[i].isDigit(); ++i)
            e = std::min<qint64>(e * 10 + literal[i].digitValue(), qint64(1) << 40);
        exponent += minus ? -e : e;
    }
    // Taken before zeros are dropped, so scale is the decimals as written: 1.00 gives 2, 1.5e1
    // gives 0, and 10e-1 gives 1, matching 1.0 rather than 1.
    d.scale = std::max<qint64>(0, -exponent);
    // Leading zeros go without touching the exponent: 0.012 becomes digits "12", exponent -3.
    qsizetype first = 0;
    while (first < digits.size() && digits[first] == u'0')
        ++first;
    qsizetype last = digits.size();
    while (last > first && digits[last - 1] == u'0') {
        --last;
        ++exponent;
    }
    d.digits = digits.mid(first, last - first);
    // For zero the sign and exponent are cleared, so -0 and 0e5 match 0; 0.0 still differs by its
    // scale.
    if (d.digits.isEmpty()) {
        d.negative = false;
        exponent = 0;
    }
    d.exponent = exponent;
    return d;
}

// The members in order of their keys; equal keys keep their order.
QList<const std::pair<Node, Node>*> sortedMembers(const Node& node)
{
    // Pointers into node.members, valid only while that node lives unchanged.
    QList<const std::pair<Node, Node>*> out;
    for (const auto& m : node.members)
        out.append(&m);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto* a, const auto* b) { return a->first.decoded < b->first.decoded; });
    return out;
}

// level sets the indent, two spaces per level; members go one deeper than their brackets, so
// [1,[2]] prints each of 1 and [ on its own line indented two spaces, 2 indented four, and the
// inner ] indented two.
void writePretty(const Node& node, bool sortKeys, int level, QString& out)
{
    const QString inner(2 * (level + 1), u' ');
    const QString closing(2 * level, u' ');
    if (node.kind == Node::Kind::array) {
        if (node.items.isEmpty()) {
            out += u"[]";
            return;
        }
        out += u"[\n";
        for (qsizetype i = 0; i < node.items.size(); ++i) {
            out += inner;
            writePretty(node.items[i], sortKeys, level + 1, out);
            out += i + 1 < node.items.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
        }
        out += closing + u']';
        return;
    }
    if (node.kind == Node::Kind::object) {
        if (node.members.isEmpty()) {
            out += u"{}";
            return;
        }
        QList<const std::pair<Node, Node>*> members;
        if (sortKeys) {
            members = sortedMembers(node);
        } else {
            for (const auto& m : node.members)
                members.append(&m);
        }
        out += u"{\n";
        for (qsizetype i = 0; i < members.size(); ++i) {
            // The key is written from its literal, so its escapes stay as typed.
            out += inner + members[i]->first.literal + QStringLiteral(": ");
            writePretty(members[i]->second, sortKeys, level + 1, out);
            out += i + 1 < members.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
        }
        out += closing + u'}';
        return;
    }
    out += node.literal;
}

// Writes no spaces between tokens and keeps member order; whitespace inside strings survives
// because literals are copied whole.
void writeCompact(const Node& node, QString& out)
{
    if (node.kind == Node::Kind::array) {
        out += u'[';
        for (qsizetype i = 0; i < node.items.size(); ++i) {
            if (i > 0)
                out += u',';
            writeCompact(node.items[i], out);
        }
        out += u']';
    } else if (node.kind == Node::Kind::object) {
        out += u'{';
        for (qsizetype i = 0; i < node.members.size(); ++i) {
            if (i > 0)
                out += u',';
            out += node.members[i].first.literal + u':';
            writeCompact(node.members[i].second, out);
        }
        out += u'}';
    } else {
        out += node.literal;
    }
}

}  // namespace

std::optional<Node> parse(QStringView text)
{
    return Reader(text).document();
}

QString pretty(const Node& node, bool sortKeys)
{
    QString out;
    writePretty(node, sortKeys, 0, out);
    return out;
}

QString compact(const Node& node)
{
    QString out;
    writeCompact(node, out);
    return out;
}

// Kinds must match first. Booleans compare by literal and strings by decoded text, arrays item by
// item in order. Numbers compare as decimals, so 1 equals 1e0 but not 1.0.
bool sameValue(const Node& a, const Node& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Node::Kind::null:
        return true;
    case Node::Kind::boolean:
        return a.literal == b.literal;
    case Node::Kind::number:
        return decimalOf(a.literal) == decimalOf(b.literal);
    case Node::Kind::string:
        return a.decoded == b.decoded;
    case Node::Kind::array:
        if (a.items.size() != b.items.size())
            return false;
        for (qsizetype i = 0; i < a.items.size(); ++i) {
            if (!sameValue(a.items[i], b.items[i]))
                return false;
        }
        return true;
    case Node::Kind::object: {
        if (a.members.size() != b.members.size())
            return false;
        // Both sides sorted by key, so member order does not matter; repeated keys are paired by
        // their order after the stable sort.
        const auto left = sortedMembers(a);
        const auto right = sortedMembers(b);
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (left[i]->first.decoded != right[i]->first.decoded || !sameValue(left[i]->second, right[i]->second))
                return false;
        }
        return true;
    }
    }
    return false;
}

}  // namespace JsonValueText
