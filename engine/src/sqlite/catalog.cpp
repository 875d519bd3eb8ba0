// Typed requests on a SQLite connection: catalog information from pragmas and the schema
// table, row counts, and row changes.
#include "sqlite/case_blind_like.h"
#include "sqlite/change_runner.h"
#include "sqlite/change_target.h"
#include "sqlite/connection.h"
#include "sqlite/row_entries.h"
#include "sqlite/script.h"
#include "sqlite/statement.h"
#include "sqlite/virtual_table.h"
#include "sqlite/table_definition.h"

#include "changes/apply.h"
#include "request/query_request.h"
#include "request/unknown_request.h"
#include "sql/browse_select.h"
#include "sql/free_filter.h"
#include "sql/quote.h"
#include "utf8/ascii_case.h"

#include <charconv>
#include <optional>
#include <string>

namespace ovrin::sqlite {

namespace {

// A parameter that is absent or not a string takes its default.
std::string string_parameter(const json::Value& req, const char* key, std::string fallback)
{
    if (!req.is_object())
        return fallback;
    auto it = req.find(key);
    if (it == req.end() || !it->is_string())
        return fallback;
    return it->get<std::string>();
}

// What the catalog statements of one request name.
struct Target {
    std::string schema;
    std::string table;
    // The schema as an identifier, "main" with its quotes.
    std::string schema_ident() const { return sql::quote_ident(schema); }
};

std::string literal(std::string_view text) { return sql::quote_literal(text, false); }

// The first cell of the first row, NULL when there is none.
const std::optional<std::string>& first_value(const std::vector<Row>& rows)
{
    static const auto& null = *new const std::optional<std::string>;  // never destroyed
    return rows.empty() ? null : cell(rows.front(), 0);
}

Result<json::Value> server_info(Connection& conn)
{
    auto rows = run_sql(conn, "SELECT sqlite_version()");
    if (!rows)
        return std::move(rows).error();
    return json::Value{{"path", conn.path}, {"version", "SQLite " + first_value(*rows).value_or("")}};
}

Result<json::Value> schemas(Connection& conn)
{
    auto rows = run_sql(conn, "PRAGMA database_list");
    if (!rows)
        return std::move(rows).error();
    return json::Value(schema_names(*rows));
}

Result<json::Value> objects(Connection& conn, const Target& t)
{
    auto rows = run_sql(conn, "SELECT name, type FROM " + t.schema_ident() + ".sqlite_schema WHERE type IN ('table','view') ORDER BY name COLLATE NOCASE");
    if (!rows)
        return std::move(rows).error();
    json::Value out = json::Value::array();
    for (const Row& row : *rows)
        out.push_back(object_entry(row));
    return out;
}

// Whether the table has a row identity that can key edits. The probe alone is not
// enough: this SQLite still selects a rowid from a view.
bool has_rowid(Connection& conn, const Target& t)
{
    std::lock_guard lock(conn.lock);
    const std::string probe = "SELECT rowid FROM " + sql::quote_ident(t.schema, t.table) + " LIMIT 0";
    auto prepared = prepare_at(conn.db, probe, 0);
    if (!prepared || !prepared->statement)
        return false;
    return sqlite3_table_column_metadata(conn.db, t.schema.c_str(), t.table.c_str(), nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr)
        == SQLITE_OK;
}

// A column of the table's own named rowid (SQLite ignores ASCII case in names) takes the
// bare word rowid that browse pages and key conditions use: an edit keyed by it could
// then reach every row sharing that column's value.
bool is_rowid_name(const std::optional<std::string>& name)
{
    return name && utf8::equals_ignoring_ascii_case(*name, "rowid");
}

struct TableColumns {
    json::Value entries;
    bool rowid = false;   // a row identity that can key edits
    bool strict = false;  // a STRICT table, whose ANY columns keep what they are given
    // Why a change of a row would not be kept as that row (the "read_only" member), and the
    // module of a virtual table.
    std::optional<std::string> read_only;
    std::optional<std::string> module;
};

// Whether rows of a virtual table or a virtual table's shadow table can be changed as rows of
// their own: a shadow table holds its virtual table's index, which only the module may write;
// a virtual table (sqlite_schema has its CREATE text) by its module.
Status read_kind(Connection& conn, const Target& t, std::string_view listed_type, TableColumns& out)
{
    if (listed_type == "shadow") {
        out.read_only = "shadow";
        return ok_status();
    }
    if (listed_type != "virtual")
        return ok_status();
    auto definition = run_sql(conn, "SELECT sql FROM " + t.schema_ident() + ".sqlite_schema WHERE type = 'table' AND name = " + literal(t.table) + " COLLATE NOCASE");
    if (!definition)
        return std::move(definition).error();
    const VirtualTable table = virtual_table(first_value(*definition).value_or(""));
    out.module = table.module;
    if (table.rows == VirtualRows::elsewhere)
        out.read_only = "index";
    else if (table.rows == VirtualRows::unknown)
        out.read_only = "module";
    return ok_status();
}

bool is_integer_type(const json::Value& type)
{
    const std::string& text = type.get_ref<const std::string&>();
    if (text.size() != 7)
        return false;
    for (size_t i = 0; i < 7; ++i) {
        const char c = text[i];
        if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != "INTEGER"[i])
            return false;
    }
    return true;
}

// Whether the one INTEGER PRIMARY KEY of a rowid table is the row identity itself. Declared
// DESC it is an ordinary column with an index of its own, which the primary key's index in
// index_list tells.
Result<bool> is_rowid_alias(Connection& conn, const Target& t)
{
    auto indexes = run_sql(conn, "PRAGMA " + t.schema_ident() + ".index_list(" + literal(t.table) + ")");
    if (!indexes)
        return std::move(indexes).error();
    for (const Row& row : *indexes)
        if (cell(row, 3) == "pk")
            return false;
    return true;
}

Result<TableColumns> table_columns(Connection& conn, const Target& t)
{
    auto rows = run_sql(conn, "PRAGMA " + t.schema_ident() + ".table_xinfo(" + literal(t.table) + ")");
    if (!rows)
        return std::move(rows).error();
    TableColumns out;
    out.entries = json::Value::array();
    bool shadowed = false;
    size_t key = 0;
    size_t key_columns = 0;
    std::vector<bool> declared_not_null;
    for (const Row& row : *rows) {
        shadowed = shadowed || is_rowid_name(cell(row, 1));
        if (auto entry = structure_column(row); !entry.is_null()) {
            out.entries.push_back(std::move(entry));
            declared_not_null.push_back(cell(row, 3) != "0");
            if (out.entries.back()["primary_key"] != 0) {
                ++key_columns;
                key = out.entries.size() - 1;
            }
        }
    }
    // An INTEGER PRIMARY KEY reads as the row identity, which the database fills in; one
    // declared DESC is not, and says so.
    const bool rowid = has_rowid(conn, t);
    bool alias_key = false;
    if (key_columns == 1 && is_integer_type(out.entries[key]["type"]) && rowid) {
        auto alias = is_rowid_alias(conn, t);
        if (!alias)
            return std::move(alias).error();
        if (!*alias)
            out.entries[key]["rowid_alias"] = false;
        alias_key = *alias;
    }
    out.rowid = !shadowed && rowid;
    auto listed = run_sql(conn, "PRAGMA " + t.schema_ident() + ".table_list(" + literal(t.table) + ")");
    if (!listed)
        return std::move(listed).error();
    out.strict = !listed->empty() && cell(listed->front(), 5) == "1";
    // In a table with a rowid that is not STRICT, only the rowid's alias keeps NULL out of its
    // primary key: any other key column holds NULL unless it is declared NOT NULL.
    for (size_t i = 0; rowid && !out.strict && i < out.entries.size(); ++i)
        if (out.entries[i]["primary_key"] != 0 && !(alias_key && i == key))
            out.entries[i]["nullable"] = !declared_not_null[i];
    if (!listed->empty())
        if (auto kind = read_kind(conn, t, cell(listed->front(), 2).value_or(""), out); !kind)
            return std::move(kind).error();
    return out;
}

Result<json::Value> columns(Connection& conn, const Target& t)
{
    auto table = table_columns(conn, t);
    if (!table)
        return std::move(table).error();
    json::Value out{{"columns", std::move(table->entries)}, {"rowid", table->rowid}};
    if (table->strict)
        out["strict"] = true;
    if (table->read_only)
        out["read_only"] = *table->read_only;
    if (table->module)
        out["module"] = *table->module;
    return out;
}

Result<json::Value> index_entries(Connection& conn, const Target& t)
{
    auto list = run_sql(conn, "PRAGMA " + t.schema_ident() + ".index_list(" + literal(t.table) + ")");
    if (!list)
        return std::move(list).error();
    json::Value out = json::Value::array();
    for (const Row& row : *list) {
        // seq, name, unique, origin, partial
        const std::string name = cell(row, 1).value_or("");
        auto info = run_sql(conn, "PRAGMA " + t.schema_ident() + ".index_info(" + literal(name) + ")");
        if (!info)
            return std::move(info).error();
        out.push_back({{"name", name},
                       {"unique", cell(row, 2) == "1"},
                       {"primary", cell(row, 3) == "pk"},
                       {"columns", index_columns(*info)},
                       {"definition", nullptr}});
    }
    return out;
}

Result<json::Value> structure(Connection& conn, const Target& t)
{
    auto table = table_columns(conn, t);
    if (!table)
        return std::move(table).error();
    auto indexes = index_entries(conn, t);
    if (!indexes)
        return std::move(indexes).error();
    auto keys = run_sql(conn, "PRAGMA " + t.schema_ident() + ".foreign_key_list(" + literal(t.table) + ")");
    if (!keys)
        return std::move(keys).error();
    json::Value foreign_keys = json::Value::array();
    for (const Row& row : *keys)
        foreign_keys.push_back(foreign_key_entry(row));
    auto ddl_rows = run_sql(conn, "SELECT sql FROM " + t.schema_ident() + ".sqlite_schema WHERE tbl_name = " + literal(t.table) + " COLLATE NOCASE AND sql IS NOT NULL ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'view' "
                                                                                                                                  "THEN 0 WHEN 'index' THEN 1 ELSE 2 END, name");
    if (!ddl_rows)
        return std::move(ddl_rows).error();
    std::string ddl;
    for (const auto& statement : ddl_statements(*ddl_rows)) {
        if (!ddl.empty())
            ddl += "\n\n";
        ddl += statement;
    }
    json::Value out{{"columns", std::move(table->entries)},
                    {"rowid", table->rowid},
                    {"indexes", std::move(indexes).value()},
                    {"foreign_keys", std::move(foreign_keys)},
                    {"constraints", json::Value::array()},
                    {"ddl", std::move(ddl)}};
    if (table->strict)
        out["strict"] = true;
    return out;
}

Result<json::Value> count(Connection& conn, const json::Value& req)
{
    json::Value member;
    if (req.is_object())
        if (auto it = req.find("browse"); it != req.end())
            member = *it;
    auto browse = request::Browse::from_value(member);
    if (!browse)
        return std::move(browse).error();
    if (browse->raw_filter)
        if (auto checked = sql::check_free_filter(*browse->raw_filter, false); !checked)
            return std::move(checked).error();
    auto rows = [&]() -> Result<std::vector<Row>> {
        std::lock_guard lock(conn.lock);
        auto numeric = exact_number_columns(conn, *browse);
        if (!numeric)
            return std::move(numeric).error();
        const std::string select = sql::count_select(*browse, false, *numeric);
        if (auto checked = single_read_only(conn.db, select); !checked)
            return std::move(checked).error();
        const CaseBlindLike like(conn.db, !browse->filters.empty() || browse->raw_filter);
        return run_sql_held(conn, select);
    }();
    if (!rows)
        return std::move(rows).error();
    // A NULL count reads as 0, and so does a text that is no unsigned number.
    const std::string text = first_value(*rows).value_or("0");
    uint64_t n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size())
        n = 0;
    return json::Value{{"count", n}, {"estimated", false}};
}

// A batch of changes, on an operation already begun.
Result<json::Value> changes_request(Connection& conn, std::string_view kind, const request::Changes& changes)
{
    if (kind == "preview_changes") {
        const auto target = [&](const request::Changes& batch) {
            std::lock_guard lock(conn.lock);
            return change_target(conn, batch);
        };
        return changes::preview_changes(changes, false, target);
    }
    ChangeRunner runner(conn, changes.schema, changes.table);
    // Read in the save's transaction, whose runner holds the connection lock: the table as
    // the statements will meet it, and still the one the page read.
    const auto saved_target = [&](const request::Changes& batch) -> Result<sql::ChangeTarget> {
        auto target = change_target(conn, batch);
        if (!target)
            return target;
        if (auto same = check_definition(conn, batch, *target); !same)
            return std::move(same).error();
        runner.bind_utf16(target->text_units != sql::TextUnits::utf8);
        return target;
    };
    return changes::apply_changes(runner, changes, false, saved_target);
}

}  // namespace

Result<json::Value> request(Connection& conn, std::string_view kind, const json::Value& req)
{
    conn.begin_operation();
    if (request::is_change_request(kind)) {
        auto changes = request::Changes::from_value(req);
        if (!changes)
            return std::move(changes).error();
        return changes_request(conn, kind, *changes);
    }
    const Target t{string_parameter(req, "schema", "main"), string_parameter(req, "table", "")};
    if (kind == "server_info")
        return server_info(conn);
    if (kind == "databases")
        return json::Value::array();
    if (kind == "schemas")
        return schemas(conn);
    if (kind == "objects")
        return objects(conn, t);
    if (kind == "columns")
        return columns(conn, t);
    if (kind == "structure")
        return structure(conn, t);
    if (kind == "count")
        return count(conn, req);
    return request::unknown_request(kind);
}

Result<json::Value> change_request(Connection& conn, std::string_view kind, const request::Changes& changes)
{
    conn.begin_operation();
    return changes_request(conn, kind, changes);
}

}  // namespace ovrin::sqlite
