#pragma once

#include "base/Utf8Text.h"

#include "base/Expected.h"
#include "engine/QueryResult.h"
#include "grid/ExportOutput.h"
#include "grid/GridSource.h"
#include "grid/ShownBlob.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The cells of the rows an export or a copy writes, as UTF-8: read through the source, or,
// while rows the source holds unchanged are written, from its result itself. A SQLite blob
// the source shows cut is given whole from the rows' stored values. A copy reads the same
// cells on another thread while the source and the result stay as they are.
class ExportCells {
public:
    explicit ExportCells(const GridSource& source) : source_(&source), postgres_(source.isPostgres()) {}

    bool postgres() const { return postgres_; }
    // The SQLite rows' stored values (see GridExport::Writer::setStoredRows); null when none.
    const std::shared_ptr<const StoredRows>& stored() const { return stored_; }
    void setStored(std::shared_ptr<const StoredRows> stored) { stored_ = std::move(stored); }

    // Cells are read from `result` until it is reset: the rows' result rows, set one at a time
    // (setResultRow), in place of the source's rows.
    void setResult(std::shared_ptr<const QueryResult> result);
    void setResultRow(qint64 row) { resultRow_ = row; }
    const std::shared_ptr<const QueryResult>& result() const { return result_; }

    // The type the server gave the column's values: the result's, where a table tab's column
    // shows its declared type (a domain's name), else the column's own.
    const QString& valueType(const GridColumn& column) const
    {
        const std::shared_ptr<const QueryResult>& from = result_ ? result_ : source_->result();
        if (from && column.index >= 0 && column.index < from->meta().columns.size())
            return from->meta().columns[column.index].type;
        return column.type;
    }

    // The cell as the source's result holds it (see GridSource::resultBytes).
    ResultBytes cell(qint64 row, const GridColumn& column) const
    {
        if (!result_)
            return source_->resultBytes(row, column.index);
        if (column.index < 0 || size_t(column.index) >= resultSpelled_.size() || resultSpelled_[size_t(column.index)])
            return {};
        const std::optional<QByteArrayView> bytes = result_->cell(resultRow_, column.index);
        return {true, !bytes, bytes.value_or(QByteArrayView())};
    }

    // The cell as UTF-8, absent for NULL: the result's bytes themselves when they are UTF-8
    // and hold no byte code, else the value encoded anew. Bytes that are not UTF-8 (which the
    // result holds as byte codes) are each U+FFFD there, never the codes the grid shows: the
    // text formats are UTF-8, and a code would read as part of the value.
    std::optional<QByteArrayView> value(qint64 row, const GridColumn& column, const ResultBytes& inResult)
    {
        byteCoded_ = {};
        if (inResult.known) {
            if (inResult.null)
                return std::nullopt;
            if (inResult.bytes.isValidUtf8() && !holdsByteCodes(inResult.bytes))
                return inResult.bytes;
            byteCoded_ = inResult.bytes;
            scratch_ = storedText(inResult.bytes).toUtf8();
            return QByteArrayView(scratch_);
        }
        const std::optional<QString> text = result_ ? result_->value(resultRow_, column.index)
                                                    : source_->value(row, column.index);
        if (!text)
            return std::nullopt;
        scratch_ = text->toUtf8();
        return QByteArrayView(scratch_);
    }
    std::optional<QByteArrayView> value(qint64 row, const GridColumn& column)
    {
        return value(row, column, cell(row, column));
    }
    // The result's bytes of the last cell value() read when they hold byte codes (or are not
    // UTF-8): the stored bytes are storedBytes() of them.
    QByteArrayView byteCoded() const { return byteCoded_; }

    // A value of the text formats: as value(), but a SQLite blob shown cut is written whole
    // from its stored value; one not known whole stops the output (and gives no value).
    std::optional<QByteArrayView> wholeValue(ExportOutput& out, qint64 row, const GridColumn& column,
                                             const ResultBytes& inResult)
    {
        const std::optional<QByteArrayView> v = value(row, column, inResult);
        if (!v || postgres_ || !ShownBlob::isCut(*v))
            return v;
        return storedWhole(out, row, column);
    }
    std::optional<QByteArrayView> wholeValue(ExportOutput& out, qint64 row, const GridColumn& column)
    {
        return wholeValue(out, row, column, cell(row, column));
    }

    // The whole text of a value that SQLite showed as a cut blob, from its stored value: "0x"
    // and the digits of every byte; a text that only reads like a cut blob is its own bytes.
    // Without the stored value, why it cannot be written.
    static Expected<QByteArray, QString> wholeOfCut(const StoredRows* stored, qint64 row, const GridColumn& column);
    // Why a column's SQLite value cannot be written, exactly (SQL INSERT) or whole (the text
    // formats): it is known only cut (a long blob without its stored value), or its stored
    // value was not read.
    static QString cutMessage(const QString& column, bool exactly);
    static QString unreadMessage(const QString& column, bool exactly);

private:
    // wholeOfCut() into the scratch bytes; a reason stops the output.
    std::optional<QByteArrayView> storedWhole(ExportOutput& out, qint64 row, const GridColumn& column);

    const GridSource* source_;
    bool postgres_;
    std::shared_ptr<const StoredRows> stored_;
    // The text of the last cell that had to be read as a value.
    QByteArray scratch_;
    QByteArrayView byteCoded_;
    // The result being read, whether each of its columns is one whose value is spelled out
    // (booleans), and the result's row of the row being written.
    std::shared_ptr<const QueryResult> result_;
    std::vector<bool> resultSpelled_;
    qint64 resultRow_ = -1;
};
