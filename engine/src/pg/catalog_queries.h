// The catalog statements, complete texts with every name inlined as a literal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovrin::pg {

std::string server_info_sql();
std::string databases_sql();
// Without system, pg_* schemas and information_schema are left out.
std::string schemas_sql(bool system);
// Tables, partitioned tables, views, materialized views and foreign tables of the schema.
std::string relations_sql(std::string_view schema);
// Functions and procedures of the schema that no extension owns.
std::string functions_sql(std::string_view schema);
std::string function_definition_sql(uint32_t oid);

// target is a regclass literal naming the table.
std::string columns_sql(std::string_view target);
std::string indexes_sql(std::string_view target);
std::string constraints_sql(std::string_view target);
std::string foreign_keys_sql(std::string_view target);
// One row: relkind, relpersistence, the partition key, whether it is a partition, its bound.
std::string relkind_sql(std::string_view target);
// The tables it inherits from (a partition: its parent), as schema and name, in order.
std::string parents_sql(std::string_view target);
// One row: whether the table has inheritance children (not partitions), whose rows its pages
// show beside its own.
std::string children_sql(std::string_view target);
std::string view_definition_sql(std::string_view target);
std::string estimate_sql(std::string_view target);

}  // namespace ovrin::pg
