#include "sql/change_statement.h"

#include "sql/key_condition.h"
#include "sql/quote.h"
#include "utf8/code_points.h"

#include <variant>

namespace ovrin::sql {
namespace {

// The bytes that hexadecimal digits (an even number of them, as the reader lets through) give.
std::string hex_bytes(std::string_view digits)
{
    std::string out;
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(utf8::hex_digit(digits[i]) << 4 | utf8::hex_digit(digits[i + 1]));
    return out;
}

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

// The statement of a keyed change: its row named by the key, exactly.
ChangeStatement keyed(std::string head, ChangeStatement::Kind kind, const std::string& table,
                      const std::vector<request::Entry>& key, bool postgres, const ChangeTarget& target)
{
    const KeyCondition condition = key_condition(key, postgres, target);
    ChangeStatement out;
    out.sql = std::move(head) + " WHERE " + condition.where;
    out.kind = kind;
    out.table = table;
    out.where = condition.where;
    out.identity = condition.identity;
    out.by_rowid = condition.by_rowid;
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
        // PostgreSQL reads the bytes as any text of the session's encoding: a SQL_ASCII
        // database keeps them as they are, a UTF8 one refuses what is not UTF-8.
        return postgres ? quote_literal(hex_bytes(value), true) : "CAST(X'" + value + "' AS TEXT)";
    case request::ValueForm::text:
        break;
    }
    return quote_literal(value, postgres);
}

Result<std::vector<ChangeStatement>> change_statement(const request::Changes& changes, bool postgres,
                                                      const ChangeTarget& target)
{
    const std::string table = quote_ident(changes.schema, changes.table);
    // A conflict clause of the table's may not delete, replace or skip a row the user did not
    // change: the statement's own clause overrides it.
    const std::string or_abort = target.abort_on_conflict ? " OR ABORT" : "";
    const auto replaced = [](const char* what, const ChangeStatement& statement) {
        return CoreError::make(code::query, std::string("A rewrite rule of the table does something else instead of ") + what + ", so nothing was saved: " + statement.sql);
    };
    std::vector<ChangeStatement> statements;
    for (const auto& change : changes.changes) {
        ChangeStatement statement;
        if (const auto* update = std::get_if<request::Update>(&change)) {
            // Without a key the statement would change every row of the table.
            if (update->key.empty())
                return CoreError::make(code::query, "Cannot update a row without a primary key");
            if (update->set.empty())
                continue;
            statement = keyed("UPDATE" + or_abort + " " + table + " SET "
                                  + joined(update->set, [&](const auto& e) { return assignment(e, postgres); }),
                              ChangeStatement::Kind::update, table, update->key, postgres, target);
            if (target.instead_of_update)
                return replaced("an UPDATE", statement);
        } else if (const auto* insert = std::get_if<request::Insert>(&change)) {
            statement.table = table;
            statement.sql = "INSERT" + or_abort + " INTO " + table
                + (insert->values.empty() ? " DEFAULT VALUES"
                                          : " (" + joined(insert->values, insert_column) + ") VALUES ("
                           + joined(insert->values, [&](const auto& e) { return insert_value(e, postgres); }) + ")");
            if (target.instead_of_insert)
                return replaced("an INSERT", statement);
        } else {
            const auto& del = std::get<request::Delete>(change);
            if (del.key.empty())
                return CoreError::make(code::query, "Cannot delete a row without a primary key");
            statement = keyed("DELETE FROM " + table, ChangeStatement::Kind::remove, table, del.key, postgres, target);
            if (target.instead_of_delete)
                return replaced("a DELETE", statement);
        }
        statements.push_back(std::move(statement));
    }
    return statements;
}

}  // namespace ovrin::sql
