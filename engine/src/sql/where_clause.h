// The WHERE clause that a page and its count share.
#pragma once

#include "request/query_request.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ovrin::sql {

// " WHERE " and the conditions joined with " AND ", the free filter last in parentheses;
// the empty text when there is no condition. `numeric`: on SQLite the columns of numeric
// affinity (filter_condition).
std::string where_clause(const std::vector<request::Filter>& filters,
                         const std::optional<std::string>& raw_filter, bool postgres,
                         const std::set<std::string>& numeric = {});

}  // namespace ovrin::sql
