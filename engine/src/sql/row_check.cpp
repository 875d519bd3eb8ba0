/*
 * Builds the SQL text of a row's check value and, for PostgreSQL, of the row's table. On SQLite
 * with table t and columns a, b it gives ovrin_check("t"."a", "t"."b"); on PostgreSQL it gives
 * ROW(tableoid, "a", "b")::text.
 */
#include "sql/row_check.h"

#include "sql/quote.h"

namespace ovrin::sql {

std::string check_expression(const std::vector<std::string>& columns, std::string_view table, bool postgres)
{
    const std::string qualifier = postgres ? std::string() : quote_ident(table) + ".";
    std::string out = postgres ? "ROW(tableoid" : std::string(sqlite_check_function) + "(";
    // On PostgreSQL tableoid already opens the list, so even the first column needs a ", " before
    // it.
    bool first = !postgres;
    for (const auto& column : columns) {
        if (!first)
            out += ", ";
        first = false;
        out += qualifier + quote_ident(column);
    }
    out += postgres ? ")::text" : ")";
    return out;
}

std::string table_expression(const std::optional<std::string>& schema, std::string_view table)
{
    return "CASE WHEN (SELECT relhassubclass FROM pg_catalog.pg_class WHERE oid = " + regclass_literal(schema, table)
        + ") THEN tableoid END";
}

}  // namespace ovrin::sql
