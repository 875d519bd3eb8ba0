/*
 * Gives the default start and end, which write nothing, for formats without a header or a trailer,
 * and the shared writer that puts a cell on one line.
 */
#include "grid/RowWriter.h"

RowWriter::~RowWriter() = default;

void RowWriter::start(ExportOutput&) const {}

void RowWriter::end(ExportOutput&, bool) const {}

void RowWriter::addOneLine(ExportOutput& out, QByteArrayView text, bool markdown)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Each replaced character first writes the run before it. For "a\nb" the output gets "a"
        // and " ", then "b" from the final slice.
        if (c == '\n' || (c == '\t' && !markdown)) {
            out.add(text.sliced(from, i - from));
            out.add(' ');
            from = i + 1;
        } else if (c == '|' && markdown) {
            out.add(text.sliced(from, i - from));
            out.add("\\|");
            from = i + 1;
        }
    }
    out.add(text.sliced(from));
}
