#include "sqlite/change_target.h"

#include "sqlite/column_type.h"
#include "sqlite/script.h"
#include "sqlite/statement.h"
#include "sqlite/table_definition.h"

#include "sql/quote.h"
#include "utf8/ascii_case.h"

#include <ovrin/sql_lexer.h>

#include <array>
#include <string>
#include <vector>

namespace ovrin::sqlite {
namespace {

namespace lx = ovrin::sql_lexer;

// Whether a CREATE TABLE text declares ON CONFLICT IGNORE or REPLACE on any constraint.
bool skips_or_replaces(const std::string& definition)
{
    lx::Lexer<char> lexer(definition.data(), definition.size(), lx::Dialect::sqlite);
    std::array<std::string_view, 3> last{};
    lx::Token token{};
    while (lexer.next(token)) {
        if (token.kind == lx::Kind::space || token.kind == lx::Kind::comment)
            continue;
        last = {last[1], last[2], std::string_view(definition).substr(token.start, token.end - token.start)};
        if (token.kind == lx::Kind::word && utf8::equals_ignoring_ascii_case(last[0], "on") && utf8::equals_ignoring_ascii_case(last[1], "conflict")
            && (utf8::equals_ignoring_ascii_case(last[2], "ignore") || utf8::equals_ignoring_ascii_case(last[2], "replace")))
            return true;
    }
    return false;
}

}  // namespace

Result<sql::ChangeTarget> change_target(Connection& conn, const request::Changes& changes)
{
    sql::ChangeTarget target;
    const std::string table = sql::quote_literal(changes.table, false);
    // The table the statements reach, which without a schema may be a temp one.
    auto listed = listed_table(conn, changes.schema, changes.table);
    if (!listed)
        return std::move(listed).error();
    // With no such table, the empty target is returned and the statements fail when they run.
    if (!*listed)
        return target;
    const std::string& schema = (*listed)->schema;
    const bool strict = (*listed)->strict;
    const std::string in = sql::quote_ident(schema) + ".";
    auto columns = run_sql_held(conn, "PRAGMA " + in + "table_xinfo(" + table + ")");
    if (!columns)
        return std::move(columns).error();
    for (const Row& row : *columns) {
        // Cells 1, 2 and 5 of table_xinfo are the column's name, declared type and primary key
        // position, where 0 means the column is not in the key.
        if (!cell(row, 1))
            continue;
        const std::string& name = *cell(row, 1);
        if (name == sql::rowid_column)
            target.rowid_is_column = true;
        // Any ASCII case of rowid, such as ROWID, marks that name as taken by a column.
        if (utf8::equals_ignoring_ascii_case(name, "rowid"))
            target.rowid_shadowed = true;
        if (cell(row, 5).value_or("0") != "0")
            target.primary_key.insert(name);
        if (has_numeric_affinity(cell(row, 2).value_or(""), strict))
            target.numeric.insert(name);
        const char* type = nullptr;
        const char* collation = nullptr;
        // A failed lookup skips only the collation and storage class checks, because key
        // membership and affinity are already recorded.
        if (sqlite3_table_column_metadata(conn.db, schema.c_str(), changes.table.c_str(), name.c_str(), &type,
                                          &collation, nullptr, nullptr, nullptr)
            != SQLITE_OK)
            continue;
        // A collation other than BINARY, such as NOCASE, lets = match text that differs, so the
        // column gets the binary_collation exact term.
        if (collation && !utf8::equals_ignoring_ascii_case(collation, "BINARY"))
            target.exact.emplace(name, sql::ExactTerm::binary_collation);
        if (keeps_storage_class(type ? type : ""))
            target.classed.insert(name);
    }
    // SQLite finds a table by its name in any ASCII case, as NOCASE compares.
    auto definition = run_sql_held(conn, "SELECT sql FROM " + in + "sqlite_schema WHERE type = 'table' AND name = " + table + " COLLATE NOCASE");
    if (!definition)
        return std::move(definition).error();
    // A definition not found is taken as one that may replace.
    target.abort_on_conflict = definition->empty() || !cell(definition->front(), 0)
        || skips_or_replaces(*cell(definition->front(), 0));
    // The encoding comes from the connection, not from the table, so it is read once after the
    // column loop.
    auto units = text_units(conn.db);
    if (!units)
        return std::move(units).error();
    target.text_units = *units;
    return target;
}

}  // namespace ovrin::sqlite
