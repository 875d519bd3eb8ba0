#pragma once

#include "grid/RowWriter.h"
#include "grid/StoredValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

// One INSERT statement per row into the named table. A value goes as the literal its server
// reads back as the same value: from the SQLite rows' stored values when the cells have them
// (ExportCells::stored), else from the cell's text. A name goes as the bytes it stands for; one
// holding bytes that are not UTF-8, which no SQL text can name, stops the output.
class SQLInsertRowWriter : public RowWriter {
public:
    // The table named in `schema` when one is given.
    SQLInsertRowWriter(QList<GridColumn> columns, const std::optional<QString>& schema, const QString& table,
                       bool postgres);

    void row(ExportOutput& out, ExportCells& cells, qint64 row, bool first) const override;
    void end(ExportOutput& out, bool anyRow) const override;

private:
    // A SQLite value from its stored form; one not read stops the output.
    static void addStored(ExportOutput& out, const GridColumn& column, const std::optional<StoredValue>& value);
    // A value from the cell's text; false when it was refused (the output then stops).
    bool addShown(ExportOutput& out, ExportCells& cells, qint64 row, const GridColumn& column) const;

    // "INSERT INTO … (…) VALUES (", the same for every row.
    QByteArray head_;
    // Why no row can be written: a name the statement cannot hold.
    std::optional<QString> nameFault_;
    bool postgres_;
};
