/*
 * Builds what saving a batch must know of its table from one catalog query, and checks a batch for
 * text values the server cannot store. change_target gathers the key columns of the batch's
 * updates and deletes and sends target_query through the caller's run function. It reads one row
 * per key column plus one row of INSTEAD rule events, then passes the partly filled ChangeTarget
 * on to with_built_in_equality with the same relation and columns. refuse_nul_text reads only the
 * request and runs no query.
 */
#include "pg/change_target.h"

#include "pg/key_equality.h"
#include "sql/quote.h"

#include <set>
#include <string>
#include <variant>

namespace ovrin::pg {
namespace {

// The key columns of the batch's updates and deletes.
std::set<std::string> key_columns(const request::Changes& changes)
{
    // A set keeps each column once and in sorted order, so a key column named by many changes
    // appears once in the query's list; inserts add none, as they name no row by key.
    std::set<std::string> out;
    for (const auto& change : changes.changes) {
        if (const auto* update = std::get_if<request::Update>(&change))
            for (const auto& entry : update->key)
                out.insert(entry.column);
        if (const auto* del = std::get_if<request::Delete>(&change))
            for (const auto& entry : del->key)
                out.insert(entry.column);
    }
    return out;
}

// Types whose = holds exactly when their texts (in the engine's formats) are the same. A
// bpchar's text keeps its padding, which its = ignores as its cast to text drops it: two
// texts it finds equal differ in trailing spaces only, and those it stores alike.
constexpr std::string_view exact_types =
    "'bool', 'int2', 'int4', 'int8', 'oid', 'xid8', 'text', 'varchar', 'bpchar', 'name', 'char', 'uuid', 'bytea', "
    "'date', 'time', 'timetz', 'timestamp', 'timestamptz', 'inet', 'cidr', 'macaddr', 'macaddr8', 'bit', 'varbit', "
    "'money', 'pg_lsn'";
constexpr std::string_view search_path_types =
    "'regclass', 'regcollation', 'regconfig', 'regdictionary', 'regnamespace', 'regoper', 'regoperator', 'regproc', "
    "'regprocedure', 'regrole', 'regtype'";

// Per key column the types it is made of, followed through domains, arrays, composites and
// ranges: whether one is a reg* type or the column is a composite (whose literal the server
// reads as an anonymous record), one compares loosely, one's text compares under a
// nondeterministic collation, and whether the column is a composite or range (which takes
// no COLLATE); then a row of the table's own with the events its INSTEAD rules replace
// ('2' UPDATE, '3' INSERT, '4' DELETE).
std::string target_query(const std::string& relation, const std::set<std::string>& columns)
{
    std::string names;
    for (const auto& name : columns)
        names += (names.empty() ? "" : ", ") + sql::quote_literal(name, true);
    // Restricting the name test to pg_catalog keeps a user type that shares a built-in name from
    // counting as that type.
    const std::string in_catalog = "t.typnamespace = 'pg_catalog'::pg_catalog.regnamespace::pg_catalog.oid AND t.typname IN ";
    // walk starts at each key column (depth 0, direct true) and adds a row per step into a
    // domain's base type, an array's element, a composite's fields, a range's subtype or a
    // multirange's range. direct stays true only through domains, and depth < 64 ends the walk.
    // Grouped per column, the cells are: 1 reg* type or direct composite, 2 loose =, 3
    // nondeterministic collation, 4 composite or range, 5 the column's declared type. The last row
    // has a NULL column and the INSTEAD events in cell 1. With no such table, r holds a NULL oid
    // and walk finds nothing.
    return "WITH RECURSIVE r(oid) AS (SELECT pg_catalog.to_regclass(" + sql::quote_literal(relation, true)
        + ")::pg_catalog.oid), walk(col, type, coll, depth, direct) AS (SELECT a.attname::text, a.atttypid, a.attcollation, 0, true "
          "FROM pg_catalog.pg_attribute a, r WHERE a.attrelid = r.oid AND a.attnum > 0 AND NOT a.attisdropped AND "
          "a.attname::text = ANY (ARRAY["
        + names
        + "]::text[]) UNION ALL SELECT w.col, n.type, n.coll, w.depth + 1, w.direct AND n.domain FROM walk w JOIN "
          "pg_catalog.pg_type t ON t.oid = w.type CROSS JOIN LATERAL (SELECT t.typbasetype, w.coll, true WHERE "
          "t.typtype = 'd' UNION ALL SELECT t.typelem, w.coll, false WHERE t.typtype = 'b' AND t.typcategory = 'A' AND "
          "t.typelem <> 0::pg_catalog.oid UNION ALL SELECT f.atttypid, f.attcollation, false FROM pg_catalog.pg_attribute f WHERE "
          "t.typtype = 'c' AND f.attrelid = t.typrelid AND f.attnum > 0 AND NOT f.attisdropped UNION ALL SELECT "
          "g.rngsubtype, g.rngcollation, false FROM pg_catalog.pg_range g WHERE t.typtype = 'r' AND g.rngtypid = t.oid "
          "UNION ALL SELECT g.rngtypid, w.coll, false FROM pg_catalog.pg_range g WHERE t.typtype = 'm' AND "
          "g.rngmultitypid = t.oid) n(type, coll, domain) WHERE w.depth < 64) SELECT w.col, bool_or("
        + in_catalog + "(" + std::string(search_path_types) + ") OR (t.typtype = 'c' AND w.direct))::text, "
        + "bool_or(t.typtype IN ('b', 'p') AND NOT (t.typcategory = 'A' AND t.typelem <> 0::pg_catalog.oid) AND NOT (" + in_catalog + "("
        + std::string(exact_types)
        + ")))::text, bool_or(t.typcollation <> 0::pg_catalog.oid AND NOT coalesce(c.collisdeterministic, true))::text, "
          "bool_or(t.typtype IN ('c', 'r', 'm'))::text, (SELECT pg_catalog.format_type(a.atttypid, a.atttypmod) FROM "
          "pg_catalog.pg_attribute a, r WHERE a.attrelid = r.oid AND a.attname::text = w.col) FROM walk w JOIN "
          "pg_catalog.pg_type t ON t.oid = w.type LEFT JOIN pg_catalog.pg_collation c ON c.oid = w.coll GROUP BY w.col "
          "UNION ALL SELECT NULL, (SELECT pg_catalog.string_agg(DISTINCT e.ev_type::text, '') FROM "
          "pg_catalog.pg_rewrite e WHERE e.ev_class = r.oid AND e.is_instead), NULL, NULL, NULL, NULL FROM r";
}

// Only a present cell reading "true", as bool::text prints it, counts; a missing or NULL cell
// counts as false.
bool yes(const CatalogRow& row, size_t i) { return i < row.size() && row[i] == "true"; }

}  // namespace

Result<sql::ChangeTarget> change_target(const RunSql& run, const request::Changes& changes)
{
    const std::string relation = sql::quote_ident(changes.schema, changes.table);
    // The same relation text serves as the to_regclass literal here and is passed on at the end.
    auto rows = run(target_query(relation, key_columns(changes)));
    if (!rows)
        return std::move(rows).error();
    sql::ChangeTarget target;
    for (const CatalogRow& row : *rows) {
        // The row without a column name carries the rule events as digits, e.g. "24" sets
        // instead_of_update and instead_of_delete and leaves insert false; a NULL (no INSTEAD
        // rule) gives all three false.
        if (row.empty() || !row[0]) {
            const std::string events = row.size() > 1 && row[1] ? *row[1] : "";
            target.instead_of_update = events.find('2') != std::string::npos;
            target.instead_of_insert = events.find('3') != std::string::npos;
            target.instead_of_delete = events.find('4') != std::string::npos;
            continue;
        }
        const std::string& column = *row[0];
        // The type goes only into the message; "?" stands in when its cell is missing.
        const std::string type = row.size() > 5 && row[5] ? *row[5] : "?";
        // The first such column refuses the whole batch before any statement of it runs.
        if (yes(row, 1))
            return CoreError::make(code::query, "The key column " + sql::quote_ident(column) + " is of type " + type + ", which a key condition cannot name by its text: rows of this table cannot "
                                                                                                                       "be changed here, so nothing was saved");
        const bool loose = yes(row, 2);
        const bool collated = yes(row, 3);
        // Loose and collated give text_c_collation, loose alone text. Collated alone gives
        // text_c_collation for a composite or range, which takes no COLLATE, and c_collation
        // otherwise. A column that is neither gets no entry. Example: a numeric key is loose, not
        // collated, so it maps to ExactTerm::text.
        if (loose)
            target.exact.emplace(column, collated ? sql::ExactTerm::text_c_collation : sql::ExactTerm::text);
        else if (collated)
            target.exact.emplace(column, yes(row, 4) ? sql::ExactTerm::text_c_collation : sql::ExactTerm::c_collation);
    }
    // key_columns is computed again here from the same request, so it yields the same set that was
    // sent in the query.
    return with_built_in_equality(run, relation, key_columns(changes), std::move(target));
}

Status refuse_nul_text(const request::Changes& changes)
{
    // Gives the first entry whose value is in text form and holds a NUL byte; entries without a
    // value or in another form are passed over.
    const auto holding_nul = [](const std::vector<request::Entry>& entries) -> const request::Entry* {
        for (const auto& entry : entries)
            if (entry.form == request::ValueForm::text && entry.value && entry.value->find('\0') != std::string::npos)
                return &entry;
        return nullptr;
    };
    for (const auto& change : changes.changes) {
        const request::Entry* held = nullptr;
        if (const auto* update = std::get_if<request::Update>(&change))
            held = holding_nul(update->key) ? holding_nul(update->key) : holding_nul(update->set);
        else if (const auto* insert = std::get_if<request::Insert>(&change))
            held = holding_nul(insert->values);
        else
            held = holding_nul(std::get<request::Delete>(change).key);
        // The first change holding such a value ends the check; the message names its column.
        if (held)
            return CoreError::make(code::query, "PostgreSQL text cannot hold the NUL character, which the value of the "
                                                "column "
                                       + sql::quote_ident(held->column) + " holds, so nothing was saved");
    }
    return ok_status();
}

}  // namespace ovrin::pg
