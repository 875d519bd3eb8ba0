#include "sql/key_condition.h"

#include "sql/change_statement.h"
#include "sql/quote.h"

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
std::pair<BoundSql, BoundSql> term(const request::Entry& entry, bool postgres, const ChangeTarget& target)
{
    const std::string column = quote_column(entry.column, postgres, target);
    if (!entry.value)
        return {column + " IS NULL", {}};
    // The row identity is an integer.
    const bool numeric = !postgres && (target.numeric.contains(entry.column) || names_rowid(entry.column, postgres, target));
    const BoundSql literal = value_literal(entry, postgres, numeric);
    const BoundSql plain = BoundSql(column + " = ") + literal;
    const auto loose = target.exact.find(entry.column);
    if (loose == target.exact.end() || names_rowid(entry.column, postgres, target))
        return {plain, {}};
    switch (loose->second) {
    case ExactTerm::binary_collation:
        // A collation compares only texts.
        if (entry.form != request::ValueForm::text && entry.form != request::ValueForm::text_bytes)
            return {plain, {}};
        return {plain, BoundSql(plain).append(" COLLATE BINARY")};
    case ExactTerm::c_collation:
        return {plain, BoundSql(plain).append(" COLLATE \"C\"")};
    case ExactTerm::text:
        return {plain, BoundSql(column + "::text = ") + literal};
    case ExactTerm::text_c_collation:
        return {plain, (BoundSql(column + "::text = ") + literal).append(" COLLATE \"C\"")};
    }
    return {plain, {}};
}

void join(BoundSql& out, const BoundSql& term)
{
    if (term.empty())
        return;
    if (!out.empty())
        out.append(" AND ");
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
        if (!out.by_rowid)
            join(out.identity, plain);
    }
    return out;
}

}  // namespace ovrin::sql
