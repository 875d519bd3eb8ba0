// Names and values as SQL text: nothing the engine builds binds parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::sql {

// The name of the hidden row identity a SQLite page may lead with, and of a key entry that
// names a row by it (unless the table has a column of that name).
inline constexpr std::string_view rowid_column = "__ovrin_rowid__";
// The hidden column of a SQLite page asked for its cells' storage classes (after the row
// identity): per data cell one letter, i, r, t, b or n, the first of what typeof() names.
inline constexpr std::string_view classes_column = "__ovrin_classes__";

// "name", or "schema"."name" when the schema is given and not empty; inner quotes doubled
// (ovrin/sql_quote.h, which the front end quotes by too).
std::string quote_ident(const std::optional<std::string>& schema, std::string_view name);
std::string quote_ident(std::string_view name);
// 'text' with quotes doubled; on PostgreSQL E'...' with doubled backslashes when it holds one;
// on SQLite a text holding NUL as CAST(X'...' AS TEXT), since SQLite ends a statement there.
std::string quote_literal(std::string_view text, bool postgres);
// The same, appended to `out`.
void append_ident(std::string& out, std::string_view name);
void append_literal(std::string& out, std::string_view text, bool postgres);
// A PostgreSQL literal that names the table as a regclass.
std::string regclass_literal(const std::optional<std::string>& schema, std::string_view table);

}  // namespace ovrin::sql
