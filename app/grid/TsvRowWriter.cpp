/*
 * Writes one row as tab-separated cells, each put on one line through addOneLine, with NULL for a
 * cell that has no value.
 */
#include "grid/TsvRowWriter.h"

void TsvRowWriter::row(ExportOutput& out, ExportCells& cells, qint64 row, bool first) const
{
    if (!first)
        out.add('\n');
    for (qsizetype c = 0; c < columns_.size(); ++c) {
        if (c > 0)
            out.add('\t');
        // An absent value after a failed output stops the row; otherwise it is written as NULL.
        if (const std::optional<QByteArrayView> v = cells.wholeValue(out, row, columns_[c]))
            addOneLine(out, *v, false);
        else if (out.failed())
            return;
        else
            out.add("NULL");
    }
}
