// The comma-separated values of an "in" filter as a list of literals.
#pragma once

#include <string>
#include <string_view>

namespace ovrin::sql {

// Pieces trimmed of white space, empty ones dropped, each a text literal, joined with ", ";
// the empty text when no piece remains.
std::string value_list(std::string_view value, bool postgres);

}  // namespace ovrin::sql
