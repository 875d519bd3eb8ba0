/*
 * Wraps an engine result handle. The constructor reads the row and column counts and decodes the
 * metadata once. The accessors fetch cell bytes from the engine on every call. value and
 * displayText both go through cell, then boolText, then cellText. displayText also cuts the text
 * to a number of graphemes and flattens it to one line. The handle is freed in the destructor, so
 * borrowed cell views are valid only while the object lives.
 */
#include "engine/QueryResult.h"

#include "engine/EngineDecoder.h"
#include "engine/EngineText.h"
#include "base/Utf8Text.h"

#include <QTextBoundaryFinder>

#include <ovrin/engine.h>

#include <algorithm>
#include <limits>

namespace {

// Engine counts are unsigned 64-bit; a count above qint64's maximum is held at that maximum
// instead of wrapping to a negative number.
qint64 clampedCount(uint64_t n)
{
    return static_cast<qint64>(std::min<uint64_t>(n, std::numeric_limits<qint64>::max()));
}

// "\r\n" is replaced first, so a CRLF line end becomes one space, not two.
QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

}  // namespace

QueryResult::QueryResult(OvrinResult* handle, bool postgres) : handle_(handle)
{
    rowCount_ = clampedCount(result_row_count(handle_));
    columnCount_ = clampedCount(result_column_count(handle_));
    // A missing metadata text is read as "{}"; if decoding fails, meta_ keeps its default, the
    // empty metadata.
    if (Expected<ResultMeta, QString> meta = engineDecoder.decodeJson<ResultMeta>(takeEngineText(result_meta(handle_), QByteArrayLiteral("{}"))))
        meta_ = std::move(meta).value();
    // The engine names a PostgreSQL type of the user's with its schema ("public.bool").
    for (qsizetype i = 0; postgres && i < meta_.columns.size(); ++i)
        if (meta_.columns.at(i).type == QLatin1String("bool"))
            boolColumns_.insert(i);
}

QueryResult::~QueryResult()
{
    // Copying is deleted, so this object is the handle's only owner and frees it exactly once.
    result_free(handle_);
}

std::optional<QByteArrayView> QueryResult::cell(qint64 row, qint64 column) const
{
    // Negative positions are refused before the cast to uint64_t, which would turn them into huge
    // positions.
    if (row < 0 || column < 0)
        return std::nullopt;
    uint64_t length = 0;
    const char* bytes = result_cell(handle_, static_cast<uint64_t>(row), static_cast<uint64_t>(column), &length);
    // A null pointer stands for SQL NULL or a cell outside the result.
    if (!bytes)
        return std::nullopt;
    return QByteArrayView(bytes, static_cast<qsizetype>(length));
}

void QueryResult::prefetchRow(qint64 row) const
{
    if (row < 0 || row >= rowCount_)
        return;
    // A row's cells lie together from its first one that is not NULL: one look-up finds them,
    // and their first lines are asked for.
    for (qint64 c = 0; c < columnCount_; ++c) {
        uint64_t length = 0;
        if (const char* from = result_cell(handle_, uint64_t(row), uint64_t(c), &length)) {
            // Prefetches three 64-byte lines from the first non-NULL cell, then stops; an all-NULL
            // row prefetches nothing.
            __builtin_prefetch(from);
            __builtin_prefetch(from + 64);
            __builtin_prefetch(from + 128);
            return;
        }
    }
}

std::optional<QString> QueryResult::value(qint64 row, qint64 column) const
{
    const std::optional<QByteArrayView> bytes = cell(row, column);
    if (!bytes)
        return std::nullopt;
    // Boolean rendering takes precedence over text decoding.
    if (std::optional<QString> b = boolText(column, *bytes))
        return b;
    return cellText(*bytes);
}

std::optional<QString> QueryResult::boolText(qint64 column, QByteArrayView bytes) const
{
    // Only a single byte 't' or 'f' is translated; anything else in a bool column, such as "true",
    // falls through to plain text.
    if (!boolColumns_.contains(column) || bytes.size() != 1)
        return std::nullopt;
    if (bytes.front() == 't')
        return QStringLiteral("true");
    if (bytes.front() == 'f')
        return QStringLiteral("false");
    return std::nullopt;
}

std::optional<QString> QueryResult::displayText(qint64 row, qint64 column, qint64 maxChars) const
{
    const std::optional<QByteArrayView> bytes = cell(row, column);
    if (!bytes)
        return std::nullopt;
    if (std::optional<QString> b = boolText(column, *bytes))
        return b;

    // Four bytes per character is the most a cut at maxChars can need, so a huge cell is
    // never decoded whole.
    const qint64 limit = std::max<qint64>(maxChars, 0);
    // Example: with maxChars 300, a 10,000-byte cell gives 300 > 2500, which is false, so 1200
    // bytes are decoded; a 1000-byte cell gives 300 > 250, so the whole cell is decoded. A
    // negative maxChars counts as 0.
    const qsizetype taken = limit > bytes->size() / 4 ? bytes->size() : static_cast<qsizetype>(limit * 4);
    QString text = cellText(bytes->first(taken));

    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qint64 characters = 0;
    qsizetype cutAt = -1;
    // cutAt records the end of the limit-th grapheme, and the walk stops at limit+1 graphemes, so
    // a long cell is never walked to its end.
    while (graphemes.toNextBoundary() != -1) {
        ++characters;
        if (characters == limit)
            cutAt = graphemes.position();
        if (characters > limit)
            break;
    }
    // For limit 0, cutAt stays -1, so the text is emptied explicitly. In the other branch, the
    // bytes were cut before decoding but the shown part fits, and the ellipsis still marks that
    // the cell holds more.
    if (characters > limit) {
        text.truncate(limit == 0 ? 0 : cutAt);
        text.append(QChar(0x2026));
    } else if (taken < bytes->size()) {
        text.append(QChar(0x2026));
    }
    // Flattening comes after the cut and never lengthens the text, since "\r\n" shrinks to one
    // space.
    return oneLine(std::move(text));
}
