#include "sql/value_list.h"

#include "sql/quote.h"
#include "utf8/white_space.h"

namespace ovrin::sql {

std::string value_list(std::string_view value, bool postgres)
{
    std::string out;
    while (true) {
        const size_t comma = value.find(',');
        const std::string_view piece = utf8::trim_white_space(value.substr(0, comma));
        if (!piece.empty()) {
            if (!out.empty())
                out += ", ";
            out += quote_literal(piece, postgres);
        }
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace ovrin::sql
