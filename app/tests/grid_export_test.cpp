// The export formats: golden bytes, read-back of CSV and JSON, SQL INSERT run against real
// SQLite and PostgreSQL, write failures, and the export panel's file handling.
#include "browser_session.h"
#include "export_to_file.h"
#include "failure_of.h"
#include "base/BackgroundPool.h"
#include "base/Utf8Text.h"
#include "browser/SQLiteStoredRows.h"
#include "editor/QueryDocument.h"
#include "engine_await.h"
#include "fake_grid_source.h"
#include "grid/ExportFile.h"
#include "grid/ExportJob.h"
#include "grid/Exporter.h"
#include "grid/GridExport.h"
#include "grid/NumberText.h"
#include "grid/ResultRowsSource.h"
#include "platform/OpenDatabaseFiles.h"
#include "qt_print.h"
#include "test_servers.h"
#include "unprivileged_user.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QComboBox>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <csignal>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using GridExport::Format;

std::optional<QString> text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Four rows that hold what breaks formats: NULL next to "", quotes, commas, tabs, line feeds,
// CR LF and a lone CR, a vertical bar, an apostrophe, a backslash, Danish letters and an emoji;
// numbers that do not fit a double.
void fillFixture(FakeGridSource& source)
{
    source.columns = {{QStringLiteral("id"), QStringLiteral("integer"), true, 0, true},
                      {QStringLiteral("name"), QStringLiteral("text"), false, 1, false},
                      {QStringLiteral("note"), QStringLiteral("text"), false, 2, false},
                      {QStringLiteral("amount"), QStringLiteral("numeric"), true, 3, false}};
    source.rows = {
        {text("1"), text("Ærø"), std::nullopt, text("3.5")},
        {text("2"), text(""), text("tab\there"), text("-0")},
        {text("3"), text("quote \"x\", comma"), text("line\nfeed"), text("12345678901234567890")},
        {text("4"), text("cr\r\nlf and lone\rcr"), text("pipe|bar 😀 O'Brien C:\\x"), std::nullopt},
    };
}

GridRows allRows(const GridSource& source)
{
    GridRows rows;
    rows.insertRange(0, source.rowCount() - 1);
    return rows;
}

// The rows written to `out` as a copy writes them.
Expected<void, QString> writeRows(QIODevice& out, const GridSource& source, const GridRows& rows, Format format)
{
    GridExport::Writer writer(out, source, std::nullopt, format);
    writer.writeRows(rows);
    return writer.finish();
}

struct GoldenCase {
    Format format;
    bool postgres;
    const char* expected;
};

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, WritesExactBytes)
{
    FakeGridSource source;
    fillFixture(source);
    source.postgres = GetParam().postgres;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_EQ(failureOf(writeRows(buffer, source, allRows(source), GetParam().format)), std::nullopt);
    EXPECT_EQ(bytes.toStdString(), std::string(GetParam().expected));
    EXPECT_EQ(GridExport::renderText(source, allRows(source), std::nullopt, GetParam().format).value(),
              QString::fromUtf8(GetParam().expected));
}

const GoldenCase goldenCases[] = {
    {Format::tsv, false,
     "1\tÆrø\tNULL\t3.5\n"
     "2\t\ttab here\t-0\n"
     "3\tquote \"x\", comma\tline feed\t12345678901234567890\n"
     "4\tcr\r lf and lone\rcr\tpipe|bar 😀 O'Brien C:\\x\tNULL"},
    {Format::csv, false,
     "id,name,note,amount\n"
     "1,Ærø,,3.5\n"
     "2,,tab\there,-0\n"
     "3,\"quote \"\"x\"\", comma\",\"line\nfeed\",12345678901234567890\n"
     "4,\"cr\r\nlf and lone\rcr\",pipe|bar 😀 O'Brien C:\\x,\n"},
    {Format::json, false,
     "[\n"
     "  {\n    \"amount\" : 3.5,\n    \"id\" : 1,\n    \"name\" : \"Ærø\",\n    \"note\" : null\n  },\n"
     "  {\n    \"amount\" : -0,\n    \"id\" : 2,\n    \"name\" : \"\",\n    \"note\" : \"tab\\there\"\n  },\n"
     "  {\n    \"amount\" : 12345678901234567890,\n    \"id\" : 3,\n    \"name\" : \"quote \\\"x\\\", comma\",\n"
     "    \"note\" : \"line\\nfeed\"\n  },\n"
     "  {\n    \"amount\" : null,\n    \"id\" : 4,\n    \"name\" : \"cr\\r\\nlf and lone\\rcr\",\n"
     "    \"note\" : \"pipe|bar 😀 O'Brien C:\\\\x\"\n  }\n"
     "]"},
    {Format::markdown, false,
     "| id | name | note | amount |\n"
     "| ---: | --- | --- | ---: |\n"
     "| 1 | Ærø | NULL | 3.5 |\n"
     "| 2 |  | tab\there | -0 |\n"
     "| 3 | quote \"x\", comma | line feed | 12345678901234567890 |\n"
     "| 4 | cr\r lf and lone\rcr | pipe\\|bar 😀 O'Brien C:\\x | NULL |\n"},
    {Format::sqlInsert, false,
     "INSERT INTO \"people\" (\"id\", \"name\", \"note\", \"amount\") VALUES (1, 'Ærø', NULL, 3.5);\n"
     "INSERT INTO \"people\" (\"id\", \"name\", \"note\", \"amount\") VALUES (2, '', 'tab\there', -0);\n"
     "INSERT INTO \"people\" (\"id\", \"name\", \"note\", \"amount\") VALUES (3, 'quote \"x\", comma', "
     "'line\nfeed', 12345678901234567890);\n"
     "INSERT INTO \"people\" (\"id\", \"name\", \"note\", \"amount\") VALUES (4, 'cr\r\nlf and lone\rcr', "
     "'pipe|bar 😀 O''Brien C:\\x', NULL);\n"},
    {Format::sqlInsert, true,
     "INSERT INTO \"people\" (\"id\", \"name\", \"note\", \"amount\") VALUES (1, 'Ærø', NULL, 3.5);\n"
     "INSERT INTO \"people\" (\"id\", \"name\", \"note\", \"amount\") VALUES (2, '', 'tab\there', -0);\n"
     "INSERT INTO \"people\" (\"id\", \"name\", \"note\", \"amount\") VALUES (3, 'quote \"x\", comma', "
     "'line\nfeed', 12345678901234567890);\n"
     "INSERT INTO \"people\" (\"id\", \"name\", \"note\", \"amount\") VALUES (4, 'cr\r\nlf and lone\rcr', "
     "E'pipe|bar 😀 O''Brien C:\\\\x', NULL);\n"},
};

INSTANTIATE_TEST_SUITE_P(Formats, GoldenTest, ::testing::ValuesIn(goldenCases));

TEST(GridExport, NoRowsGiveEachFormatsEmptyShape)
{
    FakeGridSource source;
    fillFixture(source);
    const GridRows none;
    EXPECT_EQ(GridExport::renderText(source, none, std::nullopt, Format::tsv).value(), QString());
    EXPECT_EQ(GridExport::renderText(source, none, std::nullopt, Format::csv).value(), QStringLiteral("id,name,note,amount\n"));
    EXPECT_EQ(GridExport::renderText(source, none, std::nullopt, Format::json).value(), QStringLiteral("[]"));
    EXPECT_EQ(GridExport::renderText(source, none, std::nullopt, Format::markdown).value(),
              QStringLiteral("| id | name | note | amount |\n| ---: | --- | --- | ---: |\n"));
    EXPECT_EQ(GridExport::renderText(source, none, std::nullopt, Format::sqlInsert).value(), QStringLiteral("\n"));
}

TEST(GridExport, WritesTheGivenColumnsInTheirOrderAndRowsAsked)
{
    FakeGridSource source;
    fillFixture(source);
    const QList<GridColumn> columns{source.columns[3], source.columns[0]};
    EXPECT_EQ(GridExport::renderText(source, GridRows{0, 2}, columns, Format::csv).value(),
              QStringLiteral("amount,id\n3.5,1\n12345678901234567890,3\n"));
    source.table = QStringLiteral("a.b");
    EXPECT_EQ(GridExport::renderText(source, GridRows{1}, columns, Format::sqlInsert).value(),
              QStringLiteral("INSERT INTO \"a.b\" (\"amount\", \"id\") VALUES (-0, 2);\n"));
}

// Minimal RFC 4180 reader: fields, quoted fields with doubled quotes, LF line ends.
QList<QStringList> parseCsv(const QString& text)
{
    QList<QStringList> lines;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"')
                field += u'"', ++i;
            else if (c == u'"')
                quoted = false;
            else
                field += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields.append(field), field.clear();
        } else if (c == u'\n') {
            fields.append(field), field.clear();
            lines.append(fields), fields.clear();
        } else {
            field += c;
        }
    }
    return lines;
}

TEST(GridExport, CsvAndJsonReadBackToTheValues)
{
    FakeGridSource source;
    fillFixture(source);
    const QList<QStringList> csv = parseCsv(GridExport::renderText(source, allRows(source), std::nullopt, Format::csv).value());
    ASSERT_EQ(csv.size(), 5);
    EXPECT_EQ(csv[0], (QStringList{"id", "name", "note", "amount"}));
    for (size_t r = 0; r < source.rows.size(); ++r) {
        for (size_t c = 0; c < 4; ++c)
            EXPECT_EQ(csv[qsizetype(r) + 1][qsizetype(c)], source.rows[r][c].value_or(QString())) << r << "," << c;
    }

    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(
        GridExport::renderText(source, allRows(source), std::nullopt, Format::json).value().toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonArray array = json.array();
    ASSERT_EQ(array.size(), 4);
    for (qsizetype r = 0; r < 4; ++r) {
        const QJsonObject object = array[r].toObject();
        EXPECT_EQ(object.value("id").toDouble(), double(r + 1));
        EXPECT_EQ(object.value("name").toString(), *source.rows[size_t(r)][1]);
        EXPECT_EQ(object.value("note").isNull(), !source.rows[size_t(r)][2].has_value());
        if (source.rows[size_t(r)][2]) {
            EXPECT_EQ(object.value("note").toString(), *source.rows[size_t(r)][2]);
        }
    }
}

// A line of one empty field reads as no row at all: with one column, an empty text or NULL
// (and an empty name) is written "", so every row is read back.
TEST(GridExport, CsvOfOneColumnKeepsEveryRow)
{
    FakeGridSource source;
    source.columns = {{QStringLiteral("v"), QStringLiteral("TEXT"), false, 0, false}};
    source.rows = {{QStringLiteral("a")}, {std::nullopt}, {QString()}, {QStringLiteral("b")}};
    EXPECT_EQ(GridExport::renderText(source, allRows(source), std::nullopt, Format::csv).value(),
              QStringLiteral("v\na\n\"\"\n\"\"\nb\n"));
    source.columns[0].name.clear();
    EXPECT_EQ(GridExport::renderText(source, GridRows{0}, std::nullopt, Format::csv).value(), QStringLiteral("\"\"\na\n"));
    // Two columns, both empty: the comma keeps the row.
    source.columns.append({QStringLiteral("w"), QStringLiteral("TEXT"), false, 1, false});
    source.rows = {{QString(), std::nullopt}};
    EXPECT_EQ(GridExport::renderText(source, GridRows{0}, std::nullopt, Format::csv).value(), QStringLiteral(",w\n,\n"));
}

TEST(GridExport, JsonKeepsEveryDigitAndStaysValid)
{
    const struct {
        const char* value;
        const char* written;
    } cases[] = {
        {"42", "42"},
        {"1e3", "1e3"},
        {"-0", "-0"},
        {"1.5", "1.5"},
        {"2.0", "2.0"},
        {"2e15", "2e15"},
        {"9007199254740993", "9007199254740993"},
        {"12345678901234567890123456.1234567890", "12345678901234567890123456.1234567890"},
        {"+5", "5"},
        {"0x10", "\"0x10\""},
        {".5", "0.5"},
        {"5.", "5"},
        {"NaN", "\"NaN\""},
        {"Infinity", "\"Infinity\""},
        {"-inf", "\"-inf\""},
        {"42 ", "\"42 \""},
        {"abc", "\"abc\""},
        {"", "\"\""},
        {"true", "\"true\""},
    };
    for (const auto& c : cases) {
        FakeGridSource source;
        source.columns = {{QStringLiteral("n"), QStringLiteral("numeric"), true, 0, false}};
        source.rows = {{text(c.value)}};
        const QString json = GridExport::renderText(source, GridRows{0}, std::nullopt, Format::json).value();
        EXPECT_EQ(json, QStringLiteral("[\n  {\n    \"n\" : %1\n  }\n]").arg(QString::fromUtf8(c.written))) << c.value;
        EXPECT_FALSE(QJsonDocument::fromJson(json.toUtf8()).isNull()) << c.value;
    }
    FakeGridSource text;
    text.columns = {{QStringLiteral("t"), QStringLiteral("text"), false, 0, false}};
    text.rows = {{QStringLiteral("42")}};
    EXPECT_EQ(GridExport::renderText(text, GridRows{0}, std::nullopt, Format::json).value(),
              QStringLiteral("[\n  {\n    \"t\" : \"42\"\n  }\n]"));
}

TEST(GridExport, JsonKeepsColumnsOfTheSameName)
{
    FakeGridSource source;
    source.columns = {{QStringLiteral("id"), QStringLiteral("int"), true, 0, false},
                      {QStringLiteral("id"), QStringLiteral("int"), true, 1, false},
                      {QStringLiteral("id_2"), QStringLiteral("text"), false, 2, false},
                      {QStringLiteral("id"), QStringLiteral("text"), false, 3, false}};
    source.rows = {{text("1"), text("2"), text("x"), text("y")}};
    const QJsonObject object =
        QJsonDocument::fromJson(GridExport::renderText(source, GridRows{0}, std::nullopt, Format::json).value().toUtf8())
            .array()[0]
            .toObject();
    EXPECT_EQ(object.size(), 4);
    EXPECT_EQ(object.value("id").toInt(), 1);
    EXPECT_EQ(object.value("id_3").toInt(), 2);
    EXPECT_EQ(object.value("id_2").toString(), QStringLiteral("x"));
    EXPECT_EQ(object.value("id_4").toString(), QStringLiteral("y"));
}

TEST(GridExport, SQLWritesBareOnlyWhatBothServersReadAsANumber)
{
    FakeGridSource source;
    source.columns = {{QStringLiteral("n"), QStringLiteral("numeric"), true, 0, false},
                      {QStringLiteral("t"), QStringLiteral("text"), false, 1, false}};
    source.rows = {{text("3.5"), text("3.5")}, {text("0x1A"), text("true")}, {text("NaN"), text("C:\\tmp")}};
    EXPECT_EQ(GridExport::renderText(source, GridRows{0, 1, 2}, std::nullopt, Format::sqlInsert).value(),
              QStringLiteral("INSERT INTO \"people\" (\"n\", \"t\") VALUES (3.5, '3.5');\n"
                             "INSERT INTO \"people\" (\"n\", \"t\") VALUES ('0x1A', 'true');\n"
                             "INSERT INTO \"people\" (\"n\", \"t\") VALUES ('NaN', 'C:\\tmp');\n"));
    // A negative zero written bare is the integer 0: a float column keeps its sign only from text.
    FakeGridSource floats;
    floats.postgres = true;
    floats.columns = {{QStringLiteral("f"), QStringLiteral("double precision"), true, 0, false},
                      {QStringLiteral("r"), QStringLiteral("real"), true, 1, false},
                      {QStringLiteral("n"), QStringLiteral("numeric"), true, 2, false}};
    floats.rows = {{text("-0"), text("-0.0e3"), text("-0")}, {text("-0.5"), text("0"), text("-0.0")}};
    EXPECT_EQ(GridExport::renderText(floats, GridRows{0, 1}, std::nullopt, Format::sqlInsert).value(),
              QStringLiteral("INSERT INTO \"people\" (\"f\", \"r\", \"n\") VALUES ('-0', '-0.0e3', -0);\n"
                             "INSERT INTO \"people\" (\"f\", \"r\", \"n\") VALUES (-0.5, 0, -0.0);\n"));
}

TEST(NumberText, ReadsInTheCLocaleOnly)
{
    EXPECT_EQ(readNumber(u"1.5"), 1.5);
    EXPECT_EQ(readNumber(u"-2e3"), -2000.0);
    EXPECT_EQ(readNumber(u"0x10"), 16.0);
    EXPECT_EQ(readNumber(u"1,5"), std::nullopt);
    EXPECT_EQ(readNumber(u" 1"), std::nullopt);
    EXPECT_EQ(readNumber(u"1 "), std::nullopt);
    EXPECT_EQ(readNumber(u""), std::nullopt);
    EXPECT_EQ(readNumber(u"１"), std::nullopt);
    EXPECT_TRUE(isJsonNumber(u"-0.5e+3"));
    EXPECT_FALSE(isJsonNumber(u"01"));
    EXPECT_FALSE(isJsonNumber(u"+1"));
    EXPECT_FALSE(isJsonNumber(u"1."));
    EXPECT_TRUE(isSqlNumber(u"+.5e3"));
    EXPECT_FALSE(isSqlNumber(u"."));
    EXPECT_FALSE(isSqlNumber(u"1e"));
    // As SQLite writes a number: no "+", digits on both sides of a point.
    for (const char* text : {"0", "-12", "2.5", "-0.5e+3", "1E400", "007"}) {
        EXPECT_TRUE(isDecimalLiteral(QString::fromLatin1(text))) << text;
        EXPECT_TRUE(isDecimalLiteral(QByteArrayView(text))) << text;
    }
    for (const char* text : {"", "-", "+1", ".5", "5.", "1e", "1e+", "0x10", "1 ", " 1", "1,5", "inf", "--1"}) {
        EXPECT_FALSE(isDecimalLiteral(QString::fromLatin1(text))) << text;
        EXPECT_FALSE(isDecimalLiteral(QByteArrayView(text))) << text;
    }
    EXPECT_FALSE(isDecimalLiteral(u"１"));
    EXPECT_FALSE(isDecimalLiteral(QByteArrayView("\xEF\xBC\x91")));
    // A whole number too large for an integer is stored exactly when a double holds it.
    EXPECT_TRUE(storesExactly(u"100000000000000000000"));
    EXPECT_TRUE(storesExactly(u"-9223372036854775808"));
    EXPECT_FALSE(storesExactly(u"100000000000000000001"));
    EXPECT_FALSE(storesExactly(u"0.1000000000000000000001"));
}

// A device that takes a few bytes and then fails, as a full disk does.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override
    {
        if (size > room_) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        room_ -= size;
        return size;
    }

private:
    qint64 room_;
};

TEST(GridExport, AFailedWriteIsReportedForEveryFormat)
{
    FakeGridSource source;
    fillFixture(source);
    for (int i = 0; i < 20000; ++i)
        source.rows.push_back(source.rows[size_t(i % 4)]);
    for (Format format : GridExport::allFormats()) {
        FailingDevice device(100);
        EXPECT_EQ(failureOf(writeRows(device, source, allRows(source), format)),
                  QStringLiteral("No space left on device"))
            << GridExport::formatText(format).toStdString();
    }
}

TEST(GridExport, FormatsHaveTheirTextsTitlesAndExtensions)
{
    QStringList texts, titles, extensions;
    for (Format format : GridExport::allFormats()) {
        texts << GridExport::formatText(format);
        titles << GridExport::formatTitle(format);
        extensions << GridExport::formatExtension(format);
        EXPECT_EQ(GridExport::formatFromText(GridExport::formatText(format)), format);
    }
    EXPECT_EQ(texts, (QStringList{"tsv", "csv", "json", "markdown", "sqlInsert"}));
    EXPECT_EQ(titles, (QStringList{"Tabulatorsepareret", "CSV", "JSON", "Markdown", "SQL INSERT"}));
    EXPECT_EQ(extensions, (QStringList{"tsv", "csv", "json", "md", "sql"}));
    EXPECT_EQ(GridExport::formatFromText(QStringLiteral("CSV")), std::nullopt);
    EXPECT_EQ(GridExport::formatFromText(QString()), std::nullopt);
}

// The panel opens in the user's documents (or home) folder, never the program's working
// folder, and offers each format as a file type too (the desktop's own dialog has no pop-up).
TEST(ExportPanel, StartsInTheDocumentsFolderAndOffersTheFormatsAsFileTypes)
{
    FakeGridSource source;
    fillFixture(source);
    std::unique_ptr<QFileDialog> panel(Exporter::makePanel(source, nullptr));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString expected = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(expected).canonicalPath());
    EXPECT_FALSE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(panel->nameFilters().size(), 5);
    EXPECT_EQ(panel->nameFilters().value(3), QStringLiteral("Markdown (*.md)"));
    panel->selectNameFilter(QStringLiteral("JSON (*.json)"));
    emit panel->filterSelected(QStringLiteral("JSON (*.json)"));
    EXPECT_EQ(Exporter::chosenFormat(*panel), GridExport::Format::json);
}

TEST(ExportPanel, OffersTheFormatsAndRenamesTheFileByTheChoice)
{
    FakeGridSource source;
    fillFixture(source);
    std::unique_ptr<QFileDialog> panel(Exporter::makePanel(source, nullptr));
    auto* combo = panel->findChild<QComboBox*>(QStringLiteral("exportFormat"));
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(combo && name);
    QStringList titles;
    for (int i = 0; i < combo->count(); ++i)
        titles << combo->itemText(i);
    EXPECT_EQ(titles, (QStringList{"CSV", "JSON", "SQL INSERT", "Markdown", "Tabulatorsepareret"}));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(name->text(), QStringLiteral("people.csv"));
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Gem"));
    EXPECT_EQ(panel->labelText(QFileDialog::Reject), QStringLiteral("Annuller"));
    // Qt's own labels in the panel are Danish too.
    EXPECT_EQ(panel->labelText(QFileDialog::FileName), QStringLiteral("&Filnavn:"));
    EXPECT_EQ(panel->labelText(QFileDialog::LookIn), QStringLiteral("Kig i:"));

    combo->setCurrentIndex(3);
    EXPECT_EQ(name->text(), QStringLiteral("people.md"));
    EXPECT_EQ(Exporter::chosenFormat(*panel), Format::markdown);
    const QStringList extensions{"csv", "json", "sql", "md", "tsv"};
    for (int i = 0; i < extensions.size(); ++i) {
        combo->setCurrentIndex(i);
        EXPECT_EQ(name->text(), QStringLiteral("people.") + extensions[i]);
    }
}

// A name the user typed keeps its stem when a format is picked, and takes that format's
// extension in place of another format's: the file's name and its content agree.
TEST(ExportPanel, ATypedNameTakesThePickedFormatsExtension)
{
    const struct {
        const char* typed;
        int format;
        const char* name;
    } cases[] = {
        {"abc", 2, "abc.sql"},
        {"abc.csv", 3, "abc.md"},
        {"abc.CSV", 1, "abc.json"},
        {"rapport 1.5", 4, "rapport 1.5.tsv"},
        {"noter.txt", 3, "noter.txt.md"},
        {"abc.sql", 4, "abc.tsv"},
        {".json", 2, "people.sql"},
        {"", 1, "people.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        FakeGridSource source;
        fillFixture(source);
        std::unique_ptr<QFileDialog> panel(Exporter::makePanel(source, nullptr));
        panel->setOption(QFileDialog::DontUseNativeDialog);
        auto* combo = panel->findChild<QComboBox*>(QStringLiteral("exportFormat"));
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(combo && name);
        panel->show();
        QApplication::setActiveWindow(panel.get());
        name->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }));
        name->selectAll();
        QTest::keyClick(name, Qt::Key_Backspace);
        QTest::keyClicks(name, QString::fromUtf8(c.typed));
        // Picked from the keyboard, the field still has the keys; by the mouse, it has not.
        for (bool keys : {true, false}) {
            if (!keys) {
                combo->setCurrentIndex(c.format == 0 ? 1 : 0);
                name->setText(QString::fromUtf8(c.typed));
                combo->setFocus();
            }
            combo->setCurrentIndex(c.format);
            EXPECT_EQ(name->text(), QString::fromUtf8(c.name)) << keys;
            EXPECT_EQ(QFileInfo(panel->selectedFiles().value(0)).fileName(), QString::fromUtf8(c.name)) << keys;
        }
    }
}

// A table's name may hold what a file name cannot: a slash would name a folder that is not
// there (the save failed with "no such file or directory"). The suggested name stays in the
// chosen folder, in every format, and reads as it will be written: no control, format or
// direction character (U+202E would show "rapport\u202Egpj.exe.csv" as "rapportvsc.exe.jpg").
TEST(ExportPanel, SuggestsAFileNameInTheFolderWhateverTheTableIsNamed)
{
    const struct {
        const char* table;
        const char* file;
    } cases[] = {
        {"kunder <b>fed</b>", "kunder <b>fed<_b>"},
        {"a/b/c", "a_b_c"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"people", "people"},
        {"rapport\u202Egpj.exe", "rapport_gpj.exe"},
        {"a\tb\rc\u2028d\u2029e\u0085f\x07g", "a_b_c_d_e_f_g"},
        {"\u2066x\u2069\u200E\u00AD\uFEFF", "_x____"},
        {"t\U000E0001\U0001F600 \u00E6\u00F8\u00E5", "t_\U0001F600 \u00E6\u00F8\u00E5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        FakeGridSource source;
        fillFixture(source);
        source.table = QString::fromUtf8(c.table);
        std::unique_ptr<QFileDialog> panel(Exporter::makePanel(source, nullptr));
        auto* combo = panel->findChild<QComboBox*>(QStringLiteral("exportFormat"));
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(combo && name);
        const QStringList extensions{"csv", "json", "sql", "md", "tsv"};
        for (int i = 0; i < extensions.size(); ++i) {
            combo->setCurrentIndex(i);
            EXPECT_EQ(name->text(), QString::fromUtf8(c.file) + u'.' + extensions[i]);
            ASSERT_EQ(panel->selectedFiles().size(), 1);
            EXPECT_EQ(QFileInfo(panel->selectedFiles().constFirst()).absolutePath(), QFileInfo(panel->directory().absolutePath()).absoluteFilePath());
        }
    }
}

// Qt's own dialog shows one format selector: "Format:" in place of its file-type row.
TEST(ExportPanel, ShowsOneFormatSelector)
{
    FakeGridSource source;
    fillFixture(source);
    std::unique_ptr<QFileDialog> panel(Exporter::makePanel(source, nullptr));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->show();
    QStringList selectors;
    for (QComboBox* box : panel->findChildren<QComboBox*>()) {
        if (box->isVisible() && box->findText(QStringLiteral("Markdown"), Qt::MatchStartsWith) >= 0)
            selectors.append(box->objectName());
    }
    EXPECT_EQ(selectors, QStringList{QStringLiteral("exportFormat")});
    QStringList labels;
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        if (label->isVisible())
            labels.append(label->text());
    }
    EXPECT_TRUE(labels.contains(QStringLiteral("Format:"))) << labels.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(labels.contains(QStringLiteral("Filer af type:"))) << labels.join(QLatin1Char('|')).toStdString();
    // The hidden file-type row still follows the choice, so the folder lists files of that type.
    auto* combo = panel->findChild<QComboBox*>(QStringLiteral("exportFormat"));
    combo->setCurrentIndex(3);
    EXPECT_EQ(panel->selectedNameFilter(), QStringLiteral("Markdown (*.md)"));
    panel->hide();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(ExportPanel, WritesTheWholeFileOrLeavesTheOldOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("people.csv"));
    FakeGridSource source;
    fillFixture(source);
    EXPECT_EQ(failureOf(exportToFile(path, source, std::nullopt, Format::csv)), std::nullopt);
    EXPECT_EQ(QString::fromUtf8(fileBytes(path)), GridExport::renderText(source, allRows(source), std::nullopt, Format::csv).value());

    FakeGridSource empty;
    empty.columns = source.columns;
    EXPECT_EQ(failureOf(exportToFile(dir.filePath(QStringLiteral("empty.tsv")), empty, std::nullopt, Format::tsv)),
              std::nullopt);
    EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("empty.tsv"))), QByteArray());

    // A folder that does not exist: a reason, and no file.
    const QString nowhere = dir.filePath(QStringLiteral("missing/people.csv"));
    EXPECT_NE(failureOf(exportToFile(nowhere, source, std::nullopt, Format::csv)), std::nullopt);
    EXPECT_FALSE(QFile::exists(nowhere));

    // A disk that fills up halfway (a file size limit stands in for it, which binds root too):
    // the old file stays whole and no temporary file is left.
    for (int i = 0; i < 50000; ++i)
        source.rows.push_back(source.rows[size_t(i % 4)]);
    const QByteArray before = fileBytes(path);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    const std::optional<QString> failure = failureOf(exportToFile(path, source, std::nullopt, Format::json));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    // Why, in Danish, and the system's own words (the write up to the limit is short; the next
    // one says why).
    EXPECT_EQ(failure, QStringLiteral("Filen bliver større, end systemet tillader.\n") + QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"empty.tsv", "people.csv"}));
}

// A file the system will not let the export write is refused with why in Danish, and the
// system's own words (often English) on a line under it.
TEST(ExportPanel, AFileThatCannotBeWrittenSaysWhyInDanishWithTheSystemsWordsUnderIt)
{
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    FakeGridSource source;
    fillFixture(source);
    const QString locked = dir.filePath(QStringLiteral("låst"));
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    const QString readOnly = dir.filePath(QStringLiteral("kun-læse.csv"));
    ASSERT_TRUE(writeBytes(readOnly, "old\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    const struct {
        const char* what;
        QString path;
        int error;
        QString cause;
    } cases[] = {
        {"a folder that is gone", dir.filePath(QStringLiteral("væk/people.csv")), ENOENT, QStringLiteral("Mappen findes ikke.")},
        {"a folder the user may not write", locked + QStringLiteral("/people.csv"), EACCES,
         QStringLiteral("Du har ikke tilladelse til at gemme filen der.")},
        {"a file the user may not write", readOnly, EACCES, QStringLiteral("Du har ikke tilladelse til at gemme filen der.")},
        {"a name too long for the file system", dir.filePath(QString(300, QLatin1Char('x'))), ENAMETOOLONG,
         QStringLiteral("Navnet er for langt.")},
    };
    const UnprivilegedUser user;
    ASSERT_TRUE(user.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureOf(exportToFile(c.path, source, std::nullopt, Format::csv)),
                  c.cause + QLatin1Char('\n') + QString::fromLocal8Bit(std::strerror(c.error)));
    }
    EXPECT_EQ(fileBytes(readOnly), QByteArray("old\n"));
}

TEST(ExportPanel, SavingWritesAllRowsInTheChosenFormatAndColumns)
{
    QTemporaryDir dir;
    FakeGridSource source;
    fillFixture(source);
    QWidget window;
    window.show();
    const QList<GridColumn> columns{source.columns[1], source.columns[0]};
    Exporter::exportRows(&source, columns, &window);
    auto* panel = window.findChild<QFileDialog*>();
    ASSERT_NE(panel, nullptr);
    panel->findChild<QComboBox*>(QStringLiteral("exportFormat"))->setCurrentIndex(1);  // JSON
    const QString path = dir.filePath(QStringLiteral("people.json"));
    panel->selectFile(path);
    static_cast<QDialog*>(panel)->accept();  // the Save button
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path); }, 60000));
    EXPECT_EQ(QString::fromUtf8(fileBytes(path)), GridExport::renderText(source, allRows(source), columns, Format::json).value());
}

TEST(ExportJob, WritesInSlicesAndLeavesTheOldFileWhenStoppedOrWhenTheRowsChange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("people.csv"));
    ASSERT_TRUE(writeBytes(path, "old contents\n"));
    auto source = std::make_unique<FakeGridSource>();
    fillFixture(*source);
    for (int i = 0; i < 5000; ++i)
        source->rows.push_back(source->rows[size_t(i % 4)]);
    // The file's thread removes what a stopped or failed job wrote, soon after.
    const auto onlyTheFile = [&] {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden) == QStringList{"people.csv"}; }, 10000))
            << qPrintable(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')));
        EXPECT_EQ(fileBytes(path), QByteArray("old contents\n"));
    };

    {
        ExportJob job(*source, std::nullopt, Format::csv, path);
        EXPECT_EQ(job.step(100), ExportJob::Outcome::running);
        job.stop();
        EXPECT_EQ(job.outcome(), ExportJob::Outcome::stopped);
    }
    onlyTheFile();
    {
        ExportJob job(*source, std::nullopt, Format::json, path);
        EXPECT_EQ(job.step(100), ExportJob::Outcome::running);
        source->changed();  // a reload or a sort: the rows are others now
        EXPECT_EQ(job.step(100), ExportJob::Outcome::failed);
        EXPECT_FALSE(job.failure().isEmpty());
    }
    onlyTheFile();
    {
        ExportJob job(*source, std::nullopt, Format::csv, path);
        job.step(100);
        source.reset();  // the tab closed
        EXPECT_EQ(job.step(100), ExportJob::Outcome::failed);
    }
    onlyTheFile();

    FakeGridSource fresh;
    fillFixture(fresh);
    ExportJob job(fresh, std::nullopt, Format::markdown, path);
    bool ended = false;
    QObject::connect(&job, &ExportJob::ended, [&] { ended = true; });
    job.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 60000));
    EXPECT_EQ(job.outcome(), ExportJob::Outcome::written);
    EXPECT_EQ(QString::fromUtf8(fileBytes(path)),
              GridExport::renderText(fresh, allRows(fresh), std::nullopt, Format::markdown).value());
}

// Run by the event loop in steps that grow and shrink with their time, the job writes the
// same bytes as one pass over all rows: rows of hostile texts by the tens of thousands, and one
// 50 MB text among them, whose step is a step of its own.
TEST(ExportJob, StepsOfAnySizeWriteTheBytesOfOnePass)
{
    QTemporaryDir dir;
    FakeGridSource source;
    fillFixture(source);
    const QString hostile = QStringLiteral("a\u00a0b\r\nc\rd\u2028e<b>f</b>") + QChar(0) + QStringLiteral("g\"h,");
    for (int i = 0; i < 40000; ++i)
        source.rows.push_back({text(std::to_string(i).c_str()), hostile, source.rows[size_t(i % 4)][2], std::nullopt});
    QString big;
    big.reserve(50'000'000);
    while (big.size() < 50'000'000)
        big += hostile + QString(200, QLatin1Char('x'));
    source.rows.insert(source.rows.begin() + 20000, {text("big"), big, std::nullopt, text("1")});
    QByteArray expected;
    QBuffer buffer(&expected);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_FALSE(failureOf(writeRows(buffer, source, allRows(source), Format::csv)));
    const QString path = dir.filePath(QStringLiteral("out"));
    ExportJob job(source, std::nullopt, Format::csv, path);
    bool ended = false;
    QObject::connect(&job, &ExportJob::ended, [&] { ended = true; });
    job.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 120000));
    ASSERT_EQ(job.outcome(), ExportJob::Outcome::written) << job.failure().toStdString();
    const QByteArray written = fileBytes(path);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

// The file's own thread writes what it is handed in order; the target keeps its old bytes until
// the commit, and a file that cannot be opened is reported there, leaving nothing behind.
TEST(ExportFile, WritesInOrderAndReplacesTheTargetOnlyAtTheCommit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rows.csv"));
    ASSERT_TRUE(writeBytes(path, "old\n"));
    QObject receiver;
    std::optional<std::optional<QString>> outcome;
    QByteArray expected;
    {
        ExportFile file(path);
        for (int i = 0; i < 2000; ++i) {
            const QByteArray piece = QByteArray::number(i).repeated(1 + i % 700) + "\r\n\xc2\xa0";
            ASSERT_EQ(file.write(piece), piece.size());
            expected += piece;
        }
        EXPECT_EQ(fileBytes(path), QByteArray("old\n")) << "not in place before the commit";
        file.commit(&receiver, [&](const Expected<void, QString>& committed) { outcome = failureOf(committed); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000));
        EXPECT_EQ(*outcome, std::nullopt);
        EXPECT_EQ(file.queuedBytes(), 0);
    }
    EXPECT_EQ(fileBytes(path), expected);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden) == QStringList{"rows.csv"}; }, 10000));

    outcome.reset();
    ExportFile nowhere(dir.filePath(QStringLiteral("missing/rows.csv")));
    nowhere.write("a,b\n");
    nowhere.commit(&receiver, [&](const Expected<void, QString>& committed) { outcome = failureOf(committed); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000));
    ASSERT_TRUE(outcome->has_value());
    EXPECT_FALSE(outcome->value().isEmpty());
    EXPECT_EQ(failureOf(nowhere.status()), *outcome);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

// What an export puts in place is the name the user gave. A link there that may have been
// planted (another user's, or any link in a sticky folder, as fs.protected_symlinks judges
// following) is refused with the reason, before anything is written: the link and the file
// it points to stay as they were. A link of the user's own in their own folder is replaced by
// the export itself; the file it pointed to is not touched either.
// Qt's own dialog asks before it replaces a file: the name in its question reads as written,
// never as markup, and the answers are the program's own.
TEST(ExportPanel, TheReplaceQuestionShowsTheNameAsWritten)
{
    QTemporaryDir dir;
    FakeGridSource source;
    fillFixture(source);
    source.table = QStringLiteral("<font size=7>STOR</font>");
    std::unique_ptr<QFileDialog> panel(Exporter::makePanel(source, nullptr));
    panel->setDirectory(dir.path());
    const QString existing = dir.filePath(QStringLiteral("<font size=7>STOR<_font>.csv"));
    ASSERT_TRUE(writeBytes(existing, "old\n"));
    panel->selectFile(existing);
    panel->show();
    std::optional<Qt::TextFormat> format;
    QStringList answers;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        format = box->textFormat();
        for (QAbstractButton* button : box->buttons())
            answers << button->text();
        box->button(QMessageBox::No)->click();
    });
    static_cast<QDialog*>(panel.get())->accept();
    ASSERT_EQ(format, Qt::PlainText);
    answers.sort();
    EXPECT_EQ(answers, (QStringList{"Annuller", "Erstat"}));
    EXPECT_NE(panel->result(), QDialog::Accepted);
    EXPECT_EQ(fileBytes(existing), QByteArray("old\n"));
}

// A database file a connection has open is never replaced by an export, by whatever name it
// is reached, nor are the files SQLite keeps beside it; a link to it is replaced, not followed.
TEST(ExportFile, NeverReplacesADatabaseFileAConnectionHasOpen)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("shop.db"));
    ASSERT_TRUE(writeBytes(database, "SQLite format 3"));
    ASSERT_EQ(::link(QFile::encodeName(database).constData(), QFile::encodeName(dir.filePath(QStringLiteral("hard.db"))).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path()).constData(), QFile::encodeName(dir.filePath(QStringLiteral("via"))).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(database).constData(), QFile::encodeName(dir.filePath(QStringLiteral("link.db"))).constData()), 0);
    const auto save = [&](const QString& name) {
        QObject receiver;
        std::optional<std::optional<QString>> outcome;
        ExportFile file(dir.filePath(name));
        file.write("a,b\n");
        file.commit(&receiver, [&](const Expected<void, QString>& committed) { outcome = failureOf(committed); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000)) << name.toStdString();
        return outcome.value_or(std::nullopt);
    };
    OpenDatabaseFiles::add(database);
    for (const char* name : {"shop.db", "hard.db", "via/shop.db", "shop.db-wal", "shop.db-journal", "via/shop.db-shm"}) {
        const std::optional<QString> refused = save(QString::fromUtf8(name));
        ASSERT_TRUE(refused.has_value()) << name;
        EXPECT_TRUE(refused->contains(QStringLiteral("databasefilen for en åben forbindelse"))) << refused->toStdString();
        EXPECT_EQ(fileBytes(database), QByteArray("SQLite format 3")) << name;
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("shop.db-wal")))) << name;
    }
    EXPECT_EQ(save(QStringLiteral("link.db")), std::nullopt);
    EXPECT_EQ(fileBytes(database), QByteArray("SQLite format 3"));
    EXPECT_EQ(save(QStringLiteral("other.db")), std::nullopt);

    OpenDatabaseFiles::remove(database);
    EXPECT_EQ(save(QStringLiteral("shop.db")), std::nullopt);
    EXPECT_EQ(fileBytes(database), QByteArray("a,b\n"));
}

TEST(ExportFile, ReplacesTheNameGivenAndNeverWritesThroughALink)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("important.txt"));
    ASSERT_TRUE(writeBytes(victim, "important\n"));
    struct Case {
        const char* what;
        mode_t folderMode;
        bool linkOfAnotherUser;
        bool refused;
    };
    const Case cases[] = {
        {"a link in a sticky folder", 01777, false, true},
        {"another user's link", 0755, true, true},
        {"a link of the user's own in their own folder", 0700, false, false},
    };
    for (const Case& c : cases) {
        if (c.linkOfAnotherUser && ::geteuid() != 0) {
            std::cout << "skipped (giving a link to another user needs root): " << c.what << std::endl;
            continue;
        }
        QTemporaryDir folder(dir.filePath(QStringLiteral("shared-XXXXXX")));
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), c.folderMode), 0);
        const QString target = folder.filePath(QStringLiteral("rapport.csv"));
        const QByteArray link = QFile::encodeName(target);
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), link.constData()), 0);
        if (c.linkOfAnotherUser) {
            ASSERT_EQ(::lchown(link.constData(), 65534, 65534), 0);
        }

        QObject receiver;
        std::optional<std::optional<QString>> outcome;
        ExportFile file(target);
        file.write("a,b\n");
        file.commit(&receiver, [&](const Expected<void, QString>& committed) { outcome = failureOf(committed); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000)) << c.what;

        EXPECT_EQ(fileBytes(victim), QByteArray("important\n")) << c.what;
        struct stat entry {};
        ASSERT_EQ(::lstat(link.constData(), &entry), 0) << c.what;
        if (c.refused) {
            ASSERT_TRUE(outcome->has_value()) << c.what;
            EXPECT_TRUE(outcome->value().contains(QStringLiteral("symbolsk link"))) << outcome->value().toStdString();
            EXPECT_TRUE(outcome->value().contains(QStringLiteral("“rapport.csv”"))) << outcome->value().toStdString();
            EXPECT_TRUE(S_ISLNK(entry.st_mode)) << c.what;
        } else {
            EXPECT_EQ(*outcome, std::nullopt) << c.what;
            EXPECT_TRUE(S_ISREG(entry.st_mode)) << c.what;
            EXPECT_EQ(fileBytes(target), QByteArray("a,b\n")) << c.what;
        }
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                      == QStringList{QStringLiteral("rapport.csv")}; },
            10000))
            << c.what;
    }

    // A file of the user's own in a sticky folder is replaced as usual and keeps its permissions.
    QTemporaryDir sticky(dir.filePath(QStringLiteral("sticky-XXXXXX")));
    ASSERT_EQ(::chmod(QFile::encodeName(sticky.path()).constData(), 01777), 0);
    const QString own = sticky.filePath(QStringLiteral("rapport.csv"));
    ASSERT_TRUE(writeBytes(own, "old\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0640), 0);
    QObject receiver;
    std::optional<std::optional<QString>> outcome;
    ExportFile file(own);
    file.write("new\n");
    file.commit(&receiver, [&](const Expected<void, QString>& committed) { outcome = failureOf(committed); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000));
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_EQ(fileBytes(own), QByteArray("new\n"));
    struct stat mode {};
    ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 07777, 0640u);
}

// The connection a connect gave; none, and the engine's reason as a failure, when it did not open.
EngineConnection::Pointer connectionOf(const Awaited<EngineConnection::Pointer>& connected)
{
    if (connected.outcome && connected.outcome->has_value())
        return connected.outcome->value();
    ADD_FAILURE() << "connect: " << (connected.outcome ? connected.outcome->error().message.toStdString() : "no answer");
    return nullptr;
}

// A SQLite file of its own in `dir`.
EngineConnection::Pointer connectSqlite(const QTemporaryDir& dir, const QString& file)
{
    return connectionOf(awaitConnect({{QStringLiteral("kind"), QStringLiteral("sqlite")}, {QStringLiteral("path"), dir.filePath(file)}},
                                     Dialect::sqlite));
}

// The PostgreSQL fixture as its SCRAM role.
EngineConnection::Pointer connectPostgres()
{
    return connectionOf(awaitConnect(testServers::postgresOptions("OVRIN_PG_SCRAM_USER", "OVRIN_PG_SCRAM_PASSWORD"), Dialect::postgres));
}

// The rows of a result as a tab holds them: place i shows result row i * stride (modulo the
// rows), so a stride prime to the count scatters them as a sort does.
ResultRows rowsOf(const std::shared_ptr<const QueryResult>& result, qint64 stride = 1)
{
    ResultRows rows{result, {}};
    const qint64 count = result->rowCount();
    for (qint64 i = 0; i < count; ++i)
        rows.rows.append((i * stride) % count);
    return rows;
}

// A query's rows, all of them in order (see rowsOf); none, and the engine's reason as a
// failure, when the query fails.
std::optional<ResultRows> queriedRows(EngineConnection& connection, const QString& sql, qint64 maxRows = 1000,
                                      qint64 stride = 1)
{
    auto queried = awaitQuery(connection, sql, maxRows);
    if (queried.outcome && queried.outcome->has_value())
        return rowsOf(queried.outcome->value(), stride);
    ADD_FAILURE() << sql.left(200).toStdString() << ": "
                  << (queried.outcome ? queried.outcome->error().message.toStdString() : "no answer");
    return std::nullopt;
}

// The same rows read cell by cell as text, as from a source that holds no result; only a cell
// holding bytes that are not UTF-8 is handed over as bytes, as every source does: its text
// shows them as codes, which are not its value.
class CellByCellSource : public ResultRowsSource {
public:
    using ResultRowsSource::ResultRowsSource;
    std::optional<ResultRows> resultRows(const GridRows&) const override { return std::nullopt; }
    ResultBytes resultBytes(qint64 row, qint64 column) const override
    {
        const ResultBytes inResult = ResultRowsSource::resultBytes(row, column);
        return inResult.known && !inResult.null && !::holdsByteCodes(inResult.bytes) ? ResultBytes{} : inResult;
    }
};

// A number's text as SQLite 3.40 reads back the double it stands for: a text SQLite reads right
// stays as it is, one SQLite reads as a neighbouring double (about one in two hundred, most near
// 1e-300 and among subnormals) is written so that it reads right. Checked against the real
// SQLite on thousands of doubles of every range, each with both signs.
TEST(NumberText, SQLiteReadsAnExactNumberAsItsDouble)
{
    QTemporaryDir dir;
    EngineConnection::Pointer connection = connectSqlite(dir, QStringLiteral("numbers.db"));
    ASSERT_TRUE(connection);
    std::vector<double> doubles = {0.002684131858351092, 2.529690101282625e-301, 2.512065732999664e298, 1.938112199934651e-308,
                                   5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 3.5, 1e300, 1e-300, 123456.789};
    std::mt19937_64 random(20240607);
    const auto between = [&](uint64_t low, uint64_t high) {
        return std::bit_cast<double>(std::uniform_int_distribution<uint64_t>(low, high)(random));
    };
    for (int i = 0; i < 1500; ++i) {
        doubles.push_back(between(1, 0x000fffffffffffff));                   // subnormal
        doubles.push_back(between(0x0010000000000000, 0x0200000000000000));  // below 1e-290
        doubles.push_back(between(0x3f00000000000000, 0x4100000000000000));  // ordinary
        doubles.push_back(between(0x7e00000000000000, 0x7fefffffffffffff));  // above 1e290
    }
    // What SQLite reads from each literal, as the engine's shortest text of the double.
    const auto readBack = [&](const QList<QByteArray>& literals) {
        QList<QByteArray> read;
        for (qsizetype from = 0; from < literals.size(); from += 500) {
            const QList<QByteArray> part = literals.mid(from, 500);
            auto queried = awaitQuery(*connection, QStringLiteral("SELECT ") + QString::fromLatin1(part.join(", ")), 1);
            if (!queried.outcome || !queried.outcome->has_value()) {
                ADD_FAILURE() << "the select failed";
                return read;
            }
            for (qsizetype c = 0; c < part.size(); ++c)
                read.append(queried.outcome->value()->cell(0, c).value_or(QByteArrayView()).toByteArray());
        }
        return read;
    };
    QList<QByteArray> texts;
    QList<QByteArray> exact;
    for (double value : doubles) {
        for (double signedValue : {value, -value}) {
            char shortest[64];
            const auto written = std::to_chars(shortest, shortest + sizeof shortest, signedValue);
            texts.append(QByteArray(shortest, written.ptr - shortest));
            exact.append(sqliteExactNumber(texts.last()).value_or(texts.last()));
        }
    }
    const QList<QByteArray> fromTexts = readBack(texts);
    const QList<QByteArray> fromExact = readBack(exact);
    ASSERT_EQ(fromTexts.size(), texts.size());
    ASSERT_EQ(fromExact.size(), texts.size());
    qsizetype rewritten = 0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const double value = readNumber(QString::fromLatin1(texts[i])).value();
        const auto bits = [](const QByteArray& text) { return std::bit_cast<uint64_t>(readNumber(QString::fromLatin1(text)).value_or(0.5)); };
        EXPECT_EQ(bits(fromExact[i]), std::bit_cast<uint64_t>(value)) << texts[i].toStdString() << " written " << exact[i].toStdString();
        const bool readRight = bits(fromTexts[i]) == std::bit_cast<uint64_t>(value);
        EXPECT_EQ(exact[i] == texts[i], readRight) << texts[i].toStdString() << " written " << exact[i].toStdString();
        rewritten += exact[i] != texts[i];
    }
    EXPECT_GT(rewritten, 0);
    // The pair whose first SQLite reads as the second; texts SQLite reads right, or that are no
    // number, stay.
    EXPECT_EQ(sqliteExactNumber("0.0026841318583510918"), std::nullopt);
    EXPECT_EQ(sqliteExactNumber("0.002684131858351092"), QByteArray("0.0026841318583510922"));
    for (const char* kept : {"7", "-9223372036854775808", "1e400", "0.1", "+.5", "5.", "abc", "0x10", "inf", "-nan", "1e", ""})
        EXPECT_EQ(sqliteExactNumber(kept), std::nullopt) << kept;
}

// Rows a tab holds as a result are written from the result's cells themselves, in the tab's
// order (scattered, as after a sort): every format gives the very bytes it gives when each
// cell is read through the source as text. The values sit where a scan eight bytes at a time could
// slip: specials first, last and at the seams, non-ASCII, bytes that are not UTF-8, NUL.
TEST(GridExport, ResultRowsInAnyOrderGiveTheBytesOfReadingCellByCell)
{
    QTemporaryDir dir;
    EngineConnection::Pointer connection = connectSqlite(dir, QStringLiteral("stored.db"));
    ASSERT_TRUE(connection);
    const QStringList values = {
        QStringLiteral("NULL"),
        QStringLiteral("''"),
        QStringLiteral("'plain'"),
        QStringLiteral("'exactly8'"),
        QStringLiteral("'1234567,'"),
        QStringLiteral("',2345678'"),
        QStringLiteral("'12345678,'"),
        QStringLiteral("'1234567890123456\"'"),
        QStringLiteral("'123456789012345' || char(10)"),
        QStringLiteral("char(13) || '23456789012345678'"),
        QStringLiteral("'12345678Æ'"),
        QStringLiteral("'Ærø'"),
        QStringLiteral("'tab\there|bar'"),
        QStringLiteral("'O''Brien C:\\x'"),
        QStringLiteral("CAST(X'41FF42' AS TEXT)"),
        QStringLiteral("CAST(X'610062' AS TEXT)"),
        QStringLiteral("-0"),
        QStringLiteral("3.5"),
        QStringLiteral("12345678901234567890"),
        QStringLiteral("replace(hex(zeroblob(700)), '00', 'ab')"),
        QStringLiteral("X'00FF'"),
        QStringLiteral("X'00FF41'"),
        QStringLiteral("'no' || char(160) || 'break'"),
        QStringLiteral("'crlf' || char(13, 10) || 'end'"),
        QStringLiteral("char(8232) || 'line'"),
        QStringLiteral("'<b>bold</b>'"),
    };
    QString cases;
    for (qsizetype i = 0; i < values.size(); ++i)
        cases += QStringLiteral("%1WHEN %2 THEN %3").arg(i ? QStringLiteral(" ") : QString()).arg(i).arg(values[i]);
    const qsizetype count = values.size();
    const qint64 rowCount = 1000;
    // Three columns, each a different turn through the values; 1000 rows, more than the reads
    // ahead and enough for a slice to be split between threads.
    const QString sql = QStringLiteral(
                            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
                            "SELECT i AS id, CASE i %% %1 %2 END AS a, CASE (i * 7 + 3) %% %1 %2 END AS \"b, c\", "
                            "CASE (i * 11 + 5) %% %1 %2 END AS c FROM n")
                            .arg(count)
                            .arg(cases)
                            .replace(QStringLiteral("%%"), QStringLiteral("%"));
    const std::optional<ResultRows> queried = queriedRows(*connection, sql, 1000, 1129);
    ASSERT_TRUE(queried);
    ASSERT_EQ(queried->result->rowCount(), rowCount);
    const ResultRows& scattered = *queried;
    const ResultRows inOrder = rowsOf(queried->result);
    for (const ResultRows& rows : {scattered, inOrder}) {
        for (Format format : GridExport::allFormats()) {
            for (bool postgres : {false, true}) {
                const ResultRowsSource fromResult(rows, QStringLiteral("t"), std::nullopt, postgres);
                const CellByCellSource cellByCell(rows, QStringLiteral("t"), std::nullopt, postgres);
                QByteArray expected;
                QBuffer expectedBuffer(&expected);
                expectedBuffer.open(QIODevice::WriteOnly);
                EXPECT_EQ(failureOf(writeRows(expectedBuffer, cellByCell, allRows(cellByCell), format)),
                          std::nullopt);
                // In slices, as the export job writes them: small ones, and ones a few threads share.
                for (const qint64 slice : {97, 1000}) {
                    QByteArray written;
                    QBuffer buffer(&written);
                    buffer.open(QIODevice::WriteOnly);
                    GridExport::Writer writer(buffer, fromResult, std::nullopt, format);
                    for (qint64 first = 0; first < rowCount; first += slice)
                        ASSERT_TRUE(writer.writeRange(first, std::min<qint64>(first + slice, rowCount)));
                    EXPECT_EQ(failureOf(writer.finish()), std::nullopt);
                    EXPECT_EQ(written, expected) << GridExport::formatText(format).toStdString() << (postgres ? " postgres" : "")
                                                 << (&rows == &scattered ? " scattered" : " in order") << " slice " << slice;
                }
                EXPECT_GT(expected.size(), rowCount * 20);
                // A write that fails partway, as on a full disk, is reported however far the
                // other threads have got with the rows after it.
                FailingDevice full(expected.size() / 2);
                GridExport::Writer failing(full, fromResult, std::nullopt, format);
                for (qint64 first = 0; first < rowCount; first += 97)
                    failing.writeRange(first, std::min<qint64>(first + 97, rowCount));
                EXPECT_EQ(failureOf(failing.finish()), QStringLiteral("No space left on device"));
            }
        }
    }
    // The tab goes while rows it handed to other threads are still being formatted: the job
    // fails at its next step, and those threads finish on what they hold.
    for (int round = 0; round < 20; ++round) {
        auto closing = std::make_unique<ResultRowsSource>(scattered, QStringLiteral("t"), std::nullopt, false);
        ExportJob job(*closing, std::nullopt, Format::json, dir.filePath(QStringLiteral("closing.json")));
        EXPECT_EQ(job.step(600), ExportJob::Outcome::running);
        closing.reset();
        EXPECT_EQ(job.step(600), ExportJob::Outcome::failed);
    }
    connection.reset();
    BackgroundPool::waitForDone();
}

// Rows of a held result are formatted on other threads, and the export never waits for
// them on the GUI thread (a wait would also take queued ones over and format them there): with
// every pool thread held, steps keep returning and stop handing out rows once enough wait to
// be formatted; once the threads are free the file holds every row, in the tab's scattered
// order, as one pass writes them.
TEST(ExportJob, StepsNeverWaitForRowsBeingFormattedElsewhere)
{
    QTemporaryDir dir;
    EngineConnection::Pointer connection = connectSqlite(dir, QStringLiteral("rows.db"));
    ASSERT_TRUE(connection);
    const qint64 rowCount = 20000;
    const std::optional<ResultRows> scattered = queriedRows(*connection,
                                                            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 "
                                                                           "FROM n WHERE i < 19999) SELECT i, 'a,\"' || i, "
                                                                           "char(13, 10) || i FROM n"),
                                                            rowCount, 7919);
    ASSERT_TRUE(scattered);
    const ResultRowsSource source(*scattered, QStringLiteral("t"), std::nullopt, false);
    QByteArray expected;
    QBuffer buffer(&expected);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_EQ(failureOf(writeRows(buffer, source, allRows(source), Format::csv)), std::nullopt);

    // Every thread of the pool the formatting runs on is held until released (or, should a
    // step wait for it, until a watchdog gives up on that step).
    QThreadPool* pool = QThreadPool::globalInstance();
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false, watchdogReleased = false;
    const int threads = pool->maxThreadCount();
    std::atomic<int> holding = 0;
    for (int i = 0; i < threads; ++i) {
        pool->start([&] {
            ++holding;
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return released; });
        });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return holding == threads; }, 10000));
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; })) {
            watchdogReleased = released = true;
            changed.notify_all();
        }
    });
    const auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    };

    const QString path = dir.filePath(QStringLiteral("rows.csv"));
    ExportJob job(source, std::nullopt, Format::csv, path);
    qint64 handedOut = 0;
    QObject::connect(&job, &ExportJob::progressed, [&](qint64 rows, qint64) { handedOut = rows; });
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(job.step(1000), ExportJob::Outcome::running);
    EXPECT_LT(handedOut, rowCount);
    release();
    watchdog.join();
    EXPECT_FALSE(watchdogReleased) << "a step waited for the rows being formatted";
    bool ended = false;
    QObject::connect(&job, &ExportJob::ended, [&] { ended = true; });
    job.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 60000));
    ASSERT_EQ(job.outcome(), ExportJob::Outcome::written) << job.failure().toStdString();
    EXPECT_TRUE(fileBytes(path) == expected);
    pool->waitForDone();
    connection.reset();
    BackgroundPool::waitForDone();
}

// The SQL INSERT text run against a real database gives back the rows it was made from.
class SQLRoundTrip : public ::testing::Test {
protected:
    static void TearDownTestSuite() { BackgroundPool::waitForDone(); }

    static void roundTrip(EngineConnection& connection, bool postgres, const QString& createTable)
    {
        FakeGridSource source;
        fillFixture(source);
        source.postgres = postgres;
        source.table = QStringLiteral("export \"round\" trip");
        auto created = awaitQuery(connection, createTable);
        ASSERT_TRUE(created.outcome && created.outcome->has_value()) << created.outcome->error().message.toStdString();
        const QString inserts = GridExport::renderText(source, allRows(source), std::nullopt, Format::sqlInsert).value();
        auto inserted = awaitQuery(connection, inserts);
        ASSERT_TRUE(inserted.outcome && inserted.outcome->has_value()) << inserted.outcome->error().message.toStdString();
        auto read = awaitQuery(connection, QStringLiteral("SELECT id, name, note, CAST(amount AS text) "
                                                          "FROM \"export \"\"round\"\" trip\" ORDER BY id"));
        ASSERT_TRUE(read.outcome && read.outcome->has_value()) << read.outcome->error().message.toStdString();
        const std::shared_ptr<const QueryResult> result = read.outcome->value();
        ASSERT_EQ(result->rowCount(), 4);
        for (qint64 r = 0; r < 4; ++r) {
            for (qint64 c = 0; c < 3; ++c)
                EXPECT_EQ(result->value(r, c), source.rows[size_t(r)][size_t(c)]) << r << "," << c;
        }
        return;
    }

    // Blobs as the grid shows them (SQLite "0x…" upper case, PostgreSQL bytea "\x…"), one
    // of 5,120 bytes on PostgreSQL (SQLite shows no more than 4,096), read back as hex.
    static void blobRoundTrip(EngineConnection& connection, bool postgres)
    {
        const QList<QByteArray> blobs = postgres ? QList<QByteArray>{QByteArray("\x00\xff\x41", 3), QByteArray(), variedBytes(5120)}
                                                 : QList<QByteArray>{QByteArray("\x00\xff\x41", 3), QByteArray(), variedBytes(4096)};
        FakeGridSource source;
        source.postgres = postgres;
        source.table = QStringLiteral("blob round trip");
        source.columns = {{QStringLiteral("id"), QStringLiteral("integer"), true, 0, true},
                          {QStringLiteral("b"), postgres ? QStringLiteral("bytea") : QStringLiteral("BLOB"), false, 1, false}};
        for (qsizetype i = 0; i < blobs.size(); ++i) {
            const QString text = postgres ? QStringLiteral("\\x") + QString::fromLatin1(blobs[i].toHex())
                                          : QStringLiteral("0x") + QString::fromLatin1(blobs[i].toHex().toUpper());
            source.rows.push_back({QString::number(i + 1), text});
        }
        source.rows.push_back({QStringLiteral("9"), std::nullopt});
        auto created = awaitQuery(connection, postgres ? QStringLiteral("CREATE TEMPORARY TABLE \"blob round trip\" (id integer, b bytea)") : QStringLiteral("CREATE TABLE \"blob round trip\" (id integer, b BLOB)"));
        ASSERT_TRUE(created.outcome && created.outcome->has_value()) << created.outcome->error().message.toStdString();
        auto inserted = awaitQuery(connection, GridExport::renderText(source, allRows(source), std::nullopt, Format::sqlInsert).value());
        ASSERT_TRUE(inserted.outcome && inserted.outcome->has_value()) << inserted.outcome->error().message.toStdString();
        auto read = awaitQuery(connection, postgres ? QStringLiteral("SELECT id, encode(b, 'hex'), pg_typeof(b)::text FROM \"blob round trip\" ORDER BY id") : QStringLiteral("SELECT id, lower(hex(b)), typeof(b) FROM \"blob round trip\" ORDER BY id"));
        ASSERT_TRUE(read.outcome && read.outcome->has_value()) << read.outcome->error().message.toStdString();
        const std::shared_ptr<const QueryResult> result = read.outcome->value();
        ASSERT_EQ(result->rowCount(), blobs.size() + 1);
        for (qsizetype i = 0; i < blobs.size(); ++i) {
            EXPECT_EQ(result->value(i, 1), QString::fromLatin1(blobs[i].toHex())) << i;
            EXPECT_EQ(result->value(i, 2), postgres ? QStringLiteral("bytea") : QStringLiteral("blob")) << i;
        }
        EXPECT_EQ(result->value(blobs.size(), 2), postgres ? QStringLiteral("bytea") : QStringLiteral("null"));
    }
};

TEST_F(SQLRoundTrip, SQLite)
{
    QTemporaryDir dir;
    const EngineConnection::Pointer connection = connectSqlite(dir, QStringLiteral("export.db"));
    ASSERT_TRUE(connection);
    roundTrip(*connection, false,
              QStringLiteral("CREATE TABLE \"export \"\"round\"\" trip\" (id integer, name text, note text, "
                             "amount numeric)"));
}

TEST_F(SQLRoundTrip, PostgreSQL)
{
    SKIP_WITHOUT_POSTGRES();
    const EngineConnection::Pointer connection = connectPostgres();
    ASSERT_TRUE(connection);
    // A temporary table keeps parallel runs of this test apart.
    roundTrip(*connection, true,
              QStringLiteral("CREATE TEMPORARY TABLE \"export \"\"round\"\" trip\" (id integer, name text, note text, "
                             "amount numeric(38,10))"));
}

// A source whose one edited row is read cell by cell while the rest come from the result,
// as a table tab with an unsaved edit gives them.
class EditedRowSource : public ResultRowsSource {
public:
    EditedRowSource(ResultRows rows, qint64 edited) : ResultRowsSource(std::move(rows), QStringLiteral("t"), std::nullopt, false), edited_(edited) {}
    std::optional<ResultRows> resultRows(const GridRows& rows) const override
    {
        return rows.contains(edited_) ? std::nullopt : ResultRowsSource::resultRows(rows);
    }
    std::optional<QString> value(qint64 row, qint64 column) const override
    {
        return row == edited_ ? std::optional(QStringLiteral("edited %1").arg(column)) : ResultRowsSource::value(row, column);
    }
    ResultBytes resultBytes(qint64 row, qint64 column) const override
    {
        return row == edited_ ? ResultBytes{} : ResultRowsSource::resultBytes(row, column);
    }

private:
    qint64 edited_;
};

// A slice holding an edited row is written cell by cell, after the rows of the slice before it
// that other threads were still formatting: every row in its place, in every format.
TEST(GridExport, ASliceWithAnEditedRowKeepsTheRowsInOrder)
{
    QTemporaryDir dir;
    const EngineConnection::Pointer connection = connectSqlite(dir, QStringLiteral("order.db"));
    ASSERT_TRUE(connection);
    const std::optional<ResultRows> rows =
        queriedRows(*connection,
                    QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
                                   "SELECT i AS id, 'row ' || i AS name FROM n"),
                    5000);
    ASSERT_TRUE(rows);
    const EditedRowSource source(*rows, 1500);
    for (Format format : GridExport::allFormats()) {
        // One row after another, in order.
        QByteArray expected;
        QBuffer expectedBuffer(&expected);
        expectedBuffer.open(QIODevice::WriteOnly);
        GridExport::Writer oneByOne(expectedBuffer, source, std::nullopt, format);
        for (qint64 r = 0; r < 3000; ++r) {
            GridRows one;
            one.insert(r);
            ASSERT_TRUE(oneByOne.writeRows(one));
        }
        EXPECT_EQ(failureOf(oneByOne.finish()), std::nullopt);
        EXPECT_TRUE(expected.contains("edited 1")) << GridExport::formatText(format).toStdString();
        for (const qint64 slice : {1000, 700}) {
            QByteArray written;
            QBuffer buffer(&written);
            buffer.open(QIODevice::WriteOnly);
            GridExport::Writer writer(buffer, source, std::nullopt, format);
            for (qint64 first = 0; first < 3000; first += slice)
                ASSERT_TRUE(writer.writeRange(first, std::min<qint64>(first + slice, 3000)));
            EXPECT_EQ(failureOf(writer.finish()), std::nullopt);
            EXPECT_TRUE(written == expected) << GridExport::formatText(format).toStdString() << " in slices of " << slice;
        }
    }
    BackgroundPool::waitForDone();
}

// Blobs that read otherwise with their nibbles swapped, one of them longer than SQLite shows, and
// a text that is not UTF-8, written from a result (on other threads) and cell by cell: each
// format's text is what is computed here apart from the writer, the long blob whole from its
// stored value; without that value the long blob is refused, naming its column, never written
// cut. The text's byte that is not UTF-8 is U+FFFD there, never the code the grid shows it as;
// SQL INSERT writes a blob column's blob as a blob literal and the text's bytes as they are.
TEST(GridExport, BlobsAndTextBytesGiveTheTextComputedApart)
{
    QTemporaryDir dir;
    const EngineConnection::Pointer connection = connectSqlite(dir, QStringLiteral("blobs.db"));
    ASSERT_TRUE(connection);
    const QByteArray big = variedBytes(5120);
    const std::optional<ResultRows> rows =
        queriedRows(*connection,
                    QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
                                   "SELECT X'00FF41' AS a, X'%1' AS big, CAST(X'41FF42' AS TEXT) AS t FROM n")
                        .arg(QString::fromLatin1(big.toHex())));
    ASSERT_TRUE(rows);

    const QByteArray a = "0x00FF41";
    const QByteArray wholeBig = "0x" + big.toHex().toUpper();
    // The stored values of the long blob, as a table tab reads them.
    auto stored = std::make_shared<SQLiteStoredRows>();
    for (qint64 i = 0; i < 300; ++i)
        stored->give(i, 1, StoredValue{StoredValue::Kind::blob, big.toHex().toUpper()});
    const QByteArray t = "A\xEF\xBF\xBD"
                         "B";  // the byte that is no UTF-8, replaced
    const auto repeated = [](const QByteArray& line, const QByteArray& separator) {
        QByteArray out;
        for (int i = 0; i < 300; ++i)
            out += (i ? separator : QByteArray()) + line;
        return out;
    };
    const QByteArray jsonRow = "{\n    \"a\" : \"" + a + "\",\n    \"big\" : \"" + wholeBig + "\",\n    \"t\" : \"" + t + "\"\n  }";
    const std::pair<Format, QByteArray> cases[] = {
        {Format::tsv, repeated(a + '\t' + wholeBig + '\t' + t, "\n")},
        {Format::csv, "a,big,t\n" + repeated(a + ',' + wholeBig + ',' + t + '\n', "")},
        {Format::json, "[\n  " + repeated(jsonRow, ",\n  ") + "\n]"},
        {Format::markdown, "| a | big | t |\n| --- | --- | --- |\n" + repeated("| " + a + " | " + wholeBig + " | " + t + " |\n", "")},
    };
    const ResultRowsSource fromResult(*rows, QStringLiteral("t"), std::nullopt, false);
    const CellByCellSource cellByCell(*rows, QStringLiteral("t"), std::nullopt, false);
    for (const GridSource* source : {static_cast<const GridSource*>(&fromResult), static_cast<const GridSource*>(&cellByCell)}) {
        for (const auto& [format, expected] : cases) {
            QByteArray written;
            QBuffer buffer(&written);
            buffer.open(QIODevice::WriteOnly);
            GridExport::Writer writer(buffer, *source, std::nullopt, format);
            writer.setStoredRows(stored);
            ASSERT_TRUE(writer.writeRange(0, 300));
            EXPECT_EQ(failureOf(writer.finish()), std::nullopt);
            EXPECT_TRUE(written == expected) << GridExport::formatText(format).toStdString()
                                             << (source == &fromResult ? " from the result" : " cell by cell");

            QByteArray refused;
            QBuffer refusedBuffer(&refused);
            refusedBuffer.open(QIODevice::WriteOnly);
            GridExport::Writer cut(refusedBuffer, *source, std::nullopt, format);
            cut.writeRange(0, 300);
            const std::optional<QString> failure = failureOf(cut.finish());
            ASSERT_TRUE(failure) << GridExport::formatText(format).toStdString();
            EXPECT_TRUE(failure->contains(QStringLiteral("“big”"))) << failure->toStdString();
            EXPECT_FALSE(refused.contains("\xE2\x80\xA6")) << GridExport::formatText(format).toStdString();
        }
    }
    // Blob literals and a text's own bytes, from a source that says which column is a blob.
    FakeGridSource typed;
    typed.columns = {{QStringLiteral("b"), QStringLiteral("BLOB"), false, 0, false},
                     {QStringLiteral("e"), QStringLiteral("blob"), false, 1, false}};
    typed.rows = {{QString::fromLatin1(a), QStringLiteral("0x")}};
    EXPECT_EQ(GridExport::renderText(typed, allRows(typed), std::nullopt, Format::sqlInsert).value(),
              QStringLiteral("INSERT INTO \"people\" (\"b\", \"e\") VALUES (X'00FF41', X'');\n"));
    const QList<GridColumn> onlyT{fromResult.gridColumns()[2]};
    for (const GridSource* source : {static_cast<const GridSource*>(&fromResult), static_cast<const GridSource*>(&cellByCell)}) {
        QByteArray written;
        QBuffer buffer(&written);
        buffer.open(QIODevice::WriteOnly);
        GridExport::Writer writer(buffer, *source, onlyT, Format::sqlInsert);
        ASSERT_TRUE(writer.writeRange(0, 300));
        EXPECT_EQ(failureOf(writer.finish()), std::nullopt);
        EXPECT_TRUE(written == repeated("INSERT INTO \"t\" (\"t\") VALUES (CAST(X'41FF42' AS TEXT));\n", ""))
            << written.left(200).toStdString();
        // A cell copied alone is written as the text formats write it.
        const GridExport::Rendered cell = GridExport::renderCell(*source, 7, onlyT.first(), nullptr);
        ASSERT_TRUE(cell);
        EXPECT_EQ(*cell, QString::fromUtf8(t));
    }
    BackgroundPool::waitForDone();
}

// The SQL INSERT export of a SQLite table, run into an empty copy of the table, gives back
// every cell with its storage class and bytes: blobs (one longer than the grid shows), a blob in
// a TEXT column, a text that reads like a blob in a BLOB column, numbers and texts in a column
// without type, infinities, a text holding NUL, one that is not UTF-8. Over several slices, and
// again with unsaved edits: a duplicate holds its source's values, a typed value is a text.
TEST(SQLInsertExport, ASqliteTableLoadsBackWithTheStorageClassOfEveryCell)
{
    BrowserSession session(Backend::sqlite, EngineCalls::real(), 5000);
    const QString big = QString::fromLatin1(variedBytes(5120).toHex());
    const QString columns = QStringLiteral("(id INTEGER PRIMARY KEY, b BLOB, t TEXT, u, r REAL, n NUMERIC)");
    ASSERT_TRUE(session.start(
        QStringLiteral("CREATE TABLE cells%1; CREATE TABLE cells_copy%1;"
                       "INSERT INTO cells VALUES (1, X'00FF41', X'4142', 5, 2.5, 7), (2, X'%2', 'text', '5', 9e999, 1.5),"
                       " (3, X'', CAST(X'610062' AS TEXT), 2.5, -9e999, NULL), (4, '0x4142', CAST(X'41FF42' AS TEXT), X'%2', 1e300, '0x41'),"
                       " (5, NULL, 'O''Brien', -9223372036854775808, 0.1, 12345678901234567890), (6, X'0A', '5', 'x', 3.0, -0);"
                       "WITH RECURSIVE k(i) AS (SELECT 7 UNION ALL SELECT i + 1 FROM k WHERE i < 2600) "
                       "INSERT INTO cells SELECT i, CAST(printf('%08d', i) AS BLOB), 'line ' || i, "
                       "CASE i % 3 WHEN 0 THEN i WHEN 1 THEN 'u' || i ELSE X'00' || CAST(i AS BLOB) END, i / 7.0, i FROM k;")
            .arg(columns, big)));
    auto b = session.open(QStringLiteral("cells"));
    ASSERT_EQ(b->rowCount(), 2600);
    const QStringList all{QStringLiteral("id"), QStringLiteral("b"), QStringLiteral("t"), QStringLiteral("u"),
                          QStringLiteral("r"), QStringLiteral("n")};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cells.sql"));
    const auto loadBack = [&]() -> bool {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QString sql = QString::fromUtf8(file.readAll());
        sql.replace(QStringLiteral("INSERT INTO \"cells\" "), QStringLiteral("INSERT INTO \"cells_copy\" "));
        return session.run(QStringLiteral("DELETE FROM cells_copy;"))
            && session.run(QStringLiteral("BEGIN;") + sql + QStringLiteral("COMMIT;"));
    };
    const std::optional<QString> failure = failureOf(exportToFile(path, *b, std::nullopt, Format::sqlInsert));
    ASSERT_EQ(failure, std::nullopt) << failure->toStdString();
    ASSERT_TRUE(loadBack());
    const QStringList source = storedForms(session, QStringLiteral("cells"), all);
    const QStringList copy = storedForms(session, QStringLiteral("cells_copy"), all);
    ASSERT_EQ(copy.size(), source.size());
    for (qsizetype i = 0; i < source.size(); ++i)
        EXPECT_TRUE(copy[i] == source[i]) << "row " << i << ": " << copy[i].left(120).toStdString() << " vs "
                                          << source[i].left(120).toStdString();

    // Unsaved edits: two duplicates, a value typed over a number, a new row with one value.
    b->duplicateRows({0, 1});
    ASSERT_TRUE(waitFor([&] { return b->rowCount() == 2602; }));
    b->setValue(QStringLiteral("typed"), 2, columnIndex(*b, QStringLiteral("u")));
    b->addRow();
    b->setValue(QStringLiteral("new"), 2602, columnIndex(*b, QStringLiteral("t")));
    ASSERT_EQ(failureOf(exportToFile(path, *b, std::nullopt, Format::sqlInsert)), std::nullopt);
    ASSERT_TRUE(loadBack());
    const QStringList values{QStringLiteral("b"), QStringLiteral("t"), QStringLiteral("u"), QStringLiteral("r"),
                             QStringLiteral("n")};
    QStringList expected = storedForms(session, QStringLiteral("cells"), values);
    expected.append(expected[0]);
    expected.append(expected[1]);
    QStringList typed = expected[2].split(u'|');
    typed[2] = QStringLiteral("text:7479706564");
    expected[2] = typed.join(u'|');
    expected.append(QStringLiteral("null:|text:6E6577|null:|null:|null:"));
    const QStringList edited = storedForms(session, QStringLiteral("cells_copy"), values);
    ASSERT_EQ(edited.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(edited[i] == expected[i]) << "row " << i << ": " << edited[i].left(120).toStdString() << " vs "
                                              << expected[i].left(120).toStdString();
}

// A numeric column's value is a JSON number only when it is a decimal number: a SQLite text that
// strtod would read otherwise (hexadecimal, infinities, NaN) is written as the text it is. From
// a real file, in a table tab and a query tab, exported to a file and copied; the decimal texts
// that SQLite would store as numbers in a NUMERIC column come from a query's expression column.
TEST(JsonExport, OnlyADecimalNumberOfANumericColumnIsWrittenAsANumber)
{
    struct Case {
        const char* stored;  // SQL literal
        const char* json;
    };
    const Case inTable[] = {
        {"'0x10'", "\"0x10\""},
        {"'0X1F'", "\"0X1F\""},
        {"'-0x10'", "\"-0x10\""},
        {"'0x1p3'", "\"0x1p3\""},
        {"'inf'", "\"inf\""},
        {"'-Infinity'", "\"-Infinity\""},
        {"'nan'", "\"nan\""},
        {"'12abc'", "\"12abc\""},
        {"42", "42"},
        {"-1.5", "-1.5"},
        {"'1e5'", "100000"},
        {"1e300", "1e300"},
    };
    const Case inQuery[] = {
        {"'+5'", "5"},
        {"'5.'", "5"},
        {"'.5'", "0.5"},
        {"'-.5e1'", "-5"},
        {"'1e5'", "1e5"},
        {"'007'", "7"},
        {"'+1e999'", "\"+1e999\""},
        {"'INF'", "\"INF\""},
        {"'-nan'", "\"-nan\""},
    };
    const auto values = [](const auto& cases) {
        QStringList rows;
        int id = 0;
        for (const Case& c : cases)
            rows.append(QStringLiteral("(%1, %2)").arg(++id).arg(QString::fromLatin1(c.stored)));
        return rows.join(QStringLiteral(", "));
    };
    const auto expected = [](const auto& cases) {
        QStringList objects;
        int id = 0;
        for (const Case& c : cases)
            objects.append(QStringLiteral("  {\n    \"id\" : %1,\n    \"v\" : %2\n  }").arg(++id).arg(QString::fromLatin1(c.json)));
        return QStringLiteral("[\n") + objects.join(QStringLiteral(",\n")) + QStringLiteral("\n]");
    };

    BrowserSession session(Backend::sqlite);
    ASSERT_TRUE(session.start(QStringLiteral("CREATE TABLE n(id INTEGER PRIMARY KEY, v NUMERIC); INSERT INTO n VALUES %1;")
                                  .arg(values(inTable))));
    std::unique_ptr<TableBrowser> tab = session.open(QStringLiteral("n"));
    ASSERT_EQ(tab->rowCount(), qint64(std::size(inTable)));
    const auto query = [&](const QString& sql, qint64 rows) {
        QueryDocument* doc = session.workspace()->newQuery();
        doc->run(sql);
        EXPECT_TRUE(waitFor([&] { return !doc->running() && doc->rowCount() == rows; })) << sql.toStdString();
        return doc;
    };
    QueryDocument* tableQuery = query(QStringLiteral("SELECT id, v FROM n ORDER BY id"), qint64(std::size(inTable)));
    QueryDocument* decimals = query(QStringLiteral("SELECT column1 AS id, column2 AS v FROM (VALUES %1)").arg(values(inQuery)),
                                    qint64(std::size(inQuery)));
    const struct {
        const char* name;
        const GridSource* source;
        QString json;
    } sources[] = {
        {"table tab", tab.get(), expected(inTable)},
        {"query tab", tableQuery, expected(inTable)},
        {"query tab of decimal texts", decimals, expected(inQuery)},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("n.json"));
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(s.source->gridColumns().value(1).numeric);
        EXPECT_EQ(GridExport::renderText(*s.source, allRows(*s.source), std::nullopt, Format::json).value(), s.json) << "copied";
        const std::optional<QString> failure = failureOf(exportToFile(path, *s.source, std::nullopt, Format::json));
        ASSERT_EQ(failure, std::nullopt) << failure->toStdString();
        EXPECT_EQ(QString::fromUtf8(fileBytes(path)), s.json) << "exported";
        EXPECT_FALSE(QJsonDocument::fromJson(fileBytes(path)).isNull());
    }
    BackgroundPool::waitForDone();
}

// Bytes that read otherwise with their nibbles swapped: 0x0F and 0xF0 first, varied ones after.
QByteArray nibbleBytes(qsizetype size)
{
    QByteArray bytes = variedBytes(size);
    if (size > 0)
        bytes[0] = '\x0F';
    if (size > 1)
        bytes[1] = '\xF0';
    return bytes;
}

// One row (id, b) of a blob in a format, computed apart from the writer: the blob as "0x" and its
// upper-case digits, whole.
QByteArray exportOfOneBlob(Format format, const QByteArray& table, const QByteArray& id, const QByteArray& hex)
{
    const QByteArray shown = "0x" + hex;
    switch (format) {
    case Format::tsv: return id + '\t' + shown;
    case Format::csv: return "id,b\n" + id + ',' + shown + '\n';
    case Format::json: return "[\n  {\n    \"b\" : \"" + shown + "\",\n    \"id\" : " + id + "\n  }\n]";
    case Format::markdown: return "| id | b |\n| ---: | --- |\n| " + id + " | " + shown + " |\n";
    case Format::sqlInsert: return "INSERT INTO \"" + table + "\" (\"id\", \"b\") VALUES (" + id + ", X'" + hex + "');\n";
    }
    return {};
}

// A blob of a real SQLite file in every format, from a table tab and from a query tab, read back
// from the file byte for byte. The grid shows a blob of more than 4,096 bytes cut ("0x", the
// first 4,096 bytes' digits and "…"); a table tab writes it whole from the stored value. A query
// tab, whose rows cannot be read again, writes a blob of up to 4,096 bytes as before and refuses a
// longer one naming its column, leaving the old file as it was.
TEST(TextExport, ASqliteBlobIsWrittenWholeOrRefused)
{
    BrowserSession session(Backend::sqlite, EngineCalls::real(), 5000);
    const QList<qsizetype> sizes{0, 1, 2, 4096, 4097, 5120};
    QString setup;
    for (qsizetype size : sizes)
        setup += QStringLiteral("CREATE TABLE blob_%1 (id INTEGER PRIMARY KEY, b BLOB); INSERT INTO blob_%1 VALUES (7, X'%2');")
                     .arg(size)
                     .arg(QString::fromLatin1(nibbleBytes(size).toHex()));
    ASSERT_TRUE(session.start(setup));
    QTemporaryDir dir;
    for (qsizetype size : sizes) {
        const QString table = QStringLiteral("blob_%1").arg(size);
        const QByteArray hex = nibbleBytes(size).toHex().toUpper();
        std::unique_ptr<TableBrowser> tab = session.open(table);
        ASSERT_EQ(tab->rowCount(), 1);
        ASSERT_EQ(tab->value(0, tab->gridColumns()[1].index)->endsWith(QChar(0x2026)), size > 4096) << size;
        QueryDocument* query = session.workspace()->newQuery();
        query->run(QStringLiteral("SELECT id, b FROM %1").arg(table));
        ASSERT_TRUE(waitFor([&] { return !query->running() && query->rowCount() == 1; }));
        for (const GridSource* source : {static_cast<const GridSource*>(tab.get()), static_cast<const GridSource*>(query)}) {
            const bool fromQuery = source == query;
            ASSERT_EQ(source->gridColumns().size(), 2);
            ASSERT_TRUE(source->gridColumns()[0].numeric);
            for (const Format format : GridExport::allFormats()) {
                SCOPED_TRACE(QStringLiteral("%1 bytes, %2, %3").arg(size).arg(GridExport::formatText(format), fromQuery ? QStringLiteral("query tab") : QStringLiteral("table tab")).toStdString());
                const QString path = dir.filePath(table + u'.' + GridExport::formatExtension(format));
                ASSERT_TRUE(writeBytes(path, "old\n"));
                const std::optional<QString> failure = failureOf(exportToFile(path, *source, std::nullopt, format));
                if (fromQuery && size > 4096) {
                    ASSERT_TRUE(failure);
                    EXPECT_TRUE(failure->contains(QStringLiteral("“b”"))) << failure->toStdString();
                    EXPECT_EQ(*failure, QStringLiteral("Kolonnen “b” har en binær værdi på mere end 4.096 byte, som her kun "
                                                       "kendes afkortet, så den kan ikke skrives %1. Eksportér fra "
                                                       "tabellens egen fane.")
                                            .arg(format == Format::sqlInsert ? QStringLiteral("præcist som SQL INSERT") : QStringLiteral("i sin helhed")));
                    EXPECT_EQ(fileBytes(path), QByteArray("old\n"));
                    continue;
                }
                ASSERT_EQ(failure, std::nullopt) << failure->toStdString();
                const QByteArray written = fileBytes(path);
                EXPECT_TRUE(written == exportOfOneBlob(format, source->tableName().toUtf8(), "7", hex))
                    << written.size() << " bytes: " << written.left(60).toStdString() << "…" << written.right(20).toStdString();
            }
        }
    }
    BackgroundPool::waitForDone();
}

// PostgreSQL shows a bytea whole ("\x" and its digits), however long: every format writes it as
// shown, from a table tab and from a query tab.
TEST(TextExport, APostgresByteaIsWrittenAsShown)
{
    SKIP_WITHOUT_BACKEND(Backend::postgres);
    BrowserSession session(Backend::postgres);
    const QByteArray hex = nibbleBytes(5120).toHex();
    ASSERT_TRUE(session.start(QStringLiteral("CREATE TABLE blobs (id integer PRIMARY KEY, b bytea);"
                                             "INSERT INTO blobs VALUES (7, decode('%1', 'hex'));")
                                  .arg(QString::fromLatin1(hex))));
    std::unique_ptr<TableBrowser> tab = session.open(QStringLiteral("blobs"));
    ASSERT_EQ(tab->rowCount(), 1);
    QueryDocument* query = session.workspace()->newQuery();
    query->run(QStringLiteral("SELECT id, b FROM \"%1\".blobs").arg(session.schema()));
    ASSERT_TRUE(waitFor([&] { return !query->running() && query->rowCount() == 1; }));
    QTemporaryDir dir;
    for (const GridSource* source : {static_cast<const GridSource*>(tab.get()), static_cast<const GridSource*>(query)}) {
        for (const Format format : {Format::tsv, Format::csv, Format::json, Format::markdown}) {
            SCOPED_TRACE(GridExport::formatText(format).toStdString() + (source == query ? " query tab" : " table tab"));
            const QString path = dir.filePath(QStringLiteral("blobs.") + GridExport::formatExtension(format));
            const std::optional<QString> failure = failureOf(exportToFile(path, *source, std::nullopt, format));
            ASSERT_EQ(failure, std::nullopt) << failure->toStdString();
            const QByteArray written = fileBytes(path);
            EXPECT_TRUE(written.contains(format == Format::json ? "\"\\\\x" + hex + '"' : "\\x" + hex)) << written.left(60).toStdString();
        }
    }
}

// A float keeps a negative zero in SQL INSERT ('-0'; a bare -0 is the integer 0) whatever its
// type is called: a domain over float8, an array's element aside. A table tab and a query tab
// alike, and a numeric domain's zero is written bare.
TEST(TextExport, ANegativeZeroOfAFloatDomainKeepsItsSign)
{
    SKIP_WITHOUT_BACKEND(Backend::postgres);
    BrowserSession session(Backend::postgres);
    ASSERT_TRUE(session.start(QStringLiteral("CREATE DOMAIN measure AS float8;"
                                             "CREATE DOMAIN amount AS numeric;"
                                             "CREATE TABLE zeros (id integer PRIMARY KEY, m measure, f float8, a amount);"
                                             "INSERT INTO zeros VALUES (1, '-0', '-0', '-0');")));
    std::unique_ptr<TableBrowser> tab = session.open(QStringLiteral("zeros"));
    ASSERT_EQ(tab->rowCount(), 1);
    QueryDocument* query = session.workspace()->newQuery();
    query->run(QStringLiteral("SELECT id, m, f, a FROM \"%1\".zeros").arg(session.schema()));
    ASSERT_TRUE(waitFor([&] { return !query->running() && query->rowCount() == 1; }));
    for (const GridSource* source : {static_cast<const GridSource*>(tab.get()), static_cast<const GridSource*>(query)}) {
        SCOPED_TRACE(source == query ? "query tab" : "table tab");
        const QString inserts = GridExport::renderText(*source, allRows(*source), std::nullopt, Format::sqlInsert).value();
        EXPECT_TRUE(inserts.endsWith(QStringLiteral(" VALUES (1, '-0', '-0', 0);\n"))) << inserts.toStdString();
    }
}

// The stored value of a long blob is read on the connection while the window goes on: with
// the file locked by another connection, steps of the export return at once and write nothing;
// once the lock goes the file holds the blob whole. Rows without such a blob are not read again.
TEST(TextExport, ALongBlobIsReadWithoutTheWindowWaiting)
{
    BrowserSession session(Backend::sqlite, EngineCalls::real(), 5000);
    const QByteArray hex = nibbleBytes(5120).toHex().toUpper();
    ASSERT_TRUE(session.start(QStringLiteral("CREATE TABLE blobs (id INTEGER PRIMARY KEY, b BLOB);"
                                             "INSERT INTO blobs VALUES (1, X'0F'), (2, X'%1');")
                                  .arg(QString::fromLatin1(hex))));
    std::unique_ptr<TableBrowser> tab = session.open(QStringLiteral("blobs"));
    ASSERT_EQ(tab->rowCount(), 2);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("blobs.csv"));
    ASSERT_TRUE(session.run(QStringLiteral("BEGIN EXCLUSIVE")));
    ExportJob job(*tab, std::nullopt, Format::csv, path);
    EXPECT_EQ(job.step(100), ExportJob::Outcome::running);
    EXPECT_TRUE(job.waitingForValues());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(job.step(100), ExportJob::Outcome::running);
    EXPECT_TRUE(job.waitingForValues());
    ASSERT_TRUE(session.run(QStringLiteral("ROLLBACK")));
    bool ended = false;
    QObject::connect(&job, &ExportJob::ended, [&] { ended = true; });
    job.start();
    ASSERT_TRUE(waitFor([&] { return ended; }));
    ASSERT_EQ(job.outcome(), ExportJob::Outcome::written) << job.failure().toStdString();
    EXPECT_TRUE(fileBytes(path) == "id,b\n1,0x0F\n2,0x" + hex + "\n");

    // Only the row holding the long blob is read: the other one may change meanwhile.
    ASSERT_TRUE(session.run(QStringLiteral("UPDATE blobs SET b = X'AA' WHERE id = 1")));
    ASSERT_EQ(failureOf(exportToFile(path, *tab, std::nullopt, Format::csv)), std::nullopt);
    EXPECT_TRUE(fileBytes(path) == "id,b\n1,0x0F\n2,0x" + hex + "\n");
    // The long one may not: its value is no longer the one shown.
    ASSERT_TRUE(session.run(QStringLiteral("UPDATE blobs SET b = X'FF' || substr(b, 2) WHERE id = 2")));
    ASSERT_TRUE(writeBytes(path, "old\n"));
    const std::optional<QString> failure = failureOf(exportToFile(path, *tab, std::nullopt, Format::csv));
    ASSERT_TRUE(failure);
    EXPECT_EQ(fileBytes(path), QByteArray("old\n"));
    BackgroundPool::waitForDone();
}

// Rows that are no table's (a query's result) give a blob only as its text: one the text shows
// cut is refused, naming its column, and no file is left.
TEST(SQLInsertExport, AValueKnownOnlyCutIsRefusedNamingItsColumn)
{
    QTemporaryDir dir;
    const EngineConnection::Pointer connection = connectSqlite(dir, QStringLiteral("cut.db"));
    ASSERT_TRUE(connection);
    const std::optional<ResultRows> cut =
        queriedRows(*connection, QStringLiteral("SELECT 1 AS id, X'%1' AS \"long blob\"").arg(QString::fromLatin1(variedBytes(4097).toHex())));
    ASSERT_TRUE(cut);
    const ResultRowsSource source(*cut, QStringLiteral("query"), std::nullopt, false);
    const QString path = dir.filePath(QStringLiteral("cut.sql"));
    const std::optional<QString> failure = failureOf(exportToFile(path, source, std::nullopt, Format::sqlInsert));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->contains(QStringLiteral("“long blob”"))) << failure->toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
    // 4,096 bytes are shown whole.
    const std::optional<ResultRows> whole =
        queriedRows(*connection, QStringLiteral("SELECT X'%1' AS b").arg(QString::fromLatin1(variedBytes(4096).toHex())));
    ASSERT_TRUE(whole);
    const ResultRowsSource shown(*whole, QStringLiteral("query"), std::nullopt, false);
    EXPECT_EQ(failureOf(exportToFile(path, shown, std::nullopt, Format::sqlInsert)), std::nullopt);
    BackgroundPool::waitForDone();
}

// A blob column goes through the SQL INSERT text and back byte for byte: SQLite's blob
// literal, PostgreSQL's bytea text.
TEST_F(SQLRoundTrip, BlobColumnsSQLite)
{
    QTemporaryDir dir;
    const EngineConnection::Pointer connection = connectSqlite(dir, QStringLiteral("blobs.db"));
    ASSERT_TRUE(connection);
    blobRoundTrip(*connection, false);
}

TEST_F(SQLRoundTrip, BlobColumnsPostgreSQL)
{
    SKIP_WITHOUT_POSTGRES();
    const EngineConnection::Pointer connection = connectPostgres();
    ASSERT_TRUE(connection);
    blobRoundTrip(*connection, true);
}

}  // namespace
