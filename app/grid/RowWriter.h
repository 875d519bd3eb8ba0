#pragma once

#include "grid/ExportCells.h"
#include "grid/ExportOutput.h"
#include "grid/GridSource.h"

#include <QByteArrayView>
#include <QList>

// One format's rows as an export or a copy writes them into its output: what comes before the
// first row, each row, and what comes after the last. Prepared when made and not changed
// afterwards, so the threads that format rows at once share one.
//
// The escaping the formats do works on UTF-8 bytes: every character it looks for is ASCII,
// and no byte of a longer character is below 0x80.
class RowWriter {
public:
    explicit RowWriter(QList<GridColumn> columns) : columns_(std::move(columns)) {}
    virtual ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // The text before the first row (a header), written at the first rows.
    virtual void start(ExportOutput& out) const;
    // One row, its cells read through `cells`; `first` tells the first row written. A value
    // refused stops the output, which then gives the reason.
    virtual void row(ExportOutput& out, ExportCells& cells, qint64 row, bool first) const = 0;
    // The text after the last row; `anyRow` tells whether any row was written.
    virtual void end(ExportOutput& out, bool anyRow) const;

protected:
    // A cell as one line: every tab and line feed becomes one space (the bar is escaped for
    // Markdown, which keeps its tabs). A carriage return stays, as the value holds it.
    static void addOneLine(ExportOutput& out, QByteArrayView text, bool markdown);

    const QList<GridColumn> columns_;
};
