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

// One entry's column and value, as its terms write them.
struct Term {
    const request::Entry& entry;
    bool rowid;  // the column is SQLite's rowid
    bool postgres;
    bool numeric;
    TextUnits units;
};

void add_column(BoundSql& out, const Term& term)
{
    if (term.rowid)
        out.append("rowid");
    else
        out.append_name(term.entry.column);
}

// After `head`: "col" = value, or "col" IS NULL.
void add_plain(BoundSql& out, std::string_view head, const Term& term)
{
    if (std::optional<BoundPiece> piece = term.postgres ? std::nullopt : sqlite_piece(term.entry, term.numeric, term.units)) {
        out.add_term(head, term.rowid ? std::string_view("rowid") : std::string_view(term.entry.column), !term.rowid, " = ",
                     piece->literal, piece->quoted, std::move(piece->value));
        return;
    }
    out.append(head);
    add_column(out, term);
    if (!term.entry.value) {
        out.append(" IS NULL");
        return;
    }
    out.append(" = ");
    add_value(out, term.entry, term.postgres, term.numeric, term.units);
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
    return "typeof(" + quote_ident(entry.column) + ") = '" + (digits ? "integer" : "real") + "'";
}

void add_exact(BoundSql& out, const Term& term, ExactTerm kind)
{
    switch (kind) {
    case ExactTerm::binary_collation:
        add_plain(out, {}, term);
        out.append(" COLLATE BINARY");
        return;
    case ExactTerm::c_collation:
        add_plain(out, {}, term);
        out.append(" COLLATE \"C\"");
        return;
    case ExactTerm::text:
    case ExactTerm::text_c_collation:
        add_column(out, term);
        out.append("::text = ");
        add_value(out, term.entry, term.postgres, term.numeric, term.units);
        if (kind == ExactTerm::text_c_collation)
            out.append(" COLLATE \"C\"");
        return;
    }
}

// What an entry's plain term needs beside it to name its value exactly; none when the plain
// term does.
std::optional<ExactTerm> exact_term(const request::Entry& entry, bool postgres, const ChangeTarget& target)
{
    const auto loose = target.exact.find(entry.column);
    if (!entry.value || loose == target.exact.end() || names_rowid(entry.column, postgres, target))
        return std::nullopt;
    // A collation compares only texts.
    if (loose->second == ExactTerm::binary_collation && entry.form != request::ValueForm::text
        && entry.form != request::ValueForm::text_bytes)
        return std::nullopt;
    return loose->second;
}

}  // namespace

KeyCondition add_key_condition(BoundSql& out, const std::vector<request::Entry>& key, bool postgres, const ChangeTarget& target)
{
    KeyCondition condition;
    bool exact = false;
    const BoundSql::Position start = out.position();
    const auto and_after = [](const BoundSql& to, BoundSql::Position from) {
        return to.position() == from ? std::string_view() : std::string_view(" AND ");
    };
    const auto term_of = [&](const request::Entry& entry) {
        const bool rowid = names_rowid(entry.column, postgres, target);
        // The row identity is an integer.
        const bool numeric = !postgres && (rowid || target.numeric.contains(entry.column));
        return Term{entry, rowid, postgres, numeric, target.text_units};
    };
    for (const auto& entry : key) {
        const Term term = term_of(entry);
        const std::optional<ExactTerm> kind = exact_term(entry, postgres, target);
        if (term.rowid) {
            // The row identity's term, alone, finds the row again.
            condition.by_rowid = true;
            const std::string_view head = and_after(out, start);
            const BoundSql::Position at = out.position();
            add_plain(out, head, term);
            condition.identity = out.since({at.text + head.size(), at.shape + head.size(), at.values});
        } else if (!kind) {
            add_plain(out, and_after(out, start), term);
        } else {
            // The plain term keeps an index of the column's own collation usable.
            if (target.primary_key.contains(entry.column) || postgres)
                add_plain(out, and_after(out, start), term);
            add_exact(out.append(and_after(out, start)), term, *kind);
            exact = true;
        }
        if (const std::string type_term = class_term(entry, postgres, target); !type_term.empty()) {
            out.append(and_after(out, start)).append(type_term);
            exact = true;
        }
    }
    if (exact && !condition.by_rowid) {
        BoundSql& identity = condition.identity.emplace();
        for (const auto& entry : key)
            add_plain(identity, and_after(identity, {}), term_of(entry));
    }
    return condition;
}

}  // namespace ovrin::sql
