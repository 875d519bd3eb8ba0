/*
 * Escapes a value's %, _ and backslashes and adds the chosen wildcards, so LIKE matches the value
 * literally: with both wildcards, 50% becomes '%50\%%'.
 */
#include "sql/like_pattern.h"

#include "sql/quote.h"

namespace ovrin::sql {

std::string like_pattern(std::string_view value, bool postgres, bool leading_wildcard,
                         bool trailing_wildcard)
{
    std::string pattern;
    pattern.reserve(value.size() + 2);
    if (leading_wildcard)
        pattern += '%';
    for (char c : value) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    if (trailing_wildcard)
        pattern += '%';
    return quote_literal(pattern, postgres);
}

}  // namespace ovrin::sql
