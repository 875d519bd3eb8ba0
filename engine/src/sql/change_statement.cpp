#include "sql/change_statement.h"

#include "sql/key_condition.h"
#include "sql/quote.h"
#include "sql/row_check.h"

#include <variant>

namespace ovrin::sql {
namespace {

// The entries' pieces joined with ", ".
template <class Piece>
std::string joined(const std::vector<request::Entry>& entries, Piece piece)
{
    std::string out;
    for (const auto& entry : entries) {
        if (!out.empty())
            out += ", ";
        out += piece(entry);
    }
    return out;
}

ChangeStatement inserted(std::string sql)
{
    ChangeStatement out;
    out.sql = std::move(sql);
    return out;
}

// Why a key cannot name a row on this server, or nothing.
std::optional<std::string> key_fault(const std::vector<request::Entry>& key, bool postgres)
{
    for (const auto& entry : key) {
        if (entry.name == request::KeyName::rowid && postgres)
            return "A rowid key names a SQLite row; PostgreSQL rows have none";
        if (entry.name == request::KeyName::tableoid && !postgres)
            return "A tableoid key names a PostgreSQL table; SQLite has none";
    }
    return std::nullopt;
}

// The statement of a keyed change, which names the row by its check value too when the batch
// carries one.
Result<ChangeStatement> keyed(std::string sql, const std::string& table, const std::vector<request::Entry>& key,
                              const std::optional<std::string>& seen, const request::Changes& changes, bool postgres)
{
    if (auto fault = key_fault(key, postgres))
        return CoreError::make(code::query, *fault);
    const std::string condition = key_condition(key, postgres);
    ChangeStatement out{std::move(sql) + " WHERE " + condition, true, {}, seen};
    if (changes.check.empty() != !seen.has_value())
        return CoreError::make(code::query, seen ? "A change carries a check value, but the batch names no check columns" : "A change of a row carries no check value: " + out.sql);
    if (seen) {
        // The row must still hold what its page read when the statement reaches it: the same
        // statement reads it, so nothing can come between.
        const std::string expression = check_expression(changes.check, changes.table, postgres);
        out.sql += " AND " + expression + " = " + quote_literal(*seen, postgres) + (postgres ? " COLLATE \"C\"" : "");
        out.check = "SELECT " + expression + " FROM " + table + " WHERE " + condition + " LIMIT 2";
    }
    return out;
}

}  // namespace

std::string assignment(const request::Entry& entry, bool postgres)
{
    return quote_ident(entry.column) + " = " + insert_value(entry, postgres);
}

std::string insert_column(const request::Entry& entry) { return quote_ident(entry.column); }

std::string insert_value(const request::Entry& entry, bool postgres)
{
    return entry.value ? value_literal(entry, postgres) : "NULL";
}

std::string value_literal(const request::Entry& entry, bool postgres)
{
    const std::string& value = *entry.value;
    switch (entry.form) {
    case request::ValueForm::blob:
        // The reader let only hexadecimal digits through (a number: only a decimal literal).
        return postgres ? "decode('" + value + "', 'hex')" : "X'" + value + "'";
    case request::ValueForm::number:
        return value;
    case request::ValueForm::text_bytes:
        return postgres ? "convert_from(decode('" + value + "', 'hex'), 'UTF8')" : "CAST(X'" + value + "' AS TEXT)";
    case request::ValueForm::text:
        break;
    }
    return quote_literal(value, postgres);
}

Result<std::vector<ChangeStatement>> change_statement(const request::Changes& changes, bool postgres)
{
    const std::string table = quote_ident(changes.schema, changes.table);
    std::vector<ChangeStatement> statements;
    for (const auto& change : changes.changes) {
        if (const auto* update = std::get_if<request::Update>(&change)) {
            // Without a key the statement would change every row of the table.
            if (update->key.empty())
                return CoreError::make(code::query, "Cannot update a row without a primary key");
            if (update->set.empty())
                continue;
            auto statement = keyed("UPDATE " + table + " SET " + joined(update->set, [&](const auto& e) { return assignment(e, postgres); }),
                                   table, update->key, update->seen, changes, postgres);
            if (!statement)
                return std::move(statement).error();
            statements.push_back(std::move(statement).value());
        } else if (const auto* insert = std::get_if<request::Insert>(&change)) {
            if (insert->values.empty()) {
                statements.push_back(inserted("INSERT INTO " + table + " DEFAULT VALUES"));
                continue;
            }
            statements.push_back(inserted("INSERT INTO " + table + " (" + joined(insert->values, insert_column) + ") VALUES ("
                                          + joined(insert->values, [&](const auto& e) { return insert_value(e, postgres); }) + ")"));
        } else {
            const auto& del = std::get<request::Delete>(change);
            if (del.key.empty())
                return CoreError::make(code::query, "Cannot delete a row without a primary key");
            auto statement = keyed("DELETE FROM " + table, table, del.key, del.seen, changes, postgres);
            if (!statement)
                return std::move(statement).error();
            statements.push_back(std::move(statement).value());
        }
    }
    return statements;
}

}  // namespace ovrin::sql
