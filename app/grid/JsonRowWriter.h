#pragma once

#include "grid/RowWriter.h"

#include <QByteArray>

// A JSON array of one object per row, members in the order of their keys; a numeric column's
// value is a number where its text is one, NULL is null.
class JsonRowWriter : public RowWriter {
public:
    explicit JsonRowWriter(QList<GridColumn> columns);

    void row(ExportOutput& out, ExportCells& cells, qint64 row, bool first) const override;
    void end(ExportOutput& out, bool anyRow) const override;

private:
    // Each column's key, and the columns in the order of their keys.
    QList<QByteArray> keys_;
    QList<qsizetype> order_;
};
