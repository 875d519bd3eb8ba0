#pragma once

#include "base/Expected.h"
#include "engine/QueryResult.h"
#include "grid/StoredRows.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// Some rows of a SQLite table as the database stores them, read by their keys apart from the
// page that showed them, and checked against that page: a row whose values differ from what
// was shown (changed meanwhile, or named by a key that finds another row) is not taken. A page
// row is its own display row.
class SQLiteStoredRows final : public StoredRows {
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
        // The page's hidden column of its cells' storage classes (ShownPage::classesName): a
        // value read must hold the class the page read, not only read alike.
        std::optional<qint64> classesColumn;
    };

    // The statements that read the rows, a few hundred rows each. They name the table and its
    // columns as the engine gave them, byte codes and all, so they run as byte-coded SQL.
    static QStringList selects(const Request& request);
    // Matches the statements' results (in the order of selects()) to the page rows; runs on any
    // thread. A row that is not found, or whose values differ from the page's (in storage class
    // too, where the page carries its classes), gives the reason, naming the column.
    static Expected<std::shared_ptr<SQLiteStoredRows>, QString> match(
        const Request& request, const std::vector<std::shared_ptr<const QueryResult>>& results);

    // A value given wins over one read. The bytes of a value read are borrowed from these rows.
    std::optional<StoredValue> value(qint64 row, qint64 column) const override;
    std::shared_ptr<const StoredRows> renumbered(const QList<qint64>& rows) const override;
    // A value that is not the stored one: a pending edit, a new row's value.
    void give(qint64 row, qint64 column, StoredValue value);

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
