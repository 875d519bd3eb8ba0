#include "pg/catalog_queries.h"

#include "sql/quote.h"

// These run after the engine has put pg_catalog first in search_path (read_only.h), where an
// operator or function of the user's can still be taken for one that is not an exact match of
// the arguments' types (an oid beside a regclass, a polymorphic function): every function goes
// by its pg_catalog name, and every operator between two types that no built-in operator pairs
// exactly.
namespace ovrin::pg {

// Under the session's own search_path, whose current schema it reads.
std::string server_info_sql()
{
    return "SELECT pg_catalog.current_setting('server_version'), pg_catalog.current_database(), "
           "pg_catalog.current_schema(), current_user";
}

std::string databases_sql()
{
    return "SELECT datname FROM pg_database WHERE datallowconn AND NOT datistemplate ORDER BY datname";
}

std::string schemas_sql(bool system)
{
    return std::string("SELECT nspname FROM pg_namespace") + (system ? "" : " WHERE nspname OPERATOR(pg_catalog.!~) '^pg_' AND nspname <> 'information_schema'") + " ORDER BY nspname";
}

std::string relations_sql(std::string_view schema)
{
    return "SELECT c.relname, c.relkind, c.reltuples::bigint, c.relispartition FROM pg_class c JOIN pg_namespace n "
           "ON n.oid = c.relnamespace WHERE n.nspname = "
        + sql::quote_literal(schema, true) + " AND c.relkind IN ('r','p','v','m','f') ORDER BY c.relname";
}

std::string functions_sql(std::string_view schema)
{
    return "SELECT p.oid, p.proname, pg_catalog.pg_get_function_identity_arguments(p.oid) FROM pg_proc p JOIN pg_namespace n "
           "ON n.oid = p.pronamespace LEFT JOIN pg_depend d ON d.objid = p.oid AND d.deptype = 'e' WHERE n.nspname = "
        + sql::quote_literal(schema, true) + " AND p.prokind IN ('f','p') AND d.objid IS NULL ORDER BY p.proname";
}

std::string function_definition_sql(uint32_t oid)
{
    return "SELECT pg_catalog.pg_get_functiondef(" + std::to_string(oid) + "::pg_catalog.oid)";
}

// A column's place in the primary key counts only the key's own columns: those of an
// INCLUDE clause follow them in indkey, and neither name nor order a row. Last, of a column a
// table inherits: whether its default is not every parent's, whether it is NOT NULL where no
// parent's is, and whether it is not where a parent's is, which its CREATE ... INHERITS (or
// PARTITION OF) would not give it.
std::string columns_sql(std::string_view target)
{
    return "SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, "
           "pg_catalog.pg_get_expr(d.adbin, d.adrelid), COALESCE((SELECT k.n FROM "
           "pg_catalog.unnest(i.indkey::pg_catalog.int2[]) WITH ORDINALITY k(attnum, n) WHERE k.attnum = a.attnum AND "
           "k.n <= i.indnkeyatts), 0), pg_catalog.col_description(a.attrelid, a.attnum), t.typcategory, "
           "a.attidentity, a.attgenerated, a.attislocal, cn.nspname, co.collname, EXISTS (SELECT 1 FROM "
           "pg_catalog.pg_inherits h JOIN pg_catalog.pg_attribute pa ON pa.attrelid = h.inhparent AND pa.attname = "
           "a.attname LEFT JOIN pg_catalog.pg_attrdef pd ON pd.adrelid = pa.attrelid AND pd.adnum = pa.attnum WHERE "
           "h.inhrelid = a.attrelid AND pg_catalog.pg_get_expr(pd.adbin, pd.adrelid) IS DISTINCT FROM "
           "pg_catalog.pg_get_expr(d.adbin, d.adrelid)), a.attnotnull AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_inherits "
           "h JOIN pg_catalog.pg_attribute pa ON pa.attrelid = h.inhparent AND pa.attname = a.attname WHERE h.inhrelid = "
           "a.attrelid AND pa.attnotnull), NOT a.attnotnull AND EXISTS (SELECT 1 FROM pg_catalog.pg_inherits h JOIN "
           "pg_catalog.pg_attribute pa ON pa.attrelid = h.inhparent AND pa.attname = a.attname WHERE h.inhrelid = "
           "a.attrelid AND pa.attnotnull) FROM pg_attribute a JOIN pg_type t ON "
           "t.oid = a.atttypid LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum LEFT JOIN "
           "pg_index i ON i.indrelid = a.attrelid AND i.indisprimary LEFT JOIN pg_collation co ON co.oid = "
           "a.attcollation AND a.attcollation <> t.typcollation LEFT JOIN pg_namespace cn ON cn.oid = co.collnamespace "
           "WHERE a.attrelid OPERATOR(pg_catalog.=) "
        + std::string(target) + " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
}

std::string indexes_sql(std::string_view target)
{
    // The key columns joined by commas, each with its own commas and backslashes after a
    // backslash: an expression or a name may hold a comma. Last, whether the index is a
    // partition's share of its parent's index, which the partition's CREATE makes.
    return "SELECT c.relname, pg_catalog.pg_get_indexdef(ix.indexrelid), ix.indisunique, ix.indisprimary, (SELECT "
           "pg_catalog.string_agg(pg_catalog.replace(pg_catalog.replace(pg_catalog.pg_get_indexdef(ix.indexrelid, k, "
           "true), pg_catalog.chr(92), pg_catalog.repeat(pg_catalog.chr(92), 2)), ',', pg_catalog.chr(92) "
           "OPERATOR(pg_catalog.||) ','), ',' ORDER BY k) FROM "
           "pg_catalog.generate_series(1, ix.indnkeyatts::pg_catalog.int4) k), EXISTS (SELECT 1 FROM pg_constraint co "
           "WHERE co.conindid = ix.indexrelid), EXISTS (SELECT 1 FROM pg_catalog.pg_inherits h WHERE h.inhrelid "
           "OPERATOR(pg_catalog.=) ix.indexrelid) FROM pg_index ix JOIN pg_class c ON c.oid = ix.indexrelid WHERE "
           "ix.indrelid OPERATOR(pg_catalog.=) "
        + std::string(target) + " ORDER BY ix.indisprimary DESC, c.relname";
}

std::string constraints_sql(std::string_view target)
{
    return "SELECT conname, contype, pg_catalog.pg_get_constraintdef(oid, true), conislocal FROM pg_constraint WHERE conrelid "
           "OPERATOR(pg_catalog.=) "
        + std::string(target) + " ORDER BY CASE contype WHEN 'p' THEN 0 WHEN 'u' THEN 1 WHEN 'f' THEN 2 ELSE 3 END, conname";
}

std::string foreign_keys_sql(std::string_view target)
{
    return "SELECT co.conname, a.attname, fn.nspname OPERATOR(pg_catalog.||) '.' OPERATOR(pg_catalog.||) fc.relname, "
           "fa.attname, co.confupdtype, co.confdeltype FROM pg_constraint co CROSS JOIN LATERAL ROWS FROM "
           "(pg_catalog.unnest(co.conkey), pg_catalog.unnest(co.confkey)) AS k(col, fcol) JOIN pg_attribute a ON "
           "a.attrelid = co.conrelid AND a.attnum = k.col JOIN pg_class fc ON fc.oid = co.confrelid JOIN pg_namespace "
           "fn ON fn.oid = fc.relnamespace JOIN pg_attribute fa ON fa.attrelid = co.confrelid AND fa.attnum = k.fcol "
           "WHERE co.conrelid OPERATOR(pg_catalog.=) "
        + std::string(target) + " AND co.contype = 'f' ORDER BY co.conname";
}

std::string relkind_sql(std::string_view target)
{
    return "SELECT relkind, relpersistence, pg_catalog.pg_get_partkeydef(oid), relispartition, "
           "pg_catalog.pg_get_expr(relpartbound, oid) FROM pg_class WHERE oid OPERATOR(pg_catalog.=) "
        + std::string(target);
}

std::string parents_sql(std::string_view target)
{
    return "SELECT n.nspname, c.relname FROM pg_catalog.pg_inherits i JOIN pg_catalog.pg_class c ON c.oid = i.inhparent "
           "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE i.inhrelid OPERATOR(pg_catalog.=) "
        + std::string(target) + " ORDER BY i.inhseqno";
}

std::string children_sql(std::string_view target)
{
    return "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_inherits i JOIN pg_catalog.pg_class c ON c.oid = i.inhparent "
           "WHERE i.inhparent OPERATOR(pg_catalog.=) "
        + std::string(target) + " AND c.relkind = 'r')::text";
}

std::string view_definition_sql(std::string_view target)
{
    return "SELECT pg_catalog.pg_get_viewdef(" + std::string(target) + "::pg_catalog.oid, true)";
}

std::string estimate_sql(std::string_view target)
{
    return "SELECT reltuples::bigint FROM pg_catalog.pg_class WHERE oid OPERATOR(pg_catalog.=) " + std::string(target);
}

}  // namespace ovrin::pg
