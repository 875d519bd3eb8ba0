// The requests that describe one table, view or materialized view.
#pragma once

#include "pg/catalog_requests.h"

#include <string>

namespace ovrin::pg {

// {"columns", "rowid": false}; the server refuses a name that is no relation.
Result<json::Value> columns(const RunSql& run, const std::string& schema, const std::string& table);
// Columns, indexes, constraints, foreign keys and a definition text, from five or six
// statements run one after another.
Result<json::Value> structure(const RunSql& run, const std::string& schema, const std::string& table);

}  // namespace ovrin::pg
