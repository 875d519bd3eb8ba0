/*
 * Writes a Markdown table. start writes the header line and the alignment line, and row writes one
 * line per row. Both build every line through addLine, which frames the text that a per-column
 * callback writes with "| " at the start, " | " between cells and " |" at the end.
 */
#include "grid/MarkdownRowWriter.h"

void MarkdownRowWriter::addLine(ExportOutput& out, const std::function<void(const GridColumn&)>& cell) const
{
    out.add("| ");
    for (qsizetype c = 0; c < columns_.size(); ++c) {
        if (c > 0)
            out.add(" | ");
        cell(columns_[c]);
    }
    out.add(" |\n");
}

void MarkdownRowWriter::start(ExportOutput& out) const
{
    addLine(out, [&](const GridColumn& column) { addOneLine(out, column.name.toUtf8(), true); });
    addLine(out, [&](const GridColumn& column) { out.add(column.numeric ? "---:" : "---"); });
}

void MarkdownRowWriter::row(ExportOutput& out, ExportCells& cells, qint64 row, bool) const
{
    addLine(out, [&](const GridColumn& column) {
        // When wholeValue gives nothing, NULL is written only if the output has not failed, so
        // that a refused value leaves its reason as the last thing in the output.
        if (const std::optional<QByteArrayView> v = cells.wholeValue(out, row, column))
            addOneLine(out, *v, true);
        else if (!out.failed())
            out.add("NULL");
    });
}
