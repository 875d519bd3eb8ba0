#include "sql/change_statement.h"

#include "sql/key_condition.h"
#include "sql/quote.h"
#include "sql/sqlite_number.h"
#include "json/writer.h"
#include "utf8/code_points.h"

#include <ovrin/utf16_units.h>

#include <initializer_list>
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

// Room for a statement's text over `entries`, so that it grows without moving: its head, and
// per entry the column, the value and what goes around them (a key's exact terms may take more).
size_t room(const std::string& table, std::initializer_list<const std::vector<request::Entry>*> entries)
{
    size_t bytes = table.size() + 40;
    for (const auto* list : entries)
        for (const auto& entry : *list)
            bytes += entry.column.size() + (entry.value ? entry.value->size() : 0) + 16;
    return bytes;
}

// A text as a blob of its units cast to text, which a database that keeps its text as UTF-16
// reads as those units; none for bytes that stand for no units (their binding refuses them).
std::optional<std::string> units_literal(std::string_view bytes, TextUnits units)
{
    const std::optional<std::u16string> read = utf16_units::to_utf16(bytes);
    if (!read)
        return std::nullopt;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "CAST(X'";
    for (const char b : utf16_units::stored_bytes(*read, units == TextUnits::utf16be)) {
        out += hex[static_cast<unsigned char>(b) >> 4];
        out += hex[static_cast<unsigned char>(b) & 15];
    }
    out += "' AS TEXT)";
    return out;
}

void reserve(BoundSql& sql, size_t bytes, size_t values)
{
    sql.text.reserve(bytes);
    sql.shape.reserve(bytes);
    sql.values.reserve(values);
}

// The statement of a keyed change, its head written: its row named by the key, exactly.
void add_key(ChangeStatement& statement, const std::vector<request::Entry>& key, bool postgres, const ChangeTarget& target)
{
    statement.sql.append(" WHERE ");
    statement.where_at = statement.sql.position();
    KeyCondition condition = add_key_condition(statement.sql, key, postgres, target);
    statement.identity_apart = std::move(condition.identity);
    statement.by_rowid = condition.by_rowid;
}

}  // namespace

std::optional<BoundPiece> sqlite_piece(const request::Entry& entry, bool numeric, TextUnits units)
{
    if (!entry.value)
        return std::nullopt;
    const std::string& value = *entry.value;
    switch (entry.form) {
    case request::ValueForm::number:
        if (std::optional<BoundValue> number = sqlite_number(value))
            return BoundPiece{value, false, std::move(*number)};
        return std::nullopt;
    case request::ValueForm::text:
        if (std::optional<BoundValue> number = numeric ? sqlite_number(value) : std::nullopt)
            return BoundPiece{value, true, std::move(*number)};
        // Written as its units by add_value.
        if (units != TextUnits::utf8 && (value.find('\0') != std::string::npos || !json::is_valid_utf8(value)))
            return std::nullopt;
        return BoundPiece{value, true, BoundValue::of_text(value)};
    case request::ValueForm::blob:
    case request::ValueForm::text_bytes:
        break;
    }
    return std::nullopt;
}

void add_assignment(BoundSql& out, const request::Entry& entry, bool postgres, bool numeric, TextUnits units)
{
    if (std::optional<BoundPiece> piece = postgres ? std::nullopt : sqlite_piece(entry, numeric, units)) {
        out.add_term({}, entry.column, true, " = ", piece->literal, piece->quoted, std::move(piece->value));
        return;
    }
    out.append_name(entry.column).append(" = ");
    add_insert_value(out, entry, postgres, numeric, units);
}

std::string insert_column(const request::Entry& entry) { return quote_ident(entry.column); }

void add_insert_value(BoundSql& out, const request::Entry& entry, bool postgres, bool numeric, TextUnits units)
{
    if (entry.value)
        add_value(out, entry, postgres, numeric, units);
    else
        out.append("NULL");
}

void add_value(BoundSql& out, const request::Entry& entry, bool postgres, bool numeric, TextUnits units)
{
    if (std::optional<BoundPiece> piece = postgres ? std::nullopt : sqlite_piece(entry, numeric, units)) {
        if (piece->quoted)
            out.add_literal(piece->literal, std::move(piece->value));
        else
            out.add(piece->literal, std::move(piece->value));
        return;
    }
    const std::string& value = *entry.value;
    switch (entry.form) {
    case request::ValueForm::blob:
        // The reader let only hexadecimal digits through (a number: only a decimal literal).
        if (postgres)
            out.append("decode('" + value + "', 'hex')");
        else
            out.add("X'" + value + "'", BoundValue::of_blob(hex_bytes(value)));
        return;
    case request::ValueForm::number:
        out.append(value);
        return;
    case request::ValueForm::text_bytes:
        // PostgreSQL reads the bytes as any text of the session's encoding: a SQL_ASCII
        // database keeps them as they are, a UTF8 one refuses what is not UTF-8.
        if (postgres) {
            out.append(quote_literal(hex_bytes(value), true));
        } else {
            // Bound as the text it is: a database in UTF-16 reads a blob cast to text as units.
            std::string bytes = hex_bytes(value);
            std::optional<std::string> literal = units == TextUnits::utf8 ? std::nullopt : units_literal(bytes, units);
            out.add(literal ? *literal : "CAST(X'" + value + "' AS TEXT)", BoundValue::of_text(std::move(bytes)), "CAST(? AS TEXT)");
        }
        return;
    case request::ValueForm::text:
        // On SQLite only a text that is not UTF-8 where the databases keep text as UTF-16.
        if (!postgres) {
            if (std::optional<std::string> literal = units_literal(value, units))
                out.add(*literal, BoundValue::of_text(value), "CAST(? AS TEXT)");
            else
                out.add_literal(value, BoundValue::of_text(value));
            return;
        }
        out.append_literal(value, true);
        return;
    }
}

Result<std::vector<ChangeStatement>> change_statement(const request::Changes& changes, bool postgres,
                                                      const ChangeTarget& target)
{
    const std::string table = quote_ident(changes.schema, changes.table);
    // A conflict clause of the table's may not delete, replace or skip a row the user did not
    // change: the statement's own clause overrides it.
    const std::string or_abort = target.abort_on_conflict ? " OR ABORT" : "";
    const std::string update_head = "UPDATE" + or_abort + " " + table + " SET ";
    const auto replaced = [](const char* what, const ChangeStatement& statement) {
        return CoreError::make(code::query, std::string("A rewrite rule of the table does something else instead of ") + what + ", so nothing was saved: " + statement.sql.text);
    };
    // A column named rowid, added since the page read the row's identity, would take the
    // statement's rowid for its own and pick rows by its values.
    const auto shadowed = [](const ChangeStatement& statement) {
        return CoreError::make(code::query, "The table now has a column named rowid, so rowid no longer names the row the page read, "
                                            "and nothing was saved: "
                                   + statement.sql.text);
    };
    const auto numeric = [&](const request::Entry& entry) { return !postgres && target.numeric.contains(entry.column); };
    // The entries' pieces joined with ", ".
    const auto add_joined = [](BoundSql& out, const std::vector<request::Entry>& entries, auto add) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0)
                out.append(", ");
            add(entries[i]);
        }
    };
    std::vector<ChangeStatement> statements;
    statements.reserve(changes.changes.size());
    for (const auto& change : changes.changes) {
        ChangeStatement statement;
        statement.table = table;
        BoundSql& sql = statement.sql;
        if (const auto* update = std::get_if<request::Update>(&change)) {
            // Without a key the statement would change every row of the table.
            if (update->key.empty())
                return CoreError::make(code::query, "Cannot update a row without a primary key");
            if (update->set.empty())
                continue;
            statement.kind = ChangeStatement::Kind::update;
            reserve(sql, room(table, {&update->set, &update->key}), update->set.size() + update->key.size());
            sql.append(update_head);
            add_joined(sql, update->set, [&](const request::Entry& e) { add_assignment(sql, e, postgres, numeric(e), target.text_units); });
            add_key(statement, update->key, postgres, target);
            if (target.instead_of_update)
                return replaced("an UPDATE", statement);
            if (statement.by_rowid && target.rowid_shadowed)
                return shadowed(statement);
        } else if (const auto* insert = std::get_if<request::Insert>(&change)) {
            sql.append("INSERT").append(or_abort).append(" INTO ").append(table);
            if (insert->values.empty()) {
                sql.append(" DEFAULT VALUES");
            } else {
                reserve(sql, room(table, {&insert->values, &insert->values}), insert->values.size());
                sql.append(" (");
                add_joined(sql, insert->values, [&](const request::Entry& e) { sql.append(insert_column(e)); });
                sql.append(") VALUES (");
                add_joined(sql, insert->values,
                           [&](const request::Entry& e) { add_insert_value(sql, e, postgres, numeric(e), target.text_units); });
                sql.append(")");
            }
            statement.where_at = sql.position();
            if (target.instead_of_insert)
                return replaced("an INSERT", statement);
        } else {
            const auto& del = std::get<request::Delete>(change);
            if (del.key.empty())
                return CoreError::make(code::query, "Cannot delete a row without a primary key");
            statement.kind = ChangeStatement::Kind::remove;
            reserve(sql, room(table, {&del.key}), del.key.size());
            sql.append("DELETE FROM ").append(table);
            add_key(statement, del.key, postgres, target);
            if (target.instead_of_delete)
                return replaced("a DELETE", statement);
            if (statement.by_rowid && target.rowid_shadowed)
                return shadowed(statement);
        }
        statements.push_back(std::move(statement));
    }
    return statements;
}

}  // namespace ovrin::sql
