#include "sql/bound_sql.h"

#include <bit>

namespace ovrin::sql {

bool BoundValue::operator==(const BoundValue& other) const
{
    return kind == other.kind && bytes == other.bytes && integer == other.integer
        && std::bit_cast<uint64_t>(real) == std::bit_cast<uint64_t>(other.real);
}

BoundSql::BoundSql(std::string literal, BoundValue value, std::string_view placeholder)
    : text(std::move(literal)), shape(placeholder), values{std::move(value)}
{
}

BoundSql& BoundSql::append(std::string_view plain)
{
    text += plain;
    shape += plain;
    return *this;
}

BoundSql& BoundSql::operator+=(const BoundSql& piece)
{
    text += piece.text;
    shape += piece.shape;
    values.insert(values.end(), piece.values.begin(), piece.values.end());
    return *this;
}

BoundSql operator+(BoundSql head, const BoundSql& piece)
{
    head += piece;
    return head;
}

}  // namespace ovrin::sql
