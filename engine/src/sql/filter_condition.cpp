/*
 * Writes one browse-page filter as SQL condition text for SQLite or PostgreSQL. The comparison and
 * pattern tables map each operator name to its SQL. filter_condition tries the comparisons first,
 * then the pattern operators, then the remaining names one by one, quoting values through
 * value_literal, like_pattern, quote_literal or value_list. compares_inexact_number tells whether
 * any number the filter compares would be rewritten on a column of numeric affinity.
 */
#include "sql/filter_condition.h"

#include "sql/like_pattern.h"
#include "sql/quote.h"
#include "sql/sqlite_number.h"
#include "sql/value_list.h"

#include <string_view>

namespace ovrin::sql {
namespace {

struct Comparison {
    std::string_view op;
    std::string_view sql;
};
// Each SQL piece carries its own spaces, so a condition is the column, then the piece, then the
// value.
constexpr Comparison comparisons[] = {
    {"=", " = "},
    {"!=", " <> "},
    {"<", " < "},
    {">", " > "},
    {"<=", " <= "},
    {">=", " >= "},
};

// A pattern operator: whether it negates, and where the wildcards go.
struct Match {
    std::string_view op;
    bool negated;
    bool leading;
    bool trailing;
};
// contains yields %v%, starts_with yields v%, and ends_with yields %v.
constexpr Match matches[] = {
    {"contains", false, true, true},
    {"not_contains", true, true, true},
    {"starts_with", false, false, true},
    {"ends_with", false, true, false},
};

bool is_comparison(std::string_view op)
{
    for (const auto& c : comparisons)
        if (op == c.op)
            return true;
    return false;
}

bool is_list(std::string_view op) { return op == "in" || op == "not_in"; }

}  // namespace

bool compares_inexact_number(const request::Filter& filter)
{
    // A filter without a value reads as the empty text.
    const std::string_view value = filter.value ? std::string_view(*filter.value) : std::string_view();
    if (is_comparison(filter.op))
        return sqlite_exact_literal(value).has_value();
    // For a list, one rewritable piece among the values is enough.
    if (is_list(filter.op))
        for (const std::string_view piece : value_pieces(value))
            if (sqlite_exact_literal(piece))
                return true;
    return false;
}

std::optional<std::string> filter_condition(const request::Filter& filter, bool postgres, bool numeric)
{
    const std::string_view op = filter.op;
    const std::string_view value = filter.value ? std::string_view(*filter.value) : std::string_view();
    const std::string column = quote_ident(filter.column);
    // The text operators cast on PostgreSQL so that they work on columns of any type.
    const std::string text = postgres ? column + "::text" : column;

    for (const auto& c : comparisons)
        if (op == c.op)
            return column + std::string(c.sql) + value_literal(value, postgres, numeric);

    for (const auto& m : matches) {
        if (op != m.op)
            continue;
        // SQLite's LIKE reads a pattern only up to a NUL: a value holding one is found by its
        // bytes, in ASCII case alike as LIKE finds.
        if (!postgres && value.find('\0') != std::string_view::npos) {
            const std::string lowered = "lower(" + quote_literal(value, false) + ")";
            const std::string found = "instr(lower(" + column + "), " + lowered + ")";
            // With both wildcards, instr finds the value anywhere; starts_with needs it to begin
            // at byte 1.
            if (m.leading && m.trailing)
                return (m.negated ? "NOT " : "") + found + " > 0";
            if (m.trailing)
                return found + " = 1";
            // ends_with compares trailing bytes as blobs: for a 3-byte value, substr with start -3
            // takes the column's last 3 bytes.
            const std::string bytes = "CAST(" + lowered + " AS BLOB)";
            return "substr(CAST(lower(" + column + ") AS BLOB), -length(" + bytes + ")) = " + bytes;
        }
        std::string out = text;
        out += m.negated ? " NOT " : " ";
        out += postgres ? "ILIKE " : "LIKE ";
        out += like_pattern(value, postgres, m.leading, m.trailing);
        if (!postgres)
            out += " ESCAPE '\\'";
        return out;
    }

    // like and not_like take the value as the pattern itself, wildcards included.
    if (op == "like")
        return text + " LIKE " + quote_literal(value, postgres);
    if (op == "not_like")
        return text + " NOT LIKE " + quote_literal(value, postgres);
    if (is_list(op)) {
        const std::string list = value_list(value, postgres, numeric);
        // An empty list yields none rather than an empty IN ().
        if (list.empty())
            return std::nullopt;
        return column + (op == "in" ? " IN (" : " NOT IN (") + list + ")";
    }
    if (op == "is_null")
        return column + " IS NULL";
    if (op == "is_not_null")
        return column + " IS NOT NULL";
    // The emptiness tests compare the text form on PostgreSQL, so they work on a column of any
    // type; a NULL value matches neither test.
    if (op == "is_empty")
        return text + " = ''";
    if (op == "is_not_empty")
        return text + " <> ''";
    return std::nullopt;
}

}  // namespace ovrin::sql
