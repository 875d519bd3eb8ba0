#include "grid/GridExport.h"

#include "engine/QueryResult.h"
#include "base/Utf8Text.h"
#include "grid/ExportFile.h"
#include "grid/NumberText.h"
#include "grid/ShownBlob.h"
#include "tab/SqlText.h"

#include <QBuffer>
#include <QFuture>
#include <QSet>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <charconv>
#include <functional>
#include <cmath>
#include <cstring>

namespace GridExport {

namespace {

// Collects UTF-8 and hands it to the device in chunks, so memory stays flat whatever the number
// of rows. The first failed write stops all further output. An export file takes each chunk
// whole, as its own, and so does a list of chunks (rows formatted on another thread): a chunk
// is written once and never copied on its way to the disk.
class Output {
public:
    explicit Output(QIODevice& device) : device_(&device), file_(qobject_cast<ExportFile*>(&device)) {}
    explicit Output(QList<QByteArray>& chunks) : chunks_(&chunks) {}

    void add(QByteArrayView utf8)
    {
        if (utf8.size() > chunkBytes - used_) {
            flush();
            if (utf8.size() >= chunkBytes) {
                // A long piece goes straight out rather than through a chunk.
                put(utf8);
                return;
            }
        }
        std::memcpy(room(), utf8.data(), size_t(utf8.size()));
        used_ += utf8.size();
    }
    void add(char c)
    {
        if (used_ == chunkBytes)
            flush();
        *room() = c;
        ++used_;
    }
    void add(const char* ascii) { add(QByteArrayView(ascii)); }
    // Chunks another Output filled, after what this one holds.
    void add(const QList<QByteArray>& chunks)
    {
        flush();
        for (const QByteArray& chunk : chunks)
            put(chunk);
    }

    bool failed() const { return failure_.has_value(); }
    // Stops all further output for a reason other than the device's.
    void fail(const QString& reason)
    {
        if (!failure_)
            failure_ = reason;
    }
    Expected<void, QString> finish()
    {
        flush();
        if (failure_)
            return Unexpected(*failure_);
        return {};
    }

private:
    static constexpr qsizetype chunkBytes = 256 * 1024;

    // Where the next byte goes in the chunk being filled.
    char* room()
    {
        if (chunk_.isEmpty())
            chunk_.resize(chunkBytes);
        return chunk_.data() + used_;
    }
    bool handsOn() const { return file_ || chunks_; }
    void put(const QByteArray& bytes)
    {
        if (handsOn() && !failure_ && !bytes.isEmpty())
            chunks_ ? chunks_->append(bytes) : file_->append(bytes);
        else
            put(QByteArrayView(bytes));
    }
    void put(QByteArrayView utf8)
    {
        if (failure_ || utf8.isEmpty())
            return;
        if (handsOn()) {
            put(utf8.toByteArray());
            return;
        }
        if (device_->write(utf8.data(), utf8.size()) != utf8.size()) {
            const QString reason = device_->errorString();
            failure_ = reason.isEmpty() ? QStringLiteral("Filen kunne ikke skrives.") : reason;
        }
    }
    void flush()
    {
        if (used_ == 0)
            return;
        if (handsOn()) {
            chunk_.truncate(used_);
            put(std::exchange(chunk_, QByteArray()));
        } else {
            put(QByteArrayView(chunk_.constData(), used_));
        }
        used_ = 0;
    }

    QIODevice* device_ = nullptr;
    ExportFile* file_ = nullptr;
    QList<QByteArray>* chunks_ = nullptr;
    QByteArray chunk_;
    qsizetype used_ = 0;
    std::optional<QString> failure_;
};

// The escaping below works on UTF-8 bytes: every character it looks for is ASCII, and no byte
// of a longer character is below 0x80.

// A cell as one line: every tab and line feed becomes one space (the bar is escaped for
// Markdown, which keeps its tabs). A carriage return stays, as the value holds it.
void addOneLine(Output& out, QByteArrayView text, bool markdown)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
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

// Whether the bytes go into CSV as they are: ASCII (so valid UTF-8) with nothing to quote.
// Eight bytes at a time: a byte equal to b leaves a zero byte in word ^ (b in every byte).
bool isPlainCsv(QByteArrayView text)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    const auto has = [](quint64 word, unsigned char b) {
        const quint64 x = word ^ (ones * b);
        return (x - ones) & ~x & highs;
    };
    const auto plainWord = [&](quint64 word) {
        return !((word & highs) | has(word, ',') | has(word, '"') | has(word, '\n') | has(word, '\r'));
    };
    const char* p = text.data();
    const qsizetype n = text.size();
    if (n < 8) {
        for (qsizetype i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(p[i]);
            if (c >= 0x80 || c == ',' || c == '"' || c == '\n' || c == '\r')
                return false;
        }
        return true;
    }
    quint64 word;
    for (qsizetype i = 0; i + 8 <= n; i += 8) {
        std::memcpy(&word, p + i, 8);
        if (!plainWord(word))
            return false;
    }
    // The last eight bytes cover what the words left over.
    std::memcpy(&word, p + n - 8, 8);
    return plainWord(word);
}

void addCsvField(Output& out, QByteArrayView text)
{
    const bool quote = std::any_of(text.begin(), text.end(), [](char c) {
        return c == ',' || c == '"' || c == '\n' || c == '\r';
    });
    if (!quote) {
        out.add(text);
        return;
    }
    out.add('"');
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            out.add(text.sliced(from, i + 1 - from));
            out.add('"');
            from = i + 1;
        }
    }
    out.add(text.sliced(from));
    out.add('"');
}

void addJsonString(Output& out, QByteArrayView text)
{
    out.add('"');
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.add(text.sliced(from, i - from));
        switch (c) {
        case '"': out.add("\\\""); break;
        case '\\': out.add("\\\\"); break;
        case '\n': out.add("\\n"); break;
        case '\r': out.add("\\r"); break;
        case '\t': out.add("\\t"); break;
        case '\b': out.add("\\b"); break;
        case '\f': out.add("\\f"); break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
            out.add(escape);
        }
        }
        from = i + 1;
    }
    out.add(text.sliced(from));
    out.add('"');
}

// A short ASCII cell as text for the number tests, without a heap copy; anything else is
// no number.
class NumberView {
public:
    explicit NumberView(QByteArrayView bytes)
    {
        if (bytes.size() > qsizetype(sizeof chars_ / sizeof chars_[0]))
            return;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (static_cast<unsigned char>(bytes[i]) >= 0x80)
                return;
            chars_[i] = char16_t(bytes[i]);
        }
        size_ = bytes.size();
    }
    // A view of this object's own characters: never taken from a temporary.
    std::optional<QStringView> text() const&
    {
        return size_ < 0 ? std::nullopt : std::optional(QStringView(chars_, size_));
    }
    std::optional<QStringView> text() const&& = delete;

private:
    char16_t chars_[128];
    qsizetype size_ = -1;
};

// A numeric column's value: its own text when that already is a JSON number (every digit
// kept); else, for another decimal literal ("+5", ".5", "5."), the number strtod reads, as an
// integer when it is whole, below 1e15 and written without a full stop. Anything else stays a
// string: a SQLite text such as "0x10", "inf" or "nan" is that text, not the number strtod
// would make of it.
void addJsonNumber(Output& out, QByteArrayView bytes)
{
    const NumberView view(bytes);
    const std::optional<QStringView> text = view.text();
    if (text && isJsonNumber(*text)) {
        out.add(bytes);
        return;
    }
    const std::optional<double> number = text && isSqlNumber(*text) ? readNumber(*text) : std::nullopt;
    if (!number || !std::isfinite(*number)) {
        addJsonString(out, bytes);
        return;
    }
    char digits[32];
    std::to_chars_result written;
    if (std::trunc(*number) == *number && std::fabs(*number) < 1e15 && !text->contains(u'.'))
        written = std::to_chars(digits, digits + sizeof digits, qint64(*number));
    else
        written = std::to_chars(digits, digits + sizeof digits, *number);
    out.add(QByteArrayView(digits, written.ptr - digits));
}

void addHex(Output& out, QByteArrayView bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    char pair[2];
    for (char b : bytes) {
        pair[0] = hex[static_cast<unsigned char>(b) >> 4];
        pair[1] = hex[static_cast<unsigned char>(b) & 15];
        out.add(QByteArrayView(pair, 2));
    }
}

// A string literal: quotes doubled; on PostgreSQL a value with a backslash is an E'…' literal
// with its backslashes doubled.
void addSqlString(Output& out, QByteArrayView text, bool postgres)
{
    const bool escaped = postgres && text.contains('\\');
    out.add(escaped ? "E'" : "'");
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || (escaped && c == '\\')) {
            out.add(text.sliced(from, i + 1 - from));
            out.add(c);
            from = i + 1;
        }
    }
    out.add(text.sliced(from));
    out.add('\'');
}

QString cutInsertMessage(const QString& column)
{
    return QStringLiteral("Kolonnen “%1” har en binær værdi på mere end 4.096 byte, som her kun kendes afkortet, så "
                          "den kan ikke skrives præcist som SQL INSERT. Eksportér fra tabellens egen fane.")
        .arg(column);
}

QString unknownValueMessage(const QString& column)
{
    return QStringLiteral("Værdien i kolonnen “%1” kunne ikke læses præcist fra databasen, så den kan ikke skrives "
                          "som SQL INSERT. Opdater tabellen, og prøv igen.")
        .arg(column);
}

QString cutValueMessage(const QString& column)
{
    return QStringLiteral("Kolonnen “%1” har en binær værdi på mere end 4.096 byte, som her kun kendes afkortet, så "
                          "den kan ikke skrives i sin helhed. Eksportér fra tabellens egen fane.")
        .arg(column);
}

QString unreadValueMessage(const QString& column)
{
    return QStringLiteral("Værdien i kolonnen “%1” kunne ikke læses i sin helhed fra databasen, så den kan ikke "
                          "skrives. Opdater tabellen, og prøv igen.")
        .arg(column);
}

// The whole text of a value that SQLite showed as a cut blob, from its stored value: "0x" and
// the digits of every byte; a text that only reads like a cut blob is its own bytes. Without the
// stored value, why it cannot be written.
Expected<QByteArray, QString> wholeOfCut(const StoredRows* stored, qint64 row, const GridColumn& column)
{
    if (!stored)
        return Unexpected(cutValueMessage(column.name));
    const std::optional<StoredValue> value = stored->value(row, column.index);
    if (value && value->kind == StoredValue::Kind::blob)
        return QByteArrayLiteral("0x") + value->bytes;
    if (value && value->kind == StoredValue::Kind::text)
        return QByteArray(value->bytes.constData(), value->bytes.size());
    return Unexpected(unreadValueMessage(column.name));
}

bool isBlobType(const QString& type)
{
    return type.contains(QLatin1String("blob"), Qt::CaseInsensitive);
}

// A number's text whose value is zero with a minus sign: written bare, both servers read it as
// the integer 0, so a float column would lose the sign (its text gives -0 back).
bool isNegativeZero(QStringView number)
{
    if (!number.startsWith(u'-'))
        return false;
    for (QChar c : number.sliced(1)) {
        if (c == u'e' || c == u'E')
            break;
        if (c != u'0' && c != u'.')
            return false;
    }
    return true;
}

bool isFloatType(const QString& type)
{
    return type.contains(QLatin1String("float"), Qt::CaseInsensitive) || type.contains(QLatin1String("double"), Qt::CaseInsensitive)
        || type.compare(QLatin1String("real"), Qt::CaseInsensitive) == 0;
}

// JSON keys: a later column with a name already used becomes name_2, name_3, … (never a
// name another column has), so no column is dropped.
QList<QString> jsonKeys(const QList<GridColumn>& columns)
{
    QSet<QString> taken;
    for (const GridColumn& column : columns)
        taken.insert(column.name);
    QSet<QString> used;
    QList<QString> keys;
    for (const GridColumn& column : columns) {
        QString key = column.name;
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

}  // namespace

struct Writer::State {
    State(QIODevice& device, const GridSource& source, QList<GridColumn> columns, Format format, QString table)
        : out(device), source(source), columns(std::move(columns)), format(format), table(std::move(table))
    {
    }
    // A state that writes rows after the first into `out` exactly as `from` would. It shares
    // only what no one changes meanwhile: the columns, the prepared keys and heads, and the
    // result, whose cells are read-only.
    State(Output out, const State& from)
        : out(std::move(out)), source(from.source), columns(from.columns), format(from.format), table(from.table),
          started(true), anyRow(true), keys(from.keys), jsonOrder(from.jsonOrder), insertHead(from.insertHead),
          postgres(from.postgres), stored(from.stored), result(from.result), resultSpelled(from.resultSpelled)
    {
    }

    Output out;
    const GridSource& source;
    const QList<GridColumn> columns;
    const Format format;
    const QString table;
    bool started = false;
    bool anyRow = false;
    QList<QByteArray> keys;
    QList<qsizetype> jsonOrder;
    QByteArray insertHead;
    bool postgres = false;
    // SQL INSERT of SQLite rows: every cell's stored value.
    std::shared_ptr<const StoredRows> stored;
    // The text of the last cell that had to be read as a value.
    QByteArray scratch;
    // The result's bytes of the last cell read, when they were not valid UTF-8.
    QByteArrayView invalid;
    // While rows() writes rows the source holds unchanged in its result: that result, whether
    // each of its columns is one whose value is spelled out (booleans), and the result's row
    // of the row being written. Cells are then read from the result itself.
    std::shared_ptr<const QueryResult> result;
    std::vector<bool> resultSpelled;
    qint64 resultRow = -1;

    // The cell as the source's result holds it (see GridSource::resultBytes).
    ResultBytes cell(qint64 row, const GridColumn& column) const
    {
        if (!result)
            return source.resultBytes(row, column.index);
        if (column.index < 0 || size_t(column.index) >= resultSpelled.size() || resultSpelled[size_t(column.index)])
            return {};
        const std::optional<QByteArrayView> bytes = result->cell(resultRow, column.index);
        return {true, !bytes, bytes.value_or(QByteArrayView())};
    }

    // The cell as UTF-8, absent for NULL: the result's bytes themselves when they are valid,
    // else the value (bad sequences replaced) encoded anew.
    std::optional<QByteArrayView> value(qint64 row, const GridColumn& column, const ResultBytes& inResult)
    {
        invalid = {};
        if (inResult.known) {
            if (inResult.null)
                return std::nullopt;
            if (inResult.bytes.isValidUtf8())
                return inResult.bytes;
            invalid = inResult.bytes;
        }
        const std::optional<QString> text = result ? result->value(resultRow, column.index)
                                                   : source.value(row, column.index);
        if (!text)
            return std::nullopt;
        scratch = text->toUtf8();
        return QByteArrayView(scratch);
    }
    std::optional<QByteArrayView> value(qint64 row, const GridColumn& column)
    {
        return value(row, column, cell(row, column));
    }
    // A value of the text formats: as value(), but a SQLite blob shown cut is written whole
    // from its stored value; one not known whole stops the output (and gives no value).
    std::optional<QByteArrayView> wholeValue(Output& to, qint64 row, const GridColumn& column, const ResultBytes& inResult)
    {
        const std::optional<QByteArrayView> v = value(row, column, inResult);
        if (!v || postgres || !ShownBlob::isCut(*v))
            return v;
        Expected<QByteArray, QString> whole = wholeOfCut(stored.get(), row, column);
        if (!whole) {
            to.fail(whole.error());
            return std::nullopt;
        }
        scratch = std::move(whole).value();
        return QByteArrayView(scratch);
    }
    std::optional<QByteArrayView> wholeValue(Output& to, qint64 row, const GridColumn& column)
    {
        return wholeValue(to, row, column, cell(row, column));
    }

    void start();
    void row(Output& out, qint64 row, bool first);
    void rows(qint64 first, qint64 end);
    // Rows first + from … first + end − 1 from the result's rows `at`, while `result` is set.
    void rowsFromResult(Output& to, const QList<qint64>& at, qint64 first, qint64 from, qint64 end, bool scattered);
    // Writes one SQL value from its stored form.
    void storedSqlValue(Output& out, const GridColumn& column, const std::optional<StoredValue>& value);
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
    void end();
};

void Writer::State::start()
{
    postgres = source.isPostgres();
    switch (format) {
    case Format::tsv:
        break;
    case Format::csv:
        for (qsizetype c = 0; c < columns.size(); ++c) {
            if (c > 0)
                out.add(',');
            addCsvField(out, columns[c].name.toUtf8());
        }
        out.add('\n');
        break;
    case Format::json: {
        const QList<QString> names = jsonKeys(columns);
        // Members in the order of their keys (UTF-16 code units), as a sorted-keys writer has them.
        jsonOrder.resize(columns.size());
        for (qsizetype i = 0; i < jsonOrder.size(); ++i)
            jsonOrder[i] = i;
        std::sort(jsonOrder.begin(), jsonOrder.end(), [&](qsizetype a, qsizetype b) { return names[a] < names[b]; });
        for (const QString& name : names)
            keys.append(name.toUtf8());
        break;
    }
    case Format::markdown:
        addMarkdownLine(out, columns, [&](const GridColumn& column) { addOneLine(out, column.name.toUtf8(), true); });
        addMarkdownLine(out, columns, [&](const GridColumn& column) { out.add(column.numeric ? "---:" : "---"); });
        break;
    case Format::sqlInsert: {
        QString head = QStringLiteral("INSERT INTO ") + quoteIdentifier(std::nullopt, table) + QStringLiteral(" (");
        for (qsizetype c = 0; c < columns.size(); ++c) {
            if (c > 0)
                head += QStringLiteral(", ");
            head += quoteIdentifier(std::nullopt, columns[c].name);
        }
        head += QStringLiteral(") VALUES (");
        insertHead = head.toUtf8();
        break;
    }
    }
}

void Writer::State::row(Output& out, qint64 row, bool first)
{
    switch (format) {
    case Format::tsv:
        if (!first)
            out.add('\n');
        for (qsizetype c = 0; c < columns.size(); ++c) {
            if (c > 0)
                out.add('\t');
            if (const std::optional<QByteArrayView> v = wholeValue(out, row, columns[c]))
                addOneLine(out, *v, false);
            else if (out.failed())
                return;
            else
                out.add("NULL");
        }
        break;
    case Format::csv:
        for (qsizetype c = 0; c < columns.size(); ++c) {
            if (c > 0)
                out.add(',');
            const ResultBytes inResult = cell(row, columns[c]);
            if (inResult.known && !inResult.null && isPlainCsv(inResult.bytes))
                out.add(inResult.bytes);
            else if (const std::optional<QByteArrayView> v = wholeValue(out, row, columns[c], inResult))
                addCsvField(out, *v);
            else if (out.failed())
                return;
        }
        out.add('\n');
        break;
    case Format::json:
        out.add(first ? "[\n  {" : ",\n  {");
        for (qsizetype n = 0; n < jsonOrder.size(); ++n) {
            const GridColumn& column = columns[jsonOrder[n]];
            out.add(n == 0 ? "\n    " : ",\n    ");
            addJsonString(out, keys[jsonOrder[n]]);
            out.add(" : ");
            const std::optional<QByteArrayView> v = wholeValue(out, row, column);
            if (out.failed())
                return;
            if (!v)
                out.add("null");
            else if (column.numeric)
                addJsonNumber(out, *v);
            else
                addJsonString(out, *v);
        }
        out.add(jsonOrder.isEmpty() ? "}" : "\n  }");
        break;
    case Format::markdown:
        addMarkdownLine(out, columns, [&](const GridColumn& column) {
            if (const std::optional<QByteArrayView> v = wholeValue(out, row, column))
                addOneLine(out, *v, true);
            else if (!out.failed())
                out.add("NULL");
        });
        break;
    case Format::sqlInsert:
        out.add(QByteArrayView(insertHead));
        for (qsizetype c = 0; c < columns.size(); ++c) {
            if (c > 0)
                out.add(", ");
            const GridColumn& column = columns[c];
            if (stored) {
                storedSqlValue(out, column, stored->value(row, column.index));
                continue;
            }
            const std::optional<QByteArrayView> v = value(row, column);
            if (!v) {
                out.add("NULL");
                continue;
            }
            const NumberView view(column.numeric ? *v : QByteArrayView());
            const std::optional<QStringView> number = column.numeric ? view.text() : std::nullopt;
            if (number && isSqlNumber(*number) && !(isNegativeZero(*number) && isFloatType(column.type))) {
                out.add(*v);
                continue;
            }
            if (!postgres) {
                // Without the stored values a blob's text is all there is: a cut one is not the value.
                if (ShownBlob::isCut(*v)) {
                    out.fail(cutInsertMessage(column.name));
                    return;
                }
                // SQLite: a BLOB goes back as a blob literal; a text holding NUL or bytes that are
                // not UTF-8 as those very bytes.
                const std::optional<QByteArrayView> blob = isBlobType(column.type) ? ShownBlob::wholeDigits(*v) : std::nullopt;
                if (blob) {
                    out.add("X'");
                    out.add(*blob);
                    out.add('\'');
                    continue;
                }
                const QByteArrayView bytes = invalid.isNull() ? *v : invalid;
                if (!invalid.isNull() || bytes.contains('\0')) {
                    out.add("CAST(X'");
                    addHex(out, bytes);
                    out.add("' AS TEXT)");
                    continue;
                }
            }
            addSqlString(out, *v, postgres);
        }
        out.add(");\n");
        break;
    }
}

void Writer::State::storedSqlValue(Output& out, const GridColumn& column, const std::optional<StoredValue>& value)
{
    if (!value) {
        out.fail(unknownValueMessage(column.name));
        return;
    }
    switch (value->kind) {
    case StoredValue::Kind::null:
        out.add("NULL");
        return;
    case StoredValue::Kind::integer:
    case StoredValue::Kind::real:
        out.add(QByteArrayView(value->numberLiteral()));
        return;
    case StoredValue::Kind::text:
        // A text holding NUL or bytes that are not UTF-8 goes as those very bytes.
        if (QByteArrayView(value->bytes).isValidUtf8() && !value->bytes.contains('\0')) {
            addSqlString(out, value->bytes, false);
        } else {
            out.add("CAST(X'");
            addHex(out, value->bytes);
            out.add("' AS TEXT)");
        }
        return;
    case StoredValue::Kind::blob:
        out.add("X'");
        out.add(QByteArrayView(value->bytes));
        out.add('\'');
        return;
    }
}

void Writer::State::end()
{
    if (format == Format::json)
        out.add(anyRow ? "\n]" : "[]");
    else if (format == Format::sqlInsert && !anyRow)
        out.add('\n');
}

Writer::Writer(QIODevice& device, const GridSource& source, const std::optional<QList<GridColumn>>& columns,
               Format format, const std::optional<QString>& table)
    : state_(std::make_unique<State>(device, source, columns ? *columns : source.gridColumns(), format,
                                     table ? *table : source.tableName()))
{
}

Writer::~Writer() = default;

void Writer::setStoredRows(std::shared_ptr<const StoredRows> rows)
{
    state_->stored = std::move(rows);
}

bool Writer::writeRows(const GridRows& rows)
{
    if (!state_->started) {
        state_->started = true;
        state_->start();
    }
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
    if (!state_->started) {
        state_->started = true;
        state_->start();
    }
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
    result = rows->result;
    resultSpelled.assign(size_t(std::max<qint64>(result->columnCount(), 0)), false);
    for (qint64 c : result->boolColumns())
        if (c >= 0 && size_t(c) < resultSpelled.size())
            resultSpelled[size_t(c)] = true;
    const QList<qint64>& at = rows->rows;
    qint64 from = 0;
    if (!anyRow) {
        // The first row opens the text differently in some formats.
        resultRow = at[0];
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
    result.reset();
    resultRow = -1;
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

void Writer::State::rowsFromResult(Output& to, const QList<qint64>& at, qint64 first, qint64 from, qint64 end, bool scattered)
{
    // Scattered rows are also asked for two batches ahead in a tight loop of their own, so
    // that the waits for them overlap instead of adding up.
    constexpr qint64 batch = 32;
    const auto ahead = [&](qint64 start) {
        for (qint64 i = start; i < std::min(end, start + batch); ++i)
            result->prefetchRow(at[i]);
    };
    if (scattered) {
        ahead(from);
        ahead(from + batch);
    }
    for (qint64 i = from; i < end && !to.failed(); ++i) {
        if (scattered && (i - from) % batch == 0)
            ahead(i + 2 * batch);
        resultRow = at[i];
        row(to, first + i, !anyRow);
        anyRow = true;
    }
}

QFuture<Writer::State::Formatted> Writer::State::rowsFromResultElsewhere(const QList<qint64>& at, qint64 first, qint64 from,
                                                                         qint64 end, bool scattered)
{
    // The copy is made here: the rows are formatted while this state goes on.
    auto text = std::make_shared<QList<QByteArray>>();
    auto copy = std::make_shared<State>(Output(*text), *this);
    return QtConcurrent::run([text, copy, at, first, from, end, scattered] {
        copy->rowsFromResult(copy->out, at, first, from, end, scattered);
        const Expected<void, QString> finished = copy->out.finish();
        return Formatted{std::move(*text), finished ? std::nullopt : std::optional(finished.error())};
    });
}

Expected<void, QString> Writer::finish()
{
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

Expected<void, QString> write(QIODevice& device, const GridSource& source, const GridRows& rows,
                              const std::optional<QList<GridColumn>>& columns, Format format,
                              const std::optional<QString>& table)
{
    Writer writer(device, source, columns, format, table);
    writer.writeRows(rows);
    return writer.finish();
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

Rendered renderCell(const GridSource& source, qint64 row, const GridColumn& column,
                    const std::shared_ptr<const StoredRows>& stored)
{
    const std::optional<QString> value = source.value(row, column.index);
    if (!value)
        return QStringLiteral("NULL");
    if (source.isPostgres() || !ShownBlob::isCut(QStringView(*value)))
        return *value;
    Expected<QByteArray, QString> whole = wholeOfCut(stored.get(), row, column);
    if (!whole)
        return Unexpected(std::move(whole).error());
    return utf8Text(whole.value());
}

QString render(const GridSource& source, const GridRows& rows, const std::optional<QList<GridColumn>>& columns,
               Format format, const std::optional<QString>& table)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A buffer takes every byte; a value refused ends the text where it stands.
    (void)write(buffer, source, rows, columns, format, table);
    // A first cell that starts with U+FEFF keeps it.
    return utf8Text(bytes);
}

}  // namespace GridExport
