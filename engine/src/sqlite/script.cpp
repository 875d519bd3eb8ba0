// Scripts run statement after statement through SQLite's own parser; the rows of the last
// statement that has result columns are kept as text.
#include "sqlite/script.h"

#include "sqlite/change_runner.h"
#include "sqlite/column_type.h"
#include "sqlite/connection.h"
#include "sqlite/from_sqlite.h"
#include "sqlite/leading_word.h"
#include "sqlite/case_blind_like.h"
#include "sqlite/plain_column_names.h"
#include "sqlite/statement.h"
#include "sqlite/table_definition.h"
#include "sqlite/value_text.h"

#include "sql/quote.h"
#include "sql/browse_select.h"

#include <ovrin/utf16_units.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <string>

namespace ovrin::sqlite {

namespace {

using Clock = std::chrono::steady_clock;

// The numeric flag of a column without declared type is judged from this many rows.
constexpr uint64_t numeric_sample_rows = 50;

bool is_change_word(std::string_view word)
{
    return word == "INSERT" || word == "UPDATE" || word == "DELETE";
}

// Appends the cell text of one value; false only when SQLite could not hand it over. The
// value is read through sqlite3_value_*: one call less per cell than sqlite3_column_*, and
// the connection is never shared between threads while it steps (no mutex to hold).
bool append_cell(result::ResultSet& cells, size_t column, sqlite3_value* v, std::string& scratch, bool utf16)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
        cells.push_null();
        return true;
    case SQLITE_INTEGER: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(sqlite3_value_int64(v)));
        cells.push_text(std::string_view(buf, r.ptr - buf));
        return true;
    }
    case SQLITE_FLOAT:
        cells.push_text(real_text(sqlite3_value_double(v)));
        return true;
    case SQLITE_TEXT: {
        if (utf16) {
            const auto* units = static_cast<const char16_t*>(sqlite3_value_text16(v));
            const int bytes = sqlite3_value_bytes16(v);
            if (!units)
                return false;
            cells.push_checked(utf16_units::from_utf16(std::u16string_view(units, static_cast<size_t>(bytes) / 2)), column);
            return true;
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
        const int n = sqlite3_value_bytes(v);
        if (!text)
            return false;
        // SQLite keeps whatever bytes a TEXT was given.
        cells.push_checked(std::string_view(text, n), column);
        return true;
    }
    default: {
        const auto* blob = static_cast<const char*>(sqlite3_value_blob(v));
        const int n = sqlite3_value_bytes(v);
        if (!blob && n > 0)
            return false;
        scratch.clear();
        append_blob_text(scratch, std::string_view(blob ? blob : "", n));
        cells.push_text(scratch);
        return true;
    }
    }
}

// A column without declared type (an expression) is numeric when its first cells are.
void refine_numeric(result::ResultSet& set)
{
    const uint64_t sample = std::min(set.rows, numeric_sample_rows);
    for (size_t c = 0; c < set.columns.size(); ++c) {
        auto& column = set.columns[c];
        if (!column.type.empty() || sample == 0)
            continue;
        bool any = false;
        bool all = true;
        for (uint64_t r = 0; r < sample && all; ++r) {
            auto cell = set.cell(r, c);
            if (!cell)
                continue;
            any = true;
            all = reads_as_number(*cell);
        }
        column.numeric = any && all;
    }
}

// The storage classes of a row's columns from `first` on, one letter each: the value's class
// as stored, which its text may not tell (1 and '1', X'41' and '0x41').
void push_classes(result::ResultSet& cells, sqlite3_stmt* s, int first, int ncols, std::string& scratch)
{
    scratch.clear();
    for (int c = first; c < ncols; ++c) {
        switch (sqlite3_column_type(s, c)) {
        case SQLITE_INTEGER: scratch += 'i'; break;
        case SQLITE_FLOAT: scratch += 'r'; break;
        case SQLITE_TEXT: scratch += 't'; break;
        case SQLITE_BLOB: scratch += 'b'; break;
        default: scratch += 'n'; break;
        }
    }
    cells.push_text(scratch);
}

// Steps a statement with result columns into a new result, at most max_rows rows. With
// `classes_at`, the result holds one column more than the statement, at that position: the
// storage classes of the statement's columns from there on (sql::classes_column).
Result<std::unique_ptr<result::ResultSet>> read_rows(sqlite3* db, sqlite3_stmt* s, uint64_t max_rows,
                                                     std::optional<size_t> classes_at, bool utf16)
{
    auto set = std::make_unique<result::ResultSet>();
    auto& cells = *set;
    std::string scratch;
    uint64_t rows = 0;
    int ncols = -1;
    // The statement's column before which the classes stand; -1 without them.
    int classes = -1;
    for (;;) {
        const int rc = sqlite3_step(s);
        // Columns are read after the first step: a schema another connection changed since this
        // one last looked is read again by that step, which prepares the statement anew.
        if (ncols < 0 && (rc == SQLITE_ROW || rc == SQLITE_DONE)) {
            set->columns = statement_columns(s);
            ncols = static_cast<int>(set->columns.size());
            if (classes_at) {
                classes = static_cast<int>(std::min<size_t>(*classes_at, set->columns.size()));
                set->columns.insert(set->columns.begin() + classes, result::ColumnMeta{std::string(sql::classes_column), {}, false});
            }
        }
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            return error::from_sqlite(failure(db, rc));
        if (rows >= max_rows) {
            set->truncated = true;
            break;
        }
        for (int c = 0; c < ncols; ++c) {
            if (c == classes)
                push_classes(cells, s, c, ncols, scratch);
            const size_t column = classes >= 0 && c >= classes ? size_t(c) + 1 : size_t(c);
            if (!append_cell(cells, column, sqlite3_column_value(s, c), scratch, utf16))
                return error::from_sqlite(failure(db, SQLITE_NOMEM));
        }
        if (classes == ncols)
            push_classes(cells, s, ncols, ncols, scratch);
        ++rows;
    }
    set->rows = rows;
    refine_numeric(*set);
    return set;
}

// Runs the script; the caller holds the connection lock. `classes_at`: see read_rows; `utf16`:
// the databases keep their text as UTF-16, which is read unit for unit.
Result<std::unique_ptr<result::ResultSet>> run_script(Connection& conn, std::string_view script, uint64_t max_rows,
                                                      std::optional<size_t> classes_at = std::nullopt, bool utf16 = false)
{
    const auto start = Clock::now();
    if (auto st = finish_failed_rollback(conn); !st)
        return std::move(st).error();
    const std::string sql(script);  // NUL-terminated, so SQLite reads it in place
    sqlite3* db = conn.db;
    std::unique_ptr<result::ResultSet> kept;
    std::optional<uint64_t> affected;
    std::vector<std::string> messages;
    uint64_t statements = 0;

    for (size_t pos = 0; pos < sql.size();) {
        if (conn.interrupt_requested())
            return cancelled_error();
        auto prepared = prepare_at(db, sql, pos);
        if (!prepared)
            return std::move(prepared).error();
        pos = prepared->next;
        sqlite3_stmt* s = prepared->statement.get();
        if (!s)
            continue;

        // No parameter is ever bound, so the prepared text is the statement as written,
        // comments before it included; leading_word passes over those.
        const char* text = sqlite3_sql(s);
        const std::string word = leading_word(text ? text : "");
        if (sqlite3_column_count(s) == 0) {
            // A statement without columns may still step through rows: PRAGMA
            // incremental_vacuum frees a page a row.
            int rc = SQLITE_ROW;
            while (rc == SQLITE_ROW)
                rc = sqlite3_step(s);
            const int reset = sqlite3_reset(s);
            if (rc != SQLITE_DONE)
                return error::from_sqlite(failure(db, rc));
            if (reset != SQLITE_OK)
                return error::from_sqlite(failure(db, reset));
            if (is_change_word(word) || word == "REPLACE") {
                affected = static_cast<uint64_t>(sqlite3_changes64(db));
                messages.push_back(word + " " + std::to_string(*affected));
            } else {
                messages.push_back(word + " OK");
            }
        } else {
            kept.reset();  // a later result replaces it; let it go before the new one grows
            auto rows = read_rows(db, s, max_rows, classes_at, utf16);
            if (!rows)
                return std::move(rows).error();
            kept = std::move(rows).value();
            messages.push_back((is_change_word(word) ? word : std::string("SELECT")) + " " + std::to_string(kept->rows));
        }
        ++statements;
    }

    if (!kept)
        kept = std::make_unique<result::ResultSet>();
    kept->affected = affected;
    kept->messages = std::move(messages);
    kept->statements = statements;
    kept->elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    kept->shrink_to_fit();
    return kept;
}

}  // namespace

std::vector<result::ColumnMeta> statement_columns(sqlite3_stmt* s)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> columns;
    const int n = sqlite3_column_count(s);
    for (int c = 0; c < n; ++c) {
        const char* name = sqlite3_column_name(s, c);
        const char* type = sqlite3_column_decltype(s, c);
        // As SQLite holds them: the reply byte-codes what is not UTF-8.
        columns.emplace_back(name ? name : "", type ? std::optional<std::string>(type) : std::nullopt);
    }
    return result_columns(columns);
}

Result<std::optional<std::string>> page_text(sqlite3_value* v, bool utf16)
{
    result::ResultSet cell;
    cell.columns.resize(1);
    std::string scratch;
    if (!append_cell(cell, 0, v, scratch, utf16))
        return error::from_sqlite(Failure{SQLITE_NOMEM, std::nullopt, std::nullopt});
    cell.rows = 1;
    const auto text = cell.cell(0, 0);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

Result<std::unique_ptr<result::ResultSet>> query(Connection& conn, std::string_view sql, uint64_t max_rows)
{
    std::lock_guard lock(conn.lock);
    conn.begin_operation();
    // Read before the script, which cannot change it once the file holds a table. A file that
    // cannot tell is left to the script, whose own statements say why.
    auto units = text_units(conn.db);
    return run_script(conn, sql, max_rows, std::nullopt, units && *units != sql::TextUnits::utf8);
}

Result<std::unique_ptr<result::ResultSet>> query_page(Connection& conn, const request::Browse& browse, uint64_t max_rows,
                                                      std::optional<size_t> classes_at)
{
    std::lock_guard lock(conn.lock);
    conn.begin_operation();
    auto numeric = exact_number_columns(conn, browse);
    if (!numeric)
        return std::move(numeric).error();
    const std::string select = sql::browse_select(browse, false, *numeric);
    if (auto checked = single_read_only(conn.db, select); !checked)
        return std::move(checked).error();
    // Read before the page, never after: a schema version older than the page's only makes a
    // save look harder at its cells. A page without it still shows; its edits cannot be saved.
    auto definition = page_definition(conn, browse);
    auto units = text_units(conn.db);
    if (!units)
        return std::move(units).error();
    auto page = [&] {
        const PlainColumnNames plain(conn.db);
        const CaseBlindLike like(conn.db, !browse.filters.empty() || browse.raw_filter);
        return run_script(conn, select, max_rows, classes_at, *units != sql::TextUnits::utf8);
    }();
    if (page && definition && *definition)
        (*page)->definition = definition_text(**definition, **page, sql::hidden_columns(browse, false));
    return page;
}

Result<std::vector<Row>> run_sql(Connection& conn, std::string_view sql)
{
    std::lock_guard lock(conn.lock);
    return run_sql_held(conn, sql);
}

Result<std::vector<Row>> run_sql_held(Connection& conn, std::string_view sql)
{
    auto result = run_script(conn, sql, std::numeric_limits<uint64_t>::max());
    if (!result)
        return std::move(result).error();
    const std::unique_ptr<result::ResultSet> set = std::move(result).value();
    std::vector<Row> rows;
    rows.reserve(set->rows);
    for (uint64_t r = 0; r < set->rows; ++r)
        rows.push_back(row_texts(*set, r));
    return rows;
}

}  // namespace ovrin::sqlite
