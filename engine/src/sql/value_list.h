// A filter's value written into its condition: one literal, or the comma-separated values of an
// "in" filter as a list of literals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovrin::sql {

// A text literal; but in a SQLite column of numeric affinity (`numeric`), which reads a text
// that is a number with SQLite's own reader, a number that reader would take for a neighbouring
// double is written as a literal SQLite reads as the number meant (sql/sqlite_number.h).
std::string value_literal(std::string_view value, bool postgres, bool numeric);

// The value's pieces between commas, trimmed of white space, empty ones dropped.
std::vector<std::string_view> value_pieces(std::string_view value);

// Each piece as value_literal writes it, joined with ", "; the empty text when no piece remains.
std::string value_list(std::string_view value, bool postgres, bool numeric = false);

}  // namespace ovrin::sql
