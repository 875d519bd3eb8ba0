/*
 * Builds the JSON that describes one relation from catalog statements run one at a time through
 * `run`, returning the first failure's error as it is. Each statement names the relation by one
 * regclass literal built from schema and table. columns gives the column list plus a children
 * flag. structure also gathers indexes, constraints, foreign keys and the relkind, and chooses
 * view or table DDL from that kind.
 */
#include "pg/table_requests.h"

#include "pg/catalog_queries.h"
#include "sql/quote.h"

namespace ovrin::pg {
namespace {

// One JSON entry per catalog row, in row order; no rows give an empty array.
json::Value entries(const CatalogRows& rows, json::Value (*entry)(const CatalogRow&))
{
    json::Value out = json::Value::array();
    for (const auto& row : rows)
        out.push_back(entry(row));
    return out;
}

// The first column of the first row, or "" when there is no row, no column or a NULL, so a missing
// answer matches no expected text.
std::string first_text(const CatalogRows& rows)
{
    return !rows.empty() && !rows[0].empty() && rows[0][0] ? *rows[0][0] : "";
}

}  // namespace

Result<json::Value> columns(const RunSql& run, const std::string& schema, const std::string& table)
{
    const std::string target = sql::regclass_literal(schema, table);
    auto rows = run(columns_sql(target));
    if (!rows)
        return std::move(rows).error();
    json::Value out{{"columns", entries(*rows, column_entry)}, {"rowid", false}};
    // A parent's key does not tell its rows from its children's: its pages read each row's table.
    auto children = run(children_sql(target));
    if (!children)
        return std::move(children).error();
    // Only an exact "true" adds the member; any other or missing answer leaves "children" out
    // rather than false.
    if (first_text(*children) == "true")
        out["children"] = true;
    return out;
}

Result<json::Value> structure(const RunSql& run, const std::string& schema, const std::string& table)
{
    const std::string target = sql::regclass_literal(schema, table);
    auto column_rows = run(columns_sql(target));
    if (!column_rows)
        return std::move(column_rows).error();
    auto index_rows = run(indexes_sql(target));
    if (!index_rows)
        return std::move(index_rows).error();
    auto constraint_rows_all = run(constraints_sql(target));
    if (!constraint_rows_all)
        return std::move(constraint_rows_all).error();
    auto foreign_key_rows = run(foreign_keys_sql(target));
    if (!foreign_key_rows)
        return std::move(foreign_key_rows).error();
    auto kind_rows = run(relkind_sql(target));
    if (!kind_rows)
        return std::move(kind_rows).error();

    const json::Value column_entries = entries(*column_rows, column_entry);
    const json::Value index_entries = entries(*index_rows, index_entry);
    // Only the constraint rows this keeps reach both the DDL and the "constraints" list, so the
    // two describe the same set.
    const CatalogRows kept = constraint_rows(*constraint_rows_all);
    const std::string qualified = sql::quote_ident(schema, table);
    // An empty or NULL relkind gives "", which falls to the table branch below.
    const std::string kind = first_text(*kind_rows);

    std::string ddl;
    // "v" and "m" share view_ddl, told apart by the flag; a materialized view runs no parents
    // statement, so five statements run in that case and six otherwise.
    if (kind == "v" || kind == "m") {
        auto view_rows = run(view_definition_sql(target));
        if (!view_rows)
            return std::move(view_rows).error();
        ddl = view_ddl(qualified, kind == "m", first_text(*view_rows));
    } else {
        auto parent_rows = run(parents_sql(target));
        if (!parent_rows)
            return std::move(parent_rows).error();
        TableForm form = table_form(*kind_rows, *parent_rows);
        form.parents_indexes = parents_indexes(*index_rows);
        ddl = table_ddl(qualified, *column_rows, column_entries, kept, index_entries, form);
    }
    return json::Value{{"columns", column_entries},
                       {"rowid", false},
                       {"indexes", index_entries},
                       {"foreign_keys", entries(*foreign_key_rows, foreign_key_entry)},
                       {"constraints", entries(kept, constraint_entry)},
                       {"ddl", std::move(ddl)}};
}

}  // namespace ovrin::pg
