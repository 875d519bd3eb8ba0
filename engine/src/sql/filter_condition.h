// One column filter of a browse page as a SQL condition.
#pragma once

#include "request/query_request.h"

#include <optional>
#include <string>

namespace ovrin::sql {

// None for an operator the builders do not know and for an "in"/"not_in" without values.
// `numeric`: on SQLite the column has numeric affinity, where the comparisons and the lists
// write a number SQLite would read inexactly as a literal it reads exactly (value_literal).
std::optional<std::string> filter_condition(const request::Filter& filter, bool postgres, bool numeric = false);

// SQLite: whether the filter compares its column with a number that SQLite reads as a
// neighbouring double, which a column of numeric affinity takes so (only then does the
// column's affinity change the condition).
bool compares_inexact_number(const request::Filter& filter);

}  // namespace ovrin::sql
