#include "grid/CsvRowWriter.h"

#include <algorithm>
#include <cstring>

namespace {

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

void addCsvField(ExportOutput& out, QByteArrayView text)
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

}  // namespace

void CsvRowWriter::start(ExportOutput& out) const
{
    // A line of one empty field is written "", as a blank line reads as no row at all.
    if (columns_.size() == 1 && columns_[0].name.isEmpty()) {
        out.add("\"\"\n");
        return;
    }
    for (qsizetype c = 0; c < columns_.size(); ++c) {
        if (c > 0)
            out.add(',');
        addCsvField(out, columns_[c].name.toUtf8());
    }
    out.add('\n');
}

void CsvRowWriter::row(ExportOutput& out, ExportCells& cells, qint64 row, bool) const
{
    // A line of one empty field is written "", as a blank line reads as no row at all.
    const bool alone = columns_.size() == 1;
    for (qsizetype c = 0; c < columns_.size(); ++c) {
        if (c > 0)
            out.add(',');
        const ResultBytes inResult = cells.cell(row, columns_[c]);
        if (inResult.known && !inResult.null && isPlainCsv(inResult.bytes) && !(alone && inResult.bytes.isEmpty())) {
            out.add(inResult.bytes);
        } else if (const std::optional<QByteArrayView> v = cells.wholeValue(out, row, columns_[c], inResult)) {
            if (alone && v->isEmpty())
                out.add("\"\"");
            else
                addCsvField(out, *v);
        } else if (out.failed()) {
            return;
        } else if (alone) {
            out.add("\"\"");
        }
    }
    out.add('\n');
}
