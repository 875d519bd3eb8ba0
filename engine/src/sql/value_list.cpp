/*
 * Turns a filter's value into SQL literal text. value_list splits the value on commas with
 * value_pieces and writes each piece through value_literal.
 */
#include "sql/value_list.h"

#include "sql/quote.h"
#include "sql/sqlite_number.h"
#include "utf8/white_space.h"

namespace ovrin::sql {

std::string value_literal(std::string_view value, bool postgres, bool numeric)
{
    // Only a SQLite column of numeric affinity gets a number literal, and only when
    // sqlite_exact_literal finds one. Any other value stays a quoted text.
    if (!postgres && numeric)
        if (std::optional<std::string> exact = sqlite_exact_literal(value))
            return *exact;
    return quote_literal(value, postgres);
}

std::vector<std::string_view> value_pieces(std::string_view value)
{
    std::vector<std::string_view> pieces;
    while (true) {
        const size_t comma = value.find(',');
        // For "1, ,2" the middle piece trims to empty and is dropped, giving "1" and "2"; a
        // trailing comma likewise adds nothing.
        const std::string_view piece = utf8::trim_white_space(value.substr(0, comma));
        if (!piece.empty())
            pieces.push_back(piece);
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return pieces;
}

std::string value_list(std::string_view value, bool postgres, bool numeric)
{
    std::string out;
    for (const std::string_view piece : value_pieces(value)) {
        if (!out.empty())
            out += ", ";
        out += value_literal(piece, postgres, numeric);
    }
    return out;
}

}  // namespace ovrin::sql
