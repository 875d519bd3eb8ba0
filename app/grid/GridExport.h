#pragma once

#include "base/Expected.h"
#include "grid/GridSource.h"

#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The one writer of the five export and copy formats. It reads cells through a GridSource
// only (ExportCells), writes as it goes (a file export never holds the whole text, see
// ExportOutput), each format's rows by its own RowWriter, and keeps nothing between calls.
namespace GridExport {

enum class Format { tsv,
                    csv,
                    json,
                    markdown,
                    sqlInsert };

// Declaration order, which is also the order of the copy-as menu.
QList<Format> allFormats();
// The text that names a format in a menu item's data ("tsv", "csv", "json", "markdown",
// "sqlInsert"), and back.
QString formatText(Format format);
std::optional<Format> formatFromText(const QString& text);
QString formatTitle(Format format);
QString formatExtension(Format format);

// Writes one export piece by piece: header at the first rows, footer at finish(). Lets a long
// export run in slices between events.
class Writer {
public:
    // Absent columns mean the source's own; the text is UTF-8 without a byte order mark.
    Writer(QIODevice& out, const GridSource& source, const std::optional<QList<GridColumn>>& columns, Format format);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // SQLite rows' values as the database stores them (see GridSource::readStoredRows): SQL
    // INSERT's of every row written; the other formats' of the rows that rowsShownCut() names,
    // whose long blobs they write whole from them. Set before the first rows. Without them a
    // SQLite value is written from its text, and one that is known to be cut (a long blob) is
    // refused.
    void setStoredRows(std::shared_ptr<const StoredRows> rows);

    // False once a write failed or a value was refused; finish() then gives the reason.
    bool writeRows(const GridRows& rows);
    // Rows first … end − 1, in order. Rows a source holds in its result are formatted
    // on other threads meanwhile, and written, in order, at later calls, by writeFormatted()
    // or by finish(), which waits for them.
    bool writeRange(qint64 first, qint64 end);
    // Writes the rows formatted elsewhere that are done, without waiting for the others; how
    // many parts are still being formatted.
    qsizetype writeFormatted();
    Expected<void, QString> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A text in memory, for the clipboard, or why a value was refused (then no text).
using Rendered = Expected<QString, QString>;
// The rows (in ascending order) as Writer writes them, with SQLite rows' stored values (see
// Writer::setStoredRows).
Rendered renderText(const GridSource& source, const GridRows& rows, const std::optional<QList<GridColumn>>& columns,
                    Format format, std::shared_ptr<const StoredRows> stored = nullptr);
// One cell's value as copied, "NULL" for NULL; a SQLite blob shown cut comes whole from `stored`
// (the row's stored values) or is refused.
Rendered renderCell(const GridSource& source, qint64 row, const GridColumn& column,
                    const std::shared_ptr<const StoredRows>& stored);

// The rows among `rows` that hold, in one of `columns`, a SQLite blob the source shows cut (its
// first 4,096 bytes and "…"): the text formats write those values whole only from the rows'
// stored values. GUI thread, as every call of the source.
GridRows rowsShownCut(const GridSource& source, const GridRows& rows, const QList<GridColumn>& columns);

// The rows among `rows` whose stored values a text of `format` is written with (see
// Writer::setStoredRows): none when the source reads none; for SQL INSERT every row; for the
// other formats, and a cell copied alone, the rows rowsShownCut() names. GUI thread.
GridRows rowsToReadStored(const GridSource& source, const GridRows& rows, const QList<GridColumn>& columns,
                          Format format);

}  // namespace GridExport
