// Values that text widgets are tempted to change, through every path that reads, edits, copies
// or exports them, against a real SQLite file and the PostgreSQL test server. Each case reads
// the database or the written bytes back and compares them byte for byte: a value the user did
// not edit reaches the database, the clipboard and the files exactly as stored.
#include "browser/SQLPreviewSheet.h"
#include "browser_session.h"
#include "export_to_file.h"
#include "failure_of.h"
#include "base/Utf8Text.h"
#include "grid/CellLineEdit.h"
#include "grid/DataGridView.h"
#include "grid/GridActions.h"
#include "grid/GridExport.h"
#include "grid/GridTableModel.h"
#include "hostile_values.h"
#include "ui/ExactTextView.h"
#include "workspace/FieldEditor.h"
#include "workspace/RowInspector.h"
#include "workspace/WorkspaceTab.h"
#include "test_servers.h"
#include "inspector_fields.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// About a megabyte of lines ending in CR LF with no-break spaces, U+2028 and a lone CR inside.
QByteArray longText()
{
    QByteArray line = QByteArray("a\xc2\xa0line with \xe2\x80\xa8 and\r a lone CR, then CR LF") + "\r\n";
    QByteArray out;
    out.reserve(1 << 20);
    while (out.size() < (1 << 20))
        out += line;
    return out;
}

// Lines ending in CR LF, the second one's CR the last unit of the first piece in which a long
// value is put into the inspector's editor; then lines with a lone CR, U+00A0 and U+2028.
QByteArray crlfAcrossPieceEnd()
{
    const qsizetype first = FieldEditor::fillPiece / 2 - 2;
    QByteArray out = QByteArray(first, 'a') + "\r\n" + QByteArray(FieldEditor::fillPiece - first - 3, 'b') + "\r\n";
    while (out.size() < 3 * FieldEditor::fillPiece)
        out += "c\xc2\xa0"
               "d\xe2\x80\xa8"
               "e\rf\r\n";
    return out;
}

// The lines an editor shows for a text: one more than its line breaks, CR LF being one.
qsizetype lineCount(const QString& text)
{
    qsizetype lines = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        if (c == u'\n' || c == u'\r' || c == u'\u2029' || c == u'\uFDD0' || c == u'\uFDD1')
            ++lines;
    }
    return lines;
}

// The blob column's bytes for a value: two bytes a text cannot hold as they are, then the
// value's first bytes.
QByteArray blobBytes(const QByteArray& bytes)
{
    return QByteArray("\x00\xff", 2) + bytes.left(64);
}

// What value() shows of stored bytes, as UTF-8: bytes that are not UTF-8 as their codes.
QByteArray shown(const QByteArray& bytes)
{
    return textWithByteCodes(bytes).toUtf8();
}

class HostileValuesTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_BACKEND(GetParam());
        QLocale::setDefault(QLocale(QLocale::Danish, QLocale::Denmark));
        session = std::make_unique<BrowserSession>(GetParam(), EngineCalls::real(), 200);
        ASSERT_TRUE(session->prepare(QString()));
        const QString blob = postgres() ? QStringLiteral("bytea") : QStringLiteral("BLOB");
        ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE h (id integer PRIMARY KEY, v text, w text, b %1, n integer);"
                                                "CREATE TABLE h2 (id integer PRIMARY KEY, v text, w text, b %1, n integer);"
                                                "CREATE TABLE hk (k text PRIMARY KEY, n integer);")
                                     .arg(blob)));
        int id = 1;
        for (const HostileValue& value : hostileValues) {
            if (value.sqliteOnly && postgres())
                continue;
            values.append({value.name, value.bytes()});
        }
        values.append({"long_text", longText()});
        values.append({"crlf_across_piece_end", crlfAcrossPieceEnd()});
        for (const auto& [name, bytes] : values) {
            const QString v = literal(bytes);
            ASSERT_TRUE(session->run(QStringLiteral("INSERT INTO h VALUES (%1, %2, %3, %4, %1)")
                                         .arg(QString::number(id), v, literal("alpha " + bytes + " omega"),
                                              blobLiteral(blobBytes(bytes)))));
            // Keys as stored, bytes that are no UTF-8 and NUL included (SQLite).
            if (bytes.size() < 100) {
                ASSERT_TRUE(session->run(QStringLiteral("INSERT INTO hk VALUES (%1, %2)").arg(v, QString::number(id))));
            }
            ++id;
        }
        ASSERT_TRUE(session->connectWorkspace());
        workspace = session->workspace();
        workspace->catalog()->setCurrentSchema(session->schema());
        workspace->catalog()->loadObjects();
        ASSERT_TRUE(waitFor([&] { return workspace->catalog()->objects().size() >= 3; }));
        inspector = std::make_unique<RowInspector>(workspace);
        inspector->resize(320, 600);
        inspector->show();
        grid = std::make_unique<DataGridView>(nullptr, 12);
        grid->resize(900, 500);
        grid->show();
    }

    void TearDown() override
    {
        grid.reset();
        inspector.reset();
        session.reset();
        BackgroundPool::waitForDone();
        QLocale::setDefault(QLocale::c());
    }

    bool postgres() const { return GetParam() == Backend::postgres; }

    QString literal(const QByteArray& bytes) const
    {
        const QString hex = QString::fromLatin1(bytes.toHex());
        return postgres() ? QStringLiteral("convert_from(decode('%1', 'hex'), 'UTF8')").arg(hex)
                          : QStringLiteral("CAST(X'%1' AS TEXT)").arg(hex);
    }
    QString blobLiteral(const QByteArray& bytes) const
    {
        const QString hex = QString::fromLatin1(bytes.toHex());
        return postgres() ? QStringLiteral("decode('%1', 'hex')").arg(hex) : QStringLiteral("X'%1'").arg(hex);
    }
    QString hexOf(const QString& column) const
    {
        return postgres() ? QStringLiteral("encode(convert_to(%1, 'UTF8'), 'hex')").arg(column)
                          : QStringLiteral("lower(hex(%1))").arg(column);
    }
    QString blobHexOf(const QString& column) const
    {
        return postgres() ? QStringLiteral("encode(%1, 'hex')").arg(column) : QStringLiteral("lower(hex(%1))").arg(column);
    }

    // Every row of h as "id|hex(v)|hex(w)|hex(b)|n".
    QStringList stored(const QString& table = QStringLiteral("h"))
    {
        return session->rows(QStringLiteral("SELECT id, %1, %2, %3, n FROM %4 ORDER BY id")
                                 .arg(hexOf(QStringLiteral("v")), hexOf(QStringLiteral("w")),
                                      blobHexOf(QStringLiteral("b")), table));
    }
    QStringList expectedStored(int nOffset = 0) const
    {
        QStringList out;
        int id = 1;
        for (const auto& [name, bytes] : values) {
            out.append(QStringLiteral("%1|%2|%3|%4|%5")
                           .arg(QString::number(id), QString::fromLatin1(bytes.toHex()),
                                QString::fromLatin1(("alpha " + bytes + " omega").toHex()),
                                QString::fromLatin1(blobBytes(bytes).toHex()),
                                QString::number(id + nOffset)));
            ++id;
        }
        return out;
    }
    // Compares row by row, naming the value of a row that differs.
    void expectRows(const QStringList& actual, const QStringList& expected)
    {
        ASSERT_EQ(actual.size(), expected.size());
        for (qsizetype i = 0; i < actual.size(); ++i)
            EXPECT_TRUE(actual[i] == expected[i]) << values[i].first << ": stored differs (" << actual[i].left(200).toStdString()
                                                  << " vs " << expected[i].left(200).toStdString() << ")";
    }

    TableBrowser* open(const QString& name)
    {
        DBObject object;
        object.name = name;
        workspace->openTable(object, true);
        TableBrowser* browser = workspace->tabList()->selectedTab()->table();
        EXPECT_TRUE(BrowserSession::settle(*browser));
        grid->setSource(browser);
        return browser;
    }
    // A table the test made after the set-up: the objects are read again first, until they hold
    // one more than the set-up's; null, and a failure, when they never do.
    TableBrowser* openMade(const QString& name)
    {
        workspace->catalog()->loadObjects();
        if (!waitFor([&] { return workspace->catalog()->objects().size() >= 4; })) {
            ADD_FAILURE() << "the objects were not read again for " << name.toStdString();
            return nullptr;
        }
        return open(name);
    }
    FieldEditor* field(const QString& name) const { return inspectorField(*inspector, name); }
    // The value's place in `values` for a grid row.
    int valueOfRow(TableBrowser& browser, qint64 row, const QString& idColumn = QStringLiteral("id"))
    {
        return browser.value(row, columnIndex(browser, idColumn)).value_or(QString()).toInt() - 1;
    }
    int visualColumn(const QString& name) const
    {
        const QList<GridColumn> columns = grid->visibleColumns();
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (columns[i].name == name)
                return int(i);
        }
        return -1;
    }
    // Opens the grid's cell editor, replaces its text and presses Return, as a user would.
    void gridEdit(qint64 row, const QString& column, const QString& text)
    {
        grid->selectRow(int(row));
        grid->setFocusedColumn(visualColumn(column));
        QApplication::setActiveWindow(grid.get());
        grid->setFocus();
        QTest::keyClick(grid.get(), Qt::Key_Return);
        auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(line, nullptr) << "no cell editor";
        line->selectAll();
        QTest::keyClicks(line, text);
        QTest::keyClick(line, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    // Presses Return on a cell, as a user would: the cell editor that opened, or null.
    CellLineEdit* returnOnCell(qint64 row, const QString& column)
    {
        grid->selectRow(int(row));
        grid->setFocusedColumn(visualColumn(column));
        QApplication::setActiveWindow(grid.get());
        grid->setFocus();
        QTest::keyClick(grid.get(), Qt::Key_Return);
        return qobject_cast<CellLineEdit*>(QApplication::focusWidget());
    }
    // Opens the grid's cell editor on a cell with Return, as a user would.
    CellLineEdit* openCellEditor(qint64 row, const QString& column)
    {
        CellLineEdit* line = returnOnCell(row, column);
        EXPECT_NE(line, nullptr) << "no cell editor";
        return line;
    }
    // The grid row that shows the value at a place in `values` (rows move on PostgreSQL when
    // they are saved).
    qint64 rowOfValue(TableBrowser& browser, int index)
    {
        for (qint64 r = 0; r < browser.rowCount(); ++r) {
            if (valueOfRow(browser, r) == index)
                return r;
        }
        ADD_FAILURE() << "no row for " << values[index].first;
        return -1;
    }
    void focusInAndOut(FieldEditor* f)
    {
        enterField(f);
        leaveField();
    }
    // Clicks into a field's editor, or out of it into the grid.
    void enterField(FieldEditor* f)
    {
        QApplication::setActiveWindow(inspector.get());
        f->editor()->setFocus();
        ASSERT_TRUE(waitFor([&] { return f->editor()->hasFocus(); }));
    }
    void leaveField()
    {
        QApplication::setActiveWindow(grid.get());
        grid->setFocus();
        QCoreApplication::processEvents();
    }
    // A long value is shown in part: asks for all of it, as the button does, and waits for it.
    void loadWhole(FieldEditor* f)
    {
        if (!f->showsPreview())
            return;
        f->wholeButton()->click();
        ASSERT_FALSE(f->showsPreview());
        ASSERT_TRUE(waitFor([&] { return !f->loadingWhole(); }));
    }

    // The text of each format for all rows of h in the browser's order, by the formats' rules.
    QByteArray expectedText(TableBrowser& browser, GridExport::Format format)
    {
        using GridExport::Format;
        QList<QList<QByteArray>> rows;  // id, v, w, b, n as written
        for (qint64 r = 0; r < browser.rowCount(); ++r) {
            QList<QByteArray> cells;
            for (const QString& name : {QStringLiteral("id"), QStringLiteral("v"), QStringLiteral("w"), QStringLiteral("b"),
                                        QStringLiteral("n")})
                cells.append(browser.value(r, columnIndex(browser, name)).value_or(QString()).toUtf8());
            const QByteArray& bytes = values[valueOfRow(browser, r)].second;
            EXPECT_EQ(cells[1], shown(bytes)) << values[valueOfRow(browser, r)].first;
            // The text formats are UTF-8: a byte that is not is U+FFFD there, not the code shown.
            for (const QString& name : {QStringLiteral("v"), QStringLiteral("w")}) {
                const qint64 column = columnIndex(browser, name);
                if (browser.holdsByteCodes(r, column))
                    cells[name == QLatin1String("v") ? 1 : 2] = utf8Text(name == QLatin1String("v") ? bytes : QByteArray("alpha " + bytes + " omega")).toUtf8();
            }
            rows.append(cells);
        }
        const auto oneLine = [](QByteArray text, bool markdown) {
            if (markdown)
                text.replace("|", "\\|");
            else
                text.replace('\t', ' ');
            return text.replace('\n', ' ');
        };
        const auto csvField = [](const QByteArray& text) {
            if (!text.contains(',') && !text.contains('"') && !text.contains('\n') && !text.contains('\r'))
                return text;
            return '"' + QByteArray(text).replace("\"", "\"\"") + '"';
        };
        const auto jsonString = [](const QByteArray& text) {
            QByteArray out = "\"";
            for (char c : text) {
                switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20)
                        out += QByteArray("\\u00") + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
                    else
                        out += c;
                }
            }
            return out + '"';
        };
        QByteArray out;
        switch (format) {
        case Format::tsv:
            for (const QList<QByteArray>& r : rows) {
                if (!out.isEmpty())
                    out += '\n';
                out += r[0] + '\t' + oneLine(r[1], false) + '\t' + oneLine(r[2], false) + '\t' + oneLine(r[3], false) + '\t' + r[4];
            }
            break;
        case Format::csv:
            out = "id,v,w,b,n\n";
            for (const QList<QByteArray>& r : rows)
                out += r[0] + ',' + csvField(r[1]) + ',' + csvField(r[2]) + ',' + csvField(r[3]) + ',' + r[4] + '\n';
            break;
        case Format::json:
            out = "[";
            for (const QList<QByteArray>& r : rows) {
                out += out.size() == 1 ? "\n  {\n" : ",\n  {\n";
                out += "    \"b\" : " + jsonString(r[3]) + ",\n    \"id\" : " + r[0] + ",\n    \"n\" : " + r[4]
                    + ",\n    \"v\" : " + jsonString(r[1]) + ",\n    \"w\" : " + jsonString(r[2]) + "\n  }";
            }
            out += "\n]";
            break;
        case Format::markdown:
            out = "| id | v | w | b | n |\n| ---: | --- | --- | --- | ---: |\n";
            for (const QList<QByteArray>& r : rows)
                out += "| " + r[0] + " | " + oneLine(r[1], true) + " | " + oneLine(r[2], true) + " | " + oneLine(r[3], true)
                    + " | " + r[4] + " |\n";
            break;
        case Format::sqlInsert:
            break;  // read back through the database instead
        }
        return out;
    }

    // Checks one copied or exported text: byte for byte, or for SQL INSERT by running it into
    // an empty twin of the table and reading that back.
    void checkText(TableBrowser& browser, GridExport::Format format, const QByteArray& text, const char* path)
    {
        if (format != GridExport::Format::sqlInsert) {
            const QByteArray expected = expectedText(browser, format);
            if (text != expected) {
                qsizetype at = 0;
                while (at < text.size() && at < expected.size() && text[at] == expected[at])
                    ++at;
                ADD_FAILURE() << path << " " << GridExport::formatText(format).toStdString() << ": differs at byte " << at
                              << ": got " << text.mid(std::max<qsizetype>(0, at - 20), 60).toHex().toStdString()
                              << " expected " << expected.mid(std::max<qsizetype>(0, at - 20), 60).toHex().toStdString();
            }
            return;
        }
        ASSERT_TRUE(session->run(QStringLiteral("DELETE FROM h2")));
        QString sql = QString::fromUtf8(text);
        sql.replace(QStringLiteral("INSERT INTO \"h\" "), QStringLiteral("INSERT INTO \"h2\" "));
        ASSERT_TRUE(session->run(sql)) << path;
        expectRows(stored(QStringLiteral("h2")), expectedStored());
    }

    std::unique_ptr<BrowserSession> session;
    Workspace* workspace = nullptr;
    QList<std::pair<const char*, QByteArray>> values;
    std::unique_ptr<RowInspector> inspector;
    std::unique_ptr<DataGridView> grid;
};

// A grid edit of another column leaves every other value of the row as stored.
TEST_P(HostileValuesTest, GridEditOfAnotherColumnThenSave)
{
    TableBrowser* browser = open(QStringLiteral("h"));
    ASSERT_EQ(browser->rowCount(), values.size());
    for (qint64 r = 0; r < browser->rowCount(); ++r)
        gridEdit(r, QStringLiteral("n"), QString::number(valueOfRow(*browser, r) + 1 + 1000));
    ASSERT_EQ(commitAndWait(*browser), std::nullopt);
    expectRows(stored(), expectedStored(1000));
}

// The key is edited first: the save still finds each row by the key it had when read. A key
// holding bytes that are not UTF-8 gets no cell editor, and keeps its bytes.
TEST_P(HostileValuesTest, KeyColumnEditedFirstThenSave)
{
    TableBrowser* browser = open(QStringLiteral("hk"));
    ASSERT_GT(browser->rowCount(), 10);
    QStringList expected;
    QList<int> byteCoded;
    const qint64 k = columnIndex(*browser, QStringLiteral("k"));
    for (qint64 r = 0; r < browser->rowCount(); ++r) {
        const int index = browser->value(r, columnIndex(*browser, QStringLiteral("n")))->toInt();
        const bool bytes = browser->holdsByteCodes(r, k);
        const QString key = bytes ? *browser->value(r, k) : QStringLiteral("renamed %1").arg(index);
        if (!bytes)
            gridEdit(r, QStringLiteral("k"), key);
        else
            byteCoded.append(index);
        gridEdit(r, QStringLiteral("n"), QString::number(index + 1000));
        expected.append(QStringLiteral("%1|%2").arg(key).arg(index + 1000));
    }
    const std::optional<EngineError> error = commitAndWait(*browser);
    ASSERT_EQ(error, std::nullopt) << error->message.toStdString();
    expected.sort();
    QStringList actual = session->rows(QStringLiteral("SELECT k, n FROM hk"));
    actual.sort();
    EXPECT_EQ(actual, expected);
    // Both texts above are shown forms of a byte-coded key; its stored bytes are the inserted ones.
    for (int index : byteCoded) {
        const auto& [name, bytes] = values[index - 1];
        EXPECT_EQ(session->rows(QStringLiteral("SELECT %1 FROM hk WHERE n = %2").arg(hexOf(QStringLiteral("k"))).arg(index + 1000)),
                  QStringList{QString::fromLatin1(bytes.toHex())})
            << name;
    }
}

// Keys of every kind, each row named by the value it stores whatever the grid shows of it: on
// SQLite keys without a type holding integers, reals and texts that show alike, blobs and the
// hostile texts as bytes, and REAL and BLOB keys; on PostgreSQL timestamptz, float8, interval
// and numeric keys under text formats the startup SQL changed (an IST time zone, day-first
// SQL dates, fewer float digits, SQL-standard intervals). One save edits every even row and
// deletes every odd one: exactly those rows change.
TEST_P(HostileValuesTest, RowsOfEveryKeyKindAreEditedAndDeletedByTheirStoredKey)
{
    BrowserSession keys(GetParam());
    if (postgres())
        keys.setStartupSql(QStringLiteral("SET timezone = 'Asia/Kolkata'; SET DateStyle = 'SQL, DMY'; "
                                          "SET extra_float_digits = 0; SET IntervalStyle = 'sql_standard'"));
    ASSERT_TRUE(keys.prepare(QString()));
    QStringList tables;
    if (postgres()) {
        const struct {
            const char* table;
            const char* type;
            QStringList keys;
        } kinds[] = {
            {"kts", "timestamptz", {"2026-06-15 12:00:00+00", "2026-06-15 15:30:00+00", "2026-06-15 17:30:00+03"}},
            {"kf", "float8", {"1.2345678901234567", "1.23456789012346", "0.1", "1e300", "-0"}},
            {"kiv", "interval", {"-1 days +02:00:00", "-1 days -02:00:00", "1 mon -1 days", "00:00:00.000001"}},
            {"knm", "numeric", {"0.1", "0.10000000000000000001", "12345678901234567890.123", "-5"}},
        };
        for (const auto& kind : kinds) {
            ASSERT_TRUE(keys.run(QStringLiteral("CREATE TABLE %1(k %2 PRIMARY KEY, v text)").arg(kind.table, kind.type)));
            int i = 0;
            for (const QString& key : kind.keys)
                ASSERT_TRUE(keys.run(QStringLiteral("INSERT INTO %1 VALUES ('%2', 'row %3')").arg(kind.table, key).arg(++i)));
            tables.append(QString::fromLatin1(kind.table));
        }
    } else {
        ASSERT_TRUE(keys.run(QStringLiteral(
            "CREATE TABLE ku(k PRIMARY KEY, v); INSERT INTO ku VALUES (1, 'row 1'), ('1', 'row 2'), (1.5, 'row 3'), "
            "('1.5', 'row 4'), (X'00FF', 'row 5'), ('0x00FF', 'row 6'), (-9223372036854775808, 'row 7'), (9e999, 'row 8'), "
            "('inf', 'row 9');"
            "CREATE TABLE kr(k REAL PRIMARY KEY, v); INSERT INTO kr VALUES (0.1, 'row 1'), (1e300, 'row 2'), "
            "(-9e999, 'row 3'), (1.0, 'row 4');"
            "CREATE TABLE kb(k BLOB PRIMARY KEY, v); INSERT INTO kb VALUES (X'', 'row 1'), ('', 'row 2'), "
            "(randomblob(16), 'row 3'), (1, 'row 4');")));
        int i = 10;
        for (const auto& [name, bytes] : values) {
            if (bytes.size() >= 100)
                continue;
            // A value already there (the empty text, the empty blob) is left out.
            ASSERT_TRUE(keys.run(QStringLiteral("INSERT OR IGNORE INTO ku VALUES (%1, 'row %2')").arg(literal(bytes)).arg(++i)));
            ASSERT_TRUE(keys.run(QStringLiteral("INSERT OR IGNORE INTO kb VALUES (%1, 'row %2')").arg(blobLiteral(bytes)).arg(i)));
        }
        tables = QStringList{QStringLiteral("ku"), QStringLiteral("kr"), QStringLiteral("kb")};
    }
    ASSERT_TRUE(keys.connectWorkspace());
    // Every row as its key's exact form and its value, read in formats that tell values apart.
    const auto readBack = [&](const QString& table) {
        if (postgres()) {
            keys.run(QStringLiteral("SET TimeZone = 'UTC'; SET DateStyle = 'ISO'; SET extra_float_digits = 3; "
                                    "SET IntervalStyle = 'postgres'"));
        }
        const QString key = postgres() ? QStringLiteral("k::text") : QStringLiteral("typeof(k) || ':' || hex(k)");
        QStringList rows = keys.rows(QStringLiteral("SELECT %1, v FROM \"%2\".%3").arg(key, keys.schema(), table));
        rows.sort();
        return rows;
    };
    for (const QString& table : tables) {
        SCOPED_TRACE(table.toStdString());
        QStringList expected = readBack(table);
        auto b = keys.open(table);
        ASSERT_EQ(b->rowCount(), expected.size());
        const qint64 v = columnIndex(*b, QStringLiteral("v"));
        GridRows deleted;
        for (qint64 row = 0; row < b->rowCount(); ++row) {
            const QString shownV = b->value(row, v).value_or(QString());
            const qsizetype at = expected.indexOf(QRegularExpression(QStringLiteral("(?s).*\\|") + QRegularExpression::escape(shownV)));
            ASSERT_GE(at, 0) << shownV.toStdString();
            if (row % 2 == 0) {
                b->setValue(shownV + QStringLiteral(" edited"), row, v);
                expected[at] += QStringLiteral(" edited");
            } else {
                deleted.insert(row);
                expected.removeAt(at);
            }
        }
        b->deleteRows(deleted);
        const std::optional<EngineError> error = commitAndWait(*b);
        ASSERT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
        expected.sort();
        EXPECT_EQ(readBack(table), expected);
    }
}

// Clicking into a field and out again, on every row, writes nothing.
TEST_P(HostileValuesTest, InspectorFocusInAndOutThenSave)
{
    TableBrowser* browser = open(QStringLiteral("h"));
    for (qint64 r = 0; r < browser->rowCount(); ++r) {
        browser->setSelectedRows({r});
        ASSERT_TRUE(inspector->showsFields());
        for (const char* name : {"v", "w"}) {
            FieldEditor* f = field(QString::fromLatin1(name));
            focusInAndOut(f);
            EXPECT_FALSE(browser->hasUnsavedEdits()) << values[valueOfRow(*browser, r)].first << " " << name;
        }
    }
    ASSERT_EQ(commitAndWait(*browser), std::nullopt);
    expectRows(stored(), expectedStored());
}

// One word edited: the rest of the value keeps every byte, line ends included.
TEST_P(HostileValuesTest, InspectorEditOfOneWordThenSave)
{
    TableBrowser* browser = open(QStringLiteral("h"));
    QStringList expected = expectedStored();
    for (qint64 r = 0; r < browser->rowCount(); ++r) {
        const int index = valueOfRow(*browser, r);
        browser->setSelectedRows({r});
        FieldEditor* f = field(QStringLiteral("w"));
        if (f->showsPreview()) {
            f->wholeButton()->click();
            ASSERT_FALSE(f->showsPreview());
            ASSERT_TRUE(waitFor([&] { return !f->loadingWhole(); }));
        }
        QApplication::setActiveWindow(inspector.get());
        f->editor()->setFocus();
        ASSERT_TRUE(waitFor([&] { return f->editor()->hasFocus(); }));
        f->editor()->moveCursor(QTextCursor::End);
        for (int i = 0; i < 5; ++i)
            f->editor()->moveCursor(QTextCursor::Left, QTextCursor::KeepAnchor);
        QTest::keyClicks(f->editor(), QStringLiteral("OMEGA"));
        QApplication::setActiveWindow(grid.get());
        grid->setFocus();
        QCoreApplication::processEvents();
        const QByteArray& bytes = values[index].second;
        QStringList cells = expected[index].split(u'|');
        // A text holding bytes that are not UTF-8 is not edited as text: it keeps its bytes.
        if (bytes.isValidUtf8())
            cells[2] = QString::fromLatin1(("alpha " + shown(bytes) + " OMEGA").toHex());
        expected[index] = cells.join(u'|');
    }
    ASSERT_EQ(commitAndWait(*browser), std::nullopt);
    expectRows(stored(), expected);
}

// Typed at the start and at the end of one field: only those two characters are new; every
// line end between them stays as stored. A long value is shown with the same lines.
TEST_P(HostileValuesTest, InspectorTwoEditsInOneFieldThenSave)
{
    TableBrowser* browser = open(QStringLiteral("h"));
    QStringList expected = expectedStored();
    for (qint64 r = 0; r < browser->rowCount(); ++r) {
        const int index = valueOfRow(*browser, r);
        const char* name = values[index].first;
        browser->setSelectedRows({r});
        FieldEditor* f = field(QStringLiteral("v"));
        loadWhole(f);
        const QString value = textWithByteCodes(values[index].second);
        EXPECT_EQ(f->editor()->document()->blockCount(), lineCount(value)) << name << ": lines shown";
        enterField(f);
        QTest::keyClick(f->editor(), Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClicks(f->editor(), QStringLiteral("Q"));
        QTest::keyClick(f->editor(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(f->editor(), QStringLiteral("W"));
        leaveField();
        QStringList cells = expected[index].split(u'|');
        // A text holding bytes that are not UTF-8 is read-only there: it keeps its bytes.
        if (values[index].second.isValidUtf8())
            cells[1] = QString::fromLatin1(("Q" + shown(values[index].second) + "W").toHex());
        expected[index] = cells.join(u'|');
    }
    ASSERT_EQ(commitAndWait(*browser), std::nullopt);
    expectRows(stored(), expected);
}

// A field copied whole gives the value exactly; the same text pasted back over it from another
// program (which hands Qt UTF-8 bytes) is no edit.
TEST_P(HostileValuesTest, InspectorCopyAndPasteBackThenSave)
{
    TableBrowser* browser = open(QStringLiteral("h"));
    for (qint64 r = 0; r < browser->rowCount(); ++r) {
        const int index = valueOfRow(*browser, r);
        const char* name = values[index].first;
        browser->setSelectedRows({r});
        FieldEditor* f = field(QStringLiteral("v"));
        loadWhole(f);
        // Bytes that are not UTF-8 are copied as their codes.
        const QString value = textWithByteCodes(values[index].second);
        enterField(f);
        f->editor()->selectAll();
        if (!value.isEmpty()) {
            QApplication::clipboard()->setText(QStringLiteral("before"));
            QTest::keyClick(f->editor(), Qt::Key_C, Qt::ControlModifier);
            const QString copied = QApplication::clipboard()->text();
            EXPECT_TRUE(copied == value) << name << ": copied " << copied.left(40).toUtf8().toHex().toStdString();
        }
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/plain"), value.toUtf8());
        data->setData(QStringLiteral("text/plain;charset=utf-8"), value.toUtf8());
        QApplication::clipboard()->setMimeData(data);
        QTest::keyClick(f->editor(), Qt::Key_V, Qt::ControlModifier);
        leaveField();
        EXPECT_FALSE(browser->edits().updates.contains(r)) << name << ": pasted back";
    }
    ASSERT_EQ(commitAndWait(*browser), std::nullopt);
    expectRows(stored(), expectedStored());
}

// The cell editor opened on every value and left without typing (by Return, Escape or a click
// elsewhere) changes nothing: no pending edit, and a save leaves every byte as stored.
TEST_P(HostileValuesTest, CellEditorOpenedAndLeftThenSave)
{
    TableBrowser* browser = open(QStringLiteral("h"));
    enum class Leave { returnKey,
                       escape,
                       clickElsewhere };
    const Leave ways[] = {Leave::returnKey, Leave::escape, Leave::clickElsewhere};
    int turn = 0;
    for (qint64 r = 0; r < browser->rowCount(); ++r) {
        const auto& [valueName, bytes] = values[valueOfRow(*browser, r)];
        for (const char* name : {"v", "w"}) {
            // A text holding bytes that are not UTF-8 opens no editor.
            const bool byteCoded = browser->holdsByteCodes(r, columnIndex(*browser, QString::fromLatin1(name)));
            EXPECT_EQ(byteCoded, !bytes.isValidUtf8()) << valueName << " " << name;
            if (byteCoded) {
                EXPECT_EQ(returnOnCell(r, QString::fromLatin1(name)), nullptr) << valueName << " " << name;
                EXPECT_FALSE(grid->isEditing()) << valueName << " " << name;
                continue;
            }
            const Leave way = ways[turn++ % 3];
            CellLineEdit* line = openCellEditor(r, QString::fromLatin1(name));
            ASSERT_NE(line, nullptr);
            if (way == Leave::returnKey) {
                QTest::keyClick(line, Qt::Key_Return);
            } else if (way == Leave::escape) {
                QTest::keyClick(line, Qt::Key_Escape);
            } else {
                QApplication::setActiveWindow(inspector.get());
                inspector->setFocus();
            }
            QCoreApplication::processEvents();
            EXPECT_FALSE(grid->isEditing());
            EXPECT_FALSE(browser->hasUnsavedChanges()) << values[valueOfRow(*browser, r)].first << " " << name;
        }
    }
    ASSERT_EQ(commitAndWait(*browser), std::nullopt);
    expectRows(stored(), expectedStored());
}

// Rows copied as tab-separated text whose first cell starts with U+FEFF keep it, from a short
// value to one-line values of 100 kB, 3 MB and 30 MB (copied off the GUI thread).
TEST_P(HostileValuesTest, RowCopyStartingWithAByteOrderMark)
{
    const qint64 sizes[] = {2, 100'000, 3'000'000, 30'000'000};
    ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE hbom (v text, id integer PRIMARY KEY)")));
    for (qint64 size : sizes) {
        const QString xs = postgres() ? QStringLiteral("repeat('x', %1)").arg(size)
                                      : QStringLiteral("replace(hex(zeroblob(%1)), '00', 'x')").arg(size);
        const QString bom = postgres() ? QStringLiteral("chr(65279)") : QStringLiteral("CAST(X'efbbbf' AS TEXT)");
        ASSERT_TRUE(session->run(QStringLiteral("INSERT INTO hbom VALUES (%1 || %2, %3)").arg(bom, xs).arg(size)));
    }
    TableBrowser* browser = openMade(QStringLiteral("hbom"));
    ASSERT_TRUE(browser);
    ASSERT_EQ(browser->rowCount(), std::size(sizes));
    for (qint64 r = 0; r < browser->rowCount(); ++r) {
        const QString id = browser->value(r, columnIndex(*browser, QStringLiteral("id"))).value_or(QString());
        grid->selectRow(int(r));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        grid->actions().copyRows();
        ASSERT_TRUE(waitFor([] { return QGuiApplication::clipboard()->text() != QLatin1String("before"); }));
        const QString copied = QGuiApplication::clipboard()->text();
        const QString expected = QChar(0xFEFF) + QString(id.toLongLong(), u'x') + u'\t' + id;
        EXPECT_TRUE(copied == expected) << id.toStdString() << ": copied " << copied.size() << " characters starting "
                                        << copied.left(4).toUtf8().toHex().toStdString();
    }
}

// Text typed into an inspector field and saved while the field is still open (the save takes
// the field's text): the typed text is added, every other byte stays.
TEST_P(HostileValuesTest, InspectorTypedAndSavedWithTheFieldOpen)
{
    TableBrowser* browser = open(QStringLiteral("h"));
    QStringList expected = expectedStored();
    for (int index = 0; index < values.size(); ++index) {
        SCOPED_TRACE(values[index].first);
        ASSERT_TRUE(BrowserSession::settle(*browser));
        browser->setSelectedRows({rowOfValue(*browser, index)});
        FieldEditor* f = field(QStringLiteral("w"));
        ASSERT_NE(f, nullptr);
        if (f->showsPreview()) {
            f->wholeButton()->click();
            ASSERT_TRUE(waitFor([&] { return !f->loadingWhole(); }));
        }
        QApplication::setActiveWindow(inspector.get());
        f->editor()->setFocus();
        ASSERT_TRUE(waitFor([&] { return f->editor()->hasFocus(); }));
        f->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(f->editor(), QStringLiteral("!"));
        // A text holding bytes that are not UTF-8 takes no typing there: it keeps its bytes.
        const bool text = values[index].second.isValidUtf8();
        EXPECT_EQ(browser->hasUnsavedChanges(), text) << "the typed text is no change";
        EXPECT_EQ(browser->pendingChangeCount(), text ? 1 : 0);
        ASSERT_TRUE(f->editor()->hasFocus());
        ASSERT_EQ(commitAndWait(*browser), std::nullopt);
        EXPECT_FALSE(browser->hasUnsavedChanges());
        QStringList cells = expected[index].split(u'|');
        if (text)
            cells[2] = QString::fromLatin1(("alpha " + shown(values[index].second) + " omega!").toHex());
        expected[index] = cells.join(u'|');
    }
    ASSERT_TRUE(BrowserSession::settle(*browser));
    expectRows(stored(), expected);
}

// Every copy form and every export file, in each format.
TEST_P(HostileValuesTest, CopyAndExportInEachFormat)
{
    TableBrowser* browser = open(QStringLiteral("h"));
    QTemporaryDir dir;
    for (GridExport::Format format : GridExport::allFormats()) {
        grid->selectAll();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        if (format == GridExport::Format::tsv)
            grid->actions().copyRows();
        else
            grid->actions().copyAs(format);
        // The long values make it a copy built in the background.
        ASSERT_TRUE(waitFor([] { return QGuiApplication::clipboard()->text() != QLatin1String("before"); }));
        checkText(*browser, format, QGuiApplication::clipboard()->text().toUtf8(), "copy");

        const QString path = dir.filePath(QStringLiteral("export.") + GridExport::formatExtension(format));
        ASSERT_EQ(failureOf(exportToFile(path, *browser, std::nullopt, format)), std::nullopt);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        checkText(*browser, format, file.readAll(), "export");
    }
}

// What the grid shows reaches assistive technology whole and as the cell shows it: a NUL does
// not end the text, and a line break (a stored value's or a pending one's, which keeps its CR)
// is read as the space the one-line cell draws, never as a bare CR or a new line or paragraph.
TEST_P(HostileValuesTest, GridCellsAccessibleTextIsWholeAndReadsAsShown)
{
    TableBrowser* browser = open(QStringLiteral("h"));
    const int v = visualColumn(QStringLiteral("v"));
    const int w = visualColumn(QStringLiteral("w"));
    // The stored value of v, pending in w.
    for (qint64 r = 0; r < browser->rowCount(); ++r)
        browser->setValue(browser->value(r, columnIndex(*browser, QStringLiteral("v"))), r, columnIndex(*browser, QStringLiteral("w")));
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid.get());
    ASSERT_TRUE(table && table->tableInterface());
    for (qint64 r = 0; r < browser->rowCount(); ++r) {
        for (const int column : {v, w}) {
            const char* name = values[valueOfRow(*browser, r)].first;
            SCOPED_TRACE(std::string(name) + (column == v ? " stored" : " pending"));
            const QModelIndex index = grid->model()->index(int(r), column);
            const QString display = index.data(Qt::DisplayRole).toString();
            const QString accessible = index.data(Qt::AccessibleTextRole).toString();
            QAccessibleInterface* cell = table->tableInterface()->cellAt(int(r), column);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->text(QAccessible::Name), accessible) << "what the bus carries";
            ASSERT_EQ(accessible.size(), display.size());
            for (qsizetype i = 0; i < display.size(); ++i) {
                const char16_t shown = display[i].unicode();
                const char16_t read = accessible[i].unicode();
                if (shown == 0)
                    EXPECT_EQ(read, 0x2400) << "a NUL is named at " << i;
                else if (shown == u'\r' || shown == u'\n' || shown == u'\t' || shown == 0x2028 || shown == 0x2029)
                    EXPECT_EQ(read, u' ') << "a break reads as the cell's space at " << i;
                else
                    EXPECT_EQ(read, shown) << "at " << i;
            }
        }
    }
}

// One-line values of 100,007 characters, 100 kB, 3 MB and 30 MB in the grid's cell editor:
// opened and left, nothing changes; typed into at both ends (End, Home), every character between
// stays; all selected and copied, the clipboard holds all of it; typed over as the editor opens,
// the typed text replaces all of it. Read back whole after the save.
TEST_P(HostileValuesTest, LongOneLineValuesInTheCellEditor)
{
    const QByteArray unit = "a\xc2\xa0"
                            "b\xf0\x9f\x98\x80 c";  // 7 UTF-16 units, no line break
    const struct {
        const char* name;
        QByteArray unit;
        int repeats;
    } longs[] = {
        {"100,007 characters", "x", 100'007},
        {"100 kB", unit, 10'000},
        {"3 MB", unit, 300'000},
        {"30 MB", unit, 3'000'000},
        {"3 MB typed over", unit, 300'000},
    };
    const QString repeat = postgres() ? QStringLiteral("repeat(convert_from(decode('%1', 'hex'), 'UTF8'), %2)")
                                      : QStringLiteral("replace(hex(zeroblob(%2)), '00', CAST(X'%1' AS TEXT))");
    QStringList inserts;
    QList<QString> stored;
    for (int i = 0; i < int(std::size(longs)); ++i) {
        inserts.append(QStringLiteral("INSERT INTO hlong VALUES (%1, %2);")
                           .arg(QString::number(i + 1), repeat.arg(QString::fromLatin1(longs[i].unit.toHex()), QString::number(longs[i].repeats))));
        stored.append(QString::fromUtf8(longs[i].unit.repeated(longs[i].repeats)));
    }
    ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE hlong (id integer PRIMARY KEY, v text);") + inserts.join(QString())));
    TableBrowser* browser = openMade(QStringLiteral("hlong"));
    ASSERT_TRUE(browser);
    ASSERT_EQ(browser->rowCount(), qint64(std::size(longs)));
    const qint64 v = columnIndex(*browser, QStringLiteral("v"));

    QStringList expected;
    for (qint64 r = 0; r < browser->rowCount(); ++r) {
        const int index = browser->value(r, columnIndex(*browser, QStringLiteral("id")))->toInt() - 1;
        SCOPED_TRACE(longs[index].name);
        ASSERT_EQ(browser->value(r, v), stored[index]);

        CellLineEdit* line = openCellEditor(r, QStringLiteral("v"));
        ASSERT_NE(line, nullptr);
        EXPECT_LE(line->text().size(), CellLineEdit::wholeChars) << "the whole value laid out in the line edit";
        QTest::keyClick(line, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_FALSE(grid->isEditing());
        EXPECT_FALSE(browser->edits().updates.contains(r)) << "opened and left, it changed";
        EXPECT_FALSE(browser->hasChangedOpenEdit());

        line = openCellEditor(r, QStringLiteral("v"));
        ASSERT_NE(line, nullptr);
        QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(line, Qt::Key_C, Qt::ControlModifier);
        EXPECT_TRUE(QGuiApplication::clipboard()->text() == stored[index]) << "the copy holds "
                                                                           << QGuiApplication::clipboard()->text().size() << " characters";
        QString value = stored[index];
        if (index == 4) {
            QTest::keyClicks(line, QStringLiteral("kort"));
            value = QStringLiteral("kort");
        } else {
            QTest::keyClick(line, Qt::Key_End);
            QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QStringLiteral("Ω"), Qt::NoModifier);
            QTest::keyClick(line, Qt::Key_Home);
            QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QStringLiteral("«"), Qt::NoModifier);
            value = QStringLiteral("«") + value + QStringLiteral("Ω");
        }
        EXPECT_TRUE(browser->hasChangedOpenEdit());
        QTest::keyClick(line, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_TRUE(browser->value(r, v) == value) << "pending: " << browser->value(r, v).value_or(QString()).left(40).toStdString();
        expected.append(QString::number(index + 1) + QLatin1Char('|') + value);
    }
    ASSERT_EQ(commitAndWait(*browser), std::nullopt);
    expected.sort();
    QStringList rows = session->rows(QStringLiteral("SELECT id, v FROM hlong ORDER BY id"));
    ASSERT_EQ(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i] == expected[i]) << longs[i].name << ": read back " << rows[i].size() << " characters, "
                                            << expected[i].size() << " expected";
}

// A 50 MB text: the inspector shows its beginning and size, a click in and out writes
// nothing, an edit of another column leaves it whole, and a CSV export holds it whole.
TEST_P(HostileValuesTest, FiftyMegabyteText)
{
    QByteArray big;
    big.reserve(50'000'000);
    const QByteArray line = "a\xc2\xa0"
                            "b\r\n";
    while (big.size() + line.size() <= 50'000'000)
        big += line;
    const QString repeat = postgres() ? QStringLiteral("repeat(convert_from(decode('%1', 'hex'), 'UTF8'), %2)")
                                      : QStringLiteral("replace(hex(zeroblob(%2)), '00', CAST(X'%1' AS TEXT))");
    ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE hbig (id integer PRIMARY KEY, v text, n integer);"
                                            "INSERT INTO hbig VALUES (1, %1, 1)")
                                 .arg(repeat.arg(QString::fromLatin1(line.toHex()), QString::number(big.size() / line.size())))));
    TableBrowser* browser = openMade(QStringLiteral("hbig"));
    ASSERT_TRUE(browser);
    browser->setSelectedRows({0});
    FieldEditor* f = field(QStringLiteral("v"));
    ASSERT_TRUE(f->showsPreview());
    EXPECT_LE(f->editor()->document()->characterCount(), FieldEditor::previewChars + 1);
    EXPECT_TRUE(f->sizeLabel()->text().contains(QStringLiteral("50,0 MB"))) << f->sizeLabel()->text().toStdString();
    focusInAndOut(f);
    EXPECT_FALSE(browser->hasUnsavedEdits());
    gridEdit(0, QStringLiteral("n"), QStringLiteral("2"));
    ASSERT_EQ(commitAndWait(*browser), std::nullopt);
    const QStringList rows = session->rows(QStringLiteral("SELECT v, n FROM hbig"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0] == QString::fromUtf8(big) + QStringLiteral("|2")) << "the long value changed";

    ASSERT_TRUE(BrowserSession::settle(*browser));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.csv"));
    ASSERT_EQ(failureOf(exportToFile(path, *browser, std::nullopt, GridExport::Format::csv)), std::nullopt);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == "id,v,n\n1,\"" + big + "\",2\n") << "the export differs";
}

// A value holding a line of more than 10,000 characters is too long to edit in the inspector,
// whether it is stored, typed into a page row's cell or into a new row and not yet saved: its
// beginning and size are shown, and it cannot be asked for whole. Lines of 10,000 can.
TEST_P(HostileValuesTest, ALongLineIsTooLongToEditInTheInspectorStoredOrPending)
{
    const QString longLine = QString(10'001, u'x') + u'\n' + QString(10'000, u'y');
    const QString shortLines = QString(10'000, u'x') + u'\n' + QString(10'000, u'y');
    ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE hline (id integer PRIMARY KEY, v text);"
                                            "INSERT INTO hline VALUES (1, '%1'), (2, '%2'), (3, 'kort'), (4, 'kort');")
                                 .arg(longLine, shortLines)));
    TableBrowser* browser = openMade(QStringLiteral("hline"));
    ASSERT_TRUE(browser);
    ASSERT_EQ(browser->rowCount(), 4);
    const qint64 v = columnIndex(*browser, QStringLiteral("v"));
    const auto rowOfId = [&](int id) {
        for (qint64 r = 0; r < browser->rowCount(); ++r) {
            if (browser->value(r, columnIndex(*browser, QStringLiteral("id"))) == QString::number(id))
                return r;
        }
        ADD_FAILURE() << "no row " << id;
        return qint64(-1);
    };
    browser->setValue(longLine, rowOfId(3), v);
    browser->setValue(shortLines, rowOfId(4), v);
    browser->addRow();
    browser->addRow();
    browser->setValue(longLine, 4, v);
    browser->setValue(shortLines, 5, v);
    const struct {
        const char* name;
        qint64 row;
        bool tooLong;
    } cases[] = {
        {"a stored line of 10,001", rowOfId(1), true},
        {"stored lines of 10,000", rowOfId(2), false},
        {"a pending line of 10,001", rowOfId(3), true},
        {"pending lines of 10,000", rowOfId(4), false},
        {"a new row's line of 10,001", 4, true},
        {"a new row's lines of 10,000", 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        browser->setSelectedRows({c.row});
        FieldEditor* f = field(QStringLiteral("v"));
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(f->showsPreview());
        EXPECT_TRUE(f->editable());
        EXPECT_EQ(f->sizeLabel()->text().contains(QStringLiteral("for lang til at redigere her")), c.tooLong)
            << f->sizeLabel()->text().toStdString();
        EXPECT_EQ(f->wholeButton()->isHidden(), c.tooLong);
        f->loadWhole();
        EXPECT_EQ(f->showsPreview(), c.tooLong);
        if (!c.tooLong) {
            ASSERT_TRUE(waitFor([&] { return !f->loadingWhole(); }));
            EXPECT_TRUE(f->text() == browser->value(c.row, v)) << "the whole value in the editor";
        }
    }
    EXPECT_EQ(browser->pendingChangeCount(), 4) << "looking changed nothing";
}

// A SQLite blob longer than the page shows (4,096 bytes, then "…") is not its value: the
// inspector shows it read-only with the note a long text gets, and asks no whole value for it;
// a blob shown whole is edited as its text.
TEST_P(HostileValuesTest, ALongBlobIsShownReadOnlyInTheInspector)
{
    if (GetParam() == Backend::postgres)
        GTEST_SKIP() << "a bytea is shown whole";
    ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE hblob (id integer PRIMARY KEY, b blob);"
                                            "INSERT INTO hblob VALUES (1, zeroblob(5000)), (2, X'0A0B'), (3, zeroblob(4096));")));
    TableBrowser* browser = openMade(QStringLiteral("hblob"));
    ASSERT_TRUE(browser);
    ASSERT_EQ(browser->rowCount(), 3);
    const struct {
        const char* name;
        qint64 row;
        bool cut;
    } cases[] = {
        {"5,000 bytes", 0, true},
        {"two bytes", 1, false},
        {"4,096 bytes, shown whole", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        browser->setSelectedRows({c.row});
        FieldEditor* f = field(QStringLiteral("b"));
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->editable());
        EXPECT_EQ(f->showsPreview(), c.cut);
        EXPECT_EQ(f->editor()->isReadOnly(), c.cut);
        EXPECT_TRUE(f->text().startsWith(QStringLiteral("0x")));
        if (c.cut) {
            EXPECT_EQ(f->sizeLabel()->text(), QStringLiteral("Viser de første 4.096 bytes — for lang til at redigere her"));
            EXPECT_TRUE(f->wholeButton()->isHidden());
            f->loadWhole();
            EXPECT_TRUE(f->showsPreview());
        }
    }
    EXPECT_EQ(browser->pendingChangeCount(), 0);
}

// Names that hold a direction control or a line break read as stored, on one line: in the
// grid's header, the inspector's labels and the SQL a save would run, where only the shown
// text has codes and what is copied is the SQL itself.
TEST_P(HostileValuesTest, NamesWithDirectionControlsAndLineBreaksShowAsCodes)
{
    const QString reversing = QString::fromUtf16(u"kol\u202ERLO");
    const QString twoLines = QStringLiteral("ny\nlinje");
    const QString reversingShown = QStringLiteral("kol<U+202E>RLO");
    const QString twoLinesShown = QStringLiteral("ny<U+000A>linje");
    ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE hn (id integer PRIMARY KEY, \"%1\" text, \"%2\" text);"
                                            "INSERT INTO hn VALUES (1, 'a', 'b')")
                                 .arg(reversing, twoLines)));
    TableBrowser* browser = openMade(QStringLiteral("hn"));
    ASSERT_TRUE(browser);
    ASSERT_EQ(browser->rowCount(), 1);

    QStringList headers;
    for (int section = 0; section < grid->model()->columnCount(); ++section)
        headers.append(grid->model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString());
    EXPECT_EQ(headers, (QStringList{QStringLiteral("id"), reversingShown, twoLinesShown}));

    browser->setSelectedRows({0});
    ASSERT_TRUE(waitFor([&] { return inspector->fieldEditors().size() == 3; }));
    for (const auto& [stored, shownName] : {std::pair{reversing, reversingShown}, std::pair{twoLines, twoLinesShown}}) {
        FieldEditor* f = field(stored);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->nameLabel()->text(), shownName);
        EXPECT_EQ(f->editor()->accessibleName(), shownName);
    }

    browser->setValue(QStringLiteral("c"), 0, columnIndex(*browser, reversing));
    browser->setValue(QStringLiteral("d"), 0, columnIndex(*browser, twoLines));
    std::optional<QStringList> statements;
    browser->previewChanges([&](Expected<QStringList, EngineError> outcome) {
        ASSERT_TRUE(outcome.has_value());
        statements = outcome.value();
    });
    ASSERT_TRUE(waitFor([&] { return statements.has_value(); }));
    SQLPreviewSheet sheet(*statements, std::nullopt, postgres() ? Dialect::postgres : Dialect::sqlite);
    const QString listing = sheet.listingView()->toPlainText();
    EXPECT_TRUE(listing.contains(QLatin1Char('"') + reversingShown + QLatin1Char('"'))) << qPrintable(listing);
    EXPECT_TRUE(listing.contains(QLatin1Char('"') + twoLinesShown + QLatin1Char('"'))) << qPrintable(listing);
    EXPECT_FALSE(listing.contains(QChar(0x202E)));
    EXPECT_EQ(listing.count(QLatin1Char('\n')), statements->size() - 1) << "one line per statement";
    // What is copied, by the button or from a selection, is the SQL that runs.
    EXPECT_TRUE(sheet.listing().contains(reversing));
    sheet.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), sheet.listing());
    QApplication::clipboard()->clear();
    sheet.listingView()->selectAll();
    sheet.listingView()->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), sheet.listing());
    browser->discardEdits();
}

// Each row of a table with h's columns as "id|v|w|b|n", every value as its type and hex bytes:
// typeof() on SQLite, pg_typeof() on PostgreSQL.
QStringList typedRows(BrowserSession& session, const QString& table)
{
    const bool postgres = session.postgres();
    const auto form = [&](const char* column, bool bytes) {
        const QString name = QString::fromLatin1(column);
        if (!postgres)
            return QStringLiteral("typeof(%1) || ':' || hex(%1)").arg(name);
        return QStringLiteral("pg_typeof(%1)::text || ':' || coalesce(encode(%2, 'hex'), 'NULL')")
            .arg(name, bytes ? name : QStringLiteral("convert_to(%1::text, 'UTF8')").arg(name));
    };
    return session.rows(QStringLiteral("SELECT id, %1, %2, %3, %4 FROM %5 ORDER BY id")
                            .arg(form("v", false), form("w", false), form("b", true), form("n", false), table));
}

// "Dupliker række" on every row, then saved: each copy holds its source's values byte for byte
// and of the same type, the source's key left to the database.
TEST_P(HostileValuesTest, DuplicateEveryRowThenSave)
{
    const QString key = postgres() ? QStringLiteral("integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                                   : QStringLiteral("INTEGER PRIMARY KEY");
    ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE hd (id %1, v text, w text, b %2, n integer);"
                                            "INSERT INTO hd (id, v, w, b, n) SELECT id, v, w, b, n FROM h;")
                                 .arg(key, postgres() ? QStringLiteral("bytea") : QStringLiteral("BLOB"))));
    if (postgres()) {
        ASSERT_TRUE(session->run(QStringLiteral("SELECT setval(pg_get_serial_sequence('hd', 'id'), (SELECT max(id) FROM hd))")));
    }
    TableBrowser* browser = openMade(QStringLiteral("hd"));
    ASSERT_TRUE(browser);
    const qint64 count = browser->rowCount();
    ASSERT_EQ(count, values.size());
    QList<int> sources;
    for (qint64 r = 0; r < count; ++r)
        sources.append(valueOfRow(*browser, r));
    GridRows all;
    all.insertRange(0, count - 1);
    browser->duplicateRows(all);
    ASSERT_TRUE(waitFor([&] { return browser->rowCount() == 2 * count; }));
    ASSERT_EQ(commitAndWait(*browser), std::nullopt);

    const QStringList rows = typedRows(*session, QStringLiteral("hd"));
    ASSERT_EQ(rows.size(), 2 * count);
    const auto withoutId = [](const QString& row) { return row.section(u'|', 1); };
    for (qint64 k = 0; k < count; ++k) {
        const QString& source = rows[sources[k]];
        const QString& copy = rows[count + k];
        EXPECT_TRUE(withoutId(copy) == withoutId(source))
            << values[sources[k]].first << ": copy " << copy.left(200).toStdString() << " vs " << source.left(200).toStdString();
    }
}

// The SQL INSERT export and the SQL INSERT copy, run into an empty twin of the table, give back
// every cell with its bytes and its type, a blob longer than the grid shows included.
TEST_P(HostileValuesTest, SQLInsertRoundTripWithTypeof)
{
    const QString big = QString::fromLatin1(variedBytes(5120).toHex());
    ASSERT_TRUE(session->run(QStringLiteral("UPDATE h SET b = %1 WHERE id = 1")
                                 .arg(postgres() ? QStringLiteral("decode('%1', 'hex')").arg(big) : QStringLiteral("X'%1'").arg(big))));
    TableBrowser* browser = open(QStringLiteral("h"));
    const QStringList expected = typedRows(*session, QStringLiteral("h"));
    ASSERT_EQ(expected.size(), values.size());
    const auto loadBack = [&](QString sql, const char* path) {
        ASSERT_TRUE(session->run(QStringLiteral("DELETE FROM h2")));
        sql.replace(QStringLiteral("INSERT INTO \"h\" "), QStringLiteral("INSERT INTO \"h2\" "));
        ASSERT_TRUE(session->run(sql)) << path;
        const QStringList actual = typedRows(*session, QStringLiteral("h2"));
        ASSERT_EQ(actual.size(), expected.size()) << path;
        for (qsizetype i = 0; i < actual.size(); ++i)
            EXPECT_TRUE(actual[i] == expected[i]) << path << " " << values[i].first << ": " << actual[i].left(200).toStdString()
                                                  << " vs " << expected[i].left(200).toStdString();
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sql"));
    const std::optional<QString> failure = failureOf(exportToFile(path, *browser, std::nullopt, GridExport::Format::sqlInsert));
    ASSERT_EQ(failure, std::nullopt) << failure->toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    loadBack(QString::fromUtf8(file.readAll()), "export");

    grid->selectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    grid->actions().copyAs(GridExport::Format::sqlInsert);
    ASSERT_TRUE(waitFor([] { return QGuiApplication::clipboard()->text() != QLatin1String("before"); }));
    loadBack(QGuiApplication::clipboard()->text(), "copy");
}

INSTANTIATE_TEST_SUITE_P(Backends, HostileValuesTest, ::testing::Values(Backend::sqlite, Backend::postgres), backendName);

}  // namespace
