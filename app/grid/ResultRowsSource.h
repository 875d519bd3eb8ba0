#pragma once

#include "grid/GridSource.h"

// A read-only source over a result's rows held apart from their tab, so that a long copy can
// be built on another thread while the tab goes on changing: row n is the nth of the rows kept.
// Answers value() and resultBytes() exactly as the tab did for those rows.
class ResultRowsSource : public GridSource {
public:
    ResultRowsSource(ResultRows rows, QString tableName, std::optional<QString> tableSchema, bool postgres);

    QList<GridColumn> gridColumns() const override;
    qint64 rowCount() const override;
    bool canEdit() const override { return false; }
    std::optional<QString> displayText(qint64 row, qint64 column) const override;
    std::optional<QString> value(qint64 row, qint64 column) const override;
    CellState cellState(qint64, qint64) const override { return CellState::normal; }
    void setValue(const std::optional<QString>&, qint64, qint64) override {}
    std::optional<bool> sortIndicator(qint64) const override { return std::nullopt; }
    void toggleSort(qint64) override {}
    void deleteRows(const GridRows&) override {}
    void duplicateRows(const GridRows&) override {}
    const std::shared_ptr<const QueryResult>& result() const override { return rows_.result; }
    QString tableName() const override { return tableName_; }
    std::optional<QString> tableSchema() const override { return tableSchema_; }
    bool isPostgres() const override { return postgres_; }
    ResultBytes resultBytes(qint64 row, qint64 column) const override;
    std::optional<ResultRows> resultRows(const GridRows& rows) const override;

private:
    // The kept row's row in the result; −1 outside.
    qint64 resultRow(qint64 row) const;

    ResultRows rows_;
    QString tableName_;
    std::optional<QString> tableSchema_;
    bool postgres_;
};
