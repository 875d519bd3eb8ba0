// Catalog rows as the server sends them (texts, NULL absent) turned into reply entries
// and definition texts. Pure functions: a cell missing from a short row reads as NULL.
#pragma once

#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::pg {

using CatalogRow = std::vector<std::optional<std::string>>;
using CatalogRows = std::vector<CatalogRow>;

// objects: (relname, relkind, reltuples::bigint, relispartition) and (oid, proname, arguments).
json::Value object_entry(const CatalogRow& row);
json::Value function_entry(const CatalogRow& row);
// The non-NULL first cells, in row order.
json::Value name_list(const CatalogRows& rows);

// The nine cells of the columns query.
json::Value column_entry(const CatalogRow& row);
// The six cells of the indexes query.
json::Value index_entry(const CatalogRow& row);
// The six cells of the foreign-key query.
json::Value foreign_key_entry(const CatalogRow& row);
// The constraints query's rows without the NOT NULL ones some servers list ("n").
CatalogRows constraint_rows(const CatalogRows& rows);
json::Value constraint_entry(const CatalogRow& row);

// One "  "name" type ..." line of a table's definition, with the column's collation where it
// is not its type's.
std::string column_ddl(const CatalogRow& row, const json::Value& entry);
// What a table's CREATE says beside its columns: UNLOGGED, the tables it inherits from (or, a
// partition, its parent and bound) and its partition key; none for a plain table.
struct TableForm {
    bool unlogged = false;
    std::vector<std::string> parents;  // quoted and qualified
    std::optional<std::string> partition_bound;
    std::string partition_key;
    // The indexes that are a partition's share of its parent's, which PARTITION OF makes.
    std::set<std::string> parents_indexes;
};
// The names of the indexes query's rows that are a partition's share of its parent's index.
std::set<std::string> parents_indexes(const CatalogRows& index_rows);
// The relkind query's row and the parents query's rows as a TableForm.
TableForm table_form(const CatalogRows& relkind_rows, const CatalogRows& parent_rows);
// CREATE TABLE with its columns and constraints (those it inherits left to its parents), then
// the indexes no constraint states and the column comments. constraints are the rows already
// through constraint_rows.
std::string table_ddl(const std::string& qualified, const CatalogRows& column_rows,
                      const json::Value& columns, const CatalogRows& constraints,
                      const json::Value& indexes, const TableForm& form = {});
// CREATE [MATERIALIZED] VIEW name AS, then the server's view text without trailing white space.
std::string view_ddl(const std::string& qualified, bool materialized, std::string_view view_text);

// Decimals as the catalog prints them: an optional sign (only '+' for the unsigned one),
// then digits only; nothing outside the type's range.
std::optional<int64_t> read_int64(std::string_view text);
std::optional<uint64_t> read_uint64(std::string_view text);

}  // namespace ovrin::pg
