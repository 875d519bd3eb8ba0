// The SELECT of one browse page and the SELECT that counts its rows.
#pragma once

#include "request/query_request.h"

#include <cstdint>
#include <set>
#include <string>

namespace ovrin::sql {

// `numeric`: on SQLite the table's columns of numeric affinity, where a filter's number is
// written exactly (filter_condition).
std::string browse_select(const request::Browse& browse, bool postgres, const std::set<std::string>& numeric = {});
std::string count_select(const request::Browse& browse, bool postgres, const std::set<std::string>& numeric = {});
// The page's leading columns that are not the table's: the row identity, the row's table, the
// cells' storage classes (which the SQLite backend adds to the SELECT's own columns).
uint64_t hidden_columns(const request::Browse& browse, bool postgres);

// One ORDER BY term: the quoted column and ASC or DESC.
std::string order_term(const request::Order& order);

}  // namespace ovrin::sql
