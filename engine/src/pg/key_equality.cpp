#include "pg/key_equality.h"

#include "sql/quote.h"

namespace ovrin::pg {
namespace {

// Per key column: whether an = of the user's may be taken for it (none of pg_catalog's pairs
// the column's type with itself, and one outside pg_catalog takes the type, a domain it is
// made from, or any type), whether a cast of one of those types to text is a function of the
// user's (a binary-coercible cast or one through the type's output, as citext's, gives the text
// the page read), and the column's type.
std::string equality_query(const std::string& relation, const std::set<std::string>& columns)
{
    std::string names;
    for (const auto& name : columns)
        names += (names.empty() ? "" : ", ") + sql::quote_literal(name, true);
    return "WITH RECURSIVE r(oid) AS (SELECT pg_catalog.to_regclass(" + sql::quote_literal(relation, true)
        + ")::pg_catalog.oid), chain(col, own, type) AS (SELECT a.attname::pg_catalog.text, a.atttypid, a.atttypid "
          "FROM pg_catalog.pg_attribute a, r WHERE a.attrelid = r.oid AND a.attnum > 0 AND NOT a.attisdropped AND "
          "a.attname::pg_catalog.text = ANY (ARRAY["
        + names
        + "]::pg_catalog.text[]) UNION ALL SELECT c.col, c.own, t.typbasetype FROM chain c JOIN pg_catalog.pg_type t "
          "ON t.oid = c.type WHERE t.typtype = 'd') SELECT c.col, pg_catalog.bool_or(EXISTS (SELECT 1 FROM "
          "pg_catalog.pg_operator o JOIN pg_catalog.pg_type lt ON lt.oid = o.oprleft JOIN pg_catalog.pg_type rt ON "
          "rt.oid = o.oprright WHERE o.oprname = '=' AND o.oprnamespace <> "
          "'pg_catalog'::pg_catalog.regnamespace::pg_catalog.oid AND (o.oprleft = c.type OR o.oprright = c.type OR "
          "lt.typtype = 'p' OR rt.typtype = 'p')) AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_operator o WHERE "
          "o.oprname = '=' AND o.oprnamespace = 'pg_catalog'::pg_catalog.regnamespace::pg_catalog.oid AND o.oprleft = "
          "c.own AND o.oprright = c.own))::pg_catalog.text, pg_catalog.bool_or(EXISTS (SELECT 1 FROM "
          "pg_catalog.pg_cast k WHERE k.castsource = c.type AND k.casttarget = "
          "'pg_catalog.text'::pg_catalog.regtype::pg_catalog.oid AND k.oid >= 16384::pg_catalog.oid AND k.castmethod = "
          "'f'))::pg_catalog.text, "
          "pg_catalog.format_type(c.own, NULL) FROM chain c GROUP BY c.col, c.own";
}

bool holds(const CatalogRow& row, size_t i) { return i < row.size() && row[i] == "true"; }

}  // namespace

Result<sql::ChangeTarget> with_built_in_equality(const RunSql& run, const std::string& relation,
                                                 const std::set<std::string>& columns, sql::ChangeTarget target)
{
    if (columns.empty())
        return target;
    auto rows = run(equality_query(relation, columns));
    if (!rows)
        return std::move(rows).error();
    for (const CatalogRow& row : *rows) {
        if (row.empty() || !row[0])
            continue;
        const std::string& column = *row[0];
        if (holds(row, 1)) {
            // A collation of its own makes the text compare under "C" too.
            auto [at, added] = target.exact.emplace(column, sql::ExactTerm::text);
            if (!added && at->second == sql::ExactTerm::c_collation)
                at->second = sql::ExactTerm::text_c_collation;
        }
        const auto term = target.exact.find(column);
        const bool by_text = term != target.exact.end()
            && (term->second == sql::ExactTerm::text || term->second == sql::ExactTerm::text_c_collation);
        if (by_text && holds(row, 2)) {
            const std::string type = row.size() > 3 && row[3] ? *row[3] : "?";
            return CoreError::make(code::query, "The key column " + sql::quote_ident(column) + " is of type " + type + ", whose cast to text is the database's own rather than "
                                                                                                                       "PostgreSQL's: a key condition cannot name its row by its text, so "
                                                                                                                       "rows of this table cannot be changed here and nothing was saved");
        }
    }
    return target;
}

}  // namespace ovrin::pg
