#include "sqlite/table_definition.h"

#include "sqlite/column_type.h"
#include "sqlite/plain_column_names.h"
#include "sqlite/from_sqlite.h"
#include "sqlite/script.h"
#include "sqlite/statement.h"

#include "changes/changed_definition.h"
#include "json/writer.h"
#include "sql/change_statement.h"
#include "sql/filter_condition.h"
#include "sql/key_condition.h"
#include "sql/quote.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <variant>
#include <vector>

namespace ovrin::sqlite {
namespace {

struct Column {
    std::string name;
    std::string type;
};

// The page's definition as the request hands it back; none when it is not a page's.
struct Page {
    PageDefinition definition;
    std::vector<Column> columns;
};

std::optional<Page> page_of(const json::Value& v)
{
    const auto text = [&](const char* key) -> const std::string* {
        const auto it = v.find(key);
        return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const auto flag = [&](const char* key) -> std::optional<bool> {
        const auto it = v.find(key);
        return it != v.end() && it->is_boolean() ? std::optional<bool>(it->get<bool>()) : std::nullopt;
    };
    const auto version = v.find("schema_version");
    const auto root_page = v.find("root_page");
    const auto columns = v.find("columns");
    const std::string* schema = text("schema");
    const std::string* type = text("type");
    const std::string* file = text("file");
    const auto without_rowid = flag("without_rowid");
    const auto strict = flag("strict");
    if (!schema || !type || !file || !without_rowid || !strict || version == v.end() || !version->is_number_integer()
        || root_page == v.end() || !root_page->is_number_integer() || columns == v.end() || !columns->is_array())
        return std::nullopt;
    Page page{{{*schema, *type, *without_rowid, *strict}, version->get<int64_t>(), *file, root_page->get<int64_t>()}, {}};
    for (const auto& column : *columns) {
        const auto name = column.is_object() ? column.find("name") : column.end();
        const auto declared = column.is_object() ? column.find("type") : column.end();
        if (!column.is_object() || name == column.end() || !name->is_string() || declared == column.end() || !declared->is_string())
            return std::nullopt;
        page.columns.push_back({name->get<std::string>(), declared->get<std::string>()});
    }
    return page;
}

// A catalog statement's rows as texts, read straight from the statement: these run on every
// save and every page, where a result store's buffers would cost more than the reading.
Result<std::vector<Row>> catalog_rows(Connection& conn, const std::string& statement)
{
    if (conn.interrupt_requested())
        return cancelled_error();
    auto prepared = prepare_at(conn.db, statement, 0);
    if (!prepared)
        return std::move(prepared).error();
    sqlite3_stmt* s = prepared->statement.get();
    std::vector<Row> rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        Row& row = rows.emplace_back();
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
            row.push_back(text ? std::optional<std::string>(std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, c))))
                               : std::nullopt);
        }
    }
    if (rc != SQLITE_DONE)
        return error::from_sqlite(failure(conn.db, rc));
    return rows;
}

Result<int64_t> schema_version(Connection& conn, const std::string& schema)
{
    auto rows = catalog_rows(conn, "PRAGMA " + sql::quote_ident(schema) + ".schema_version");
    if (!rows)
        return std::move(rows).error();
    const auto& text = rows->empty() ? std::optional<std::string>() : cell(rows->front(), 0);
    int64_t version = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), version).ec != std::errc())
        return CoreError::make(code::query, "The schema version of " + sql::quote_ident(schema) + " could not be read");
    return version;
}

// The page of the schema's file where the table's rows start (0 for a virtual table): another
// table made under the name, or a copy renamed to it, starts elsewhere. VACUUM moves it too.
Result<int64_t> root_page(Connection& conn, const std::string& schema, const std::string& table)
{
    auto rows = catalog_rows(conn, "SELECT rootpage FROM " + sql::quote_ident(schema) + ".sqlite_schema WHERE type = 'table' AND name = " + sql::quote_literal(table, false) + " COLLATE NOCASE");
    if (!rows)
        return std::move(rows).error();
    const auto& text = rows->empty() ? std::optional<std::string>() : cell(rows->front(), 0);
    int64_t page = 0;
    if (text && std::from_chars(text->data(), text->data() + text->size(), page).ec != std::errc())
        return CoreError::make(code::query, "The table " + sql::quote_ident(schema, table) + " could not be found in its schema");
    return page;
}

// Which file a schema of the connection names: its device and inode, which stay the file's
// whatever path it was attached by, where a schema detached and attached again under the same
// name may name another file of the same schema version. Empty for a database in memory and
// the temporary one, which have no file.
std::string file_identity(Connection& conn, const std::string& schema)
{
    const char* path = sqlite3_db_filename(conn.db, schema.c_str());
    struct stat st {};
    if (!path || !*path || ::stat(path, &st) != 0)
        return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The columns a page of the table would show now, as the page read its own.
Result<std::vector<result::ColumnMeta>> columns_now(Connection& conn, const std::string& table)
{
    const PlainColumnNames plain(conn.db);
    auto prepared = prepare_at(conn.db, "SELECT * FROM " + table, 0);
    if (!prepared)
        return std::move(prepared).error();
    return statement_columns(prepared->statement.get());
}

bool same_table(const ListedTable& a, const ListedTable& b)
{
    return a.schema == b.schema && a.type == b.type && a.without_rowid == b.without_rowid && a.strict == b.strict;
}

// The first cell the update writes whose row, as the save found it, no longer shows what the
// page showed there (the update's shown texts; a cell without one cannot tell); a row its key
// no longer finds is the statement's to tell.
Result<std::optional<std::string>> changed_cell(Connection& conn, const std::string& table, const request::Update& update,
                                                const sql::ChangeTarget& target)
{
    // A row named by its row identity and every value it showed: its statement compares them.
    std::string columns;
    for (const auto& entry : update.set)
        columns += (columns.empty() ? "" : ", ") + sql::quote_ident(entry.column);
    sql::BoundSql select("SELECT " + columns + " FROM " + table + " WHERE ");
    const sql::KeyCondition key = sql::add_key_condition(select, update.key, false, target);
    if (key.by_rowid)
        return std::optional<std::string>();
    auto prepared = prepare_at(conn.db, select.shape, 0);
    if (!prepared)
        return std::move(prepared).error();
    sqlite3_stmt* s = prepared->statement.get();
    const bool utf16 = target.text_units != sql::TextUnits::utf8;
    if (auto bound = bind_values(conn.db, s, select.values, utf16); !bound)
        return std::move(bound).error();
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE)
        return std::optional<std::string>();
    if (rc != SQLITE_ROW)
        return error::from_sqlite(failure(conn.db, rc));
    for (size_t i = 0; i < update.set.size(); ++i) {
        const std::string& column = update.set[i].column;
        auto now = page_text(sqlite3_column_value(s, static_cast<int>(i)), utf16);
        if (!now)
            return std::move(now).error();
        // Without the page's text the cell cannot tell.
        if (i >= update.shown.size() || !update.shown[i] || *update.shown[i] != *now)
            return std::optional<std::string>(column);
    }
    return std::optional<std::string>();
}

}  // namespace

Result<std::optional<ListedTable>> listed_table(Connection& conn, const std::optional<std::string>& schema,
                                                const std::string& table)
{
    std::vector<std::string> schemas;
    if (schema && !schema->empty()) {
        schemas.push_back(*schema);
    } else {
        // A name alone reaches temp's table first, then main's, then the attached files' in
        // turn. Each is asked alone: a file read in a save's transaction stays locked to its
        // end, and one attached twice would hold off the save's own commit.
        auto listed = catalog_rows(conn, "PRAGMA database_list");
        if (!listed)
            return std::move(listed).error();
        schemas.emplace_back("temp");
        for (const Row& row : *listed)
            if (cell(row, 1) && *cell(row, 1) != "temp")
                schemas.push_back(*cell(row, 1));
    }
    std::vector<Row> rows;
    const Row* reached = nullptr;
    for (const std::string& name : schemas) {
        auto found = catalog_rows(conn, "PRAGMA " + sql::quote_ident(name) + ".table_list(" + sql::quote_literal(table, false) + ")");
        if (!found)
            return std::move(found).error();
        rows = std::move(*found);
        const auto first = std::find_if(rows.begin(), rows.end(), [](const Row& row) { return cell(row, 0).has_value(); });
        if (first != rows.end()) {
            reached = &*first;
            break;
        }
    }
    if (!reached)
        return std::optional<ListedTable>();
    return std::optional<ListedTable>(
        ListedTable{*cell(*reached, 0), cell(*reached, 2).value_or(""), cell(*reached, 4) == "1", cell(*reached, 5) == "1"});
}

Result<std::optional<PageDefinition>> page_definition(Connection& conn, const request::Browse& browse)
{
    auto table = listed_table(conn, browse.schema, browse.table);
    if (!table)
        return std::move(table).error();
    if (!*table)
        return std::optional<PageDefinition>();
    auto version = schema_version(conn, (*table)->schema);
    if (!version)
        return std::move(version).error();
    auto root = root_page(conn, (*table)->schema, browse.table);
    if (!root)
        return std::move(root).error();
    return std::optional<PageDefinition>(PageDefinition{**table, *version, file_identity(conn, (*table)->schema), *root});
}

Result<std::set<std::string>> exact_number_columns(Connection& conn, const request::Browse& browse)
{
    std::set<std::string> numeric;
    if (std::none_of(browse.filters.begin(), browse.filters.end(), sql::compares_inexact_number))
        return numeric;
    auto table = listed_table(conn, browse.schema, browse.table);
    if (!table)
        return std::move(table).error();
    if (!*table)
        return numeric;
    // The columns as the page's own statement names them, with their declared types.
    auto columns = columns_now(conn, sql::quote_ident(browse.schema, browse.table));
    if (!columns)
        return std::move(columns).error();
    for (const result::ColumnMeta& column : *columns)
        if (has_numeric_affinity(column.type, (*table)->strict))
            numeric.insert(column.name);
    return numeric;
}

std::string definition_text(const PageDefinition& definition, const result::ResultSet& page, uint64_t hidden)
{
    json::Value columns = json::Value::array();
    for (size_t i = hidden; i < page.columns.size(); ++i)
        columns.push_back({{"name", page.columns[i].name}, {"type", page.columns[i].type}});
    const ListedTable& table = definition.table;
    return json::write({{"schema", table.schema},
                        {"type", table.type},
                        {"without_rowid", table.without_rowid},
                        {"strict", table.strict},
                        {"schema_version", definition.schema_version},
                        {"file", definition.file},
                        {"root_page", definition.root_page},
                        {"columns", std::move(columns)}});
}

// The rule. A column is the page's when it is at the page's place under the page's name with
// the page's declared type: that catches columns swapped or renamed, a column dropped before it
// (which may have been dropped and added again), a table made anew with other columns. It
// cannot catch a column dropped and added again as the last one: the table's text, names,
// places and types then read as before. Every schema change of the file moves its schema
// version on, so an unchanged version vouches for every column; a changed one (another table
// made, an index, VACUUM, or such a column) leaves the columns in doubt, and then each cell an
// update writes must still show what the page showed there, which a column added anew does
// not (it holds its default). An unrelated change of the schema lets every save through whose
// rows another client did not change meanwhile.
Status check_definition(Connection& conn, const request::Changes& changes, const sql::ChangeTarget& target)
{
    if (!changes.definition)
        return ok_status();
    const auto page = page_of(*changes.definition);
    if (!page)
        return changes::unreadable_definition();
    auto table = listed_table(conn, changes.schema, changes.table);
    if (!table)
        return std::move(table).error();
    if (!*table)
        return ok_status();
    const std::string named = sql::quote_ident(changes.schema, changes.table);
    if (!same_table(**table, page->definition.table))
        return changes::table_replaced(named);
    if (file_identity(conn, (*table)->schema) != page->definition.file)
        return changes::file_replaced((*table)->schema);
    auto now = columns_now(conn, named);
    if (!now)
        return std::move(now).error();
    const auto place = [](const auto& columns, const std::string& name) {
        return std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.name == name; }) - columns.begin();
    };
    for (const auto& name : request::columns_of(changes)) {
        if (name == sql::rowid_column && !target.rowid_is_column)
            continue;
        const auto shown = place(page->columns, name);
        const auto found = place(*now, name);
        if (shown == std::ssize(page->columns) || found == std::ssize(*now) || found != shown
            || (*now)[found].type != page->columns[shown].type)
            return changes::column_replaced(name);
    }
    auto version = schema_version(conn, (*table)->schema);
    if (!version)
        return std::move(version).error();
    if (*version == page->definition.schema_version)
        return ok_status();
    auto root = root_page(conn, (*table)->schema, changes.table);
    if (!root)
        return std::move(root).error();
    if (*root != page->definition.root_page)
        return changes::table_moved(named);
    for (const auto& change : changes.changes) {
        const auto* update = std::get_if<request::Update>(&change);
        if (!update || update->set.empty() || update->key.empty())
            continue;
        auto changed = changed_cell(conn, named, *update, target);
        if (!changed)
            return std::move(changed).error();
        if (*changed) {
            const request::Changes one{changes.schema, changes.table, {*update}, std::nullopt, std::nullopt};
            auto statement = sql::change_statement(one, false, target);
            return changes::cell_replaced(**changed, statement && !statement->empty() ? statement->front().sql.text : "");
        }
    }
    return ok_status();
}

}  // namespace ovrin::sqlite
