/*
 * Maps each filter operator to its wire name and its shown title through one table. namesOf
 * indexes that table by the operator's numeric value. allFilterOps lists the operators in table
 * order, which is the order the filter bar's combo shows them. filterOpFromWireName searches the
 * table and returns none for an unknown name.
 */
#include "browser/FilterOp.h"

#include <array>

namespace {

struct OpNames {
    FilterOp op;
    const char* wireName;
    const char* title;  // UTF-8
};

// namesOf indexes this table by the enum's value, so each row must sit at its operator's value,
// starting from equal at 0. Titles are UTF-8 and carry the ≠, ≤ and ≥ signs as escapes.
constexpr std::array<OpNames, 18> opNames{{
    {FilterOp::equal, "=", "="},
    {FilterOp::notEqual, "!=", "\u2260"},
    {FilterOp::less, "<", "<"},
    {FilterOp::greater, ">", ">"},
    {FilterOp::lessOrEqual, "<=", "\u2264"},
    {FilterOp::greaterOrEqual, ">=", "\u2265"},
    {FilterOp::contains, "contains", "indeholder"},
    {FilterOp::notContains, "not_contains", "indeholder ikke"},
    {FilterOp::startsWith, "starts_with", "starter med"},
    {FilterOp::endsWith, "ends_with", "slutter med"},
    {FilterOp::like, "like", "LIKE"},
    {FilterOp::notLike, "not_like", "NOT LIKE"},
    {FilterOp::isIn, "in", "IN"},
    {FilterOp::notIn, "not_in", "NOT IN"},
    {FilterOp::isNull, "is_null", "IS NULL"},
    {FilterOp::isNotNull, "is_not_null", "IS NOT NULL"},
    {FilterOp::isEmpty, "is_empty", "er tom"},
    {FilterOp::isNotEmpty, "is_not_empty", "er ikke tom"},
}};

const OpNames& namesOf(FilterOp op)
{
    return opNames[static_cast<size_t>(op)];
}

}  // namespace

QList<FilterOp> allFilterOps()
{
    QList<FilterOp> ops;
    for (const OpNames& names : opNames)
        ops.append(names.op);
    return ops;
}

QString filterOpWireName(FilterOp op)
{
    return QString::fromLatin1(namesOf(op).wireName);
}

QString filterOpTitle(FilterOp op)
{
    return QString::fromUtf8(namesOf(op).title);
}

bool filterOpNeedsValue(FilterOp op)
{
    // This relies on the same order: every operator before isNull takes a value, and isNull,
    // isNotNull, isEmpty and isNotEmpty, which come after it, take none.
    return op < FilterOp::isNull;
}

std::optional<FilterOp> filterOpFromWireName(const QString& wireName)
{
    for (const OpNames& names : opNames) {
        if (wireName == QLatin1String(names.wireName))
            return names.op;
    }
    return std::nullopt;
}
