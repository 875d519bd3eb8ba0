#include "sql/bound_sql.h"

#include "sql/quote.h"

#include <bit>

namespace ovrin::sql {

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
