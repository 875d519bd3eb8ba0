#pragma once

#include "base/MainThread.h"
#include "grid/StoredRows.h"
#include "grid/GridRows.h"

#include <QByteArrayView>
#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class QueryResult;

// One column as the grid shows it. `index` is the column's position in the provider's
// result (the argument of every cell call), not its position in the list of columns.
struct GridColumn {
    QString name;
    QString type;
    bool numeric = false;
    qint64 index = 0;
    bool primaryKey = false;

    bool operator==(const GridColumn&) const = default;
};

inline size_t qHash(const GridColumn& column, size_t seed = 0)
{
    return qHashMulti(seed, column.name, column.type, column.numeric, column.index, column.primaryKey);
}

// The rows of a provider's result behind some display rows, as the result holds them (a blob
// already cut), readable on any thread for as long as this is held: the result and each
// display row's row in it, in order.
struct ResultRows {
    std::shared_ptr<const QueryResult> result;
    QList<qint64> rows;
};

enum class CellState { normal,
                       edited,
                       inserted,
                       deleted };

// A cell as the provider's result holds it (a SQLite blob already cut), for readers that copy
// bytes rather than text (exports, the inspector's preview of a long value). `known` false:
// read value() instead.
struct ResultBytes {
    bool known = false;
    bool null = false;
    // Borrowed from the provider's current result; valid until gridVersion changes.
    QByteArrayView bytes;
};

// Why a cell that shows byte codes is not edited as text: it holds bytes that are not UTF-8, or
// only characters U+10FF80–U+10FFFF, the range the codes take, shown as their bytes' codes.
QString byteCodesNote(QByteArrayView cellBytes);

// What the data grid, the exports and the row inspector read rows through. A table tab and a
// query tab each provide one. Rows are display rows (0 … rowCount − 1); columns are
// GridColumn::index values. Every call happens on the GUI thread and returns at once: cells
// come from the result the provider already holds.
//
// Answers change only together with gridVersion, which rises by one whenever rows, values,
// cell states, columns or the sort change; between two versions the same question gets the
// same answer. Callers hold a source weakly (QPointer<GridSource>): a source that has gone
// away shows nothing and its actions do nothing.
class GridSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The grid's `columns`, named apart from a table browser's own column list. Two reads that
    // give equal lists mean the columns did not change.
    virtual QList<GridColumn> gridColumns() const = 0;
    virtual qint64 rowCount() const = 0;
    // Whether cells may be edited, set to NULL or empty text, and rows duplicated or deleted.
    virtual bool canEdit() const = 0;
    // Why a row cannot be edited or deleted though the source can edit others; its cells are
    // shown read-only with the reason. Absent, as is the default, when it can.
    virtual std::optional<QString> rowFault(qint64 row) const;
    // One line, already cut by the provider; absent means SQL NULL.
    virtual std::optional<QString> displayText(qint64 row, qint64 column) const = 0;
    // The full value, a pending new value included; absent means SQL NULL, empty is empty text.
    virtual std::optional<QString> value(qint64 row, qint64 column) const = 0;
    // A deleted row reports `deleted` for every column, column 0 included.
    virtual CellState cellState(qint64 row, qint64 column) const = 0;
    // Records a pending change (absent sets NULL) and raises gridVersion.
    virtual void setValue(const std::optional<QString>& value, qint64 row, qint64 column) = 0;
    // Absent when not sorted by this column; false ascending, true descending.
    virtual std::optional<bool> sortIndicator(qint64 column) const = 0;
    // A header click: the provider moves to its next sort state for the column.
    virtual void toggleSort(qint64 column) = 0;
    // A deleted row loses its mark, another fetched row is marked, a pending new row goes.
    virtual void deleteRows(const GridRows& rows) = 0;
    // Appends one pending new row copied from each given row, after all existing rows.
    virtual void duplicateRows(const GridRows& rows) = 0;
    // The result the rows come from now: a table tab's page, a query tab's result; null when
    // there is none, as is the default. Another one means other rows (the inspector drops an
    // edit typed for the old one).
    virtual const std::shared_ptr<const QueryResult>& result() const;
    // The name standing for the rows as a whole (INSERT export target, export file name).
    virtual QString tableName() const = 0;
    // The schema an INSERT export names before tableName() where the bare name could name
    // another table (a SQLite table outside "main"); absent, as is the default, otherwise.
    virtual std::optional<QString> tableSchema() const;
    // Whether the rows come from PostgreSQL (string literals of SQL export).
    virtual bool isPostgres() const = 0;
    // A cell of a pending new row that was given no value: shown as "DEFAULT", not "NULL".
    virtual bool isDefaultCell(qint64 row, qint64 column) const;
    // The result's cell when value() is its bytes read as UTF-8, bad sequences replaced (no
    // pending value, no boolean spelled out); otherwise not known. The default knows nothing.
    virtual ResultBytes resultBytes(qint64 row, qint64 column) const;
    // The result's rows behind the given rows when value() and resultBytes() of each are the
    // result's (no pending value, no new row); otherwise absent, as is the default.
    virtual std::optional<ResultRows> resultRows(const GridRows& rows) const;
    // Whether readStoredRows() reads anything: the rows are a SQLite table's, named by a key.
    // The default has no such reading.
    virtual bool readsStoredRows() const;
    // For writers that must give SQLite values back exactly (SQL INSERT): reads the rows' values
    // as the database stores them and hands them to `done` on the GUI thread while `receiver`
    // lives (never before this returns). Without a reading it says so (NoStoredRows::noReading).
    virtual void readStoredRows(const GridRows& rows, const MainThread::Receiver& receiver,
                                std::function<void(StoredRowsOutcome)> done) const;

    // The result's cell holds bytes that are not UTF-8, shown as their codes ("<0xE9>"): its
    // text cannot be edited, since saved it would put the codes in their place.
    bool holdsByteCodes(qint64 row, qint64 column) const;

    qint64 gridVersion() const { return gridVersion_; }
    const GridRows& selectedRows() const { return selectedRows_; }
    // The grid's selection changed; stored for the row inspector. No change of the rows.
    // A provider that empties it (new rows arrived) makes the grid drop its highlight too.
    virtual void setSelectedRows(const GridRows& rows);
    // Before the rows are saved or dropped: an editor open on these rows (the grid's in-place
    // editor, an inspector field) stores its text now, as leaving it would.
    void commitOpenEdit() { emit openEditCommitRequested(); }
    // An open editor tells whether storing its text now would change a cell, and the cell's
    // row: no pending edit yet, but one that the count, the menus and the questions before a
    // close must see. Each editor reports for itself (`editor` names it) and takes its report
    // back with no row.
    void setOpenEdit(const QObject* editor, std::optional<qint64> changedRow);
    // The report of an editor that is going, taken back without a word: the views around it
    // may be going too.
    void forgetOpenEdit(const QObject* editor) { openEdits_.remove(editor); }
    bool hasChangedOpenEdit() const { return !openEdits_.isEmpty(); }
    // The rows of the changed open edits, each once.
    std::set<qint64> changedOpenEditRows() const;

signals:
    void gridVersionChanged(qint64 version);
    void selectedRowsChanged();
    void openEditCommitRequested();
    // An open editor's text started or stopped being a change.
    void openEditChanged();

protected:
    void raiseGridVersion();

private:
    qint64 gridVersion_ = 0;
    GridRows selectedRows_;
    QHash<const QObject*, qint64> openEdits_;
};
