#pragma once

#include "grid/RowWriter.h"

#include <functional>

// A Markdown table: the column names and a line that aligns numeric columns right, then one
// line per row with each cell on one line and its bars escaped, NULL as "NULL".
class MarkdownRowWriter : public RowWriter {
public:
    using RowWriter::RowWriter;

    void start(ExportOutput& out) const override;
    void row(ExportOutput& out, ExportCells& cells, qint64 row, bool first) const override;

private:
    void addLine(ExportOutput& out, const std::function<void(const GridColumn&)>& cell) const;
};
