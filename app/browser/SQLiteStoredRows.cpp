#include "browser/SQLiteStoredRows.h"

#include "base/Utf8Text.h"
#include "grid/NumberText.h"
#include "grid/ShownBlob.h"
#include "tab/SQLText.h"

#include <ovrin/utf16_units.h>

#include <QMultiHash>
#include <QSet>

#include <algorithm>
#include <string_view>

namespace {

// A statement names at most this many rows, and about this much key text.
constexpr qsizetype rowsPerSelect = 500;
constexpr qsizetype keyBytesPerSelect = 1 << 20;

QString textLiteral(QByteArrayView bytes)
{
    if (bytes.isValidUtf8() && !bytes.contains('\0') && !holdsByteCodes(bytes))
        return quoteLiteral(utf8Text(bytes), false);
    return QStringLiteral("CAST(X'%1' AS TEXT)").arg(QString::fromLatin1(storedBytes(bytes).toHex()));
}

// A text written as its bytes also as its UTF-16 units, in either byte order: a database that
// keeps its text as UTF-16 reads a blob cast to text as units (and may hold a surrogate alone,
// which the engine shows by its bytes). In a file of UTF-8 such a literal is another text,
// whose row shows another key and is passed over.
void addUtf16Literals(QStringList& out, QByteArrayView shown)
{
    const QByteArray bytes = storedBytes(shown);
    const std::optional<std::u16string> units = ovrin::utf16_units::to_utf16(std::string_view(bytes.data(), size_t(bytes.size())));
    if (!units)
        return;
    for (const bool big : {false, true}) {
        const std::string stored = ovrin::utf16_units::stored_bytes(*units, big);
        out.append(QStringLiteral("CAST(X'%1' AS TEXT)").arg(QString::fromLatin1(QByteArray::fromRawData(stored.data(), qsizetype(stored.size())).toHex())));
    }
}

// Every literal a shown key cell may stand for: its text, and the number or the blob it may
// show (a key column without type holds those as they are).
QStringList keyLiterals(QByteArrayView shown)
{
    QStringList out{textLiteral(shown)};
    if (out.first().startsWith(QLatin1String("CAST(")))
        addUtf16Literals(out, shown);
    if (isDecimalLiteral(shown))
        out.append(QString::fromLatin1(sqliteExactNumber(shown).value_or(shown.toByteArray())));
    else if (StoredValue::isInfinity(shown))
        out.append(StoredValue{StoredValue::Kind::real, shown.toByteArray()}.numberLiteral());
    else if (const std::optional<QByteArrayView> digits = ShownBlob::wholeDigits(shown))
        out.append(QStringLiteral("X'%1'").arg(QString::fromLatin1(*digits)));
    return out;
}

QString keyExpression(const SQLiteStoredRows::Request& request, qint64 column)
{
    if (request.rowidKey)
        return QStringLiteral("rowid");
    return quoteIdentifier(std::nullopt, request.page->meta().columns[column].name);
}

// The condition that finds the rows: per key column the literals each row's cell may stand for.
QString condition(const SQLiteStoredRows::Request& request, const QList<qint64>& rows)
{
    const QueryResult& page = *request.page;
    const auto term = [&](qint64 column, const QStringList& literals, bool null) {
        const QString name = keyExpression(request, column);
        QStringList parts;
        if (!literals.isEmpty())
            parts.append(name + QStringLiteral(" IN (") + literals.join(QStringLiteral(", ")) + u')');
        if (null)
            parts.append(name + QStringLiteral(" IS NULL"));
        return parts.size() == 1 ? parts.first() : u'(' + parts.join(QStringLiteral(" OR ")) + u')';
    };
    if (request.keyColumns.size() == 1) {
        const qint64 column = request.keyColumns.first();
        QStringList literals;
        QSet<QString> seen;
        bool null = false;
        for (qint64 row : rows) {
            const std::optional<QByteArrayView> cell = page.cell(row, column);
            if (!cell) {
                null = true;
                continue;
            }
            for (const QString& literal : keyLiterals(*cell)) {
                if (!seen.contains(literal)) {
                    seen.insert(literal);
                    literals.append(literal);
                }
            }
        }
        return term(column, literals, null);
    }
    QStringList perRow;
    for (qint64 row : rows) {
        QStringList terms;
        for (qint64 column : request.keyColumns) {
            const std::optional<QByteArrayView> cell = page.cell(row, column);
            terms.append(term(column, cell ? keyLiterals(*cell) : QStringList(), !cell));
        }
        perRow.append(u'(' + terms.join(QStringLiteral(" AND ")) + u')');
    }
    return perRow.join(QStringLiteral(" OR "));
}

// A key's cells as one hash key: NULL apart from any text, and a value's storage class where
// the page read it.
void addToSignature(QByteArray& signature, std::optional<QByteArrayView> shown, std::optional<char> storedClass)
{
    if (storedClass)
        signature += *storedClass;
    if (!shown) {
        signature += 'N';
        return;
    }
    signature += 'V' + QByteArray::number(shown->size()) + ':';
    signature += *shown;
}

// The letter by which a page's classes column names a storage class that typeof() names.
char classLetter(QByteArrayView typeName)
{
    return typeName.isEmpty() ? '?' : typeName.front();
}

// A read value as the page shows it (see the engine's cell text of a blob).
std::optional<QByteArray> shownOf(QByteArrayView type, std::optional<QByteArrayView> value)
{
    if (type == "null")
        return std::nullopt;
    const QByteArrayView bytes = value.value_or(QByteArrayView(""));
    if (type != "blob")
        return bytes.toByteArray();
    return ShownBlob::textOf(bytes);
}

// Whether a read value is what the page shows, of the class the page read when it is known,
// without copying it.
bool shows(std::optional<QByteArrayView> shown, std::optional<char> shownClass, QByteArrayView type,
           std::optional<QByteArrayView> value)
{
    if (shownClass && *shownClass != classLetter(type))
        return false;
    if (type == "null")
        return !shown;
    if (!shown)
        return false;
    const QByteArrayView bytes = value.value_or(QByteArrayView(""));
    if (type != "blob")
        return *shown == bytes;
    return ShownBlob::shows(*shown, bytes);
}

QString changedMessage(const QString& column)
{
    return QStringLiteral("Værdien i kolonnen “%1” er ikke længere den, der blev vist, så den kan ikke læses "
                          "præcist fra databasen. Opdater tabellen, og prøv igen.")
        .arg(column);
}

}  // namespace

QStringList SQLiteStoredRows::selects(const Request& request)
{
    QStringList out;
    if (!request.page || request.rows.isEmpty() || request.keyColumns.isEmpty())
        return out;
    const QList<ResultColumn>& columns = request.page->meta().columns;
    QString head = QStringLiteral("SELECT ");
    QStringList items;
    if (request.rowidKey)
        items.append(QStringLiteral("rowid"));
    for (qint64 c = std::max<qint64>(request.page->meta().hiddenLeading, 0); c < columns.size(); ++c) {
        const QString name = quoteIdentifier(std::nullopt, columns[c].name);
        items.append(QStringLiteral("typeof(%1), CASE typeof(%1) WHEN 'blob' THEN hex(%1) ELSE %1 END").arg(name));
    }
    head += items.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") + quoteIdentifier(request.schema, request.table)
        + QStringLiteral(" WHERE ");
    QList<qint64> chunk;
    qsizetype keyBytes = 0;
    const auto flush = [&] {
        if (!chunk.isEmpty())
            out.append(head + condition(request, chunk));
        chunk.clear();
        keyBytes = 0;
    };
    for (qint64 row : request.rows) {
        chunk.append(row);
        for (qint64 column : request.keyColumns)
            keyBytes += request.page->cell(row, column).value_or(QByteArrayView()).size();
        if (chunk.size() >= rowsPerSelect || keyBytes >= keyBytesPerSelect)
            flush();
    }
    flush();
    return out;
}

Expected<std::shared_ptr<SQLiteStoredRows>, QString> SQLiteStoredRows::match(
    const Request& request, const std::vector<std::shared_ptr<const QueryResult>>& results)
{
    auto rows = std::make_shared<SQLiteStoredRows>();
    rows->results_ = results;
    if (!request.page)
        return rows;
    const QueryResult& page = *request.page;
    const QList<ResultColumn>& columns = page.meta().columns;
    rows->hiddenLeading_ = std::max<qint64>(page.meta().hiddenLeading, 0);
    rows->firstPair_ = request.rowidKey ? 1 : 0;
    const qint64 pairs = columns.size() - rows->hiddenLeading_;
    const qint64 hidden = rows->hiddenLeading_;
    const qint64 first = rows->firstPair_;

    const auto typeAt = [&](const QueryResult& read, qint64 row, qint64 column) {
        return read.cell(row, first + 2 * (column - hidden)).value_or(QByteArrayView());
    };
    const auto valueAt = [&](const QueryResult& read, qint64 row, qint64 column) {
        return read.cell(row, first + 2 * (column - hidden) + 1);
    };
    // The storage class of a page cell as the page read it; absent when the page carries none.
    const auto pageClass = [&](qint64 row, qint64 column) -> std::optional<char> {
        if (!request.classesColumn)
            return std::nullopt;
        const QByteArrayView letters = page.cell(row, *request.classesColumn).value_or(QByteArrayView());
        const qint64 at = column - hidden;
        return at >= 0 && at < letters.size() ? letters[at] : '?';
    };
    // A read row's key as the page shows it.
    const auto readSignature = [&](const QueryResult& read, qint64 row) {
        QByteArray signature;
        for (qint64 column : request.keyColumns) {
            if (request.rowidKey) {
                addToSignature(signature, read.cell(row, 0), std::nullopt);
                continue;
            }
            const QByteArrayView type = typeAt(read, row, column);
            const std::optional<QByteArray> shown = shownOf(type, valueAt(read, row, column));
            addToSignature(signature, shown ? std::optional<QByteArrayView>(*shown) : std::nullopt,
                           request.classesColumn ? std::optional<char>(classLetter(type)) : std::nullopt);
        }
        return signature;
    };
    QMultiHash<QByteArray, Found> byKey;
    for (size_t r = 0; r < results.size(); ++r) {
        const QueryResult& read = *results[r];
        if (read.columnCount() != first + 2 * pairs)
            return Unexpected(QStringLiteral("Tabellens kolonner er ændret, siden rækkerne blev vist. Opdater tabellen, og prøv igen."));
        for (qint64 row = 0; row < read.rowCount(); ++row)
            byKey.insert(readSignature(read, row), Found{qsizetype(r), row});
    }

    // The first column whose value differs between a page row and a read row, or -1.
    const auto firstDifference = [&](qint64 pageRow, const Found& found) -> qint64 {
        const QueryResult& read = *results[size_t(found.result)];
        for (qint64 column = hidden; column < columns.size(); ++column) {
            if (!shows(page.cell(pageRow, column), pageClass(pageRow, column), typeAt(read, found.row, column),
                       valueAt(read, found.row, column)))
                return column;
        }
        return -1;
    };
    // The first column whose stored value differs between two read rows, or -1.
    const auto firstStoredDifference = [&](const Found& a, const Found& b) -> qint64 {
        const QueryResult& readA = *results[size_t(a.result)];
        const QueryResult& readB = *results[size_t(b.result)];
        for (qint64 column = hidden; column < columns.size(); ++column) {
            if (typeAt(readA, a.row, column) != typeAt(readB, b.row, column)
                || valueAt(readA, a.row, column) != valueAt(readB, b.row, column))
                return column;
        }
        return -1;
    };

    for (qint64 pageRow : request.rows) {
        QByteArray signature;
        for (qint64 column : request.keyColumns)
            addToSignature(signature, page.cell(pageRow, column), request.rowidKey ? std::nullopt : pageClass(pageRow, column));
        const QList<Found> candidates = byKey.values(signature);
        QList<Found> matching;
        qint64 differing = -1;
        for (const Found& found : candidates) {
            const qint64 difference = firstDifference(pageRow, found);
            if (difference < 0)
                matching.append(found);
            else if (differing < 0)
                differing = difference;
        }
        if (matching.isEmpty()) {
            if (differing >= 0)
                return Unexpected(changedMessage(columns[differing].name));
            QStringList names;
            for (qint64 column : request.keyColumns)
                names.append(request.rowidKey ? QStringLiteral("rowid") : columns[column].name);
            return Unexpected(QStringLiteral("En vist række findes ikke længere i databasen med den nøgle (%1), den blev vist "
                                             "med, så dens værdier kan ikke læses præcist. Opdater tabellen, og prøv igen.")
                                  .arg(names.join(QStringLiteral(", "))));
        }
        // Two stored rows may show alike (5 and '5'); the page cannot tell which it showed.
        for (const Found& other : matching) {
            const qint64 difference = firstStoredDifference(matching.first(), other);
            if (difference >= 0)
                return Unexpected(QStringLiteral("Værdien i kolonnen “%1” vises ens for flere rækker med forskellige "
                                                 "værdier, så det kan ikke afgøres, hvilken der blev vist.")
                                      .arg(columns[difference].name));
        }
        rows->found_.insert(pageRow, matching.first());
    }
    return rows;
}

std::optional<StoredValue> SQLiteStoredRows::value(qint64 row, qint64 column) const
{
    const auto given = given_.constFind(row);
    if (given != given_.cend()) {
        const auto value = given->constFind(column);
        if (value != given->cend())
            return *value;
    }
    const auto found = found_.constFind(row);
    if (found == found_.cend() || column < hiddenLeading_)
        return std::nullopt;
    const QueryResult& read = *results_[size_t(found->result)];
    const qint64 at = firstPair_ + 2 * (column - hiddenLeading_);
    if (at + 1 >= read.columnCount())
        return std::nullopt;
    const std::optional<StoredValue::Kind> kind = StoredValue::kindNamed(read.cell(found->row, at).value_or(QByteArrayView()));
    if (!kind)
        return std::nullopt;
    const QByteArrayView bytes = read.cell(found->row, at + 1).value_or(QByteArrayView());
    // A text's bytes that are not UTF-8 came as their codes.
    if (*kind == StoredValue::Kind::text && holdsByteCodes(bytes))
        return StoredValue{*kind, storedBytes(bytes)};
    return StoredValue{*kind, QByteArray::fromRawData(bytes.data(), bytes.size())};
}

void SQLiteStoredRows::give(qint64 row, qint64 column, StoredValue value)
{
    given_[row].insert(column, std::move(value));
}

std::shared_ptr<const StoredRows> SQLiteStoredRows::renumbered(const QList<qint64>& rows) const
{
    auto out = std::make_shared<SQLiteStoredRows>();
    out->results_ = results_;
    out->hiddenLeading_ = hiddenLeading_;
    out->firstPair_ = firstPair_;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (const auto found = found_.constFind(rows[i]); found != found_.cend())
            out->found_.insert(i, *found);
        if (const auto given = given_.constFind(rows[i]); given != given_.cend())
            out->given_.insert(i, *given);
    }
    return out;
}
