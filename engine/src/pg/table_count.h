// How many rows a browse page reaches: the planner's estimate for a large table, an exact
// count otherwise.
#pragma once

#include "pg/catalog_requests.h"
#include "request/query_request.h"

namespace ovrin::pg {

// Above this estimate nothing is counted; exactly this many is still counted.
inline constexpr int64_t estimate_threshold = 500000;

// The request's "browse" (null when absent) read as a Browse; {"count", "estimated"}.
Result<json::Value> count_rows(const RunSql& run, const json::Value& request);

// A filter, or a free filter that holds more than white space.
bool is_filtered(const request::Browse& browse);

}  // namespace ovrin::pg
