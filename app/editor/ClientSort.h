#pragma once

#include <QByteArrayView>
#include <QList>

#include <functional>
#include <optional>

class QueryResult;

// The query tab's sort of a result on the client: a total order, so the sort always ends
// with every row once. Ascending: numbers (numeric columns only), then texts and NaN in the
// platform's file-name order (case-insensitive, locale-aware, digit runs by value), then
// NULL; descending reverses the values, and equal values keep their result order either way.
// Keys are computed once per row (parsed numbers, ICU collation keys), never per comparison.
class ClientSort {
public:
    // A cell's bytes by result row; absent for NULL.
    using CellReader = std::function<std::optional<QByteArrayView>(qint64 row)>;

    // Result row indexes in sorted order.
    static QList<qint64> order(qint64 rowCount, const CellReader& cell, bool numeric, bool boolColumn,
                               bool descending);
    static QList<qint64> order(const QueryResult& result, qint64 column, bool descending);

    // The whole text is a number as strtod reads it in the C locale (no leading blank).
    static std::optional<double> parseNumber(QByteArrayView text);
};
