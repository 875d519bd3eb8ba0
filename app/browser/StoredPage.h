#pragma once

#include "browser/ColumnValue.h"
#include "browser/EditSession.h"
#include "connections/ConnectionEnums.h"
#include "engine/ColumnInfo.h"
#include "engine/EngineConnection.h"
#include "base/Expected.h"
#include "base/MainThread.h"
#include "engine/QueryResult.h"
#include "engine/TableRef.h"
#include "grid/StoredRows.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// A table tab's page as the database stores it: the table's columns and key, the page shown,
// and what names and copies its rows. A row is named by the value it stores, never by the
// text the grid shows: on SQLite the text cannot tell 1 from '1' in a column without type, a
// blob from a text that reads like one, or the bytes of a text that are not UTF-8, and a blob
// is cut on screen (grid/ShownBlob says how). Where the text may stand for another value, the
// stored values are read from the database first (by the hidden row identity when the page
// carries one, else by the key), checked against what the page shows, and handed out as keys
// and copies. The page knows its database's kind from when it is made.
class StoredPage {
public:
    // The key name a row identity travels under in a page and a change batch.
    static constexpr const char* rowidKeyName = "__ovrin_rowid__";

    // A page of the table `ref` on a database of that kind.
    StoredPage(TableRef ref, DatabaseKind kind);

    // Whether every text the page shows gives its value back: PostgreSQL reads a value from its
    // text. On SQLite it may stand for another (see above).
    bool textsAreValues() const { return kind_ != DatabaseKind::sqlite; }

    // The table's columns as the "columns" request gave them, and whether its rows have a row
    // identity (a table's, never a view's). Gives whether the columns changed.
    const QList<ColumnInfo>& columns() const { return columns_; }
    bool setColumns(const QList<ColumnInfo>& columns);
    bool hasRowid() const { return hasRowid_; }
    void setHasRowid(bool rowid) { hasRowid_ = rowid; }
    // SQLite: a STRICT table, whose ANY columns keep the class they are given.
    void setStrict(bool strict) { strict_ = strict; }
    // PostgreSQL: whether the table has inheritance children, whose rows its pages show beside
    // its own under the same key.
    void setHasChildren(bool children) { hasChildren_ = children; }
    // Primary-key column names in key order.
    const QStringList& keyColumns() const { return keyColumns_; }
    // SQLite: whether the key is the row identity itself (the one INTEGER PRIMARY KEY of a
    // rowid table), whose text is always its value and which the database fills in.
    bool keyIsRowid() const;
    // Whether a page asks for the hidden row identity: always when it keys the rows, and also
    // beside a primary key that is not the row identity itself, so that a key the text shows
    // alike for two rows, or a NULL in the key, still names one row.
    bool browsesRowid() const;
    // Whether a page leads each row with the PostgreSQL table it lives in.
    bool browsesTableoid() const;
    // Why no row of the table can be named for a save (absent when its rows can be).
    std::optional<QString> keyFault() const;

    const std::shared_ptr<const QueryResult>& result() const { return result_; }
    // Shows another page; gives the one shown before back.
    std::shared_ptr<const QueryResult> takeResult(std::shared_ptr<const QueryResult> page);
    qint64 rowCount() const { return result_ ? result_->rowCount() : 0; }
    // A data column of the page by name (never a hidden one).
    std::optional<qint64> resultColumnNamed(const QString& name) const;
    const ColumnInfo* columnInfoNamed(const QString& name) const;
    // A page cell's text as the page's result holds it: NULL absent.
    std::optional<QString> pageText(qint64 row, qint64 column) const;

    // The key of a page row as its text gives it (never pending values); empty without a page.
    // A save replaces it by the stored key where the text may stand for another value. A row
    // whose key is not whole (a column the page lacks, a NULL in a rowid table's key) and a
    // row of a table without key are named by their row identity and every value read.
    RowKey rowKey(qint64 row) const;
    // Whether a page row can be named.
    bool rowIsKeyed(qint64 row) const;
    // Why a page row of a table whose rows can be named cannot be: on PostgreSQL its key holds
    // bytes that are not UTF-8, which no text the engine sends names. Absent when it can.
    std::optional<QString> rowFault(qint64 row) const;
    // The first key column a new row leaves without a value though the database does not fill
    // it (SQLite would store NULL there); absent when every new row has its key.
    std::optional<QString> missingKey(const EditSession& edits) const;

    // SQLite: whether a column's declared type has no affinity (none, or BLOB).
    bool untypedColumn(qint64 column) const;
    // SQLite: whether a page cell's text gives its value back exactly when written as a text.
    bool textIsValue(qint64 row, qint64 column) const;

    // How the page names the given page rows for a reading of stored values; absent when it
    // cannot (PostgreSQL, a view, a key the page lacks).
    std::optional<StoredRows::Request> storedRequest(const QList<qint64>& pageRows) const;
    // Reads page rows as stored, with the given values standing in for the stored ones; without
    // an engine or a request, says it has no reading (NoStoredRows::noReading).
    void read(const EngineConnection::Pointer& engine, const QList<qint64>& pageRows,
              QHash<qint64, QHash<qint64, StoredValue>> given, const MainThread::Receiver& receiver,
              std::function<void(StoredRowsOutcome)> done) const;

    // Saving. The page rows whose stored values the save of `edits` needs (none on PostgreSQL):
    // rows to update or delete whose key the text may not give, and updated rows with a cell
    // whose new text is saved by what it stores (see savedByStoredValue).
    QList<qint64> rowsToRead(const EditSession& edits) const;
    // What the save of `edits` takes from the stored values read of those rows; why not.
    Expected<StoredForSave, QString> storedForSave(const EditSession& edits, const StoredRows& read) const;
    // The columns without affinity (SQLite), for a save that needs nothing read.
    StoredForSave untypedColumns() const;

    // Duplicating. A copy of a display row: its texts, the copied values behind some of them,
    // and the columns that held a pending value.
    struct RowCopy {
        qint64 row = 0;
        CellValues values;
        QMap<qint64, CopiedValue> copied;
        QSet<qint64> edited;
    };
    // SQLite: the first column of a copied page row whose text may not be its value (a
    // pending value is its own text); absent when the texts are the values.
    std::optional<QString> textNotValueColumn(const QList<RowCopy>& copies, const QList<qint64>& columns,
                                              const EditSession& edits) const;
    // The copies of page rows completed from their stored values; why not.
    Expected<QList<RowCopy>, QString> completeCopies(QList<RowCopy> copies, const QList<qint64>& columns,
                                                     const StoredRows& read) const;

private:
    // Whether a page row is named by its primary key (else by its row identity).
    bool namedByKey(qint64 row) const;
    // Whether the page lacks a column of the key (the table changed since its columns were read).
    bool lacksKeyColumn() const;
    // The page columns a row named by its row identity is named by beside it: every column
    // but the generated ones, which follow from the others.
    QList<qint64> rowidKeyColumns() const;
    // Whether the key the text gives a page row may name another row (SQLite).
    bool keyNeedsStoredValues(qint64 row) const;
    // SQLite: whether a page cell's new value is saved by the value it stores.
    bool savedByStoredValue(qint64 row, qint64 column, const std::optional<QString>& value) const;
    // Whether the page carries the hidden row identity as its first column.
    bool carriesRowid() const;
    // A hidden leading column of the page by name.
    std::optional<qint64> hiddenColumnNamed(QLatin1StringView name) const;

    const TableRef ref_;
    const DatabaseKind kind_;
    QList<ColumnInfo> columns_;
    // Of columns_, asked for every painted cell and every column of a page: the primary key's
    // names in key order, and each name's first position.
    QStringList keyColumns_;
    QHash<QString, qsizetype> columnsByName_;
    bool hasRowid_ = false;
    bool strict_ = false;
    bool hasChildren_ = false;
    std::shared_ptr<const QueryResult> result_;
};
