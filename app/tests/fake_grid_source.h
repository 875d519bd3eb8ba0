// A grid source over rows held in memory, for tests about the logic above the contract
// (exports, the grid's model and actions). Records the calls the grid makes.
#pragma once

#include "grid/GridSource.h"

#include <QList>

#include <map>
#include <vector>

// Its members are public so a test sets columns, rows and flags directly and reads back the calls
// recorded in sortClicks, deleted, duplicated and cellReads. Each override that changes data calls
// raiseGridVersion. deleteRows only records the request and leaves rows in place.
class FakeGridSource : public GridSource {
public:
    using Row = std::vector<std::optional<QString>>;

    QList<GridColumn> columns;
    std::vector<Row> rows;
    bool editable = false;
    bool postgres = false;
    QString table = QStringLiteral("people");
    // Keyed by (row, column); a cell with no entry reports CellState::normal.
    std::map<std::pair<qint64, qint64>, CellState> states;
    std::map<qint64, bool> sorted;  // column → descending
    QList<qint64> sortClicks;
    QList<GridRows> deleted;
    QList<GridRows> duplicated;
    // Rows with an entry report that text as their fault; all others report none.
    std::map<qint64, QString> rowFaults;
    // Mutable so the const displayText can count reads, letting tests check how many cells the
    // grid asked for.
    mutable qint64 cellReads = 0;

    QList<GridColumn> gridColumns() const override { return columns; }
    qint64 rowCount() const override { return qint64(rows.size()); }
    bool canEdit() const override { return editable; }
    std::optional<QString> rowFault(qint64 row) const override
    {
        const auto it = rowFaults.find(row);
        return it == rowFaults.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    // Cuts the value to its first 300 characters and turns newline, tab and carriage return into
    // spaces, so "a\nb" shows as "a b". A null cell stays nullopt.
    std::optional<QString> displayText(qint64 row, qint64 column) const override
    {
        ++cellReads;
        std::optional<QString> text = value(row, column);
        if (text)
            text = text->left(300).replace(u'\n', u' ').replace(u'\t', u' ').replace(u'\r', u' ');
        return text;
    }
    // A row or column out of range gives nullopt, the same answer as a stored null cell.
    std::optional<QString> value(qint64 row, qint64 column) const override
    {
        if (row < 0 || row >= rowCount() || column < 0 || column >= qint64(rows[size_t(row)].size()))
            return std::nullopt;
        return rows[size_t(row)][size_t(column)];
    }
    CellState cellState(qint64 row, qint64 column) const override
    {
        auto it = states.find({row, column});
        return it == states.end() ? CellState::normal : it->second;
    }
    // Marks the cell edited, so cellState then reports CellState::edited for it.
    void setValue(const std::optional<QString>& v, qint64 row, qint64 column) override
    {
        rows[size_t(row)][size_t(column)] = v;
        states[{row, column}] = CellState::edited;
        raiseGridVersion();
    }
    std::optional<bool> sortIndicator(qint64 column) const override
    {
        auto it = sorted.find(column);
        return it == sorted.end() ? std::nullopt : std::optional<bool>(it->second);
    }
    // The first click on a column sets ascending (false). A second click on that ascending column
    // gives descending, and a third gives ascending again. The other columns' indicators are
    // cleared each time.
    void toggleSort(qint64 column) override
    {
        sortClicks.append(column);
        const bool descending = sorted.count(column) && !sorted[column];
        sorted.clear();
        sorted[column] = descending;
        raiseGridVersion();
    }
    void deleteRows(const GridRows& r) override
    {
        deleted.append(r);
        raiseGridVersion();
    }
    // Appends a copy of each listed row at the end of rows, in the order given.
    void duplicateRows(const GridRows& r) override
    {
        duplicated.append(r);
        for (qint64 row : r)
            rows.push_back(rows[size_t(row)]);
        raiseGridVersion();
    }
    QString tableName() const override { return table; }
    bool isPostgres() const override { return postgres; }

    // Marks the rows' change for the grid, as a provider does after it reloads.
    void changed() { raiseGridVersion(); }
};
