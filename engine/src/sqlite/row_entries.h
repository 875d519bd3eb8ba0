// Catalog rows as the catalog requests read them, and the reply entries built from them.
#pragma once

#include "json/writer.h"
#include "result/result_set.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovrin::sqlite {

// One row's cell texts in column order; an absent text is SQL NULL. A builder that reads
// past the end of a row reads NULL.
using Row = std::vector<std::optional<std::string>>;

// Cell i of a row; NULL past its end.
const std::optional<std::string>& cell(const Row& row, size_t i);

// Cells of one stored row: NULL absent, others as the bytes SQLite holds.
Row row_texts(const result::ResultSet& set, uint64_t row);

// (name, declared type or none) per column -> the result's column records.
std::vector<result::ColumnMeta> result_columns(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& columns);

// PRAGMA database_list -> the schema names, "temp" and NULL names left out.
std::vector<std::string> schema_names(const std::vector<Row>& rows);
// (name, type) of the schema table -> {name, kind, system}.
json::Value object_entry(const Row& row);
// PRAGMA index_info -> the column names, expression columns (NULL name) left out.
std::vector<std::string> index_columns(const std::vector<Row>& rows);
// One row of PRAGMA foreign_key_list -> {name, column, references_table, ...}.
json::Value foreign_key_entry(const Row& row);
// Schema SQL texts, each with ";" appended; NULL texts left out.
std::vector<std::string> ddl_statements(const std::vector<Row>& rows);
// One row of PRAGMA table_xinfo -> the column entry, or null for a hidden column of a
// virtual table. A generated column says so ("generated": true).
json::Value structure_column(const Row& row);

}  // namespace ovrin::sqlite
