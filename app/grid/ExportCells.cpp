/*
 * Sets up which result columns ExportCells reads as spelled out, and gives a cut SQLite blob its
 * whole text from the stored rows. When that text cannot be had, it builds the Danish reason that
 * stops the output. storedWhole() keeps the bytes in scratch_, so its view lasts only until the
 * next value read.
 */
#include "grid/ExportCells.h"

#include <algorithm>

void ExportCells::setResult(std::shared_ptr<const QueryResult> result)
{
    result_ = std::move(result);
    // No row is chosen yet, so a new result is read only after setResultRow().
    resultRow_ = -1;
    resultSpelled_.clear();
    if (!result_)
        return;
    // A negative column count gives an empty vector, and the loop then skips boolean columns that
    // lie outside it.
    resultSpelled_.assign(size_t(std::max<qint64>(result_->columnCount(), 0)), false);
    for (qint64 c : result_->boolColumns())
        if (c >= 0 && size_t(c) < resultSpelled_.size())
            resultSpelled_[size_t(c)] = true;
}

Expected<QByteArray, QString> ExportCells::wholeOfCut(const StoredRows* stored, qint64 row, const GridColumn& column)
{
    if (!stored)
        return Unexpected(cutMessage(column.name, false));
    const std::optional<StoredValue> value = stored->value(row, column.index);
    // A blob gives "0x" and its digits; a text that only reads like a cut blob keeps its own
    // bytes.
    if (value && value->kind == StoredValue::Kind::blob)
        return ShownBlob::wholeText(value->bytes);
    if (value && value->kind == StoredValue::Kind::text)
        return QByteArray(value->bytes.constData(), value->bytes.size());
    // A missing value, or any other kind, counts as unread.
    return Unexpected(unreadMessage(column.name, false));
}

QString ExportCells::cutMessage(const QString& column, bool exactly)
{
    return QStringLiteral("Kolonnen “%1” har en binær værdi på mere end %2 byte, som her kun kendes afkortet, så den "
                          "kan ikke skrives %3. Eksportér fra tabellens egen fane.")
        .arg(column, ShownBlob::shownBytesText(),
             exactly ? QStringLiteral("præcist som SQL INSERT") : QStringLiteral("i sin helhed"));
}

QString ExportCells::unreadMessage(const QString& column, bool exactly)
{
    return QStringLiteral("Værdien i kolonnen “%1” kunne ikke læses %2 fra databasen, så den kan ikke skrives%3. "
                          "Opdater tabellen, og prøv igen.")
        .arg(column, exactly ? QStringLiteral("præcist") : QStringLiteral("i sin helhed"),
             exactly ? QStringLiteral(" som SQL INSERT") : QString());
}

std::optional<QByteArrayView> ExportCells::storedWhole(ExportOutput& out, qint64 row, const GridColumn& column)
{
    Expected<QByteArray, QString> whole = wholeOfCut(stored_.get(), row, column);
    if (!whole) {
        out.fail(whole.error());
        return std::nullopt;
    }
    // The next value() call overwrites scratch_ and so the returned view.
    scratch_ = std::move(whole).value();
    return QByteArrayView(scratch_);
}
