#pragma once

#include "grid/RowWriter.h"

// Tab-separated rows: no header, a line feed between rows, each cell on one line, NULL as
// "NULL".
class TsvRowWriter : public RowWriter {
public:
    using RowWriter::RowWriter;

    void row(ExportOutput& out, ExportCells& cells, qint64 row, bool first) const override;
};
