#include "sql/bound_sql.h"

#include "sql/quote.h"

#include <bit>

namespace ovrin::sql {

namespace {

// A term short enough is written in one piece on the stack, then appended to both forms at once.
constexpr size_t staged_bytes = 512;

// Copies a short `s` a word at a time (terms are mostly a few bytes, where a call to memcpy
// costs more than the copy).
char* put(char* at, std::string_view s)
{
    const char* from = s.data();
    size_t n = s.size();
    for (; n >= 8; n -= 8, from += 8, at += 8)
        __builtin_memcpy(at, from, 8);
    for (; n > 0; --n)
        *at++ = *from++;
    return at;
}

// `s` between two `quote`s, each quote inside doubled; `nul` is set by a NUL in it.
char* put_quoted(char* at, std::string_view s, char quote, bool& nul)
{
    *at++ = quote;
    for (const char c : s) {
        *at++ = c;
        at += c == quote;
        at[-1] = c;
        nul |= c == '\0';
    }
    *at++ = quote;
    return at;
}

}  // namespace

bool BoundValue::operator==(const BoundValue& other) const
{
    return kind == other.kind && bytes == other.bytes && integer == other.integer
        && std::bit_cast<uint64_t>(real) == std::bit_cast<uint64_t>(other.real);
}

BoundSql& BoundSql::append(std::string_view plain)
{
    text += plain;
    shape += plain;
    return *this;
}

BoundSql& BoundSql::add(std::string_view literal, BoundValue value, std::string_view placeholder)
{
    text += literal;
    shape += placeholder;
    values.push_back(std::move(value));
    return *this;
}

BoundSql& BoundSql::append_name(std::string_view name)
{
    const size_t from = text.size();
    append_ident(text, name);
    shape.append(text, from);
    return *this;
}

BoundSql& BoundSql::append_literal(std::string_view value, bool postgres)
{
    const size_t from = text.size();
    sql::append_literal(text, value, postgres);
    shape.append(text, from);
    return *this;
}

BoundSql& BoundSql::add_literal(std::string_view value, BoundValue bound)
{
    sql::append_literal(text, value, false);
    shape += '?';
    values.push_back(std::move(bound));
    return *this;
}

BoundSql& BoundSql::add_term(std::string_view head, std::string_view name, bool quote_name, std::string_view infix,
                             std::string_view literal, bool quote_value, BoundValue value)
{
    const size_t most = head.size() + 2 * name.size() + 2 + infix.size() + 2 * literal.size() + 2;
    if (most <= staged_bytes) {
        char staged[staged_bytes];
        bool nul = false;
        char* at = put(staged, head);
        at = quote_name ? put_quoted(at, name, '"', nul) : put(at, name);
        at = put(at, infix);
        const size_t shaped = static_cast<size_t>(at - staged);
        at = quote_value ? put_quoted(at, literal, '\'', nul) : put(at, literal);
        // A NUL in a name or text takes the long way, which writes such a text as its bytes.
        if (!nul) {
            text.append(staged, static_cast<size_t>(at - staged));
            shape.append(staged, shaped).append(1, '?');
            values.push_back(std::move(value));
            return *this;
        }
    }
    append(head);
    if (quote_name)
        append_name(name);
    else
        append(name);
    append(infix);
    return quote_value ? add_literal(literal, std::move(value)) : add(literal, std::move(value));
}

BoundSql& BoundSql::operator+=(const BoundSql& piece)
{
    text += piece.text;
    shape += piece.shape;
    values.insert(values.end(), piece.values.begin(), piece.values.end());
    return *this;
}

BoundSql BoundSql::since(Position from) const
{
    BoundSql out;
    out.text = text.substr(from.text);
    out.shape = shape.substr(from.shape);
    out.values.assign(values.begin() + static_cast<std::ptrdiff_t>(from.values), values.end());
    return out;
}

BoundSql operator+(BoundSql head, const BoundSql& piece)
{
    head += piece;
    return head;
}

}  // namespace ovrin::sql
