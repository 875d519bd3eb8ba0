#include "grid/SQLInsertRowWriter.h"

#include "base/Utf8Text.h"

#include "grid/NumberText.h"
#include "grid/NumberView.h"
#include "grid/ShownBlob.h"
#include "tab/SQLText.h"

namespace {

void addHex(ExportOutput& out, QByteArrayView bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    char pair[2];
    for (char b : bytes) {
        pair[0] = hex[static_cast<unsigned char>(b) >> 4];
        pair[1] = hex[static_cast<unsigned char>(b) & 15];
        out.add(QByteArrayView(pair, 2));
    }
}

// A text holding NUL or bytes that are not UTF-8 goes to SQLite as those very bytes.
void addTextBytes(ExportOutput& out, QByteArrayView bytes)
{
    out.add("CAST(X'");
    addHex(out, bytes);
    out.add("' AS TEXT)");
}

// A PostgreSQL text holding bytes that are not UTF-8 (a SQL_ASCII database's): an E'…' literal
// with each such byte as its octal escape, which gives the bytes back where the database takes
// them, and is refused where it does not, instead of reading as other text.
void addByteCodedString(ExportOutput& out, QByteArrayView coded)
{
    out.add("E'");
    qsizetype from = 0;
    for (qsizetype i = 0; i < coded.size();) {
        const int byte = codedByteAt(coded, i);
        const char c = coded[i];
        if (byte < 0 && c != '\'' && c != '\\') {
            ++i;
            continue;
        }
        out.add(coded.sliced(from, i - from));
        if (byte >= 0) {
            const char escape[4] = {'\\', char('0' + (byte >> 6)), char('0' + ((byte >> 3) & 7)), char('0' + (byte & 7))};
            out.add(QByteArrayView(escape, 4));
            i += byteCodeLength;
        } else {
            out.add(c);
            out.add(c);
            ++i;
        }
        from = i;
    }
    out.add(coded.sliced(from));
    out.add('\'');
}

void addBlob(ExportOutput& out, QByteArrayView digits)
{
    out.add("X'");
    out.add(digits);
    out.add('\'');
}

// A string literal: quotes doubled; on PostgreSQL a value with a backslash is an E'…' literal
// with its backslashes doubled.
void addSqlString(ExportOutput& out, QByteArrayView text, bool postgres)
{
    const bool escaped = postgres && text.contains('\\');
    out.add(escaped ? "E'" : "'");
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || (escaped && c == '\\')) {
            out.add(text.sliced(from, i + 1 - from));
            out.add(c);
            from = i + 1;
        }
    }
    out.add(text.sliced(from));
    out.add('\'');
}

bool isBlobType(const QString& type)
{
    return type.contains(QLatin1String("blob"), Qt::CaseInsensitive);
}

// A number's text whose value is zero with a minus sign: written bare, both servers read it as
// the integer 0, so a float column would lose the sign (its text gives -0 back).
bool isNegativeZero(QStringView number)
{
    if (!number.startsWith(u'-'))
        return false;
    for (QChar c : number.sliced(1)) {
        if (c == u'e' || c == u'E')
            break;
        if (c != u'0' && c != u'.')
            return false;
    }
    return true;
}

bool isFloatType(const QString& type)
{
    return type.contains(QLatin1String("float"), Qt::CaseInsensitive) || type.contains(QLatin1String("double"), Qt::CaseInsensitive)
        || type.compare(QLatin1String("real"), Qt::CaseInsensitive) == 0;
}

}  // namespace

SQLInsertRowWriter::SQLInsertRowWriter(QList<GridColumn> columns, const std::optional<QString>& schema,
                                       const QString& table, bool postgres)
    : RowWriter(std::move(columns)), postgres_(postgres)
{
    // Names come byte-coded: the statement names what their codes stand for.
    const auto named = [this](const QString& name) {
        const std::optional<QString> written = writtenName(name);
        if (!written && !nameFault_)
            nameFault_ = QStringLiteral("Navnet “%1” rummer bytes, der ikke er UTF-8, som ingen SQL-tekst kan nævne, så "
                                        "rækkerne kan ikke skrives som SQL INSERT.")
                             .arg(name);
        return written.value_or(name);
    };
    QString head = QStringLiteral("INSERT INTO ")
        + quoteIdentifier(schema ? std::optional<QString>(named(*schema)) : std::nullopt, named(table)) + QStringLiteral(" (");
    for (qsizetype c = 0; c < columns_.size(); ++c) {
        if (c > 0)
            head += QStringLiteral(", ");
        head += quoteIdentifier(std::nullopt, named(columns_[c].name));
    }
    head += QStringLiteral(") VALUES (");
    head_ = head.toUtf8();
}

void SQLInsertRowWriter::row(ExportOutput& out, ExportCells& cells, qint64 row, bool) const
{
    if (nameFault_) {
        out.fail(*nameFault_);
        return;
    }
    out.add(QByteArrayView(head_));
    const StoredRows* stored = cells.stored().get();
    for (qsizetype c = 0; c < columns_.size(); ++c) {
        if (c > 0)
            out.add(", ");
        const GridColumn& column = columns_[c];
        if (stored)
            addStored(out, column, stored->value(row, column.index));
        else if (!addShown(out, cells, row, column))
            return;
    }
    out.add(");\n");
}

bool SQLInsertRowWriter::addShown(ExportOutput& out, ExportCells& cells, qint64 row, const GridColumn& column) const
{
    const std::optional<QByteArrayView> v = cells.value(row, column);
    if (!v) {
        out.add("NULL");
        return true;
    }
    const NumberView view(column.numeric ? *v : QByteArrayView());
    const std::optional<QStringView> number = column.numeric ? view.text() : std::nullopt;
    if (number && isSqlNumber(*number) && !(isNegativeZero(*number) && isFloatType(cells.valueType(column)))) {
        // PostgreSQL reads a number's text exactly; SQLite may read another double.
        const std::optional<QByteArray> exact = postgres_ ? std::nullopt : sqliteExactNumber(*v);
        out.add(exact ? QByteArrayView(*exact) : *v);
        return true;
    }
    // Bytes that are not UTF-8 go back as themselves, never as the text that stands for them.
    if (const QByteArrayView coded = cells.byteCoded(); !coded.isNull()) {
        if (postgres_)
            addByteCodedString(out, coded);
        else
            addTextBytes(out, storedBytes(coded));
        return true;
    }
    if (!postgres_) {
        // Without the stored values a blob's text is all there is: a cut one is not the value.
        if (ShownBlob::isCut(*v)) {
            out.fail(ExportCells::cutMessage(column.name, true));
            return false;
        }
        // SQLite: a BLOB goes back as a blob literal; a text holding NUL as those very bytes.
        if (const std::optional<QByteArrayView> blob = isBlobType(column.type) ? ShownBlob::wholeDigits(*v) : std::nullopt) {
            addBlob(out, *blob);
            return true;
        }
        if (v->contains('\0')) {
            addTextBytes(out, *v);
            return true;
        }
    }
    addSqlString(out, *v, postgres_);
    return true;
}

void SQLInsertRowWriter::addStored(ExportOutput& out, const GridColumn& column, const std::optional<StoredValue>& value)
{
    if (!value) {
        out.fail(ExportCells::unreadMessage(column.name, true));
        return;
    }
    switch (value->kind) {
    case StoredValue::Kind::null:
        out.add("NULL");
        return;
    case StoredValue::Kind::integer:
        out.add(QByteArrayView(value->numberLiteral()));
        return;
    case StoredValue::Kind::real: {
        const QByteArray literal = value->numberLiteral();
        const std::optional<QByteArray> exact = sqliteExactNumber(literal);
        out.add(QByteArrayView(exact ? *exact : literal));
        return;
    }
    case StoredValue::Kind::text:
        if (QByteArrayView(value->bytes).isValidUtf8() && !value->bytes.contains('\0'))
            addSqlString(out, value->bytes, false);
        else
            addTextBytes(out, value->bytes);
        return;
    case StoredValue::Kind::blob:
        addBlob(out, value->bytes);
        return;
    }
}

void SQLInsertRowWriter::end(ExportOutput& out, bool anyRow) const
{
    if (!anyRow)
        out.add('\n');
}
