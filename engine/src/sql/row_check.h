// The check value that proves a change reaches the row its page showed: computed by the page
// for each row, and again inside the save's transaction for the row a key reaches.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::sql {

// The hidden columns a checked page leads with (after SQLite's row identity).
inline constexpr std::string_view check_column = "__ovrin_check__";
inline constexpr std::string_view table_column = "__ovrin_table__";
// The SQLite function each connection registers: a digest of its arguments' storage classes
// and exact bytes.
inline constexpr std::string_view sqlite_check_function = "ovrin_check";

// The check value of the named columns of `table`. SQLite: the digest of what they store, so a
// collation or an affinity cannot make another value pass; each column is named with its table,
// since SQLite reads a lone quoted name that no column has as a text. PostgreSQL: their text
// under the engine's formats, with the table the row lives in.
std::string check_expression(const std::vector<std::string>& columns, std::string_view table, bool postgres);
// PostgreSQL: the row's table where the table has inheritance children (a parent's page
// shows its children's rows, which its key alone does not tell apart), else NULL.
std::string table_expression(const std::optional<std::string>& schema, std::string_view table);
// How many hidden columns a checked page leads with for the check.
inline unsigned check_columns(bool postgres) { return postgres ? 2 : 1; }

}  // namespace ovrin::sql
