// How a failed assertion shows a bound value: a real with its bits, which tell -0.0 from 0.0
// and a double from its neighbour.
#pragma once

#include "sql/bound_sql.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ostream>

namespace ovrin::sql {

inline void PrintTo(const BoundValue& value, std::ostream* out)
{
    using Kind = BoundValue::Kind;
    if (value.kind == Kind::integer)
        *out << "integer " << value.integer;
    else if (value.kind == Kind::real)
        *out << "real " << value.real << " (bits " << std::hex << std::bit_cast<uint64_t>(value.real) << std::dec << ")";
    else
        *out << (value.kind == Kind::text ? "text " : "blob ") << testing::PrintToString(value.bytes);
}

}  // namespace ovrin::sql
