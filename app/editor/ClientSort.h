#pragma once

#include <QByteArrayView>
#include <QList>

#include <atomic>
#include <functional>
#include <optional>

class QueryResult;

// The query tab's sort of a result on the client: a total order, so the sort always ends
// with every row once. Ascending: numbers (numeric columns only), then texts and NaN in the
// platform's file-name order (case-insensitive, locale-aware, digit runs by value), then
// NULL; descending reverses the values, and equal values keep their result order either way.
//
// Each row costs twelve bytes while sorting: the first eight bytes of its collation key and
// its row. Rows whose first eight bytes tie are sorted again by the following bytes, so full
// keys exist only for small groups of ties. Texts of Latin characters (ASCII, Latin-1 and Latin
// Extended-A) get their keys from LatinKeyTable, made from the collator's own weights; when one
// text has other characters, every text goes through ICU. Runs on any thread.
class ClientSort {
public:
    // A cell's bytes by result row; absent for NULL.
    using CellReader = std::function<std::optional<QByteArrayView>(qint64 row)>;

    // Shared with a sort on another thread: the sort reads `cancelled` and writes `perMille`.
    struct Progress {
        std::atomic<bool> cancelled{false};
        std::atomic<int> perMille{0};
    };

    // Where texts get their keys: the Latin key table where every text fits it, or ICU always
    // (whose order the table's keys must match exactly).
    enum class KeySource { latinTable,
                           icu };

    // Result row indexes in sorted order; empty when cancelled through `progress`.
    static QList<qint64> order(qint64 rowCount, const CellReader& cell, bool numeric, bool boolColumn,
                               bool descending, Progress* progress = nullptr, KeySource keys = KeySource::latinTable);
    static QList<qint64> order(const QueryResult& result, qint64 column, bool descending,
                               Progress* progress = nullptr);

    // The whole text is a number as strtod reads it in the C locale (no leading blank).
    static std::optional<double> parseNumber(QByteArrayView text);
};
