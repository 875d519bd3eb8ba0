/*
 * Takes a SQL text apart into prepared statements, one per call to prepare_at, which also returns
 * the byte offset where the next statement starts. single_read_only and run_batch walk a text by
 * feeding that offset back in until it reaches the text's size. text_units reads how main keeps
 * its text, and bind_values uses that to decide whether a non-UTF-8 text is bound as UTF-16 units
 * instead of bytes.
 */
#include "sqlite/statement.h"

#include "sqlite/from_sqlite.h"

#include "json/writer.h"

#include <ovrin/utf16_units.h>

#include <string>

namespace ovrin::sqlite {

namespace {
// SQLite takes the text's length, its NUL included, as an int.
constexpr size_t too_big = (size_t{1} << 31) - 1;
}  // namespace

Result<Prepared> prepare_at(sqlite3* db, const std::string& text, size_t pos)
{
    const std::string_view rest = std::string_view(text).substr(pos);
    // SQLite is given rest.size() + 1 as an int, so the largest accepted rest is 2^31 - 2 bytes,
    // whose length with NUL is exactly INT_MAX.
    if (rest.size() >= too_big)
        return error::from_sqlite(Failure{SQLITE_TOOBIG, std::nullopt, {}, -1});
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db, rest.data(), static_cast<int>(rest.size() + 1), 0, &raw, &tail);
    // Built before rc is checked so that whatever raw holds is finalized on every return. next
    // defaults to the text's end, which ends a caller's loop.
    Prepared out{Statement(raw), text.size()};
    if (rc != SQLITE_OK)
        return error::from_sqlite(prepare_failure(db, rc, rest));
    if (tail == rest.data() && !rest.empty()) {
        // Only a NUL byte stops SQLite without moving on.
        return CoreError::make(code::query, "The SQL contains a NUL character at byte offset " + std::to_string(pos) + "; SQLite cannot read past it");
    }
    // For "SELECT 1; SELECT 2" at pos 0, tail stands at offset 9 and next becomes 9. A tail at the
    // terminating NUL leaves next at the text's end.
    if (tail > rest.data() && tail < rest.data() + rest.size())
        out.next = pos + (tail - rest.data());
    return out;
}

Status single_read_only(sqlite3* db, const std::string& text)
{
    auto first = prepare_at(db, text, 0);
    if (!first)
        return std::move(first).error();
    // Only white space or comments were found, so there is no statement.
    if (!first->statement)
        return CoreError::make(code::request, "A table page must be one statement");
    // What follows the statement may be comments and white space only.
    for (size_t pos = first->next; pos < text.size();) {
        auto more = prepare_at(db, text, pos);
        if (!more)
            return std::move(more).error();
        if (more->statement)
            return CoreError::make(code::request, "A table page must be one statement");
        pos = more->next;
    }
    // Asked only after the trailing text is known to hold no further statement.
    if (!sqlite3_stmt_readonly(first->statement.get()))
        return CoreError::make(code::query, "A table page must not change the database");
    return ok_status();
}

Status run_batch(sqlite3* db, const std::string& text)
{
    for (size_t pos = 0; pos < text.size();) {
        auto prepared = prepare_at(db, text, pos);
        if (!prepared)
            return std::move(prepared).error();
        pos = prepared->next;
        sqlite3_stmt* s = prepared->statement.get();
        if (!s)
            continue;
        // Stepped once only: a statement that yields rows is not read on, and it is finalized when
        // prepared leaves scope.
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return error::from_sqlite(failure(db, rc));
    }
    return ok_status();
}

Result<sql::TextUnits> text_units(sqlite3* db)
{
    auto prepared = prepare_at(db, "PRAGMA main.encoding", 0);
    if (!prepared)
        return std::move(prepared).error();
    sqlite3_stmt* s = prepared->statement.get();
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW)
        return error::from_sqlite(failure(db, rc));
    const std::string_view name = sqlite3_column_text(s, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "";
    // Any other name, including the empty one read from a NULL, counts as UTF-8.
    return name == "UTF-16le" ? sql::TextUnits::utf16le : name == "UTF-16be" ? sql::TextUnits::utf16be
                                                                             : sql::TextUnits::utf8;
}

Status bind_values(sqlite3* db, sqlite3_stmt* s, const std::vector<sql::BoundValue>& values, bool utf16)
{
    using Kind = sql::BoundValue::Kind;
    for (size_t i = 0; i < values.size(); ++i) {
        const sql::BoundValue& value = values[i];
        // SQLite numbers parameters from 1, so values[0] binds ?1.
        const int at = static_cast<int>(i + 1);
        // The bytes outlive the step, which is all that reads them.
        int rc = SQLITE_OK;
        switch (value.kind) {
        case Kind::text:
            // SQLite's own conversion keeps every character of UTF-8; only a surrogate alone (its
            // three bytes) needs the units bound.
            if (utf16 && !json::is_valid_utf8(value.bytes)) {
                const std::optional<std::u16string> units = utf16_units::to_utf16(value.bytes);
                if (!units)
                    return CoreError::make(code::query, "A text holds bytes that are not UTF-8, which a database that keeps "
                                                        "its text as UTF-16 cannot hold as they are, so it was not written");
                // SQLite takes a leading byte-order mark off the UTF-16 it is given (a text's own
                // U+FEFF): one of its own goes first.
                const std::u16string marked = u"\uFEFF" + *units;
                // The length is in bytes, two per unit, BOM included. The binding is TRANSIENT
                // because marked dies at the end of this block.
                rc = sqlite3_bind_text64(s, at, reinterpret_cast<const char*>(marked.data()), marked.size() * 2, SQLITE_TRANSIENT,
                                         SQLITE_UTF16);
                break;
            }
            // STATIC: SQLite keeps a pointer into value.bytes, so the caller's vector must outlive
            // the steps.
            rc = sqlite3_bind_text64(s, at, value.bytes.data(), value.bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
            break;
        case Kind::blob:
            rc = sqlite3_bind_blob64(s, at, value.bytes.data(), value.bytes.size(), SQLITE_STATIC);
            break;
        case Kind::integer:
            rc = sqlite3_bind_int64(s, at, value.integer);
            break;
        case Kind::real:
            rc = sqlite3_bind_double(s, at, value.real);
            break;
        }
        // Stops at the first failing bind; parameters bound before it stay bound.
        if (rc != SQLITE_OK)
            return error::from_sqlite(failure(db, rc));
    }
    return ok_status();
}

}  // namespace ovrin::sqlite
