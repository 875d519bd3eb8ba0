// One column filter of a browse page as a SQL condition.
#pragma once

#include "request/query_request.h"

#include <optional>
#include <string>

namespace ovrin::sql {

// None for an operator the builders do not know and for an "in"/"not_in" without values.
std::optional<std::string> filter_condition(const request::Filter& filter, bool postgres);

}  // namespace ovrin::sql
