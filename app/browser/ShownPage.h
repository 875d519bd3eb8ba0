#pragma once

#include "browser/ColumnValue.h"
#include "browser/EditSession.h"
#include "connections/ConnectionEnums.h"
#include "engine/ColumnInfo.h"
#include "engine/QueryResult.h"
#include "engine/TableRef.h"

#include <QHash>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// A table tab's page as it is shown: the table's columns and key as the "columns" request gave
// them, the page's result, and the key its text gives each row. The page knows its database's
// kind from when it is made. Where that text may stand for another value, what is stored is
// StoredReading's.
class ShownPage {
public:
    // The key name a row identity travels under in a page and a change batch.
    static constexpr const char* rowidKeyName = "__ovrin_rowid__";
    // The hidden column of a SQLite page that holds its cells' storage classes, one letter
    // each (the first of what typeof() names), in the order of the page's data columns.
    static constexpr const char* classesName = "__ovrin_classes__";

    // A page of the table `ref` on a database of that kind.
    ShownPage(TableRef ref, DatabaseKind kind);

    const TableRef& ref() const { return ref_; }
    DatabaseKind databaseKind() const { return kind_; }

    // The table's columns as the "columns" request gave them, and whether its rows have a row
    // identity (a table's, never a view's). Gives whether the columns changed.
    const QList<ColumnInfo>& columns() const { return columns_; }
    bool setColumns(const QList<ColumnInfo>& columns);
    void setHasRowid(bool rowid) { hasRowid_ = rowid; }
    // SQLite: a STRICT table, whose ANY columns keep the class they are given.
    bool strict() const { return strict_; }
    void setStrict(bool strict) { strict_ = strict; }
    // PostgreSQL: whether the table has inheritance children, whose rows its pages show beside
    // its own under the same key.
    void setHasChildren(bool children) { hasChildren_ = children; }
    // SQLite: why a change of a row would not be kept as that row, as the "columns" reply says
    // it (ColumnsReply::readOnly), and a virtual table's module; absent for a table of rows.
    void setRowsElsewhere(std::optional<QString> reason, std::optional<QString> module);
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
    // Whether a page carries its cells' storage classes: a SQLite table's, whose texts may
    // read alike for values of different classes (1 and '1', X'41' and '0x41').
    bool browsesClasses() const;
    // The hidden column of the page that carries them.
    std::optional<qint64> classesColumn() const;
    // Why no row of the table can be named for a save, or changed as a row of its own (absent
    // when its rows can be).
    std::optional<QString> keyFault() const;
    // The fault of a view, or of a table with neither key nor row identity.
    static QString notEditableText();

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

    // Whether a page row is named by its primary key (else by its row identity).
    bool namedByKey(qint64 row) const;
    // Whether the page lacks a column of the key (the table changed since its columns were read).
    bool lacksKeyColumn() const;
    // The page columns a row named by its row identity is named by beside it: every column
    // but the generated ones, which follow from the others.
    QList<qint64> rowidKeyColumns() const;
    // The page columns whose values name a page row: its key's in key order when namedByKey,
    // else rowidKeyColumns (beside the row identity). Needs a page.
    QList<qint64> namingColumns(qint64 row) const;
    // Whether the page carries the hidden row identity as its first column.
    bool carriesRowid() const;

private:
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
    std::optional<QString> rowsElsewhere_;
    std::optional<QString> module_;
    std::shared_ptr<const QueryResult> result_;
};
