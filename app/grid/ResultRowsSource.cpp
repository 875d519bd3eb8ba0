/*
 * Serves grid reads from a ResultRows that holds a shared result and the list of kept rows. Grid
 * row n maps to the nth kept entry. Every per-row reader goes through resultRow, which gives −1
 * when there is no result or the row is outside the list, and the reader then answers empty.
 */
#include "grid/ResultRowsSource.h"

#include "engine/QueryResult.h"

ResultRowsSource::ResultRowsSource(ResultRows rows, QString tableName, std::optional<QString> tableSchema,
                                   bool postgres)
    : rows_(std::move(rows)), tableName_(std::move(tableName)), tableSchema_(std::move(tableSchema)), postgres_(postgres)
{
}

QList<GridColumn> ResultRowsSource::gridColumns() const
{
    QList<GridColumn> out;
    if (!rows_.result)
        return out;
    const QList<ResultColumn>& columns = rows_.result->meta().columns;
    for (qsizetype i = 0; i < columns.size(); ++i)
        out.append({columns[i].name, columns[i].type, columns[i].numeric, qint64(i), false});
    return out;
}

qint64 ResultRowsSource::rowCount() const
{
    return rows_.result ? rows_.rows.size() : 0;
}

qint64 ResultRowsSource::resultRow(qint64 row) const
{
    return rows_.result && row >= 0 && row < rows_.rows.size() ? rows_.rows.at(row) : -1;
}

std::optional<QString> ResultRowsSource::displayText(qint64 row, qint64 column) const
{
    const qint64 at = resultRow(row);
    if (at < 0)
        return std::nullopt;
    return rows_.result->displayText(at, column, QueryResult::gridMaxChars);
}

std::optional<QString> ResultRowsSource::value(qint64 row, qint64 column) const
{
    const qint64 at = resultRow(row);
    if (at < 0)
        return std::nullopt;
    return rows_.result->value(at, column);
}

ResultBytes ResultRowsSource::resultBytes(qint64 row, qint64 column) const
{
    const qint64 at = resultRow(row);
    // A row outside, or a column listed in the result's boolColumns, gives a default-built
    // ResultBytes.
    if (at < 0 || (!rows_.result->boolColumns().isEmpty() && rows_.result->boolColumns().contains(column)))
        return {};
    const std::optional<QByteArrayView> bytes = rows_.result->cell(at, column);
    // Otherwise the first field is true. The second is true when cell() gave nothing (a null
    // cell), and the view is then empty.
    return {true, !bytes, bytes.value_or(QByteArrayView())};
}

std::optional<ResultRows> ResultRowsSource::resultRows(const GridRows& rows) const
{
    if (!rows_.result)
        return std::nullopt;
    // The new set shares the same result pointer. Any row outside the kept ones makes the whole
    // set absent rather than partial.
    ResultRows held{rows_.result, {}};
    held.rows.reserve(qsizetype(rows.size()));
    for (qint64 row : rows) {
        const qint64 kept = resultRow(row);
        if (kept < 0)
            return std::nullopt;
        held.rows.append(kept);
    }
    return held;
}
