#include "grid/GridExport.h"

#include "base/Utf8Text.h"
#include "engine/QueryResult.h"
#include "grid/CsvRowWriter.h"
#include "grid/ExportCells.h"
#include "grid/ExportOutput.h"
#include "grid/JsonRowWriter.h"
#include "grid/MarkdownRowWriter.h"
#include "grid/ShownBlob.h"
#include "grid/SQLInsertRowWriter.h"
#include "grid/TsvRowWriter.h"

#include <QBuffer>
#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace GridExport {

namespace {

std::shared_ptr<const RowWriter> rowWriter(Format format, QList<GridColumn> columns, const QString& table,
                                           const std::optional<QString>& schema, bool postgres)
{
    // A heading reads as the grid shows the column: a byte that is not UTF-8 as its code. The
    // SQL INSERT names what the codes stand for.
    if (format != Format::sqlInsert)
        for (GridColumn& column : columns)
            column.name = readableText(column.name);
    switch (format) {
    case Format::tsv: return std::make_shared<TsvRowWriter>(std::move(columns));
    case Format::csv: return std::make_shared<CsvRowWriter>(std::move(columns));
    case Format::json: return std::make_shared<JsonRowWriter>(std::move(columns));
    case Format::markdown: return std::make_shared<MarkdownRowWriter>(std::move(columns));
    case Format::sqlInsert: return std::make_shared<SQLInsertRowWriter>(std::move(columns), schema, table, postgres);
    }
    return std::make_shared<TsvRowWriter>(std::move(columns));
}

}  // namespace

struct Writer::State {
    State(QIODevice& device, const GridSource& source, QList<GridColumn> columns, Format format)
        : out(device), source(source), cells(source),
          writer(rowWriter(format, std::move(columns), source.tableName(), source.tableSchema(), source.isPostgres()))
    {
    }
    // A state that writes rows after the first into `out` exactly as `from` would. It shares
    // only what no one changes meanwhile: the row writer, the stored values and the result,
    // whose cells are read-only.
    State(ExportOutput out, const State& from)
        : out(std::move(out)), source(from.source), cells(from.cells), writer(from.writer), started(true), anyRow(true)
    {
    }

    ExportOutput out;
    const GridSource& source;
    ExportCells cells;
    const std::shared_ptr<const RowWriter> writer;
    bool started = false;
    bool anyRow = false;

    void row(ExportOutput& to, qint64 row, bool first) { writer->row(to, cells, row, first); }
    void rows(qint64 first, qint64 end);
    // Rows first + from … first + end − 1 from the result's rows `at`, while the cells read a result.
    void rowsFromResult(ExportOutput& to, const QList<qint64>& at, qint64 first, qint64 from, qint64 end, bool scattered);
    // Rows from … end − 1 of `at` formatted on a pool thread by a copy of this state, never
    // the first rows written: their text, in chunks, and a value refused there.
    struct Formatted {
        QList<QByteArray> text;
        std::optional<QString> failure;
    };
    QFuture<Formatted> rowsFromResultElsewhere(const QList<qint64>& at, qint64 first, qint64 from, qint64 end,
                                               bool scattered);
    // The text of rows handed to other threads and not yet written, oldest first.
    QList<QFuture<Formatted>> pending;
    // Writes it in order: all of it, waiting for what is not done yet, or (not `wait`) up to
    // the first part still being formatted.
    void drain(bool wait = true);
    void start()
    {
        if (!started) {
            started = true;
            writer->start(out);
        }
    }
};

Writer::Writer(QIODevice& device, const GridSource& source, const std::optional<QList<GridColumn>>& columns,
               Format format)
    : state_(std::make_unique<State>(device, source, columns ? *columns : source.gridColumns(), format))
{
}

Writer::~Writer() = default;

void Writer::setStoredRows(std::shared_ptr<const StoredRows> rows)
{
    state_->cells.setStored(std::move(rows));
}

bool Writer::writeRows(const GridRows& rows)
{
    state_->start();
    state_->drain();
    for (qint64 row : rows) {
        if (state_->out.failed())
            return false;
        state_->row(state_->out, row, !state_->anyRow);
        state_->anyRow = true;
    }
    return !state_->out.failed();
}

qsizetype Writer::writeFormatted()
{
    state_->drain(false);
    return state_->pending.size();
}

bool Writer::writeRange(qint64 first, qint64 end)
{
    state_->start();
    state_->rows(first, end);
    return !state_->out.failed();
}

void Writer::State::rows(qint64 first, qint64 end)
{
    if (end <= first)
        return;
    GridRows range;
    range.insertRange(first, end - 1);
    std::optional<ResultRows> rows = source.resultRows(range);
    if (!rows || rows->rows.size() != end - first) {
        drain();
        for (qint64 r = first; r < end && !out.failed(); ++r) {
            row(out, r, !anyRow);
            anyRow = true;
        }
        return;
    }
    cells.setResult(rows->result);
    const QList<qint64>& at = rows->rows;
    qint64 from = 0;
    if (!anyRow) {
        // The first row opens the text differently in some formats.
        cells.setResultRow(at[0]);
        row(out, first, true);
        anyRow = true;
        from = 1;
    }
    const qint64 count = at.size() - from;
    const bool scattered = count > 1 && !std::is_sorted(at.begin(), at.end());
    // Formatting is most of an export's work: runs of a slice's rows are formatted on a few
    // threads at once (in a sorted order, their waits on scattered rows overlap too). They are
    // written at the next slice, so the threads go on with these rows meanwhile.
    constexpr qint64 minimumRun = 256;
    const qint64 runs = std::max<qint64>(1, std::min<qint64>({QThread::idealThreadCount(), 4, count / minimumRun}));
    const qint64 runLength = (count + runs - 1) / runs;
    for (qint64 start = from; start < at.size(); start += runLength)
        pending.append(rowsFromResultElsewhere(at, first, start, std::min<qint64>(at.size(), start + runLength), scattered));
    drain(false);
    cells.setResult(nullptr);
}

void Writer::State::drain(bool wait)
{
    while (!pending.isEmpty() && (wait || pending.constFirst().isFinished())) {
        const Formatted rows = pending.constFirst().result();
        pending.removeFirst();
        out.add(rows.text);
        if (rows.failure)
            out.fail(*rows.failure);
    }
}

void Writer::State::rowsFromResult(ExportOutput& to, const QList<qint64>& at, qint64 first, qint64 from, qint64 end, bool scattered)
{
    // Scattered rows are also asked for two batches ahead in a tight loop of their own, so
    // that the waits for them overlap instead of adding up.
    constexpr qint64 batch = 32;
    const auto ahead = [&](qint64 start) {
        for (qint64 i = start; i < std::min(end, start + batch); ++i)
            cells.result()->prefetchRow(at[i]);
    };
    if (scattered) {
        ahead(from);
        ahead(from + batch);
    }
    for (qint64 i = from; i < end && !to.failed(); ++i) {
        if (scattered && (i - from) % batch == 0)
            ahead(i + 2 * batch);
        cells.setResultRow(at[i]);
        row(to, first + i, !anyRow);
        anyRow = true;
    }
}

QFuture<Writer::State::Formatted> Writer::State::rowsFromResultElsewhere(const QList<qint64>& at, qint64 first, qint64 from,
                                                                         qint64 end, bool scattered)
{
    // The copy is made here: the rows are formatted while this state goes on.
    auto text = std::make_shared<QList<QByteArray>>();
    auto copy = std::make_shared<State>(ExportOutput(*text), *this);
    return QtConcurrent::run([text, copy, at, first, from, end, scattered] {
        copy->rowsFromResult(copy->out, at, first, from, end, scattered);
        const Expected<void, QString> finished = copy->out.finish();
        return Formatted{std::move(*text), finished ? std::nullopt : std::optional(finished.error())};
    });
}

Expected<void, QString> Writer::finish()
{
    writeRows({});
    state_->writer->end(state_->out, state_->anyRow);
    return state_->out.finish();
}

QList<Format> allFormats()
{
    return {Format::tsv, Format::csv, Format::json, Format::markdown, Format::sqlInsert};
}

QString formatText(Format format)
{
    switch (format) {
    case Format::tsv: return QStringLiteral("tsv");
    case Format::csv: return QStringLiteral("csv");
    case Format::json: return QStringLiteral("json");
    case Format::markdown: return QStringLiteral("markdown");
    case Format::sqlInsert: return QStringLiteral("sqlInsert");
    }
    return {};
}

std::optional<Format> formatFromText(const QString& text)
{
    for (Format format : allFormats()) {
        if (formatText(format) == text)
            return format;
    }
    return std::nullopt;
}

QString formatTitle(Format format)
{
    switch (format) {
    case Format::tsv: return QStringLiteral("Tabulatorsepareret");
    case Format::csv: return QStringLiteral("CSV");
    case Format::json: return QStringLiteral("JSON");
    case Format::markdown: return QStringLiteral("Markdown");
    case Format::sqlInsert: return QStringLiteral("SQL INSERT");
    }
    return {};
}

QString formatExtension(Format format)
{
    switch (format) {
    case Format::tsv: return QStringLiteral("tsv");
    case Format::csv: return QStringLiteral("csv");
    case Format::json: return QStringLiteral("json");
    case Format::markdown: return QStringLiteral("md");
    case Format::sqlInsert: return QStringLiteral("sql");
    }
    return {};
}

Rendered renderText(const GridSource& source, const GridRows& rows, const std::optional<QList<GridColumn>>& columns,
                    Format format, std::shared_ptr<const StoredRows> stored)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Writer writer(buffer, source, columns, format);
    writer.setStoredRows(std::move(stored));
    writer.writeRows(rows);
    if (Expected<void, QString> finished = writer.finish(); !finished)
        return Unexpected(std::move(finished).error());
    // A leading U+FEFF is part of the first value, not a byte-order mark.
    return utf8Text(bytes);
}

GridRows rowsShownCut(const GridSource& source, const GridRows& rows, const QList<GridColumn>& columns)
{
    GridRows out;
    if (rows.empty() || columns.isEmpty() || source.isPostgres())
        return out;
    // Rows the source holds unchanged are looked at in its result, without a call per cell.
    if (const std::optional<ResultRows> held = source.resultRows(rows);
        held && held->result && held->rows.size() == rows.size()) {
        qsizetype at = 0;
        for (qint64 row : rows) {
            const qint64 resultRow = held->rows[at++];
            for (const GridColumn& column : columns) {
                const std::optional<QByteArrayView> cell = held->result->cell(resultRow, column.index);
                if (cell && ShownBlob::isCut(*cell)) {
                    out.insert(row);
                    break;
                }
            }
        }
        return out;
    }
    for (qint64 row : rows) {
        for (const GridColumn& column : columns) {
            const ResultBytes cell = source.resultBytes(row, column.index);
            bool cut = false;
            if (cell.known) {
                cut = !cell.null && ShownBlob::isCut(cell.bytes);
            } else {
                const std::optional<QString> value = source.value(row, column.index);
                cut = value && ShownBlob::isCut(QStringView(*value));
            }
            if (cut) {
                out.insert(row);
                break;
            }
        }
    }
    return out;
}

GridRows rowsToReadStored(const GridSource& source, const GridRows& rows, const QList<GridColumn>& columns,
                          Format format)
{
    if (rows.empty() || !source.readsStoredRows())
        return {};
    return format == Format::sqlInsert ? rows : rowsShownCut(source, rows, columns);
}

Rendered renderCell(const GridSource& source, qint64 row, const GridColumn& column,
                    const std::shared_ptr<const StoredRows>& stored)
{
    // As the text formats write it: a byte that is not UTF-8 as U+FFFD, not as its code.
    if (const ResultBytes cell = source.resultBytes(row, column.index); cell.known && !cell.null && holdsByteCodes(cell.bytes))
        return storedText(cell.bytes);
    const std::optional<QString> value = source.value(row, column.index);
    if (!value)
        return QStringLiteral("NULL");
    if (source.isPostgres() || !ShownBlob::isCut(QStringView(*value)))
        return *value;
    Expected<QByteArray, QString> whole = ExportCells::wholeOfCut(stored.get(), row, column);
    if (!whole)
        return Unexpected(std::move(whole).error());
    return utf8Text(whole.value());
}

}  // namespace GridExport
