#include "editor/ClientSort.h"

#include "engine/QueryResult.h"

#include <QCollator>
#include <QLocale>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <numeric>
#include <vector>

namespace {

enum Category : quint8 { number = 0, text = 1, null = 2 };

struct Key {
    double value = 0;
    qint64 row = 0;
    Category category = null;
};

QCollator fileNameCollator()
{
    // Qt compares code units under the C locale, ignoring the options below: take English,
    // whose collation is ICU's root order, instead.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator{locale};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

QString cellText(QByteArrayView bytes, bool boolColumn)
{
    if (boolColumn && bytes.size() == 1) {
        if (bytes[0] == 't')
            return QStringLiteral("true");
        if (bytes[0] == 'f')
            return QStringLiteral("false");
    }
    return QString::fromUtf8(bytes);
}

// Collation keys for the given rows. The cells are read here, on the calling thread; the
// keys are computed in parallel chunks, one collator per chunk.
std::vector<std::optional<QCollatorSortKey>> collationKeys(qint64 rowCount, const std::vector<qint64>& rows,
                                                           const ClientSort::CellReader& cell, bool boolColumn)
{
    std::vector<QString> texts;
    texts.reserve(rows.size());
    for (qint64 row : rows)
        texts.push_back(cellText(cell(row).value_or(QByteArrayView()), boolColumn));
    std::vector<std::optional<QCollatorSortKey>> keys(static_cast<size_t>(rowCount));
    struct Chunk {
        size_t from, to;
    };
    std::vector<Chunk> chunks;
    const size_t chunkSize = 16384;
    for (size_t i = 0; i < rows.size(); i += chunkSize)
        chunks.push_back({i, std::min(rows.size(), i + chunkSize)});
    const auto work = [&](const Chunk& chunk) {
        const QCollator collator = fileNameCollator();
        for (size_t i = chunk.from; i < chunk.to; ++i)
            keys[size_t(rows[i])].emplace(collator.sortKey(texts[i]));
    };
    if (chunks.size() <= 1)
        std::for_each(chunks.begin(), chunks.end(), work);
    else
        QtConcurrent::blockingMap(chunks, work);
    return keys;
}

} // namespace

std::optional<double> ClientSort::parseNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 400)
        return std::nullopt;
    switch (text[0]) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case '\0':
        return std::nullopt;
    default:
        break;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char buffer[401];
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = '\0';
    char* end = nullptr;
    const double value = strtod_l(buffer, &end, cLocale);
    if (end != buffer + text.size())
        return std::nullopt;
    return value;
}

QList<qint64> ClientSort::order(qint64 rowCount, const CellReader& cell, bool numeric, bool boolColumn,
                                bool descending)
{
    std::vector<Key> keys(size_t(std::max<qint64>(rowCount, 0)));
    std::vector<qint64> textRows;
    for (qint64 row = 0; row < rowCount; ++row) {
        Key& key = keys[size_t(row)];
        key.row = row;
        const auto bytes = cell(row);
        if (!bytes) {
            key.category = null;
            continue;
        }
        if (numeric && !(boolColumn && bytes->size() == 1)) {
            if (const auto value = parseNumber(*bytes); value && !std::isnan(*value)) {
                key.category = number;
                key.value = *value;
                continue;
            }
        }
        key.category = text;
        textRows.push_back(row);
    }
    const auto collation = collationKeys(rowCount, textRows, cell, boolColumn);

    // Category, then value, then row: ascending as given, descending with categories and
    // values reversed but rows still in result order.
    const auto byValue = [descending](const Key& a, const Key& b, int textOrder) {
        if (a.category != b.category)
            return descending ? a.category > b.category : a.category < b.category;
        if (a.category == number && a.value != b.value)
            return descending ? a.value > b.value : a.value < b.value;
        if (textOrder != 0)
            return descending ? textOrder > 0 : textOrder < 0;
        return a.row < b.row;
    };
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        const int textOrder = a.category == text && b.category == text
            ? collation[size_t(a.row)]->compare(*collation[size_t(b.row)])
            : 0;
        return byValue(a, b, textOrder);
    });

    // Equal numbers are ordered by their texts: only those runs need collation keys.
    for (size_t i = 0; i < keys.size();) {
        size_t j = i + 1;
        while (j < keys.size() && keys[i].category == number && keys[j].category == number
               && keys[j].value == keys[i].value)
            ++j;
        if (j - i > 1) {
            std::vector<qint64> runRows;
            for (size_t k = i; k < j; ++k)
                runRows.push_back(keys[k].row);
            const QCollator collator = fileNameCollator();
            std::vector<std::pair<QCollatorSortKey, qint64>> run;
            for (qint64 row : runRows)
                run.emplace_back(collator.sortKey(cellText(*cell(row), boolColumn)), row);
            std::sort(run.begin(), run.end(), [descending](const auto& a, const auto& b) {
                const int c = a.first.compare(b.first);
                if (c != 0)
                    return descending ? c > 0 : c < 0;
                return a.second < b.second;
            });
            for (size_t k = i; k < j; ++k)
                keys[k].row = run[k - i].second;
        }
        i = j;
    }

    QList<qint64> out;
    out.reserve(qsizetype(keys.size()));
    for (const Key& key : keys)
        out.append(key.row);
    return out;
}

QList<qint64> ClientSort::order(const QueryResult& result, qint64 column, bool descending)
{
    const bool numeric = column >= 0 && column < result.meta().columns.size()
        && result.meta().columns[column].numeric;
    return order(
        result.rowCount(), [&](qint64 row) { return result.cell(row, column); }, numeric,
        result.boolColumns().contains(column), descending);
}
