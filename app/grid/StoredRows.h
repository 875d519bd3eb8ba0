#pragma once

#include "base/Expected.h"
#include "engine/QueryResult.h"
#include "grid/StoredValue.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class StoredRows;

// Why a reading of stored values gave none.
struct NoStoredRows {
    enum class Reason {
        // The source cannot read its rows so (not a SQLite table's rows named by a key, or not
        // connected): their values are taken from their text.
        noReading,
        // The reading failed, or found rows other than those shown: `message` says why.
        failed
    };
    Reason reason = Reason::failed;
    QString message;

    static NoStoredRows noReading() { return {Reason::noReading, {}}; }
    static NoStoredRows failed(QString message) { return {Reason::failed, std::move(message)}; }
};

// The answer to a reading of stored values: the values (never null), or why there are none.
using StoredRowsOutcome = Expected<std::shared_ptr<const StoredRows>, NoStoredRows>;

// Some rows of a SQLite table as the database stores them, read by their keys apart from the
// page that showed them, and checked against that page: a row whose values differ from what
// was shown (changed meanwhile, or named by a key that finds another row) is not taken. Rows
// are display rows; a page row is its own display row. Not changed once handed out, so any
// thread may read it.
class StoredRows {
public:
    // The page rows to read and how the page names them.
    struct Request {
        std::shared_ptr<const QueryResult> page;
        std::optional<QString> schema;
        QString table;
        // The page's columns that hold the key, in key order: the hidden row identity (column
        // 0, read as SQLite's rowid) or the primary-key columns.
        QList<qint64> keyColumns;
        bool rowidKey = false;
        QList<qint64> rows;
    };

    // The statements that read the rows, a few hundred rows each.
    static QStringList selects(const Request& request);
    // Matches the statements' results (in the order of selects()) to the page rows; runs on any
    // thread. A row that is not found, or whose values differ from the page's, gives the
    // reason, naming the column.
    static Expected<std::shared_ptr<StoredRows>, QString> match(
        const Request& request, const std::vector<std::shared_ptr<const QueryResult>>& results);

    // The value of a display row's column (a page column position): a value given wins over
    // one read; absent when neither. The bytes of a value read are borrowed from these rows.
    std::optional<StoredValue> value(qint64 row, qint64 column) const;
    // A value that is not the stored one: a pending edit, a new row's value.
    void give(qint64 row, qint64 column, StoredValue value);
    // Whether any value of the row is known.
    bool knowsRow(qint64 row) const;
    // The same values under other row numbers: row i of the copy is rows[i] here.
    std::shared_ptr<const StoredRows> renumbered(const QList<qint64>& rows) const;

private:
    struct Found {
        qsizetype result = 0;
        qint64 row = 0;
    };

    std::vector<std::shared_ptr<const QueryResult>> results_;
    qint64 hiddenLeading_ = 0;
    qint64 firstPair_ = 0;
    QHash<qint64, Found> found_;
    QHash<qint64, QHash<qint64, StoredValue>> given_;
};
