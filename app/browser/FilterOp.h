#pragma once

#include <QList>
#include <QString>

#include <optional>

// A filter row's operator, sent to the engine by its wire name. The order of the cases is the
// order of the filter bar's operator pop-up.
enum class FilterOp {
    equal,
    notEqual,
    less,
    greater,
    lessOrEqual,
    greaterOrEqual,
    contains,
    notContains,
    startsWith,
    endsWith,
    like,
    notLike,
    isIn,
    notIn,
    isNull,
    isNotNull,
    isEmpty,
    isNotEmpty,
};

QList<FilterOp> allFilterOps();
QString filterOpWireName(FilterOp op);
// The pop-up text: symbols and SQL words as they stand, word titles in Danish.
QString filterOpTitle(FilterOp op);
// False for the four operators that test the column alone.
bool filterOpNeedsValue(FilterOp op);
// Only an exact (case-sensitive) wire name gives an operator.
std::optional<FilterOp> filterOpFromWireName(const QString& wireName);
