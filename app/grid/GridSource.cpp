/*
 * Gives the optional virtual calls of GridSource their defaults: no row fault, no schema, no
 * result, no bytes and no stored-row reading. It also keeps the state the base owns, namely the
 * selected rows, the open-editor reports and the grid version, and announces each change by its
 * signal. holdsByteCodes uses the result's per-column mark to skip a scan before it looks at a
 * cell's bytes.
 */
#include "grid/GridSource.h"

#include "base/Utf8Text.h"
#include "engine/QueryResult.h"

// Picks one of two notes: one when the bytes only encode characters from the range the byte codes
// use, the other for any other bytes that are not UTF-8.
QString byteCodesNote(QByteArrayView cellBytes)
{
    if (codesOnlyOfCharacters(cellBytes))
        return QObject::tr("rummer tegn fra U+10FF80–U+10FFFF, som Ovrin bruger til bytes, der ikke er UTF-8; de vises "
                           "som deres bytes' koder (fx <0xF4><0x8F><0xBE><0x80>) og kan ikke redigeres som tekst");
    return QObject::tr("rummer bytes, der ikke er UTF-8 (vist som deres koder, fx <0xE9>), og kan ikke redigeres som tekst");
}

// With no result, or a column index outside the result's columns, the mark cannot be checked, so
// the cell's bytes are scanned instead.
bool GridSource::holdsByteCodes(qint64 row, qint64 column) const
{
    // The engine marks every column where it wrote a byte code: an unmarked one needs no scan.
    if (const auto& held = result(); held && column >= 0 && column < held->meta().columns.size()
        && !held->meta().columns.at(column).byteCodes)
        return false;
    // With the default resultBytes, known is false, so the answer is false.
    const ResultBytes bytes = resultBytes(row, column);
    return bytes.known && !bytes.null && ::holdsByteCodes(bytes.bytes);
}

std::optional<QString> GridSource::rowFault(qint64) const
{
    return std::nullopt;
}

std::optional<QString> GridSource::tableSchema() const
{
    return std::nullopt;
}

bool GridSource::isDefaultCell(qint64, qint64) const
{
    return false;
}

const std::shared_ptr<const QueryResult>& GridSource::result() const
{
    // A static empty pointer, so the returned reference outlives the call.
    static const std::shared_ptr<const QueryResult> none;
    return none;
}

ResultBytes GridSource::resultBytes(qint64, qint64) const
{
    return {};
}

std::optional<ResultRows> GridSource::resultRows(const GridRows&) const
{
    return std::nullopt;
}

bool GridSource::readsStoredRows() const
{
    return false;
}

void GridSource::readStoredRows(const GridRows&, const MainThread::Receiver& receiver,
                                std::function<void(StoredRowsOutcome)> done) const
{
    // Posting rather than calling keeps done from running inside this call.
    MainThread::post(receiver, [done = std::move(done)] { done(Unexpected(NoStoredRows::noReading())); });
}

void GridSource::setSelectedRows(const GridRows& rows)
{
    // Emits on every call, even when the rows are unchanged.
    selectedRows_ = rows;
    emit selectedRowsChanged();
}

void GridSource::setOpenEdit(const QObject* editor, std::optional<qint64> changedRow)
{
    const auto found = openEdits_.constFind(editor);
    const std::optional<qint64> before = found == openEdits_.cend() ? std::nullopt : std::optional<qint64>(*found);
    // A repeated report changes nothing and emits nothing; reporting row 4 twice for one editor
    // signals once.
    if (before == changedRow)
        return;
    if (changedRow)
        openEdits_.insert(editor, *changedRow);
    else
        openEdits_.remove(editor);
    emit openEditChanged();
}

std::set<qint64> GridSource::changedOpenEditRows() const
{
    // Built from the hash's values, so two editors both on row 4 give {4}.
    return {openEdits_.cbegin(), openEdits_.cend()};
}

void GridSource::raiseGridVersion()
{
    // Raised before the signal, so handlers reading gridVersion() see the new value.
    ++gridVersion_;
    emit gridVersionChanged(gridVersion_);
}

#include "moc_GridSource.cpp"
