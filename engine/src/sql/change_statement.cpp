#include "sql/change_statement.h"

#include "sql/key_condition.h"
#include "sql/quote.h"
#include "sql/sqlite_number.h"

#include <variant>

namespace ovrin::sql {
namespace {

// The entries' pieces joined with ", ".
template <class Piece>
BoundSql joined(const std::vector<request::Entry>& entries, Piece piece)
{
    BoundSql out;
    for (const auto& entry : entries) {
        if (!out.empty())
            out.append(", ");
        out += piece(entry);
    }
    return out;
}

// The statement of a keyed change: its row named by the key, exactly.
ChangeStatement keyed(BoundSql head, ChangeStatement::Kind kind, const std::string& table,
                      const std::vector<request::Entry>& key, bool postgres, const ChangeTarget& target)
{
    KeyCondition condition = key_condition(key, postgres, target);
    ChangeStatement out;
    out.sql = std::move(head);
    out.sql.append(" WHERE ");
    out.sql += condition.where;
    out.kind = kind;
    out.table = table;
    out.where = std::move(condition.where);
    out.identity = std::move(condition.identity);
    out.by_rowid = condition.by_rowid;
    return out;
}

// The bytes of hexadecimal digits, which the request reader let through in pairs.
std::string hex_bytes(std::string_view digits)
{
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out(digits.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(nibble(digits[2 * i]) << 4 | nibble(digits[2 * i + 1]));
    return out;
}

bool numeric_column(const request::Entry& entry, bool postgres, const ChangeTarget& target)
{
    return !postgres && target.numeric.contains(entry.column);
}

}  // namespace

BoundSql assignment(const request::Entry& entry, bool postgres, bool numeric)
{
    return BoundSql(quote_ident(entry.column) + " = ") + insert_value(entry, postgres, numeric);
}

std::string insert_column(const request::Entry& entry) { return quote_ident(entry.column); }

BoundSql insert_value(const request::Entry& entry, bool postgres, bool numeric)
{
    return entry.value ? value_literal(entry, postgres, numeric) : BoundSql("NULL");
}

BoundSql value_literal(const request::Entry& entry, bool postgres, bool numeric)
{
    const std::string& value = *entry.value;
    switch (entry.form) {
    case request::ValueForm::blob:
        // The reader let only hexadecimal digits through (a number: only a decimal literal).
        if (postgres)
            return "decode('" + value + "', 'hex')";
        return {"X'" + value + "'", BoundValue::of_blob(hex_bytes(value))};
    case request::ValueForm::number:
        if (postgres)
            return value;
        if (std::optional<BoundValue> number = sqlite_number(value))
            return {value, std::move(*number)};
        return value;
    case request::ValueForm::text_bytes:
        if (postgres)
            return "convert_from(decode('" + value + "', 'hex'), 'UTF8')";
        return {"CAST(X'" + value + "' AS TEXT)", BoundValue::of_blob(hex_bytes(value)), "CAST(? AS TEXT)"};
    case request::ValueForm::text:
        break;
    }
    std::string literal = quote_literal(value, postgres);
    if (postgres)
        return literal;
    if (numeric) {
        if (std::optional<BoundValue> number = sqlite_number(value))
            return {std::move(literal), std::move(*number)};
    }
    return {std::move(literal), BoundValue::of_text(value)};
}

Result<std::vector<ChangeStatement>> change_statement(const request::Changes& changes, bool postgres,
                                                      const ChangeTarget& target)
{
    const std::string table = quote_ident(changes.schema, changes.table);
    // A conflict clause of the table's may not delete, replace or skip a row the user did not
    // change: the statement's own clause overrides it.
    const std::string or_abort = target.abort_on_conflict ? " OR ABORT" : "";
    const auto replaced = [](const char* what, const ChangeStatement& statement) {
        return CoreError::make(code::query, std::string("A rewrite rule of the table does something else instead of ") + what + ", so nothing was saved: " + statement.sql.text);
    };
    const auto assigned = [&](const request::Entry& e) { return assignment(e, postgres, numeric_column(e, postgres, target)); };
    const auto inserted = [&](const request::Entry& e) { return insert_value(e, postgres, numeric_column(e, postgres, target)); };
    std::vector<ChangeStatement> statements;
    statements.reserve(changes.changes.size());
    for (const auto& change : changes.changes) {
        ChangeStatement statement;
        if (const auto* update = std::get_if<request::Update>(&change)) {
            // Without a key the statement would change every row of the table.
            if (update->key.empty())
                return CoreError::make(code::query, "Cannot update a row without a primary key");
            if (update->set.empty())
                continue;
            statement = keyed(BoundSql("UPDATE" + or_abort + " " + table + " SET ") + joined(update->set, assigned),
                              ChangeStatement::Kind::update, table, update->key, postgres, target);
            if (target.instead_of_update)
                return replaced("an UPDATE", statement);
        } else if (const auto* insert = std::get_if<request::Insert>(&change)) {
            statement.table = table;
            statement.sql = "INSERT" + or_abort + " INTO " + table;
            if (insert->values.empty()) {
                statement.sql.append(" DEFAULT VALUES");
            } else {
                statement.sql.append(" (" + joined(insert->values, insert_column).text + ") VALUES (");
                statement.sql += joined(insert->values, inserted);
                statement.sql.append(")");
            }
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
