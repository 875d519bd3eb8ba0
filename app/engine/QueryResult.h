#pragma once

#include "engine/ResultMeta.h"

#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <optional>

struct OvrinResult;

// One engine result: counts and metadata read once when it arrives, cells read on demand
// straight from the engine's store. Owns the handle and frees it when it goes. Never changes
// after creation, so the GUI thread may read it while its connection runs other work.
class QueryResult final {
public:
    // The grid's cut-off for a cell's shown text, in user-perceived characters.
    static constexpr qint64 gridMaxChars = 300;

    // `postgres`: the result is PostgreSQL's, whose "bool" is its boolean type; a SQLite column
    // declared bool holds whatever was stored, and a "t" there is the text t.
    QueryResult(OvrinResult* handle, bool postgres);
    ~QueryResult();
    QueryResult(const QueryResult&) = delete;
    QueryResult& operator=(const QueryResult&) = delete;

    OvrinResult* handle() const { return handle_; }
    const ResultMeta& meta() const { return meta_; }
    qint64 rowCount() const { return rowCount_; }
    // Counts hidden leading columns too.
    qint64 columnCount() const { return columnCount_; }
    // Positions of the columns of PostgreSQL's boolean type ("bool").
    const QSet<qint64>& boolColumns() const { return boolColumns_; }

    // The cell's bytes, borrowed from the result; absent for SQL NULL and outside the result.
    std::optional<QByteArrayView> cell(qint64 row, qint64 column) const;
    // Asks the memory for the row's first bytes, so that reading its cells soon after
    // does not wait for them. Rows lie one after another, each row's cells together.
    void prefetchRow(qint64 row) const;
    // The full value: boolean cells as "true"/"false", a byte that is not UTF-8 as its code
    // ("<0xE9>", base/Utf8Text.h).
    std::optional<QString> value(qint64 row, qint64 column) const;
    // One line of at most maxChars characters (then "…"); absent for NULL or outside.
    std::optional<QString> displayText(qint64 row, qint64 column, qint64 maxChars) const;
    // "true"/"false" for a one-byte "t"/"f" cell of a boolean column.
    std::optional<QString> boolText(qint64 column, QByteArrayView bytes) const;

private:
    OvrinResult* handle_;
    ResultMeta meta_;
    qint64 rowCount_ = 0;
    qint64 columnCount_ = 0;
    QSet<qint64> boolColumns_;
};
