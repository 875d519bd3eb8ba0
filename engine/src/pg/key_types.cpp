/*
 * Refuses a batch of row updates and deletes that names a row by a key column of a composite or
 * reg* type. key_columns gathers the key columns the parsed batch names, and unkeyable_columns
 * asks the catalog for the first of them whose type, after following domains to their base, is one
 * of those. A request that does not parse, or that names no such column, passes.
 */
#include "pg/key_types.h"

#include "request/changes.h"
#include "sql/quote.h"

#include <set>
#include <string>
#include <variant>

namespace ovrin::pg {
namespace {

// The key columns of the batch's updates and deletes.
std::set<std::string> key_columns(const request::Changes& changes)
{
    std::set<std::string> out;
    for (const auto& change : changes.changes) {
        // A change that is neither an update nor a delete leaves this null and is skipped, so it
        // adds no key columns.
        const std::vector<request::Entry>* key = nullptr;
        if (const auto* update = std::get_if<request::Update>(&change))
            key = &update->key;
        else if (const auto* del = std::get_if<request::Delete>(&change))
            key = &del->key;
        if (!key)
            continue;
        // The row identities (rowid, tableoid) are no column of the table.
        for (const auto& entry : *key) {
            if (entry.name == request::KeyName::column)
                out.insert(entry.column);
        }
    }
    return out;
}

}  // namespace

Status unkeyable_columns(const RunSql& run, const json::Value& request)
{
    auto changes = request::Changes::from_value(request);
    if (!changes)
        return ok_status();
    const std::set<std::string> names = key_columns(*changes);
    // With no names the IN list would be empty, which PostgreSQL does not accept, so the query is
    // not sent at all.
    if (names.empty())
        return ok_status();
    std::string listed;
    for (const auto& name : names)
        listed += (listed.empty() ? "" : ", ") + sql::quote_literal(name, true);
    // A domain is followed to the type it is based on.
    const std::string sql =
        "WITH RECURSIVE c(name, type) AS (SELECT attname, atttypid FROM pg_catalog.pg_attribute WHERE attrelid = "
        + sql::regclass_literal(changes->schema, changes->table) + " AND attnum > 0 AND NOT attisdropped AND attname IN ("
        + listed
        + ") UNION ALL SELECT c.name, t.typbasetype FROM c JOIN pg_catalog.pg_type t ON t.oid = c.type WHERE "
          "t.typtype = 'd') SELECT c.name, pg_catalog.format_type(c.type, NULL) FROM c JOIN pg_catalog.pg_type t ON "
          "t.oid = c.type WHERE t.typtype = 'c' OR (t.typnamespace = 'pg_catalog'::pg_catalog.regnamespace AND "
          "t.typname IN ('regclass', 'regcollation', 'regconfig', 'regdictionary', 'regnamespace', 'regoper', "
          "'regoperator', 'regproc', 'regprocedure', 'regrole', 'regtype')) ORDER BY c.name LIMIT 1";
    auto rows = run(sql);
    if (!rows)
        return std::move(rows).error();
    // ORDER BY c.name with LIMIT 1 makes the refusal name the first offending column by name. A
    // row with a null or missing field counts as no match.
    if (rows->empty() || rows->front().size() != 2 || !rows->front()[0] || !rows->front()[1])
        return ok_status();
    return CoreError::make(code::query, "The key column " + sql::quote_ident(*rows->front()[0]) + " is of type " + *rows->front()[1] + ", which a key condition cannot name by its text: rows of this table "
                                                                                                                                       "cannot be changed here, so nothing was saved");
}

}  // namespace ovrin::pg
