/*
 * Joins the conditions of a page's filters and its free filter into one WHERE clause. Each
 * condition is appended in order through the add lambda.
 */
#include "sql/where_clause.h"

#include "sql/filter_condition.h"
#include "utf8/white_space.h"

namespace ovrin::sql {

std::string where_clause(const std::vector<request::Filter>& filters,
                         const std::optional<std::string>& raw_filter, bool postgres,
                         const std::set<std::string>& numeric)
{
    std::string out;
    auto add = [&out](std::string_view condition) {
        // With one filter condition c and the free filter "x > 1", this gives " WHERE c AND (x >
        // 1)".
        out += out.empty() ? " WHERE " : " AND ";
        out += condition;
    };
    for (const auto& filter : filters)
        if (auto condition = filter_condition(filter, postgres, numeric.contains(filter.column)))
            add(*condition);
    if (raw_filter) {
        // The user's own expression, as written; its parentheses keep it one term.
        const std::string_view trimmed = utf8::trim_white_space(*raw_filter);
        if (!trimmed.empty())
            add("(" + std::string(trimmed) + ")");
    }
    return out;
}

}  // namespace ovrin::sql
