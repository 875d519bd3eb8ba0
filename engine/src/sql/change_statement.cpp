#include "sql/change_statement.h"

#include "sql/key_condition.h"
#include "sql/quote.h"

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
            statements.push_back(
                {"UPDATE " + table + " SET " + joined(update->set, [&](const auto& e) { return assignment(e, postgres); }) + " WHERE " + key_condition(update->key, postgres), true});
        } else if (const auto* insert = std::get_if<request::Insert>(&change)) {
            if (insert->values.empty()) {
                statements.push_back({"INSERT INTO " + table + " DEFAULT VALUES", false});
                continue;
            }
            statements.push_back(
                {"INSERT INTO " + table + " (" + joined(insert->values, insert_column) + ") VALUES (" + joined(insert->values, [&](const auto& e) { return insert_value(e, postgres); }) + ")", false});
        } else {
            const auto& del = std::get<request::Delete>(change);
            if (del.key.empty())
                return CoreError::make(code::query, "Cannot delete a row without a primary key");
            statements.push_back({"DELETE FROM " + table + " WHERE " + key_condition(del.key, postgres), true});
        }
    }
    return statements;
}

}  // namespace ovrin::sql
