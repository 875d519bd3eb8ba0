#pragma once

#include "base/Expected.h"
#include "base/MainThread.h"
#include "browser/EditSession.h"
#include "browser/ShownPage.h"
#include "browser/SQLiteStoredRows.h"
#include "engine/EngineConnection.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// What a table tab's shown page needs of the values its database stores. A row is named by the
// value it stores, never by the text the grid shows: on SQLite the text cannot tell 1 from '1'
// in a column without type, a blob from a text that reads like one, or the bytes of a text that
// are not UTF-8, and a blob is cut on screen (grid/ShownBlob says how). Where the text may stand
// for another value, the stored values are read from the database first (by the hidden row
// identity when the page carries one, else by the key), checked against what the page shows,
// and handed out as keys and copies. Follows the page it is made over, and its database's kind.
class StoredReading {
public:
    explicit StoredReading(const ShownPage& page);

    // Whether every text the page shows gives its value back: PostgreSQL reads a value from its
    // text. On SQLite it may stand for another (see above).
    bool textsAreValues() const { return page_.databaseKind() != DatabaseKind::sqlite; }

    // SQLite: whether a column's declared type has no affinity (none, or BLOB).
    bool untypedColumn(qint64 column) const;
    // SQLite: whether a page cell's text gives its value back exactly when written as a text.
    bool textIsValue(qint64 row, qint64 column) const;

    // How the page names the given page rows for a reading of stored values; absent when it
    // cannot (PostgreSQL, a view, a key the page lacks).
    std::optional<SQLiteStoredRows::Request> storedRequest(const QList<qint64>& pageRows) const;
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
    // Whether the key the text gives a page row may name another row (SQLite).
    bool keyNeedsStoredValues(qint64 row) const;
    // SQLite: whether a page cell's new value is saved by the value it stores.
    bool savedByStoredValue(qint64 row, qint64 column, const std::optional<QString>& value) const;

    const ShownPage& page_;
};
