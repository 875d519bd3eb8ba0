// The free filter of a table page stands inside "WHERE (…)": it must be one expression that
// cannot leave those parentheses or end the statement.
#pragma once

#include "error/core_error.h"

#include <string_view>

namespace ovrin::sql {

// Whether the filter can stand as one expression; a REQUEST error saying why not. Read by the
// server's own token rules of the dialect: parentheses and ";" count only outside strings,
// quoted names and comments. On PostgreSQL a plain string is read both with and without
// backslash escapes (standard_conforming_strings may be either), and must pass both ways.
Status check_free_filter(std::string_view filter, bool postgres);

}  // namespace ovrin::sql
