/*
 * Serves grid cells out of a query result through a list that maps display rows to result rows.
 * Each display row goes through resultRow to a stored row, and every cell read looks up the result
 * at that row. With no result there are no columns and no rows, and every read comes back empty.
 */
#include "grid/StoredRowsSource.h"

#include "engine/QueryResult.h"

StoredRowsSource::StoredRowsSource(StoredRows rows, QString tableName, bool postgres)
    : rows_(std::move(rows)), tableName_(std::move(tableName)), postgres_(postgres)
{
}

QList<GridColumn> StoredRowsSource::gridColumns() const
{
    QList<GridColumn> out;
    if (!rows_.result)
        return out;
    const QList<ResultColumn>& columns = rows_.result->meta().columns;
    for (qsizetype i = 0; i < columns.size(); ++i)
        out.append({columns[i].name, columns[i].type, columns[i].numeric, qint64(i), false});
    return out;
}

qint64 StoredRowsSource::rowCount() const
{
    return rows_.result ? rows_.resultRows.size() : 0;
}

// Gives -1 when there is no result or the row is out of range, and every reader below turns -1
// into an empty answer.
qint64 StoredRowsSource::resultRow(qint64 row) const
{
    return rows_.result && row >= 0 && row < rows_.resultRows.size() ? rows_.resultRows.at(row) : -1;
}

std::optional<QString> StoredRowsSource::displayText(qint64 row, qint64 column) const
{
    const qint64 stored = resultRow(row);
    if (stored < 0)
        return std::nullopt;
    return rows_.result->displayText(stored, column, QueryResult::gridMaxChars);
}

std::optional<QString> StoredRowsSource::value(qint64 row, qint64 column) const
{
    const qint64 stored = resultRow(row);
    if (stored < 0)
        return std::nullopt;
    return rows_.result->value(stored, column);
}

CellBytes StoredRowsSource::cellBytes(qint64 row, qint64 column) const
{
    const qint64 stored = resultRow(row);
    // An unmapped row, or a column the result lists among its bool columns, gives a default
    // CellBytes; otherwise the second field is set when cell() returns no bytes.
    if (stored < 0 || (!rows_.result->boolColumns().isEmpty() && rows_.result->boolColumns().contains(column)))
        return {};
    const std::optional<QByteArrayView> bytes = rows_.result->cell(stored, column);
    return {true, !bytes, bytes.value_or(QByteArrayView())};
}

std::optional<StoredRows> StoredRowsSource::storedRows(const GridRows& rows) const
{
    if (!rows_.result)
        return std::nullopt;
    StoredRows stored{rows_.result, {}};
    stored.resultRows.reserve(qsizetype(rows.size()));
    // A single row outside the mapping makes the whole answer absent: rows {0, 5} over 3 mapped
    // rows give nullopt. The copy shares the same result.
    for (qint64 row : rows) {
        const qint64 kept = resultRow(row);
        if (kept < 0)
            return std::nullopt;
        stored.resultRows.append(kept);
    }
    return stored;
}
