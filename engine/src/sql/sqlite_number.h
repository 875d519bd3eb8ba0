// The number SQLite makes of a text, read exactly. SQLite 3.40 reads a decimal text (a numeric
// literal, or a text that a column of numeric affinity turns into a number) with a reader of its
// own that gives a neighbouring double for about one text in two hundred, most often near
// 1e-300 and among subnormals: a statement binds the number read here instead.
#pragma once

#include "sql/bound_sql.h"

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::sql {

// The number of a text SQLite reads as one: white space (" \t\n\v\f\r") around an optional sign,
// digits with an optional point (a digit on at least one side), an optional exponent. An integer
// where SQLite keeps one (no point, no exponent, within 64 bits), else the double nearest to the
// decimal value (infinite or zero beyond the doubles' range); absent for any other text.
std::optional<BoundValue> sqlite_number(std::string_view text);

// For a text that SQLite reads as a number (as sqlite_number takes it) but as a neighbouring
// double, a literal that SQLite reads as the double nearest to the text's value; none for any
// other text, so that a text SQLite reads right stays as it is.
std::optional<std::string> sqlite_exact_literal(std::string_view text);

}  // namespace ovrin::sql
