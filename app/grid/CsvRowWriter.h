#pragma once

#include "grid/RowWriter.h"

// Comma-separated rows after a line of column names, each line ended by a line feed; a field
// holding a comma, a quote or a line break is quoted, its quotes doubled. NULL is an empty
// field.
class CsvRowWriter : public RowWriter {
public:
    using RowWriter::RowWriter;

    void start(ExportOutput& out) const override;
    void row(ExportOutput& out, ExportCells& cells, qint64 row, bool first) const override;
};
