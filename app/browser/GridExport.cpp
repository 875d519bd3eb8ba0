/*
 * Streams grid rows out as TSV, CSV, JSON, Markdown or SQL INSERT text. A Writer builds a State
 * that owns an Output buffer; the first writeRows call writes the format's header, each row is
 * then rendered cell by cell from the source, and finish writes the closing text and flushes.
 * Output encodes in UTF-8 chunks and remembers the first device error, which stops further rows
 * and is what finish returns. write and render wrap this for a single batch of rows.
 */
#include "browser/GridExport.h"

#include "browser/NumberText.h"
#include "browser/SqlText.h"

#include <QBuffer>
#include <QSet>
#include <QStringEncoder>

#include <algorithm>
#include <charconv>
#include <functional>
#include <cmath>

namespace GridExport {

namespace {

// Collects text and hands it to the device in UTF-8 chunks, so memory stays flat whatever
// the number of rows. The first failed write stops all further output.
class Output {
public:
    // The extra 1024 characters of capacity let the append that crosses the chunk size usually fit
    // without reallocating.
    explicit Output(QIODevice& device) : device_(device) { text_.reserve(chunkChars + 1024); }

    void add(QStringView text)
    {
        text_.append(text);
        if (text_.size() >= chunkChars)
            flush();
    }
    void add(QChar c) { add(QStringView(&c, 1)); }
    void add(const char* ascii) { add(QLatin1StringView(ascii)); }
    void add(QLatin1StringView ascii)
    {
        text_.append(ascii);
        if (text_.size() >= chunkChars)
            flush();
    }

    bool failed() const { return failure_.has_value(); }

    // Flushes what is left and returns the first write error, or nullopt when every write
    // succeeded.
    std::optional<QString> finish()
    {
        flush();
        return failure_;
    }

private:
    static constexpr qsizetype chunkChars = 32 * 1024;

    void flush()
    {
        if (!failure_ && !text_.isEmpty()) {
            // requiredSpace gives an upper bound for the encoded size, so the buffer is sized once
            // per chunk and only the written part is sent.
            bytes_.resize(encoder_.requiredSpace(text_.size()));
            char* end = encoder_.appendToBuffer(bytes_.data(), text_);
            const qint64 size = end - bytes_.data();
            // A short write counts as failure; the device's own message is kept, with a Danish
            // fallback when it gives none.
            if (device_.write(bytes_.constData(), size) != size) {
                const QString reason = device_.errorString();
                failure_ = reason.isEmpty() ? QStringLiteral("Filen kunne ikke skrives.") : reason;
            }
        }
        // resize(0) keeps the reserved capacity, and it runs after a failure too, so discarded
        // text never piles up.
        text_.resize(0);
    }

    QIODevice& device_;
    QString text_;
    QByteArray bytes_;
    QStringEncoder encoder_{QStringEncoder::Utf8};
    std::optional<QString> failure_;
};

// A cell as one line: tab, line feed, carriage return and a CR LF pair each become one space,
// so a pasted row never splits.
void addOneLine(Output& out, QStringView text, bool barEscaped)
{
    // from marks the start of the run not yet copied; plain runs go out as whole slices rather
    // than character by character.
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool breaks = c == u'\t' || c == u'\n' || c == u'\r';
        // Only tab, line feed and carriage return, and a bar when escaping for Markdown, interrupt
        // a run.
        if (!breaks && !(barEscaped && c == u'|'))
            continue;
        out.add(text.sliced(from, i - from));
        if (breaks) {
            // Markdown keeps a tab; its table rows only break on line ends.
            out.add(barEscaped && c == u'\t' ? u'\t' : u' ');
            // Skipping the LF of a CR LF pair makes the pair one space: a, CR, LF, b gives "a b",
            // not two spaces.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            // A bar would end a Markdown cell, so it is written with a backslash before it.
            out.add("\\|");
        }
        from = i + 1;
    }
    out.add(text.sliced(from));
}

void addCsvField(Output& out, QStringView text)
{
    // Quoting is needed only for commas, quotes and line ends; a field without them, tabs
    // included, is written bare.
    const bool quote = std::any_of(text.begin(), text.end(), [](QChar c) {
        return c == u',' || c == u'"' || c == u'\n' || c == u'\r';
    });
    if (!quote) {
        out.add(text);
        return;
    }
    out.add(u'"');
    qsizetype from = 0;
    // Each quote is copied and then written once more, so a"b becomes "a""b".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'"') {
            out.add(text.sliced(from, i + 1 - from));
            out.add(u'"');
            from = i + 1;
        }
    }
    out.add(text.sliced(from));
    out.add(u'"');
}

void addJsonString(Output& out, QStringView text)
{
    out.add(u'"');
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Only code units below 0x20, the quote and the backslash need escapes; everything else is
        // copied in runs and encoded by Output.
        if (c >= 0x20 && c != u'"' && c != u'\\')
            continue;
        out.add(text.sliced(from, i - from));
        switch (c) {
        case u'"': out.add("\\\""); break;
        case u'\\': out.add("\\\\"); break;
        case u'\n': out.add("\\n"); break;
        case u'\r': out.add("\\r"); break;
        case u'\t': out.add("\\t"); break;
        case u'\b': out.add("\\b"); break;
        case u'\f': out.add("\\f"); break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
            out.add(escape);
        }
        }
        from = i + 1;
    }
    out.add(text.sliced(from));
    out.add(u'"');
}

// A numeric column's value: its own text when that already is a JSON number (every digit
// kept); else the number strtod reads, as an integer when it is whole, below 1e15 and written
// without a full stop; NaN, infinities and texts that are no number stay strings.
void addJsonNumber(Output& out, QStringView text)
{
    if (isJsonNumber(text)) {
        out.add(text);
        return;
    }
    const std::optional<double> number = readNumber(text);
    if (!number || !std::isfinite(*number)) {
        addJsonString(out, text);
        return;
    }
    char digits[32];
    std::to_chars_result written;
    // Below 1e15 a whole value fits a qint64 exactly and is written with all its digits, where the
    // shortest double form could be an exponent such as 1e+14; a text with a full stop keeps the
    // double's form.
    if (std::trunc(*number) == *number && std::fabs(*number) < 1e15 && !text.contains(u'.'))
        written = std::to_chars(digits, digits + sizeof digits, qint64(*number));
    else
        written = std::to_chars(digits, digits + sizeof digits, *number);
    // to_chars writes no terminator, so the length comes from the returned pointer; 32 bytes hold
    // any shortest double or qint64.
    out.add(QLatin1StringView(digits, written.ptr - digits));
}

// JSON keys: a later column with a name already used becomes name_2, name_3, … (never a
// name another column has), so no column is dropped.
QList<QString> jsonKeys(const QList<GridColumn>& columns)
{
    // taken holds every column's own name, so a generated key never takes a name a later column
    // needs: for columns a, a, a_2 the keys are a, a_3, a_2.
    QSet<QString> taken;
    for (const GridColumn& column : columns)
        taken.insert(column.name);
    QSet<QString> used;
    QList<QString> keys;
    for (const GridColumn& column : columns) {
        QString key = column.name;
        // The loop runs until key is unused; a numbered name already taken or used leaves key
        // unchanged and the next n is tried.
        for (int n = 2; used.contains(key); ++n) {
            const QString numbered = column.name + u'_' + QString::number(n);
            if (!taken.contains(numbered) && !used.contains(numbered))
                key = numbered;
        }
        used.insert(key);
        keys.append(key);
    }
    return keys;
}

// Writes one table line of the form "| x | y |", with cell writing each column's content between
// the separators.
void addMarkdownLine(Output& out, const QList<GridColumn>& columns, const std::function<void(const GridColumn&)>& cell)
{
    out.add("| ");
    for (qsizetype c = 0; c < columns.size(); ++c) {
        if (c > 0)
            out.add(" | ");
        cell(columns[c]);
    }
    out.add(" |\n");
}

} // namespace

// Everything one export keeps between calls; source is held by reference, so it must outlive the
// Writer.
struct Writer::State {
    State(QIODevice& device, const GridSource& source, QList<GridColumn> columns, Format format, QString table)
        : out(device), source(source), columns(std::move(columns)), format(format), table(std::move(table))
    {
    }

    Output out;
    const GridSource& source;
    const QList<GridColumn> columns;
    const Format format;
    const QString table;
    // started makes the header come once, on the first writeRows; anyRow tells the first row
    // apart, which decides separators and the closing text.
    bool started = false;
    bool anyRow = false;
    QList<QString> keys;
    // jsonOrder lists column indices sorted by key, while keys stays in column order.
    QList<qsizetype> jsonOrder;
    // The INSERT text up to the opening parenthesis of the values, built once and repeated for
    // every row.
    QString insertHead;

    std::optional<QString> value(qint64 row, const GridColumn& column) const
    {
        return source.value(row, column.index);
    }

    void start();
    void row(qint64 row);
    void end();
};

void Writer::State::start()
{
    switch (format) {
    // TSV has no header line.
    case Format::tsv:
        break;
    case Format::csv:
        for (qsizetype c = 0; c < columns.size(); ++c) {
            if (c > 0)
                out.add(u',');
            addCsvField(out, columns[c].name);
        }
        out.add(u'\n');
        break;
    case Format::json:
        keys = jsonKeys(columns);
        // Members in the order of their keys (UTF-16 code units), as a sorted-keys writer has them.
        jsonOrder.resize(columns.size());
        for (qsizetype i = 0; i < jsonOrder.size(); ++i)
            jsonOrder[i] = i;
        std::sort(jsonOrder.begin(), jsonOrder.end(), [&](qsizetype a, qsizetype b) { return keys[a] < keys[b]; });
        break;
    case Format::markdown:
        addMarkdownLine(out, columns, [&](const GridColumn& column) { addOneLine(out, column.name, true); });
        // Numeric columns get ---: so Markdown right-aligns them.
        addMarkdownLine(out, columns, [&](const GridColumn& column) { out.add(column.numeric ? "---:" : "---"); });
        break;
    case Format::sqlInsert:
        // Identifiers go through quoteIdentifier without a schema, so the statement names the
        // table alone.
        insertHead = QStringLiteral("INSERT INTO ") + quoteIdentifier(std::nullopt, table) + QStringLiteral(" (");
        for (qsizetype c = 0; c < columns.size(); ++c) {
            if (c > 0)
                insertHead += QStringLiteral(", ");
            insertHead += quoteIdentifier(std::nullopt, columns[c].name);
        }
        insertHead += QStringLiteral(") VALUES (");
        break;
    }
}

void Writer::State::row(qint64 row)
{
    const bool first = !anyRow;
    anyRow = true;
    switch (format) {
    case Format::tsv:
        // The line feed goes before every row but the first, so TSV output has no trailing line
        // end.
        if (!first)
            out.add(u'\n');
        for (qsizetype c = 0; c < columns.size(); ++c) {
            if (c > 0)
                out.add(u'\t');
            if (const std::optional<QString> v = value(row, columns[c]))
                addOneLine(out, *v, false);
            else
                out.add("NULL");
        }
        break;
    case Format::csv:
        for (qsizetype c = 0; c < columns.size(); ++c) {
            if (c > 0)
                out.add(u',');
            // A NULL leaves the field empty, so NULL and an empty text both give an empty CSV
            // field.
            if (const std::optional<QString> v = value(row, columns[c]))
                addCsvField(out, *v);
        }
        out.add(u'\n');
        break;
    case Format::json:
        // The opening bracket comes with the first row; later rows are joined by a comma, each
        // object indented by two spaces and its members by four.
        out.add(first ? "[\n  {" : ",\n  {");
        for (qsizetype n = 0; n < jsonOrder.size(); ++n) {
            const GridColumn& column = columns[jsonOrder[n]];
            out.add(n == 0 ? "\n    " : ",\n    ");
            addJsonString(out, keys[jsonOrder[n]]);
            out.add(" : ");
            const std::optional<QString> v = value(row, column);
            if (!v)
                out.add("null");
            else if (column.numeric)
                addJsonNumber(out, *v);
            else
                addJsonString(out, *v);
        }
        // A grid without columns gives {} instead of an empty indented object.
        out.add(jsonOrder.isEmpty() ? "}" : "\n  }");
        break;
    case Format::markdown:
        addMarkdownLine(out, columns, [&](const GridColumn& column) {
            if (const std::optional<QString> v = value(row, column))
                addOneLine(out, *v, true);
            else
                out.add("NULL");
        });
        break;
    case Format::sqlInsert:
        out.add(insertHead);
        for (qsizetype c = 0; c < columns.size(); ++c) {
            if (c > 0)
                out.add(", ");
            const std::optional<QString> v = value(row, columns[c]);
            if (!v)
                out.add("NULL");
            else if (columns[c].numeric && isSqlNumber(*v))
                out.add(*v);
            else
                out.add(quoteLiteral(*v, source.isPostgres()));
        }
        out.add(");\n");
        break;
    }
}

void Writer::State::end()
{
    // JSON closes its array, or writes [] when no row came; an INSERT export without rows is a
    // single line feed.
    if (format == Format::json)
        out.add(anyRow ? "\n]" : "[]");
    else if (format == Format::sqlInsert && !anyRow)
        out.add(u'\n');
}

// Without explicit columns or table name, the source's own grid columns and table name are used.
Writer::Writer(QIODevice& device, const GridSource& source, const std::optional<QList<GridColumn>>& columns,
               Format format, const std::optional<QString>& table)
    : state_(std::make_unique<State>(device, source, columns ? *columns : source.gridColumns(), format,
                                     table ? *table : source.tableName()))
{
}

Writer::~Writer() = default;

bool Writer::writeRows(const GridRows& rows)
{
    if (!state_->started) {
        state_->started = true;
        state_->start();
    }
    for (qint64 row : rows) {
        // The check comes before each row, so no row is rendered after a flush has failed.
        if (state_->out.failed())
            return false;
        state_->row(row);
    }
    return !state_->out.failed();
}

std::optional<QString> Writer::finish()
{
    // An empty writeRows makes sure the header is written even when no row was ever given.
    writeRows({});
    state_->end();
    return state_->out.finish();
}

QList<Format> allFormats()
{
    return {Format::tsv, Format::csv, Format::json, Format::markdown, Format::sqlInsert};
}

QString formatText(Format format)
{
    switch (format) {
    // These texts are the formats' stored names that formatFromText reads back; the shown titles
    // are separate and in Danish.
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
    // Only an exact match of a format's text gives a format.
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

std::optional<QString> write(QIODevice& device, const GridSource& source, const GridRows& rows,
                             const std::optional<QList<GridColumn>>& columns, Format format,
                             const std::optional<QString>& table)
{
    Writer writer(device, source, columns, format, table);
    writer.writeRows(rows);
    return writer.finish();
}

QString render(const GridSource& source, const GridRows& rows, const std::optional<QList<GridColumn>>& columns,
               Format format, const std::optional<QString>& table)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Any write error is dropped here; whatever reached the buffer is decoded as UTF-8.
    write(buffer, source, rows, columns, format, table);
    return QString::fromUtf8(bytes);
}

} // namespace GridExport
