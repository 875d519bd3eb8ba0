#include "sql/key_condition.h"

#include "sql/change_statement.h"
#include "sql/quote.h"

#include <charconv>
#include <cstdint>

namespace ovrin::sql {
namespace {

bool names_rowid(std::string_view name, bool postgres, const ChangeTarget& target)
{
    return name == rowid_column && !postgres && !target.rowid_is_column;
}

// A key entry's column as a key term names it: the row identity's name is SQLite's rowid
// (unless the table has a column of that name, or on PostgreSQL, which has no rowid), any
// other name is quoted.
std::string quote_column(std::string_view name, bool postgres, const ChangeTarget& target)
{
    return names_rowid(name, postgres, target) ? "rowid" : quote_ident(name);
}

// The term of one entry as the key names it, and the terms that make it exact.
std::pair<std::string, std::string> term(const request::Entry& entry, bool postgres, const ChangeTarget& target)
{
    const std::string column = quote_column(entry.column, postgres, target);
    if (!entry.value)
        return {column + " IS NULL", {}};
    const std::string literal = value_literal(entry, postgres);
    const std::string plain = column + " = " + literal;
    const auto loose = target.exact.find(entry.column);
    if (loose == target.exact.end() || names_rowid(entry.column, postgres, target))
        return {plain, {}};
    switch (loose->second) {
    case ExactTerm::binary_collation:
        // A collation compares only texts.
        if (entry.form != request::ValueForm::text && entry.form != request::ValueForm::text_bytes)
            return {plain, {}};
        return {plain, plain + " COLLATE BINARY"};
    case ExactTerm::c_collation:
        return {plain, plain + " COLLATE \"C\""};
    case ExactTerm::text:
        return {plain, column + "::text = " + literal};
    case ExactTerm::text_c_collation:
        return {plain, column + "::text = " + literal + " COLLATE \"C\""};
    }
    return {plain, {}};
}

// SQLite: where a column keeps each value's class, the class of a number the key names, which
// = does not compare (1 = 1.0). A literal of digits alone that fits 64 bits reads as an integer.
std::string class_term(const request::Entry& entry, bool postgres, const ChangeTarget& target)
{
    if (postgres || !entry.value || entry.form != request::ValueForm::number || !target.classed.contains(entry.column)
        || names_rowid(entry.column, postgres, target))
        return {};
    const std::string& literal = *entry.value;
    int64_t integer = 0;
    const char* first = literal.data();
    const char* last = literal.data() + literal.size();
    const auto read = std::from_chars(first, last, integer);
    const bool digits = read.ec == std::errc{} && read.ptr == last;
    return "typeof(" + quote_column(entry.column, postgres, target) + ") = '" + (digits ? "integer" : "real") + "'";
}

void join(std::string& out, const std::string& term)
{
    if (term.empty())
        return;
    if (!out.empty())
        out += " AND ";
    out += term;
}

}  // namespace

KeyCondition key_condition(const std::vector<request::Entry>& key, bool postgres, const ChangeTarget& target)
{
    KeyCondition out;
    for (const auto& entry : key) {
        if (names_rowid(entry.column, postgres, target)) {
            out.by_rowid = true;
            out.identity = term(entry, postgres, target).first;
        }
    }
    for (const auto& entry : key) {
        auto [plain, exact] = term(entry, postgres, target);
        if (exact.empty()) {
            join(out.where, plain);
        } else if (target.primary_key.contains(entry.column) || postgres) {
            // The plain term keeps an index of the column's own collation usable.
            join(out.where, plain);
            join(out.where, exact);
        } else {
            join(out.where, exact);
        }
        join(out.where, class_term(entry, postgres, target));
        if (!out.by_rowid)
            join(out.identity, plain);
    }
    return out;
}

}  // namespace ovrin::sql
