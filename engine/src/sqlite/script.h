// Running SQL on an open database: the user's scripts (query in connection.h) and the
// catalog statements of the typed requests.
#pragma once

#include "error/core_error.h"
#include "sqlite/database.h"
#include "sqlite/row_entries.h"

#include <string_view>
#include <vector>

namespace ovrin::sqlite {

// Runs one catalog statement under the connection lock and gives all its rows as texts.
Result<std::vector<Row>> run_sql(Connection& conn, std::string_view sql);

}  // namespace ovrin::sqlite
