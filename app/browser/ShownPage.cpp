/*
 * Holds a table tab's described columns and its shown page, and works out from them how each page
 * row is named when a save changes it. setColumns builds the name index and the key-column list
 * that the other methods look up, and takeResult swaps in the page's result. A row whose key
 * columns are all on the page and non-NULL is named by them, plus the PostgreSQL tableoid where
 * the page carries it. Any other row falls back to the hidden row identity in column 0 plus every
 * non-generated data column. keyFault, rowFault and missingKey give the reasons a table, a row or
 * a pending insert cannot be saved.
 */
#include "browser/ShownPage.h"

#include "base/Utf8Text.h"
#include "base/VisibleName.h"

#include <algorithm>
#include <utility>

namespace {

// The same text names the hidden row-identity column of a page and the key entry a row identity
// travels under.
constexpr QLatin1StringView rowidName(ShownPage::rowidKeyName);
// The hidden column a PostgreSQL page of a table with inheritance children leads with, and the
// key entry that names the row's table by it (the system column, which no column can be named).
constexpr QLatin1StringView tableoidName("tableoid");

}  // namespace

ShownPage::ShownPage(TableRef ref, DatabaseKind kind)
    : ref_(std::move(ref)), kind_(kind)
{
}

bool ShownPage::setColumns(const QList<ColumnInfo>& columns)
{
    // Unchanged columns keep the index and key as they are, and the false result tells the caller
    // nothing needs redoing.
    if (columns == columns_)
        return false;
    columns_ = columns;
    columnsByName_.clear();
    // Walking backwards makes each later insert overwrite with a smaller index, so a repeated name
    // maps to its first position: columns a, b, a give a → 0.
    for (qsizetype i = columns_.size() - 1; i >= 0; --i)
        columnsByName_.insert(columns_[i].name, i);
    // primaryKey above zero marks a key column, and its value is the position in the key. Stable
    // sorting keeps declared order for equal positions: x(2), y(1) give keyColumns_ y, x.
    QList<const ColumnInfo*> key;
    for (const ColumnInfo& column : columns_) {
        if (column.primaryKey > 0)
            key.append(&column);
    }
    std::stable_sort(key.begin(), key.end(),
                     [](const ColumnInfo* a, const ColumnInfo* b) { return a->primaryKey < b->primaryKey; });
    keyColumns_.clear();
    for (const ColumnInfo* column : key)
        keyColumns_.append(column->name);
    return true;
}

bool ShownPage::keyIsRowid() const
{
    // Only a rowid table with a one-column key can have that key be the row identity.
    if (!hasRowid_ || keyColumns_.size() != 1)
        return false;
    // The type must read INTEGER exactly, in any case ("INT" does not count), and an absent
    // rowidAlias is taken as an alias.
    const ColumnInfo* column = columnInfoNamed(keyColumns_.first());
    // Declared DESC it is an ordinary column, which its entry says.
    return column && column->type.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0
        && column->rowidAlias.value_or(true);
}

bool ShownPage::browsesRowid() const
{
    // A rowid table keyed by a TEXT column browses the rowid; one keyed by an INTEGER PRIMARY KEY
    // alias does not, and a table without rowid never does.
    return hasRowid_ && !keyIsRowid();
}

bool ShownPage::browsesTableoid() const
{
    return kind_ == DatabaseKind::postgres && hasChildren_ && ref_.kind == ObjectKind::table;
}

bool ShownPage::browsesClasses() const
{
    return kind_ == DatabaseKind::sqlite && ref_.kind == ObjectKind::table;
}

std::optional<qint64> ShownPage::classesColumn() const
{
    // Only the hidden leading columns are searched, so a data column of that name is never taken
    // for it.
    return hiddenColumnNamed(QLatin1StringView(classesName));
}

QString ShownPage::notEditableText()
{
    return QStringLiteral("Tabellen kan ikke redigeres (ingen primærnøgle, eller det er en visning).");
}

void ShownPage::setRowsElsewhere(std::optional<QString> reason, std::optional<QString> module)
{
    rowsElsewhere_ = std::move(reason);
    module_ = std::move(module);
}

std::optional<QString> ShownPage::keyFault() const
{
    // The checks run in order: not a table, then a SQLite reason in rowsElsewhere_ ("index",
    // "shadow", then any other, taken as a virtual table's module), then a missing key.
    if (ref_.kind != ObjectKind::table)
        return notEditableText();
    if (rowsElsewhere_ == QLatin1String("index"))
        return QStringLiteral("Tabellen kan ikke redigeres: den er et fuldtekstindeks over en anden tabels rækker eller "
                              "uden egne rækker (content=), så en ændring ville kun nå indekset og ikke rækkerne. Ret "
                              "rækkerne i den tabel, indekset bygger på.");
    if (rowsElsewhere_ == QLatin1String("shadow"))
        return QStringLiteral("Tabellen kan ikke redigeres: den rummer en virtuel tabels indeks, som kun den virtuelle "
                              "tabel selv ændrer.");
    if (rowsElsewhere_)
        return QStringLiteral("Tabellen kan ikke redigeres: den er en virtuel tabel, hvis modul (“%1”) ikke gemmer en "
                              "ændret række som sin egen.")
            .arg(visibleName(module_.value_or(QString())));
    // A table with no key fails when it has no row identity, or when a column carries the row
    // identity's own name, since a page could not tell the two apart.
    if (keyColumns_.isEmpty() && (!hasRowid_ || columnInfoNamed(QString(rowidName))))
        return hasRowid_ ? QStringLiteral("Tabellen kan ikke redigeres: den har ingen primærnøgle, og kolonnen "
                                          "“__ovrin_rowid__” har samme navn som rækkernes skjulte rowid.")
                         : notEditableText();
    return std::nullopt;
}

std::shared_ptr<const QueryResult> ShownPage::takeResult(std::shared_ptr<const QueryResult> page)
{
    // Gives the previous result, which is null before the first page.
    return std::exchange(result_, std::move(page));
}

bool ShownPage::carriesRowid() const
{
    if (!result_ || !hasRowid_)
        return false;
    const ResultMeta& meta = result_->meta();
    // The hidden leading count must cover column 0 and that column must carry the row-identity
    // name; a rowid table's page without it gives false.
    return meta.hiddenLeading >= 1 && !meta.columns.isEmpty() && meta.columns.first().name == rowidName;
}

std::optional<qint64> ShownPage::hiddenColumnNamed(QLatin1StringView name) const
{
    if (!result_)
        return std::nullopt;
    const QList<ResultColumn>& resultColumns = result_->meta().columns;
    // The search is bounded by both the hidden count and the real column count, so an overlarge
    // hiddenLeading cannot run past the columns.
    for (qsizetype i = 0; i < std::min<qsizetype>(result_->meta().hiddenLeading, resultColumns.size()); ++i) {
        if (resultColumns[i].name == name)
            return i;
    }
    return std::nullopt;
}

std::optional<qint64> ShownPage::resultColumnNamed(const QString& name) const
{
    if (!result_)
        return std::nullopt;
    const QList<ResultColumn>& resultColumns = result_->meta().columns;
    // Searching starts after the hidden columns, with a negative count taken as 0, and the first
    // match wins.
    for (qsizetype i = std::max<qint64>(result_->meta().hiddenLeading, 0); i < resultColumns.size(); ++i) {
        if (resultColumns[i].name == name)
            return i;
    }
    return std::nullopt;
}

const ColumnInfo* ShownPage::columnInfoNamed(const QString& name) const
{
    const auto found = columnsByName_.constFind(name);
    // The pointer points into columns_ and goes stale when setColumns replaces them.
    return found == columnsByName_.cend() ? nullptr : &columns_[*found];
}

std::optional<QString> ShownPage::pageText(qint64 row, qint64 column) const
{
    return result_ ? result_->value(row, column) : std::nullopt;
}

bool ShownPage::namedByKey(qint64 row) const
{
    // With no key, every row falls back to its row identity.
    if (keyColumns_.isEmpty())
        return false;
    for (const QString& name : keyColumns_) {
        // A key column the page lacks also makes the row named by its row identity.
        const std::optional<qint64> column = resultColumnNamed(name);
        // SQLite keeps NULL in a rowid table's key, where it names no row.
        if (!column || !result_->cell(row, *column))
            return false;
    }
    return true;
}

QList<qint64> ShownPage::rowidKeyColumns() const
{
    QList<qint64> out;
    // Generated columns are left out, while a data column that columns_ does not describe is kept.
    // With data columns a, b and c where c is generated, the result is a and b. result_ is
    // dereferenced, so a page must be shown.
    for (qint64 column = std::max<qint64>(result_->meta().hiddenLeading, 0); column < result_->columnCount(); ++column) {
        const ColumnInfo* info = columnInfoNamed(result_->meta().columns[column].name);
        if (!info || !info->generated.value_or(false))
            out.append(column);
    }
    return out;
}

QList<qint64> ShownPage::namingColumns(qint64 row) const
{
    if (!namedByKey(row))
        return rowidKeyColumns();
    QList<qint64> out;
    for (const QString& name : keyColumns_)
        out.append(*resultColumnNamed(name));
    return out;
}

bool ShownPage::lacksKeyColumn() const
{
    for (const QString& name : keyColumns_) {
        if (!resultColumnNamed(name))
            return true;
    }
    return false;
}

RowKey ShownPage::rowKey(qint64 row) const
{
    RowKey key;
    // A page without the key's columns was read for another table than the one described.
    if (!result_ || lacksKeyColumn())
        return key;
    const bool byKey = namedByKey(row);
    if (!byKey) {
        if (!carriesRowid())
            return key;
        // The row identity leads, read from column 0, which carriesRowid has confirmed. If the key
        // is (name TEXT) and name is NULL, the key is the row identity followed by each
        // non-generated column's text.
        key.append(ColumnValue{QString(rowidName), pageText(row, 0)});
    }
    for (qint64 column : namingColumns(row))
        key.append(ColumnValue{result_->meta().columns[column].name, pageText(row, column)});
    if (byKey) {
        // The tableoid entry is added only to rows named by key, and only when the page carries
        // that hidden column.
        if (const std::optional<qint64> table = hiddenColumnNamed(tableoidName))
            key.append(ColumnValue{QString(tableoidName), pageText(row, *table)});
    }
    return key;
}

std::optional<QString> ShownPage::rowFault(qint64 row) const
{
    // Only PostgreSQL rows that lie within the page are checked.
    if (kind_ != DatabaseKind::postgres || !result_ || row < 0 || row >= rowCount())
        return std::nullopt;
    for (const QString& name : keyColumns_) {
        const std::optional<qint64> column = resultColumnNamed(name);
        const std::optional<QByteArrayView> cell = column ? result_->cell(row, *column) : std::nullopt;
        // A NULL key cell or a column the page lacks gives no fault here; only bytes that are not
        // UTF-8 do.
        if (cell && holdsByteCodes(*cell))
            return QStringLiteral("Rækken kan ikke redigeres eller slettes: dens nøgle i kolonnen “%1” rummer bytes, der "
                                  "ikke er UTF-8, som en ændring ikke kan nævne præcist.")
                .arg(name);
    }
    return std::nullopt;
}

bool ShownPage::rowIsKeyed(qint64 row) const
{
    // Any table-wide fault, a lost key column or a row fault rules the row out before its naming
    // is judged.
    if (!result_ || row < 0 || row >= rowCount() || keyFault() || lacksKeyColumn() || rowFault(row))
        return false;
    if (namedByKey(row)) {
        if (!browsesTableoid())
            return true;
        // With inheritance children, a key alone does not tell the tables apart, so the row's
        // tableoid cell must be present.
        const std::optional<qint64> table = hiddenColumnNamed(tableoidName);
        return table && result_->cell(row, *table);
    }
    // A column named like the row identity would be named in its place.
    return carriesRowid() && result_->cell(row, 0).has_value() && !columnInfoNamed(QString(rowidName));
}

std::optional<QString> ShownPage::missingKey(const EditSession& edits) const
{
    for (const QString& name : keyColumns_) {
        const ColumnInfo* info = columnInfoNamed(name);
        // The row identity itself, a default and a generated value are the database's to give.
        if (!info || keyIsRowid() || info->defaultValue || info->generated.value_or(false))
            continue;
        // A key column missing from the page is skipped rather than reported.
        const std::optional<qint64> column = resultColumnNamed(name);
        if (!column)
            continue;
        // Key columns are taken in key order and every pending insert is checked for each. The
        // first column that some insert gives no value is reported.
        for (const CellValues& values : edits.inserts) {
            if (!values.value(*column, std::nullopt))
                return name;
        }
    }
    return std::nullopt;
}
