// Running SQL on an open database: the user's scripts (query in connection.h) and the
// catalog statements of the typed requests.
#pragma once

#include "error/core_error.h"
#include "sqlite/database.h"
#include "sqlite/row_entries.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::sqlite {

// Runs one catalog statement under the connection lock and gives all its rows as texts.
Result<std::vector<Row>> run_sql(Connection& conn, std::string_view sql);
// The same for a caller that holds the connection lock (a save, inside its transaction).
Result<std::vector<Row>> run_sql_held(Connection& conn, std::string_view sql);

// The result's columns of a prepared statement: their names and declared types.
std::vector<result::ColumnMeta> statement_columns(sqlite3_stmt* s);
// The text a page's cell shows of a value; none for NULL. `utf16`: the text is kept as UTF-16 (text_units, statement.h).
Result<std::optional<std::string>> page_text(sqlite3_value* v, bool utf16);

}  // namespace ovrin::sqlite
