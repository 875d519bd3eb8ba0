// LIKE patterns that match a value literally, with optional wildcards around it.
#pragma once

#include <string>
#include <string_view>

namespace ovrin::sql {

// The pattern as a literal; "%", "_" and the backslash in the value are escaped with a
// backslash (PostgreSQL's default escape; SQLite needs ESCAPE '\' beside it).
std::string like_pattern(std::string_view value, bool postgres, bool leading_wildcard,
                         bool trailing_wildcard);

}  // namespace ovrin::sql
