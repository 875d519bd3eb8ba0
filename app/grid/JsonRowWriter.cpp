#include "grid/JsonRowWriter.h"

#include "grid/NumberText.h"
#include "grid/NumberView.h"

#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

void addJsonString(ExportOutput& out, QByteArrayView text)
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

// A numeric column's value: its own text when that already is a JSON number (every digit
// kept); else, for another decimal literal ("+5", ".5", "5."), the number strtod reads, as an
// integer when it is whole, below 1e15 and written without a full stop. Anything else stays a
// string: a SQLite text such as "0x10", "inf" or "nan" is that text, not the number strtod
// would make of it.
void addNumber(ExportOutput& out, QByteArrayView bytes)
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

// A later column with a name already used becomes name_2, name_3, … (never a name another
// column has), so no column is dropped.
QList<QString> keysOf(const QList<GridColumn>& columns)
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

}  // namespace

JsonRowWriter::JsonRowWriter(QList<GridColumn> columns) : RowWriter(std::move(columns))
{
    const QList<QString> names = keysOf(columns_);
    // Members in the order of their keys (UTF-16 code units), as a sorted-keys writer has them.
    order_.resize(columns_.size());
    for (qsizetype i = 0; i < order_.size(); ++i)
        order_[i] = i;
    std::sort(order_.begin(), order_.end(), [&](qsizetype a, qsizetype b) { return names[a] < names[b]; });
    for (const QString& name : names)
        keys_.append(name.toUtf8());
}

void JsonRowWriter::row(ExportOutput& out, ExportCells& cells, qint64 row, bool first) const
{
    out.add(first ? "[\n  {" : ",\n  {");
    for (qsizetype n = 0; n < order_.size(); ++n) {
        const GridColumn& column = columns_[order_[n]];
        out.add(n == 0 ? "\n    " : ",\n    ");
        addJsonString(out, keys_[order_[n]]);
        out.add(" : ");
        const std::optional<QByteArrayView> v = cells.wholeValue(out, row, column);
        if (out.failed())
            return;
        if (!v)
            out.add("null");
        else if (column.numeric)
            addNumber(out, *v);
        else
            addJsonString(out, *v);
    }
    out.add(order_.isEmpty() ? "}" : "\n  }");
}

void JsonRowWriter::end(ExportOutput& out, bool anyRow) const
{
    out.add(anyRow ? "\n]" : "[]");
}
