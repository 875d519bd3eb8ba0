#pragma once

#include "browser/ColumnValue.h"
#include "base/Expected.h"
#include "engine/ResultColumn.h"
#include "engine/TableRef.h"
#include "grid/StoredValue.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// Values by result column position; an absent value is NULL, a missing entry no value at all.
using CellValues = QMap<qint64, std::optional<QString>>;

// A page row's pending values, with the key that named the row when it was first edited.
struct RowUpdate {
    RowKey key;
    CellValues values;

    bool operator==(const RowUpdate&) const = default;
};

// A new row's value that its text cannot carry: the value a duplicate copied, as SQLite stores
// it, and whether the text was edited since. An edited text keeps the copied value's storage
// class (see EditSession::changeBatch).
struct CopiedValue {
    StoredValue value;
    bool edited = false;

    CopiedValue(StoredValue copied = {}, bool wasEdited = false) : value(std::move(copied)), edited(wasEdited) {}
    bool operator==(const CopiedValue&) const = default;
};

// What a save takes from the values SQLite stores behind edited cells and their rows' keys,
// which decides how the new texts are saved and how the rows are named.
struct StoredForSave {
    // Edited page cells' stored values, by page row and column; a cell without one is saved as
    // its text.
    QHash<qint64, QMap<qint64, StoredValue>> page;
    // The page columns whose declared type has no affinity (none, or BLOB): they keep a
    // number's text as a text.
    QSet<qint64> untypedColumns;
    // The keys of page rows as stored, by page row, as a change batch's [column, value] pairs:
    // they stand in for the keys their text gives, which may name another row.
    QHash<qint64, QJsonArray> keys;
};

// What an update hands back of the page it was made on: the text of each cell it sets exactly
// as the page's result holds it (absent for NULL), for the page rows in `rows`.
struct ShownTexts {
    std::function<std::optional<QString>(qint64 row, qint64 column)> text;
    QSet<qint64> rows;
};

// The pending edits of one table page: cell updates and deletions by page row, each holding
// the row's key as captured when the edit was made, and new rows in the order added (new row
// i is grid row pageRowCount + i). Rows and columns are positions in the page's result.
struct EditSession {
    QMap<qint64, RowUpdate> updates;
    QList<CellValues> inserts;
    // Page rows marked for deletion, with their keys.
    QMap<qint64, RowKey> deletes;
    // Values of new rows that their text cannot carry (a duplicated SQLite blob, a number in a
    // column without type, a text of bytes that are not UTF-8), by new row as in inserts and by
    // column; the text in inserts is what the grid shows of them, or what was typed over it.
    // Rows past the end of the list have none; it never ends in a row without any.
    QList<QMap<qint64, CopiedValue>> copiedInserts;

    // Any collection non-empty; an empty new row counts.
    bool hasUnsavedEdits() const;
    // Updated rows (not cells) + new rows + deleted rows.
    qint64 pendingChangeCount() const;

    // The pending value of a page cell: absent when there is none; a present NULL is NULL.
    std::optional<std::optional<QString>> pendingValue(qint64 row, qint64 column) const;
    bool isDeleted(qint64 row) const { return deletes.contains(row); }

    // Records a new value for a page cell; a value equal to the page's text removes the entry
    // (and the row, once it has no values left). The key is kept from the row's first edit.
    void setPageValue(qint64 row, const RowKey& key, qint64 column, const std::optional<QString>& value,
                      const std::optional<QString>& pageText);
    // Sets a new row's value; NULL is a value, unlike no entry. Outside the list: nothing.
    // The text it already holds changes nothing (a stored value behind it stays); another
    // marks a copied blob or number edited, so it is saved in that storage class, and lets
    // any other copied value go.
    void setInsertValue(qint64 index, qint64 column, const std::optional<QString>& value);
    // Appends a new row with its texts and the copied values behind some of them.
    void appendInsert(const CellValues& values, const QMap<qint64, CopiedValue>& copied = {});
    // A new row's copied stored values that its texts still stand for; empty when it has none.
    QMap<qint64, StoredValue> storedInsert(qint64 index) const;
    // A new row's copied values, edited ones too.
    QMap<qint64, CopiedValue> copiedInsert(qint64 index) const { return copiedInserts.value(index); }
    // Marks a page row deleted, or takes the mark away. Pending values stay either way.
    void toggleDelete(qint64 row, const RowKey& key);
    // Removes the given new rows (positions in inserts); those outside the list are ignored.
    void removeInserts(const QList<qint64>& indexes);

    // The change batch {"schema", "table", "changes"} that saves these edits in one go: the
    // updates of rows not deleted, the new rows, then the deletions. Values are named by the
    // page's result columns (those outside it are left out). A copied value whose text was
    // not edited goes in its typed form, so a blob, a number or a text of bytes that are not
    // UTF-8 is saved as it was read. An edited cell keeps the storage class of the value behind
    // it (the page cell's stored value, a new row's copied one): a blob is saved as a blob from
    // "0x" and an even number of hexadecimal digits, and refused for any other text or when it
    // is longer than the 4,096 bytes shown; an integer or a real in a column without affinity
    // is saved as a number from a decimal literal. Any other text is saved as a text. The
    // refusal names the column. The update of a row in `shown.rows` carries as its "shown" the
    // page's text of every cell it sets, in the order of its "set", which a save on SQLite
    // checks when the file's schema changed since the page was read.
    Expected<QJsonObject, QString> changeBatch(const TableRef& table, const QList<ResultColumn>& columns,
                                               const StoredForSave& stored = {}, const ShownTexts& shown = {}) const;

    bool operator==(const EditSession&) const = default;

private:
    void trimCopiedInserts();
};
