// How many rows a browse page reaches: the planner's estimate for a large table, an exact
// count otherwise.
#pragma once

#include "pg/catalog_requests.h"

namespace ovrin::pg {

// Above this estimate nothing is counted; exactly this many is still counted.
inline constexpr int64_t estimate_threshold = 500000;

// The request's "browse" (null when absent) read as a Browse; {"count", "estimated"}.
Result<json::Value> count_rows(const RunSql& run, const json::Value& request);

}  // namespace ovrin::pg
