// The query tab's screen, the history list and the row inspector, against a real SQLite file
// and the PostgreSQL test server: running with the keys and the buttons, Stop, the result
// area and its status line, the production question, the history, export, and the
// inspector's reading and editing of fields (NULL, JSON kept exactly, stale edits dropped).
// With OVRIN_SCREENSHOTS set on a real display, screenshots are written there.
#include "alert_buttons.h"
#include "byte_codes.h"
#include "connections/AppModel.h"
#include "editor/HistoryList.h"
#include "editor/QueryDocument.h"
#include "editor/QueryEditorView.h"
#include "editor/QueryHistory.h"
#include "editor/QueryStatus.h"
#include "editor/SQLTextView.h"
#include "fake_tab_host.h"
#include "grid/DataGridView.h"
#include "grid/GridExport.h"
#include "inspector_fields.h"
#include "query_editor_fixture.h"
#include "stalled_server.h"
#include "tab/ErrorPanel.h"
#include "test_servers.h"
#include "workspace/FieldEditor.h"
#include "workspace/JsonValueText.h"
#include "workspace/RowInspector.h"
#include "workspace/WorkspaceTab.h"
#include "workspace/WorkspaceView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QScopeGuard>
#include <QSet>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using JsonValueText::Node;

// ---- lossless JSON

TEST(JsonValueTextTest, LayoutKeepsEveryNumberStringAndKey)
{
    struct Case {
        const char* what;
        QString text;
        bool sortKeys;
        QString pretty;
        QString compact;
    };
    const QList<Case> cases = {
        {"sorted keys, nested", QStringLiteral(R"({"b":1,"a":{"y":[1,2],"x":{}}})"), true,
         QStringLiteral("{\n  \"a\": {\n    \"x\": {},\n    \"y\": [\n      1,\n      2\n    ]\n  },\n  \"b\": 1\n}"),
         QStringLiteral(R"({"b":1,"a":{"y":[1,2],"x":{}}})")},
        {"numbers as written", QStringLiteral(R"([12345678901234567890123, 0.1000000000000000055511151231257827, -0, 1E+2])"),
         false, QStringLiteral("[\n  12345678901234567890123,\n  0.1000000000000000055511151231257827,\n  -0,\n  1E+2\n]"),
         QStringLiteral(R"([12345678901234567890123,0.1000000000000000055511151231257827,-0,1E+2])")},
        {"duplicate keys stay, in order, also when sorted", QStringLiteral(R"({"z":1,"a":2,"a":3})"), true,
         QStringLiteral("{\n  \"a\": 2,\n  \"a\": 3,\n  \"z\": 1\n}"), QStringLiteral(R"({"z":1,"a":2,"a":3})")},
        {"key order kept unsorted", QStringLiteral(R"({"z":1,"a":2})"), false,
         QStringLiteral("{\n  \"z\": 1,\n  \"a\": 2\n}"), QStringLiteral(R"({"z":1,"a":2})")},
        {"escapes kept", QStringLiteral(R"(["a\/b\u00e9\n", "ø"])"), false,
         QStringLiteral("[\n  \"a\\/b\\u00e9\\n\",\n  \"ø\"\n]"), QStringLiteral(R"(["a\/b\u00e9\n","ø"])")},
    };
    for (const Case& c : cases) {
        const std::optional<Node> node = JsonValueText::parse(c.text);
        ASSERT_TRUE(node) << c.what;
        EXPECT_EQ(JsonValueText::pretty(*node, c.sortKeys), c.pretty) << c.what;
        EXPECT_EQ(JsonValueText::compact(*node), c.compact) << c.what;
        // Laying out again reads back as the same value.
        EXPECT_TRUE(JsonValueText::sameValue(*node, *JsonValueText::parse(c.pretty))) << c.what;
    }
    for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "01", "1.", "\"\t\"", "tru", "[1] x", "{'a':1}"})
        EXPECT_FALSE(JsonValueText::parse(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(JsonValueText::parse(QString(100000, QLatin1Char('['))));
}

TEST(JsonValueTextTest, SameValueIsExact)
{
    const auto same = [](const char* a, const char* b) {
        return JsonValueText::sameValue(*JsonValueText::parse(QString::fromUtf8(a)), *JsonValueText::parse(QString::fromUtf8(b)));
    };
    EXPECT_TRUE(same(R"({"a":1,"b":[true,null]})", R"({ "b" : [true, null], "a" : 1e0 })"));
    EXPECT_TRUE(same("[1, 0.1e1, 1E+0, 15.0, 100]", "[1, 1, 1, 1.50e1, 1e2]"));
    EXPECT_TRUE(same("[0, -0, 0e5, 0.0, -0.0]", "[0, 0, 0, 0.0, 0.0]"));
    // jsonb keeps the digits after the point: 1.0 and 1 read back apart.
    EXPECT_FALSE(same(R"({"a":1})", R"({"a":1.0})"));
    EXPECT_FALSE(same("[10e-1]", "[1]"));
    EXPECT_FALSE(same("[0.0]", "[0]"));
    EXPECT_TRUE(same(R"(["\u00e9"])", R"(["é"])"));
    // Values a double would round together are different values.
    EXPECT_FALSE(same("[12345678901234567890123]", "[12345678901234567890124]"));
    EXPECT_FALSE(same("[0.1000000000000000055511151231257827]", "[0.1]"));
    EXPECT_FALSE(same("[9007199254740993]", "[9007199254740992]"));
    EXPECT_FALSE(same(R"({"a":2,"a":3})", R"({"a":3,"a":2})"));
    EXPECT_FALSE(same(R"({"a":1})", R"({"a":1,"b":1})"));
    EXPECT_FALSE(same("[1,2]", "[2,1]"));
    EXPECT_FALSE(same("[\"1\"]", "[1]"));
}

TEST(FieldEditorTest, PrettyJSONOnlyForLowerCaseJsonTypesAndContainers)
{
    const QString object = QStringLiteral(R"({"b":1,"a":2})");
    EXPECT_EQ(FieldEditor::prettyJSON(QStringLiteral("jsonb"), object), QStringLiteral("{\n  \"a\": 2,\n  \"b\": 1\n}"));
    // json keeps its keys' order, which a save of it keeps too.
    EXPECT_EQ(FieldEditor::prettyJSON(QStringLiteral("json"), object), QStringLiteral("{\n  \"b\": 1,\n  \"a\": 2\n}"));
    EXPECT_EQ(FieldEditor::prettyJSON(QStringLiteral("JSON"), object), object);
    EXPECT_EQ(FieldEditor::prettyJSON(QStringLiteral("text"), object), object);
    for (const QString& scalar : {QStringLiteral("12345678901234567890"), QStringLiteral("\"x\""), QStringLiteral("not json")})
        EXPECT_EQ(FieldEditor::prettyJSON(QStringLiteral("jsonb"), scalar), scalar);
}

// ---- history list and running time

TEST(HistoryListTest, FiltersByConnectionAndUntrimmedCaseInsensitiveSearch)
{
    const QUuid mine = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    const QDateTime now = QDateTime::currentDateTime();
    const QList<QueryHistory::Entry> entries = {
        {QUuid::createUuid(), QStringLiteral("SELECT * FROM Orders"), now, mine},
        {QUuid::createUuid(), QStringLiteral("select id from orders "), now, mine},
        {QUuid::createUuid(), QStringLiteral("SELECT 1"), now, other},
        {QUuid::createUuid(), QStringLiteral("SELECT * FROM orders"), now, std::nullopt},
    };
    const auto sqls = [&](const QString& search) {
        QStringList out;
        for (const QueryHistory::Entry& e : HistoryList::filter(entries, mine, search))
            out.append(e.sql);
        return out;
    };
    EXPECT_EQ(sqls(QString()), (QStringList{entries[0].sql, entries[1].sql}));
    EXPECT_EQ(sqls(QStringLiteral("ORDERS")), (QStringList{entries[0].sql, entries[1].sql}));
    EXPECT_EQ(sqls(QStringLiteral("from orders")), (QStringList{entries[0].sql, entries[1].sql}));
    EXPECT_EQ(sqls(QStringLiteral("orders ")), QStringList{entries[1].sql});  // not trimmed
    EXPECT_EQ(sqls(QStringLiteral(" ")), (QStringList{entries[0].sql, entries[1].sql}));
    EXPECT_EQ(sqls(QStringLiteral("SELECT 1")), QStringList{});
    EXPECT_EQ(HistoryList::shownSQL(QStringLiteral("a\nb\nc\nd\ne")), QStringLiteral("a\nb\nc"));
}

TEST(HistoryListTest, RowsShowThreeLinesAndTooltipsAreCut)
{
    // A row's lines are cut far past its width (never inside a surrogate pair); a tooltip after
    // 30 lines or 2,000 characters.
    const QString longLine = QStringLiteral("x").repeated(100000);
    const QString astral = QStringLiteral("x").repeated(499) + QStringLiteral("\U0001F600") + QStringLiteral("y");
    const QString lines40 = QStringLiteral("SELECT 1;\n").repeated(40);
    struct Case {
        QString sql, shown, toolTip;
    };
    const Case cases[] = {
        {QString(), QString(), QString()},
        {QStringLiteral("a\n"), QStringLiteral("a\n"), QStringLiteral("a\n")},
        {QStringLiteral("a\nb\nc\nd"), QStringLiteral("a\nb\nc"), QStringLiteral("a\nb\nc\nd")},
        {longLine + QStringLiteral("\nb"), longLine.left(500) + QStringLiteral("\nb"), longLine.left(2000) + QChar(0x2026)},
        {astral, astral.left(499), astral},
        {lines40, QStringLiteral("SELECT 1;\nSELECT 1;\nSELECT 1;"), lines40.left(30 * 10 - 1) + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HistoryList::shownSQL(c.sql), c.shown) << c.sql.left(20).toStdString();
        EXPECT_EQ(HistoryList::toolTipText(c.sql), c.toolTip) << c.sql.left(20).toStdString();
    }
}

TEST(HistoryListTest, LargeEntriesAreSearchedOffTheGuiThreadWithRowsMadeOnce)
{
    // Scripts of 100 KB, some of another connection: whatever is typed, changed or recorded
    // meanwhile, the rows end up what the filter gives, each entry's row made once and its
    // tooltip cut.
    QTemporaryDir dir;
    QueryHistory history(dir.filePath(QStringLiteral("history.json")));
    ASSERT_TRUE(waitFor([&] { return history.loaded(); }));
    FakeTabHost host;
    const QUuid other = QUuid::createUuid();
    const QString body = QStringLiteral("INSERT INTO kunder VALUES (1, 'Østergård');\n").repeated(2300);
    QList<QueryHistory::Entry> entries;
    for (int i = 0; i < 50; ++i) {
        QString sql = QStringLiteral("-- k\u00f8rsel %1\n").arg(i) + body;
        if (i % 7 == 0)
            sql.insert(sql.size() / 2, QStringLiteral("\u00c6bleKage"));
        if (i == 23)
            sql += QStringLiteral("-- S\u00e6rlig_S\u00f8gning");
        entries.append({QUuid::createUuid(), sql, QDateTime::currentDateTimeUtc().addSecs(-i), i % 10 == 9 ? other : host.id});
    }
    history.setEntries(entries);
    HistoryList list(&history, &host, [](const QString&) {});
    const auto shown = [&] {
        QStringList out;
        for (int row = 0; row < list.list()->count(); ++row)
            out.append(list.list()->item(row)->data(Qt::UserRole).toString());
        return out;
    };
    const auto expected = [&](const QString& search) {
        QStringList out;
        for (const QueryHistory::Entry& e : HistoryList::filter(history.entries(), host.id, search))
            out.append(e.sql);
        return out;
    };
    ASSERT_EQ(shown(), expected(QString()));
    ASSERT_EQ(list.list()->count(), 45);
    QSet<QListWidgetItem*> rows;
    for (int row = 0; row < list.list()->count(); ++row)
        rows.insert(list.list()->item(row));
    const auto sameRows = [&] {
        for (int row = 0; row < list.list()->count(); ++row) {
            if (!rows.contains(list.list()->item(row)))
                return false;
        }
        return true;
    };

    // Typed key by key: each key's search goes to the pool; the last one's result is shown.
    QTest::keyClicks(list.searchField(), QStringLiteral("\u00e6blekage"));
    EXPECT_TRUE(list.searching());
    ASSERT_TRUE(waitFor([&] { return !list.searching(); }));
    EXPECT_EQ(shown(), expected(QStringLiteral("\u00e6blekage")));
    EXPECT_EQ(list.list()->count(), 7);
    EXPECT_TRUE(sameRows());
    // A text that is not typed on from the last one, and one that matches nothing.
    list.searchField()->setText(QStringLiteral("S\u00c6RLIG_s\u00f8gning"));
    ASSERT_TRUE(waitFor([&] { return !list.searching(); }));
    EXPECT_EQ(shown(), expected(QStringLiteral("S\u00c6RLIG_s\u00f8gning")));
    EXPECT_EQ(list.list()->count(), 1);
    list.searchField()->setText(QStringLiteral("findes ikke"));
    ASSERT_TRUE(waitFor([&] { return !list.searching(); }));
    EXPECT_EQ(list.list()->count(), 0);
    EXPECT_TRUE(list.emptyLabel()->isVisibleTo(&list));
    // The history changes while a search runs: the new list is searched.
    list.searchField()->setText(QStringLiteral("\u00c6BLEKAGE"));
    QList<QueryHistory::Entry> changed = history.entries().mid(3);
    changed.prepend({QUuid::createUuid(), body + QStringLiteral("\u00e6blekage"), QDateTime::currentDateTimeUtc(), host.id});
    history.setEntries(changed);
    ASSERT_TRUE(waitFor([&] { return !list.searching(); }));
    EXPECT_EQ(shown(), expected(QStringLiteral("\u00c6BLEKAGE")));
    EXPECT_EQ(list.list()->item(0)->data(Qt::UserRole).toString(), changed.first().sql);
    // Cleared: every entry again, in rows made before.
    list.searchField()->clear();
    EXPECT_EQ(shown(), expected(QString()));
    rows.insert(list.list()->item(0));
    EXPECT_TRUE(sameRows());
    EXPECT_LT(list.list()->item(1)->toolTip().size(), 2100);
    EXPECT_TRUE(list.list()->item(1)->toolTip().endsWith(QChar(0x2026)));
}

// Names come byte-coded (U+10FF00 plus a byte that is not UTF-8): completion offers what they
// stand for, a character U+10FF80–U+10FFFF as itself, and no name holding such a byte, which
// no query text can name.
TEST(QueryEditorCompletionTest, NamesAreOfferedAsAQueryWritesThem)
{
    FakeTabHost host;
    host.names = {QStringLiteral("kunder"), QStringLiteral("t") + byteCoded({0xE6}), QStringLiteral("r") + byteCoded({0xF4, 0x8F, 0xBE, 0x80})};
    QueryEditorView view(nullptr, &host, nullptr);
    EXPECT_EQ(view.completionWords(), (QStringList{QStringLiteral("kunder"), QStringLiteral("r") + QString::fromUcs4(U"\U0010FF80")}));
}

// A row is picked from the keyboard as by a click: Return or Enter on the highlighted row hands
// its SQL over once; Return in the search field, or with no row highlighted, picks nothing.
TEST(HistoryListTest, ReturnOrEnterOnTheHighlightedRowPicksIt)
{
    QTemporaryDir dir;
    QueryHistory history(dir.filePath(QStringLiteral("history.json")));
    ASSERT_TRUE(waitFor([&] { return history.loaded(); }));
    FakeTabHost host;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    history.setEntries({{QUuid::createUuid(), QStringLiteral("SELECT 1"), now, host.id},
                        {QUuid::createUuid(), QStringLiteral("SELECT 2"), now.addSecs(-60), host.id},
                        {QUuid::createUuid(), QStringLiteral("SELECT 3"), now.addSecs(-120), host.id}});
    QStringList picked;
    HistoryList list(&history, &host, [&](const QString& sql) { picked.append(sql); });
    list.show();
    ASSERT_EQ(list.list()->count(), 3);

    QTest::keyClick(list.searchField(), Qt::Key_Return);
    EXPECT_TRUE(picked.isEmpty());
    list.list()->setFocus();
    list.list()->setCurrentRow(-1);
    QTest::keyClick(list.list(), Qt::Key_Return);
    EXPECT_TRUE(picked.isEmpty());
    list.list()->setCurrentRow(0);
    QTest::keyClick(list.list(), Qt::Key_Down);
    QTest::keyClick(list.list(), Qt::Key_Return);
    EXPECT_EQ(picked, QStringList{QStringLiteral("SELECT 2")});
    QTest::keyClick(list.list(), Qt::Key_Down);
    QTest::keyClick(list.list(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(picked, (QStringList{QStringLiteral("SELECT 2"), QStringLiteral("SELECT 3")}));
}

// Tab from the search field into the list highlights its first row, and Return picks that row,
// also when it is the only one (no arrow key can select it then).
TEST(HistoryListTest, TabIntoTheListAndReturnPicksTheFirstRow)
{
    QTemporaryDir dir;
    QueryHistory history(dir.filePath(QStringLiteral("history.json")));
    ASSERT_TRUE(waitFor([&] { return history.loaded(); }));
    FakeTabHost host;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int entries : {1, 2}) {
        SCOPED_TRACE(entries);
        QList<QueryHistory::Entry> list;
        for (int i = 0; i < entries; ++i)
            list.append({QUuid::createUuid(), QStringLiteral("SELECT %1").arg(i + 1), now.addSecs(-i), host.id});
        history.setEntries(list);
        QStringList picked;
        HistoryList shown(&history, &host, [&](const QString& sql) { picked.append(sql); });
        shown.show();
        QApplication::setActiveWindow(&shown);
        shown.searchField()->setFocus();
        ASSERT_TRUE(waitFor([&] { return shown.searchField()->hasFocus(); }));
        QTest::keyClick(shown.searchField(), Qt::Key_Tab);
        ASSERT_TRUE(shown.list()->hasFocus());
        ASSERT_TRUE(shown.list()->currentItem());
        EXPECT_TRUE(shown.list()->currentItem()->isSelected());
        QTest::keyClick(shown.list(), Qt::Key_Return);
        EXPECT_EQ(picked, QStringList{QStringLiteral("SELECT 1")});
    }
}

TEST(QueryEditorViewTest, RunningTimeShowsHoursOnceAnHourHasPassed)
{
    EXPECT_EQ(QueryEditorView::runningTime(0), QStringLiteral("0:00"));
    EXPECT_EQ(QueryEditorView::runningTime(7400), QStringLiteral("0:07"));
    EXPECT_EQ(QueryEditorView::runningTime(3599999), QStringLiteral("59:59"));
    EXPECT_EQ(QueryEditorView::runningTime(3723000), QStringLiteral("1:02:03"));
}

// ---- the screen against real databases

const char* setupSql =
    "CREATE TABLE people(id integer PRIMARY KEY, name text NOT NULL, note text);"
    "INSERT INTO people VALUES (1, 'Ada', 'first'), (2, 'Bo', NULL), (3, 'Cy', '');";

// QTest::keyClicks knows no line feed: Return is pressed for it.
void typeText(QWidget* widget, const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(widget, Qt::Key_Return);
        QTest::keyClicks(widget, lines[i]);
    }
}

DBObject objectNamed(const QString& name)
{
    DBObject object;
    object.name = name;
    return object;
}

class QueryEditorScreenTest : public QueryEditorFixture {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::Danish, QLocale::Denmark));
        openEditor(setupSql, false);
    }

    void TearDown() override
    {
        QueryEditorFixture::TearDown();
        QLocale::setDefault(QLocale::c());
    }

    // A table of the test's schema, qualified.
    QString table(const QString& name) const
    {
        return postgres() ? QStringLiteral("\"%1\".%2").arg(session->schema(), name) : name;
    }

    // Waits for the document's run to end.
    void waitForRun(QSignalSpy& finished, int count = 1)
    {
        ASSERT_TRUE(waitFor([&] { return finished.count() >= count; }));
        ASSERT_TRUE(waitFor([&] { return !doc->running(); }));
    }
    void runAll(const QString& sql)
    {
        doc->setText(sql);
        QSignalSpy finished(doc, &QueryDocument::runFinished);
        view->runAllButton()->click();
        waitForRun(finished);
    }
    void placeCaret(int at)
    {
        QTextCursor c = view->editor()->textCursor();
        c.setPosition(at);
        view->editor()->setTextCursor(c);
    }
};

TEST_P(QueryEditorScreenTest, TypeAndRunWithTheKeysAndTheStatusLine)
{
    EXPECT_EQ(view->resultStack()->currentWidget(), view->placeholder());
    EXPECT_EQ(view->placeholder()->text(), QStringLiteral("Skriv SQL og tryk Ctrl+↩ for at køre den."));
    EXPECT_FALSE(view->countLabel()->isVisible());
    EXPECT_FALSE(view->elapsedLabel()->isVisible());
    EXPECT_FALSE(view->exportButton()->isVisible());

    // A blank editor runs nothing.
    view->editor()->setFocus();
    typeText(view->editor(), QStringLiteral("   \n "));
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    view->runButton()->click();
    EXPECT_FALSE(doc->running());
    EXPECT_FALSE(doc->startedAt());

    // Typed text reaches the document; Ctrl+Return runs the statement under the caret.
    view->editor()->selectAll();
    const QString script = QStringLiteral("SELECT id, name FROM %1 ORDER BY id;\nSELECT 2 AS two").arg(table(QStringLiteral("people")));
    typeText(view->editor(), script);
    EXPECT_EQ(doc->text(), script);
    placeCaret(3);
    QSignalSpy finished(doc, &QueryDocument::runFinished);
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(doc->running());
    waitForRun(finished);
    ASSERT_FALSE(doc->error()) << doc->error()->toStdString();
    EXPECT_EQ(doc->rowCount(), 3);
    EXPECT_EQ(view->resultStack()->currentWidget(), view->grid());
    EXPECT_EQ(view->grid()->model()->rowCount(), 3);
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("3 rækker"));
    EXPECT_FALSE(view->truncatedLabel()->isVisible());
    EXPECT_FALSE(view->statementsLabel()->isVisible());
    EXPECT_TRUE(view->elapsedLabel()->text().contains(QRegularExpression(QStringLiteral("^· \\d+\\.\\d ms$"))))
        << view->elapsedLabel()->text().toStdString();
    EXPECT_TRUE(view->exportButton()->isVisible());
    EXPECT_TRUE(view->runButton()->isVisible());
    EXPECT_FALSE(view->stopButton()->isVisible());

    // Ctrl+Shift+Return: the whole script, whatever is selected.
    QTextCursor c = view->editor()->textCursor();
    c.setPosition(0);
    c.setPosition(6, QTextCursor::KeepAnchor);
    view->editor()->setTextCursor(c);
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    waitForRun(finished, 2);
    EXPECT_EQ(doc->lastRunSQL(), script);
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("1 rækker"));
    EXPECT_EQ(view->statementsLabel()->text(), QStringLiteral("· 2 sætninger"));
    EXPECT_EQ(view->statementsLabel()->toolTip(), doc->result()->meta().messages.join(QLatin1Char('\n')));

    // With a selection, Ctrl+Return runs exactly the selection.
    c.setPosition(script.indexOf(QLatin1String("SELECT 2")));
    c.setPosition(script.size(), QTextCursor::KeepAnchor);
    view->editor()->setTextCursor(c);
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    waitForRun(finished, 3);
    EXPECT_EQ(doc->lastRunSQL(), QStringLiteral("SELECT 2 AS two"));
}

TEST_P(QueryEditorScreenTest, StatusLineCountsInTheLocaleAndElapsedWithAFullStop)
{
    const QString series = postgres()
        ? QStringLiteral("SELECT g FROM generate_series(1, %1) g")
        : QStringLiteral("WITH RECURSIVE c(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM c WHERE g < %1) SELECT g FROM c");
    runAll(series.arg(1234));
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("1.234 rækker"));
    EXPECT_FALSE(view->truncatedLabel()->isVisible());

    session->settings().setValue(QLatin1String(Settings::maxQueryRowsKey), 10);
    runAll(series.arg(12));
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("10 rækker"));
    EXPECT_TRUE(view->truncatedLabel()->isVisible());
    EXPECT_EQ(view->truncatedLabel()->text(), QStringLiteral("(begrænset)"));
    EXPECT_EQ(view->truncatedLabel()->toolTip(), QStringLiteral("Resultatet blev skåret af. Grænsen kan ændres i Indstillinger."));

    // The same result told in other locales: the count follows the locale, the time never.
    for (const QLocale& locale : {QLocale(QLocale::German), QLocale(QLocale::French), QLocale::c()}) {
        const QueryStatus status = QueryStatus::of(*doc->result(), locale);
        EXPECT_TRUE(status.elapsed.contains(QRegularExpression(QStringLiteral("^· \\d+\\.\\d ms$")))) << status.elapsed.toStdString();
    }
    EXPECT_EQ(QueryStatus::of(*doc->result(), QLocale::c()).count, QStringLiteral("10 rækker"));

    runAll(QStringLiteral("UPDATE %1 SET note = note WHERE id < 3").arg(table(QStringLiteral("people"))));
    EXPECT_EQ(view->resultStack()->currentWidget(), view->completedView());
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("2 rækker påvirket"));
    EXPECT_FALSE(view->exportButton()->isVisible());
}

TEST_P(QueryEditorScreenTest, StatementMessagesShowTheLastEight)
{
    QString script = QStringLiteral("CREATE TABLE %1 (a integer);").arg(table(QStringLiteral("m")));
    for (int i = 1; i <= 9; ++i)
        script += QStringLiteral(" INSERT INTO %1 VALUES (%2);").arg(table(QStringLiteral("m"))).arg(i);
    runAll(script);
    ASSERT_FALSE(doc->error()) << doc->error()->toStdString();
    const QStringList messages = doc->result()->meta().messages;
    EXPECT_EQ(view->resultStack()->currentWidget(), view->completedView());
    EXPECT_EQ(view->completedMessages(), messages.mid(std::max<qsizetype>(0, messages.size() - 8)));
    if (postgres()) {
        EXPECT_EQ(messages.size(), 10);
    }
    EXPECT_EQ(view->statementsLabel()->text(), QStringLiteral("· 10 sætninger"));
    EXPECT_EQ(view->statementsLabel()->toolTip(), messages.join(QLatin1Char('\n')));
}

TEST_P(QueryEditorScreenTest, AnErrorLeavesThePreviousResultExportable)
{
    runAll(QStringLiteral("SELECT id, name FROM %1 ORDER BY id").arg(table(QStringLiteral("people"))));
    runAll(QStringLiteral("SELECT * FROM no_such_table_here"));
    ASSERT_TRUE(doc->error());
    EXPECT_EQ(view->resultStack()->currentWidget(), view->errorPanel());
    EXPECT_EQ(view->errorPanel()->message(), *doc->error());
    EXPECT_FALSE(view->errorPanel()->retryButton()->isVisible());
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("3 rækker"));
    ASSERT_TRUE(view->exportButton()->isVisible());

    QTemporaryDir dir;
    view->exportButton()->click();
    auto* panel = view->findChild<QFileDialog*>();
    ASSERT_NE(panel, nullptr);
    const QString path = dir.filePath(QStringLiteral("people.csv"));
    panel->selectFile(path);
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(path); }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    EXPECT_EQ(written, GridExport::renderText(*doc, GridRows{0, 1, 2}, std::nullopt, GridExport::Format::csv).value());
    EXPECT_TRUE(written.startsWith(QLatin1String("id,name"))) << written.toStdString();
    EXPECT_TRUE(written.contains(QLatin1String("Cy"))) << written.toStdString();
}

TEST_P(QueryEditorScreenTest, StopCancelsARunningQuery)
{
    doc->setText(postgres() ? QStringLiteral("SELECT pg_sleep(60)")
                            : QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"));
    QSignalSpy finished(doc, &QueryDocument::runFinished);
    view->runAllButton()->click();
    ASSERT_TRUE(doc->running());
    EXPECT_TRUE(view->stopButton()->isVisible());
    EXPECT_FALSE(view->runButton()->isVisible());
    EXPECT_FALSE(view->runAllButton()->isVisible());
    // The timer counts while it runs.
    ASSERT_TRUE(waitFor([&] {
        const QString shown = view->timerLabel()->text();
        return !shown.isEmpty() && shown != QStringLiteral("0:00");
    }));
    EXPECT_TRUE(view->timerLabel()->text().contains(QRegularExpression(QStringLiteral("^\\d+:\\d\\d$"))));
    view->stopButton()->click();
    waitForRun(finished);
    EXPECT_EQ(doc->error(), QString::fromUtf8(QueryDocument::cancelledMessage));
    EXPECT_EQ(view->resultStack()->currentWidget(), view->errorPanel());
    EXPECT_TRUE(view->runButton()->isVisible());
    EXPECT_FALSE(view->stopButton()->isVisible());
    EXPECT_TRUE(view->timerLabel()->text().isEmpty());
}

// A run left going by a tab that was closed holds the connection: the next run waits behind
// it, and Stop cannot reach it. The offer after the grace says so, in the database's own
// terms, not that the server does not answer, and stops that run.
TEST_P(QueryEditorScreenTest, StopBehindAClosedTabsRunSaysWhatHoldsTheConnection)
{
    {
        QueryDocument closed(QStringLiteral("Lukket"), QString(), workspace);
        closed.run(postgres() ? QStringLiteral("SELECT pg_sleep(60)")
                              : QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                               "SELECT count(*) FROM c"));
        ASSERT_TRUE(closed.running());
        // Closed once the run has reached the database (a call not started yet goes with its tab).
        QTest::qWait(300);
    }
    doc->setStopGrace(std::chrono::milliseconds(50));
    doc->setText(QStringLiteral("SELECT 1"));
    QSignalSpy finished(doc, &QueryDocument::runFinished);
    view->runAllButton()->click();
    ASSERT_TRUE(doc->running());
    view->stopButton()->click();
    ASSERT_TRUE(waitFor([&] { return view->closeOffer() != nullptr; }));
    EXPECT_TRUE(doc->stopWaitsBehindAnother());
    EXPECT_EQ(view->closeOffer()->windowTitle(), QStringLiteral("Forbindelsen er optaget"));
    EXPECT_EQ(view->closeOffer()->informativeText(),
              QStringLiteral("Forespørgslen er ikke startet: forbindelsen til %1 kører stadig en anden forespørgsel, "
                             "måske fra en fane, der er lukket.")
                  .arg(postgres() ? QStringLiteral("serveren") : QStringLiteral("databasefilen")));
    // Closing would wait behind that call too: the offer stops it, and the stopped run ends.
    buttonTitled(view->closeOffer(), QStringLiteral("Stop den anden forespørgsel"))->click();
    waitForRun(finished);
    EXPECT_EQ(doc->error(), QString::fromUtf8(QueryDocument::cancelledMessage));
    EXPECT_TRUE(waitFor([&] { return !view->closeOffer(); }));
    runAll(QStringLiteral("SELECT 2"));
    EXPECT_EQ(doc->result()->value(0, 0), QStringLiteral("2")) << "the connection is free again";
}

// Stop that the server never answers, in the workspace window: after the grace the query
// screen offers to close the connection, with waiting as the default; waiting leaves
// everything as it was, the next Stop offers again, and "Luk forbindelsen" closes the
// connection: the window shows its failure panel (in place of the screen that asked) and the
// run ends.
TEST(QueryEditorStalledTest, StopWithoutAnAnswerOffersToCloseTheConnection)
{
    SKIP_WITHOUT_POSTGRES();
    StalledServer server;
    ASSERT_TRUE(server.connect()) << server.workspace->state().message.toStdString();
    QueryDocument* doc = server.newQuery(std::chrono::milliseconds(100));
    AppModel app(server.store);
    WorkspaceView window(server.workspace.get(), server.store, &app);
    window.resize(1280, 800);
    window.show();
    server.workspace->tabList()->setSelectedTabID(server.workspace->tabList()->tabs().constFirst()->id());
    QueryEditorView* screen = nullptr;
    ASSERT_TRUE(waitFor([&] { return (screen = qobject_cast<QueryEditorView*>(window.tabScreen())) != nullptr; }));
    ASSERT_TRUE(server.runUntilStalled(doc));

    screen->stopButton()->click();
    ASSERT_TRUE(waitFor([&] { return screen->closeOffer() && screen->closeOffer()->isVisible(); }, 10000));
    QMessageBox* offer = screen->closeOffer();
    EXPECT_EQ(offer->windowTitle(), QStringLiteral("Serveren svarer ikke"));
    EXPECT_EQ(offer->text(), QStringLiteral("Serveren svarer ikke"));
    EXPECT_EQ(offer->informativeText(), QStringLiteral("Forespørgslen stopper ikke, fordi serveren ikke svarer. Luk forbindelsen for at "
                                                       "afbryde den – du kan forbinde igen bagefter."));
    EXPECT_EQ(offer->textFormat(), Qt::PlainText);
    ASSERT_TRUE(buttonTitled(offer, QStringLiteral("Vent")));
    EXPECT_EQ(offer->defaultButton(), buttonTitled(offer, QStringLiteral("Vent")));
    buttonTitled(offer, QStringLiteral("Vent"))->click();
    ASSERT_TRUE(waitFor([&] { return !screen->closeOffer(); }));
    EXPECT_TRUE(doc->running());
    EXPECT_EQ(window.page(), WorkspaceView::Page::connected);

    screen->stopButton()->click();
    ASSERT_TRUE(waitFor([&] { return screen->closeOffer() && screen->closeOffer()->isVisible(); }, 10000));
    buttonTitled(screen->closeOffer(), QStringLiteral("Luk forbindelsen"))->click();
    ASSERT_TRUE(waitFor([&] { return window.page() == WorkspaceView::Page::failed; }, 10000));
    auto* message = window.pageWidget()->findChild<QLabel*>(QStringLiteral("failureMessage"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QStringLiteral("Forbindelsen blev lukket, fordi serveren holdt op med at svare."));
    EXPECT_TRUE(waitFor([&] { return !doc->running(); }, 10000));
}

TEST_P(QueryEditorScreenTest, AClientSortShowsItsProgressAndStopDropsIt)
{
    runAll(QStringLiteral("SELECT 'b' AS a UNION ALL SELECT 'a'"));
    ASSERT_EQ(doc->rowCount(), 2);
    // The click returns before the sort is done: Stop and the sort's progress show meanwhile.
    doc->toggleSort(0);
    ASSERT_TRUE(doc->sorting());
    EXPECT_TRUE(view->stopButton()->isVisible());
    EXPECT_FALSE(view->runButton()->isHidden());
    const QProgressBar* progress = nullptr;
    for (const QProgressBar* bar : view->findChildren<QProgressBar*>()) {
        if (bar->accessibleName() == QStringLiteral("Sorterer"))
            progress = bar;
    }
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(view->timerLabel()->text(), QStringLiteral("Sorterer …"));
    view->stopButton()->click();
    EXPECT_FALSE(doc->sorting());
    EXPECT_FALSE(view->stopButton()->isVisible());
    EXPECT_FALSE(progress->isVisible());
    BackgroundPool::waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(doc->order());
    // Left to finish, the sort swaps in and the toolbar is as before.
    doc->toggleSort(0);
    ASSERT_TRUE(waitFor([&] { return !doc->sorting(); }));
    EXPECT_EQ(doc->value(0, 0), QStringLiteral("a"));
    EXPECT_FALSE(view->stopButton()->isVisible());
}

// In a long script the statement under the caret is found off the GUI thread: the key returns
// at once, the statement runs as the text stood at the key, and it flashes only where the text
// is still as it was. On production a writing statement there asks first.
TEST_P(QueryEditorScreenTest, ALongScriptsStatementIsFoundWithoutHoldingTheWindow)
{
    QString filler;
    while (filler.size() <= QueryEditorView::planAtOnce)
        filler += QStringLiteral("SELECT 1 AS one;\r\n");
    const QString select = QStringLiteral("SELECT 42 AS answer");
    const QString script = filler + select + QStringLiteral(";\n") + filler;
    // The text in the editor, the caret in the statement in the middle.
    const auto show = [&](const QString& text, const QString& statement) {
        doc->setText(text);
        ASSERT_TRUE(waitFor([&] { return !view->editor()->filling(); }));
        placeCaret(int(text.indexOf(statement) + 3));
    };
    show(script, select);
    QSignalSpy finished(doc, &QueryDocument::runFinished);
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(doc->running());
    view->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(view->editor(), QStringLiteral(" x"));
    waitForRun(finished);
    ASSERT_FALSE(doc->error()) << doc->error()->toStdString();
    EXPECT_EQ(doc->lastRunSQL(), select);
    EXPECT_EQ(doc->result()->value(0, 0), QStringLiteral("42"));
    EXPECT_TRUE(view->editor()->extraSelections().isEmpty());

    show(script, select);
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return !view->editor()->extraSelections().isEmpty() || finished.count() >= 2; }));
    ASSERT_EQ(view->editor()->extraSelections().size(), 1);
    EXPECT_EQ(view->editor()->extraSelections().first().cursor.selectionStart(), script.indexOf(select));
    waitForRun(finished, 2);
    EXPECT_EQ(doc->lastRunSQL(), select);

    ConnectionConfig config = workspace->config();
    config.environment = ConnectionEnvironment::production;
    workspace->sequence()->setConfig(config);
    const QString remove = QStringLiteral("DELETE FROM %1 WHERE id = 3").arg(table(QStringLiteral("people")));
    show(filler + remove + QStringLiteral(";\n") + filler, remove);
    view->runButton()->click();
    EXPECT_FALSE(view->confirmation());
    ASSERT_TRUE(waitFor([&] { return view->confirmation() != nullptr; }));
    EXPECT_EQ(view->confirmWrite(), remove);
    buttonTitled(view->confirmation(), QStringLiteral("Annuller"))->click();
    QTest::qWait(50);
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(session->rows(QStringLiteral("SELECT count(*) FROM %1").arg(table(QStringLiteral("people")))),
              QStringList{QStringLiteral("3")});
}

TEST_P(QueryEditorScreenTest, ProductionAsksBeforeAScriptThatWrites)
{
    ConnectionConfig config = workspace->config();
    config.environment = ConnectionEnvironment::production;
    workspace->sequence()->setConfig(config);
    const QString people = table(QStringLiteral("people"));
    const QString script = QStringLiteral("SELECT 1;\nDELETE FROM %1 WHERE id = 3").arg(people);

    // Annuller: nothing runs.
    doc->setText(script);
    view->runAllButton()->click();
    ASSERT_TRUE(view->confirmation());
    EXPECT_EQ(view->confirmWrite(), script);
    EXPECT_FALSE(doc->running());
    EXPECT_EQ(view->confirmation()->informativeText(),
              QStringLiteral("Forespørgslen kan ændre data i %1, som er markeret som produktion.").arg(config.displayName()));
    buttonTitled(view->confirmation(), QStringLiteral("Annuller"))->click();
    EXPECT_FALSE(view->confirmWrite());
    QTest::qWait(50);
    EXPECT_FALSE(doc->running());
    EXPECT_EQ(session->rows(QStringLiteral("SELECT count(*) FROM %1").arg(people)), QStringList{QStringLiteral("3")});

    // Kør: the text as it stood when the alert opened runs.
    view->runAllButton()->click();
    ASSERT_TRUE(view->confirmation());
    doc->setText(QStringLiteral("SELECT 'edited meanwhile'"));
    QSignalSpy finished(doc, &QueryDocument::runFinished);
    buttonTitled(view->confirmation(), QStringLiteral("Kør"))->click();
    waitForRun(finished);
    EXPECT_EQ(doc->lastRunSQL(), script);
    EXPECT_EQ(session->rows(QStringLiteral("SELECT count(*) FROM %1").arg(people)), QStringList{QStringLiteral("2")});

    // The caret in the SELECT of a writing script: only that statement is judged.
    doc->setText(script);
    placeCaret(3);
    view->runButton()->click();
    EXPECT_FALSE(view->confirmation());
    waitForRun(finished, 2);
    EXPECT_TRUE(doc->lastRunSQL().startsWith(QLatin1String("SELECT 1"))) << doc->lastRunSQL().toStdString();
    EXPECT_FALSE(doc->lastRunSQL().contains(QLatin1String("DELETE")));

    // Two reading statements run at once; so does a writing one elsewhere.
    runAll(QStringLiteral("SELECT 1; SELECT 2"));
    EXPECT_FALSE(view->confirmation());
    config.environment = ConnectionEnvironment::staging;
    workspace->sequence()->setConfig(config);
    runAll(script);
    EXPECT_FALSE(view->confirmation());
    EXPECT_FALSE(doc->error());
}

// Whichever way the production question is answered, the editor has the keys again: the next
// Ctrl+Return runs without a click first.
TEST_P(QueryEditorScreenTest, TheEditorHasTheKeysAgainOnceProductionIsAnswered)
{
    ConnectionConfig config = workspace->config();
    config.environment = ConnectionEnvironment::production;
    workspace->sequence()->setConfig(config);
    const QString remove = QStringLiteral("DELETE FROM %1 WHERE id = 3").arg(table(QStringLiteral("people")));
    QSignalSpy finished(doc, &QueryDocument::runFinished);
    for (const char* answer : {"Annuller", "Kør"}) {
        SCOPED_TRACE(answer);
        doc->setText(remove);
        view->editor()->setFocus();
        ASSERT_TRUE(waitFor([&] { return view->editor()->hasFocus(); }));
        QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(waitFor([&] { return view->confirmation() != nullptr; }));
        QApplication::setActiveWindow(view->confirmation());
        buttonTitled(view->confirmation(), QString::fromUtf8(answer))->click();
        ASSERT_TRUE(waitFor([&] { return !view->confirmation(); }));
        EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == view->editor(); }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    }
    waitForRun(finished);
    doc->setText(QStringLiteral("SELECT 7"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    waitForRun(finished, 2);
    EXPECT_EQ(doc->lastRunSQL(), QStringLiteral("SELECT 7"));
}

TEST_P(QueryEditorScreenTest, HistoryListPicksIntoTheEditor)
{
    runAll(QStringLiteral("SELECT name FROM %1 WHERE id = 1").arg(table(QStringLiteral("people"))));
    runAll(QStringLiteral("select 'Second'"));
    workspace->history()->record(QStringLiteral("SELECT 'other connection'"), QUuid::createUuid());

    doc->setText(QString());
    view->historyButton()->click();
    HistoryList* list = view->historyList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->size(), QSize(460, 360));
    EXPECT_TRUE(list->searchField()->text().isEmpty());
    EXPECT_EQ(list->searchField()->placeholderText(), QStringLiteral("Søg i historik"));
    ASSERT_EQ(list->list()->count(), 2);
    EXPECT_EQ(list->list()->item(0)->text(), QStringLiteral("select 'Second'"));

    // Dates are told relative to the list's clock.
    const QDateTime ran = workspace->history()->entries().first().date;
    list->setClock([ran] { return ran.addDays(2); });
    EXPECT_EQ(list->list()->item(0)->data(Qt::UserRole + 1).toString(), QStringLiteral("i forgårs"));

    QTest::keyClicks(list->searchField(), QStringLiteral("SECOND"));
    ASSERT_EQ(list->list()->count(), 1);
    QTest::keyClicks(list->searchField(), QStringLiteral(" "));
    EXPECT_EQ(list->list()->count(), 0);
    EXPECT_TRUE(list->emptyLabel()->isVisible());
    EXPECT_EQ(list->emptyLabel()->text(), QStringLiteral("Ingen historik endnu"));
    list->searchField()->clear();
    ASSERT_EQ(list->list()->count(), 2);

    // A click anywhere in the row, blank space included, picks it and closes the list.
    const QString picked = list->entries()[1].sql;
    QListWidget* rows = list->list();
    const QRect second = rows->visualItemRect(rows->item(1));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, QPoint(second.right() - 5, second.center().y()));
    EXPECT_EQ(doc->text(), picked);
    ASSERT_TRUE(waitFor([&] { return !view->historyList(); }));

    // Appended after a line feed, never a second one.
    view->insertFromHistory(QStringLiteral("SELECT 3"));
    EXPECT_EQ(doc->text(), picked + QStringLiteral("\nSELECT 3"));
    doc->setText(QStringLiteral("x\n"));
    view->insertFromHistory(QStringLiteral("SELECT 4"));
    EXPECT_EQ(doc->text(), QStringLiteral("x\nSELECT 4"));
    EXPECT_EQ(view->editor()->toPlainText(), doc->text());
}

TEST_P(QueryEditorScreenTest, CompletionOffersObjectAndColumnNames)
{
    ASSERT_TRUE(waitFor([&] { return view->columnNames().contains(QStringLiteral("note")); }));
    const QStringList words = view->completionWords();
    EXPECT_TRUE(words.contains(QStringLiteral("name")));
    EXPECT_EQ(words.mid(0, workspace->objectNames().size()), workspace->objectNames());
    if (postgres()) {
        // Another schema's columns are not offered; a quote in the schema name still reads.
        workspace->catalog()->setCurrentSchema(QStringLiteral("it's"));
        view->loadColumnNames();
        ASSERT_TRUE(waitFor([&] { return view->columnNames().isEmpty(); }));
    }
}

// ---- the row inspector

class RowInspectorTest : public QueryEditorScreenTest {
protected:
    void SetUp() override
    {
        QueryEditorScreenTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        inspector = std::make_unique<RowInspector>(workspace);
        inspector->resize(320, 600);
        inspector->show();
    }
    void TearDown() override
    {
        inspector.reset();
        QueryEditorScreenTest::TearDown();
    }

    TableBrowser* openTable(const QString& name)
    {
        workspace->openTable(objectNamed(name), true);
        TableBrowser* browser = workspace->tabList()->selectedTab()->table();
        EXPECT_TRUE(BrowserSession::settle(*browser));
        EXPECT_EQ(inspector->source(), browser);
        return browser;
    }
    FieldEditor* field(const QString& name) const { return inspectorField(*inspector, name); }
    // Types into a field's editor and leaves it, as a user would.
    void edit(FieldEditor* f, const QString& text, bool replace = true)
    {
        QApplication::setActiveWindow(inspector.get());
        f->editor()->setFocus();
        ASSERT_TRUE(waitFor([&] { return f->editor()->hasFocus(); }));
        if (replace)
            f->editor()->selectAll();
        else
            f->editor()->moveCursor(QTextCursor::End);
        if (text.isEmpty())
            QTest::keyClick(f->editor(), Qt::Key_Backspace);
        else
            typeText(f->editor(), text);
    }
    void leave()
    {
        QApplication::setActiveWindow(view.get());
        view->editor()->setFocus();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<RowInspector> inspector;
};

TEST_P(RowInspectorTest, QueryTabRowsAreShownReadOnly)
{
    ASSERT_EQ(inspector->source(), doc);
    EXPECT_EQ(inspector->emptyTitle(), QStringLiteral("Ingen række valgt"));
    EXPECT_EQ(inspector->emptyDescription(), QStringLiteral("Vælg én række for at se alle felter."));

    runAll(QStringLiteral("SELECT id, name, note FROM %1 ORDER BY id").arg(table(QStringLiteral("people"))));
    view->grid()->selectRow(1);
    ASSERT_TRUE(inspector->showsFields());
    ASSERT_EQ(inspector->fieldEditors().size(), 3);
    EXPECT_EQ(field(QStringLiteral("name"))->text(), QStringLiteral("Bo"));
    FieldEditor* note = field(QStringLiteral("note"));
    EXPECT_TRUE(note->isNull());
    EXPECT_EQ(note->text(), QStringLiteral("NULL"));
    EXPECT_TRUE(note->valueLabel()->font().italic());
    EXPECT_FALSE(note->editable());
    EXPECT_FALSE(note->nullButton()->isVisible());
    EXPECT_FALSE(note->editor()->isVisible());

    // The editors stay and reload for another row; the empty text is not NULL.
    const QList<FieldEditor*> before = inspector->fieldEditors();
    doc->setSelectedRows({2});
    EXPECT_EQ(inspector->fieldEditors(), before);
    EXPECT_FALSE(note->isNull());
    EXPECT_EQ(note->text(), QString());
    EXPECT_FALSE(note->valueLabel()->font().italic());

    // The client sort's order is followed.
    doc->toggleSort(1);
    doc->toggleSort(1);  // descending: Cy, Bo, Ada
    ASSERT_TRUE(waitFor([&] { return !doc->sorting(); }));
    doc->setSelectedRows({0});
    EXPECT_EQ(field(QStringLiteral("name"))->text(), QStringLiteral("Cy"));

    doc->setSelectedRows({0, 1, 2});
    EXPECT_FALSE(inspector->showsFields());
    EXPECT_EQ(inspector->emptyTitle(), QStringLiteral("3 rækker valgt"));
    doc->setSelectedRows({3});
    EXPECT_EQ(inspector->emptyTitle(), QStringLiteral("Ingen række valgt"));

    workspace->tabList()->setSelectedTabID(std::nullopt);
    EXPECT_EQ(inspector->source(), nullptr);
    EXPECT_EQ(inspector->emptyTitle(), QStringLiteral("Ingen række valgt"));
    EXPECT_EQ(inspector->emptyDescription(), QString());
}

// A long column name or type, and a value of one long word (a hash, a token), stay inside the
// inspector's column: the name and type are shortened, the value goes on over as many lines as
// it needs, and "Sæt NULL" stays in reach.
TEST_P(RowInspectorTest, LongNamesTypesAndWordsStayInsideTheColumn)
{
    const QString name(60, QLatin1Char('c'));  // PostgreSQL keeps 63 bytes of a name
    const QString type = postgres() ? QStringLiteral("text") : QString(60, QLatin1Char('T'));
    const QString word = QStringLiteral("0123456789abcdef").repeated(8);
    const auto expectInside = [&] {
        QCoreApplication::processEvents();
        auto* scroll = inspector->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        const int room = scroll->viewport()->width();
        for (FieldEditor* f : inspector->fieldEditors()) {
            EXPECT_LE(f->mapTo(scroll->viewport(), QPoint(f->width(), 0)).x(), room) << f->column().name.toStdString();
            if (f->nullButton()->isVisible()) {
                EXPECT_LE(f->nullButton()->mapTo(scroll->viewport(), QPoint(f->nullButton()->width(), 0)).x(), room);
            }
        }
    };

    runAll(QStringLiteral("SELECT '%1' AS \"%2\", 1 AS n").arg(word, name));
    view->grid()->selectRow(0);
    ASSERT_TRUE(inspector->showsFields());
    expectInside();
    EXPECT_EQ(field(name)->text(), word);
    EXPECT_EQ(field(name)->nameLabel()->text(), name);
    EXPECT_GT(field(name)->valueLabel()->height(), 2 * field(name)->valueLabel()->fontMetrics().lineSpacing());

    runAll(QStringLiteral("CREATE TABLE %1(id integer PRIMARY KEY, \"%2\" %3); INSERT INTO %1 VALUES (1, '%4')")
               .arg(table(QStringLiteral("wide")), name, type, word));
    TableBrowser* browser = openTable(QStringLiteral("wide"));
    browser->setSelectedRows({0});
    ASSERT_TRUE(inspector->showsFields());
    ASSERT_TRUE(field(name)->editable());
    EXPECT_TRUE(field(name)->nullButton()->isVisible());
    expectInside();
}

// A read-only value reaches the accessibility bus with its column's name: the name as the
// label's name, the value as its value and text.
TEST_P(RowInspectorTest, ReadOnlyValuesReachTheAccessibilityBus)
{
    const auto heard = [](FieldEditor* f) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(f->valueLabel());
        QAccessibleTextInterface* text = iface ? iface->textInterface() : nullptr;
        return QStringList{iface ? iface->text(QAccessible::Name) : QString(), iface ? iface->text(QAccessible::Value) : QString(),
                           text ? text->text(0, text->characterCount()) : QString()};
    };
    runAll(QStringLiteral("SELECT id, name, note FROM %1 ORDER BY id").arg(table(QStringLiteral("people"))));
    view->grid()->selectRow(0);
    ASSERT_TRUE(inspector->showsFields());
    EXPECT_EQ(heard(field(QStringLiteral("name"))), (QStringList{"name", "Ada", "Ada"}));
    EXPECT_EQ(heard(field(QStringLiteral("note"))), (QStringList{"note", "first", "first"}));
    doc->setSelectedRows({1});
    EXPECT_EQ(heard(field(QStringLiteral("name"))), (QStringList{"name", "Bo", "Bo"}));
    EXPECT_EQ(heard(field(QStringLiteral("note"))), (QStringList{"note", "NULL", "NULL"}));

    // A view's rows cannot be edited: read-only there too.
    ASSERT_TRUE(session->run(QStringLiteral("CREATE VIEW %1 AS SELECT * FROM %2")
                                 .arg(table(QStringLiteral("people_v")), table(QStringLiteral("people")))));
    DBObject peopleView = objectNamed(QStringLiteral("people_v"));
    peopleView.kind = ObjectKind::view;
    workspace->openTable(peopleView, true);
    TableBrowser* browser = workspace->tabList()->selectedTab()->table();
    ASSERT_TRUE(BrowserSession::settle(*browser));
    browser->setSelectedRows({2});
    ASSERT_TRUE(inspector->showsFields());
    FieldEditor* name = field(QStringLiteral("name"));
    ASSERT_FALSE(name->editable());
    EXPECT_EQ(heard(name), (QStringList{"name", "Cy", "Cy"}));
}

TEST_P(RowInspectorTest, TableTabEditsBecomePendingEdits)
{
    TableBrowser* browser = openTable(QStringLiteral("people"));
    const qint64 name = columnIndex(*browser, QStringLiteral("name"));
    const qint64 note = columnIndex(*browser, QStringLiteral("note"));
    browser->setSelectedRows({0});
    ASSERT_TRUE(inspector->showsFields());
    EXPECT_TRUE(field(QStringLiteral("id"))->keyIcon()->isVisibleTo(inspector.get()));
    EXPECT_FALSE(field(QStringLiteral("name"))->keyIcon()->isVisibleTo(inspector.get()));
    FieldEditor* nameField = field(QStringLiteral("name"));
    ASSERT_TRUE(nameField->editable());
    EXPECT_EQ(nameField->text(), QStringLiteral("Ada"));
    EXPECT_EQ(nameField->nullButton()->text(), QStringLiteral("Sæt NULL"));

    // Typed and left: a pending update of that cell, which the grid shows as edited.
    edit(nameField, QStringLiteral("Alma"));
    EXPECT_FALSE(browser->hasUnsavedEdits()) << "nothing is written while the field has the focus";
    leave();
    EXPECT_EQ(browser->value(0, name), QStringLiteral("Alma"));
    EXPECT_EQ(browser->cellState(0, name), CellState::edited);
    EXPECT_EQ(nameField->text(), QStringLiteral("Alma"));

    // Sæt NULL, then the field shows NULL and the button is a disabled "NULL".
    FieldEditor* noteField = field(QStringLiteral("note"));
    noteField->nullButton()->click();
    EXPECT_EQ(browser->value(0, note), std::nullopt);
    EXPECT_TRUE(noteField->isNull());
    EXPECT_EQ(noteField->nullButton()->text(), QStringLiteral("NULL"));
    EXPECT_FALSE(noteField->nullButton()->isEnabled());
    EXPECT_EQ(noteField->editor()->placeholderText(), QStringLiteral("NULL"));

    // A NULL field left without typing stays NULL; typing into it sets the text.
    const EditSession edits = browser->edits();
    edit(noteField, QString(), false);
    leave();
    EXPECT_EQ(browser->edits(), edits);
    edit(noteField, QStringLiteral("typed"), false);
    leave();
    EXPECT_EQ(browser->value(0, note), QStringLiteral("typed"));
    EXPECT_FALSE(noteField->isNull());

    // A text deleted completely is an empty text, not NULL.
    browser->setSelectedRows({1});
    edit(nameField, QString());
    leave();
    EXPECT_EQ(browser->value(1, name), QString());

    ASSERT_EQ(commitAndWait(*browser), std::nullopt);
    EXPECT_EQ(session->rows(QStringLiteral("SELECT id, name, note FROM %1 ORDER BY id").arg(table(QStringLiteral("people")))),
              (QStringList{QStringLiteral("1|Alma|typed"), QStringLiteral("2||NULL"), QStringLiteral("3|Cy|")}));
}

// Showing a row puts its values into the fields' editors: no edit, so the tab never reads as
// holding one meanwhile (its mark, and the window's, flickered once for every field).
TEST_P(RowInspectorTest, ShowingARowIsNoEdit)
{
    TableBrowser* browser = openTable(QStringLiteral("people"));
    QSignalSpy openEdits(browser, &GridSource::openEditChanged);
    bool everEdited = false;
    QObject::connect(browser, &GridSource::openEditChanged, [&] { everEdited |= browser->hasUnsavedChanges(); });
    for (const qint64 row : {0, 1, 2, 0}) {
        browser->setSelectedRows({row});
        ASSERT_TRUE(inspector->showsFields());
    }
    EXPECT_EQ(openEdits.count(), 0);
    EXPECT_FALSE(everEdited);

    // What is typed still is one.
    edit(field(QStringLiteral("name")), QStringLiteral("Alma"));
    EXPECT_GT(openEdits.count(), 0);
    EXPECT_TRUE(everEdited);
    leave();
}

TEST_P(RowInspectorTest, PastingWhatHoldsNoTextLeavesFieldAndEditorAsTheyWere)
{
    // A clipboard with no formats at all (cleared, or its owner gone) once ended the program
    // on Ctrl+V in an inspector field. Text still pastes.
    TableBrowser* browser = openTable(QStringLiteral("people"));
    const qint64 name = columnIndex(*browser, QStringLiteral("name"));
    browser->setSelectedRows({0});
    ASSERT_TRUE(inspector->showsFields());
    FieldEditor* nameField = field(QStringLiteral("name"));
    ASSERT_TRUE(nameField->editable());
    SQLTextView* sql = view->editor();
    sql->setSqlText(QStringLiteral("SELECT 1"));

    const struct {
        const char* what;
        std::function<QMimeData*()> make;
        QString pasted;  // what replaces the selected text; none leaves it
    } contents[] = {
        {"no formats", [] { return new QMimeData; }, QString()},
        {"only an image", [] {
             auto* data = new QMimeData;
             data->setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n", 6));
             return data;
         },
         QString()},
        {"text", [] {
             auto* data = new QMimeData;
             data->setText(QStringLiteral("B\u00a0e"));
             return data;
         },
         QStringLiteral("B\u00a0e")},
    };
    const QKeyCombination keys[] = {QKeyCombination(Qt::ControlModifier, Qt::Key_V),
                                    QKeyCombination(Qt::ShiftModifier, Qt::Key_Insert)};
    for (const auto& c : contents) {
        for (QKeyCombination key : keys) {
            SCOPED_TRACE(std::string(c.what) + ", " + QKeySequence(key).toString().toStdString());
            const QString fieldBefore = browser->value(0, name).value_or(QStringLiteral("NULL"));
            QApplication::clipboard()->setMimeData(c.make());
            QApplication::setActiveWindow(inspector.get());
            nameField->editor()->setFocus();
            ASSERT_TRUE(waitFor([&] { return nameField->editor()->hasFocus(); }));
            nameField->editor()->selectAll();
            QTest::keyClick(nameField->editor(), key.key(), key.keyboardModifiers());
            leave();
            EXPECT_EQ(browser->value(0, name).value_or(QStringLiteral("NULL")), c.pasted.isNull() ? fieldBefore : c.pasted);

            const QString sqlBefore = sql->sqlText();
            QApplication::clipboard()->setMimeData(c.make());
            sql->selectAll();
            QTest::keyClick(sql, key.key(), key.keyboardModifiers());
            EXPECT_EQ(sql->sqlText(), c.pasted.isNull() ? sqlBefore : c.pasted);
        }
    }
}

TEST_P(RowInspectorTest, AnEditIsDroppedWhenItsRowOrPageChangedBeforeItIsLeft)
{
    TableBrowser* browser = openTable(QStringLiteral("people"));
    const qint64 name = columnIndex(*browser, QStringLiteral("name"));
    browser->setSelectedRows({0});
    FieldEditor* nameField = field(QStringLiteral("name"));

    // Another row is selected while the field still has the focus: neither row changes.
    edit(nameField, QStringLiteral("for row one"));
    browser->setSelectedRows({1});
    EXPECT_EQ(nameField->text(), QStringLiteral("Bo"));
    leave();
    EXPECT_FALSE(browser->hasUnsavedEdits());
    EXPECT_EQ(browser->value(0, name), QStringLiteral("Ada"));
    EXPECT_EQ(browser->value(1, name), QStringLiteral("Bo"));

    // A reload while the field holds typed text: the text first becomes the pending edit of
    // the row it was typed for, so the reload waits; once that is discarded the new page
    // arrives under the same row index, and the edit is not applied to it.
    browser->setSelectedRows({0});
    edit(nameField, QStringLiteral("for the old page"));
    session->run(QStringLiteral("UPDATE %1 SET name = 'Abe' WHERE id = 1").arg(table(QStringLiteral("people"))));
    EXPECT_FALSE(browser->reload(false));
    EXPECT_EQ(browser->value(0, name), QStringLiteral("for the old page"));
    browser->discardEditsAndContinue();
    ASSERT_TRUE(BrowserSession::settle(*browser));
    browser->setSelectedRows({0});
    leave();
    EXPECT_FALSE(browser->hasUnsavedEdits());
    // (PostgreSQL may return the updated row elsewhere in the unsorted page.)
    const QStringList names = columnTexts(*browser, name);
    EXPECT_TRUE(names.contains(QStringLiteral("Abe")));
    EXPECT_FALSE(names.contains(QStringLiteral("for the old page")));

    // An edit whose row stays put is still written, to that row.
    edit(nameField, QStringLiteral("Ane"));
    leave();
    QStringList expected = names;
    expected[0] = QStringLiteral("Ane");
    EXPECT_EQ(columnTexts(*browser, name), expected);

    // A field that was not told of the new page (its reload still to come) drops its edit
    // too: nothing is written into a page it was not typed for.
    ASSERT_EQ(commitAndWait(*browser), std::nullopt);
    ASSERT_TRUE(BrowserSession::settle(*browser));
    browser->setSelectedRows({0});
    GridColumn nameColumn;
    for (const GridColumn& c : browser->gridColumns()) {
        if (c.name == QStringLiteral("name"))
            nameColumn = c;
    }
    FieldEditor lone(browser, nameColumn);
    lone.show();
    lone.showRow(0);
    const QString before = lone.text();
    QApplication::setActiveWindow(&lone);
    lone.editor()->setFocus();
    ASSERT_TRUE(waitFor([&] { return lone.editor()->hasFocus(); }));
    lone.editor()->selectAll();
    // Typed while the new page is on its way (what was typed before the reload would have
    // become a pending edit of the old page).
    ASSERT_TRUE(browser->reload(false));
    QTest::keyClicks(lone.editor(), QStringLiteral("typed on the old page"));
    ASSERT_TRUE(BrowserSession::settle(*browser));
    browser->setSelectedRows({0});
    QApplication::setActiveWindow(view.get());
    view->editor()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(browser->hasUnsavedEdits());
    EXPECT_FALSE(columnTexts(*browser, name).contains(QStringLiteral("typed on the old page")));
    EXPECT_TRUE(columnTexts(*browser, name).contains(before));
}

// A line break the user types is a line feed: also after text typed on an empty line between
// two stored CR LF (typing there takes over the format of the break before it), over a
// selection, and with Shift held (which would insert U+2028). The stored line ends stay.
TEST_P(RowInspectorTest, TypedLineBreaksAreLineFeeds)
{
    const QString notes = table(QStringLiteral("notes"));
    const QString crlf = postgres() ? QStringLiteral("E'\\r\\n'") : QStringLiteral("char(13, 10)");
    ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY, body text);"
                                            "INSERT INTO %1 VALUES (1, 'a' || %2 || %2 || 'bc' || %2)")
                                 .arg(notes, crlf)));
    workspace->catalog()->loadObjects();
    ASSERT_TRUE(waitFor([&] { return workspace->objectNames().contains(QStringLiteral("notes")); }));
    TableBrowser* browser = openTable(QStringLiteral("notes"));
    browser->setSelectedRows({0});
    FieldEditor* body = field(QStringLiteral("body"));
    QApplication::setActiveWindow(inspector.get());
    body->editor()->setFocus();
    ASSERT_TRUE(waitFor([&] { return body->editor()->hasFocus(); }));
    QTextCursor caret = body->editor()->textCursor();
    caret.setPosition(body->editor()->document()->findBlockByNumber(1).position());
    body->editor()->setTextCursor(caret);
    QTest::keyClicks(body->editor(), QStringLiteral("x"));
    QTest::keyClick(body->editor(), Qt::Key_Return);
    caret.setPosition(body->editor()->document()->findBlockByNumber(3).position());
    caret.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    body->editor()->setTextCursor(caret);
    QTest::keyClick(body->editor(), Qt::Key_Return);
    QTest::keyClick(body->editor(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(body->editor(), Qt::Key_Return, Qt::ShiftModifier);
    leave();
    ASSERT_EQ(commitAndWait(*browser), std::nullopt);
    const QString hex = postgres() ? QStringLiteral("encode(convert_to(body, 'UTF8'), 'hex')") : QStringLiteral("lower(hex(body))");
    EXPECT_EQ(session->rows(QStringLiteral("SELECT %1 FROM %2").arg(hex, notes)),
              QStringList{QStringLiteral("610d0a780a0d0a0a0d0a0a")});
}

TEST_P(RowInspectorTest, JsonIsShownLaidOutAndCommittedExactly)
{
    const QString docs = table(QStringLiteral("docs"));
    const QString big = QStringLiteral(R"({"b": 1, "a": {"y": 12345678901234567890123, "x": 0.1000000000000000055511151231257827}})");
    const QString raw = QStringLiteral(R"({"z": 1, "a": 2, "a": 3})");
    if (postgres()) {
        ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY, body jsonb, raw json, upper text);"
                                                "INSERT INTO %1 VALUES (1, '%2', '%3', '{\"b\":1}'), (2, '7', NULL, NULL)")
                                     .arg(docs, big, raw)));
    } else {
        ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY, body jsonb, raw json, upper JSON);"
                                                "INSERT INTO %1 VALUES (1, '%2', '%3', '{\"b\":1}'), (2, '7', NULL, NULL)")
                                     .arg(docs, big, raw)));
    }
    workspace->catalog()->loadObjects();
    TableBrowser* browser = openTable(QStringLiteral("docs"));
    browser->setSelectedRows({0});
    const qint64 bodyColumn = columnIndex(*browser, QStringLiteral("body"));
    const qint64 rawColumn = columnIndex(*browser, QStringLiteral("raw"));
    FieldEditor* body = field(QStringLiteral("body"));
    FieldEditor* rawField = field(QStringLiteral("raw"));

    // Keys sorted for PostgreSQL's jsonb, in their order for json (whose text keeps it) and on
    // SQLite, every digit kept; duplicate keys stay, in their order.
    const QString shownBody = postgres()
        ? QStringLiteral("{\n  \"a\": {\n    \"x\": 0.1000000000000000055511151231257827,\n"
                         "    \"y\": 12345678901234567890123\n  },\n  \"b\": 1\n}")
        : QStringLiteral("{\n  \"b\": 1,\n  \"a\": {\n    \"y\": 12345678901234567890123,\n"
                         "    \"x\": 0.1000000000000000055511151231257827\n  }\n}");
    EXPECT_EQ(body->text(), shownBody);
    EXPECT_EQ(rawField->text(), QStringLiteral("{\n  \"z\": 1,\n  \"a\": 2,\n  \"a\": 3\n}"));
    EXPECT_EQ(field(QStringLiteral("upper"))->text(), QStringLiteral("{\"b\":1}"));

    // Laid out anew (and for jsonb, keys reordered, a number written another way): nothing was
    // changed, nothing is committed.
    edit(body, postgres() ? QStringLiteral(R"({"b":1e0,"a":{"y":12345678901234567890123,"x":0.1000000000000000055511151231257827}})") : QStringLiteral(R"({"b":1,"a":{"y":12345678901234567890123,"x":0.1000000000000000055511151231257827}})"));
    leave();
    EXPECT_FALSE(browser->hasUnsavedEdits());

    // One digit far past a double's precision is a change, committed without rounding.
    QString changed = shownBody;
    changed.replace(QStringLiteral("12345678901234567890123"), QStringLiteral("12345678901234567890124"));
    edit(body, changed);
    leave();
    EXPECT_EQ(browser->value(0, bodyColumn),
              postgres() ? QStringLiteral(R"({"a":{"x":0.1000000000000000055511151231257827,"y":12345678901234567890124},"b":1})")
                         : QStringLiteral(R"({"b":1,"a":{"y":12345678901234567890124,"x":0.1000000000000000055511151231257827}})"));

    // Duplicate keys and their order survive an edit of another member.
    edit(rawField, QStringLiteral("{\n  \"z\": 5,\n  \"a\": 2,\n  \"a\": 3\n}"));
    leave();
    EXPECT_EQ(browser->value(0, rawColumn), QStringLiteral(R"({"z":5,"a":2,"a":3})"));

    // A bare number is shown as stored and an edit of it is committed as typed; so is text
    // that is not JSON.
    browser->setSelectedRows({1});
    EXPECT_EQ(body->text(), QStringLiteral("7"));
    edit(body, QStringLiteral("not json {"));
    leave();
    EXPECT_EQ(browser->value(1, bodyColumn), QStringLiteral("not json {"));
    browser->setValue(QStringLiteral("7"), 1, bodyColumn);  // back, so the save stays valid JSON
    EXPECT_FALSE(browser->edits().updates.contains(1));

    ASSERT_EQ(commitAndWait(*browser), std::nullopt);
    const QString read = postgres()
        ? QStringLiteral("SELECT body->'a'->>'y', raw::text FROM %1 WHERE id = 1").arg(docs)
        : QStringLiteral("SELECT json_extract(body, '$.a.y'), raw FROM %1 WHERE id = 1").arg(docs);
    const QStringList rows = session->rows(read);
    ASSERT_EQ(rows.size(), 1);
    if (postgres())
        EXPECT_EQ(rows[0], QStringLiteral(R"(12345678901234567890124|{"z":5,"a":2,"a":3})"));
    else
        EXPECT_TRUE(rows[0].endsWith(QStringLiteral(R"(|{"z":5,"a":2,"a":3})"))) << rows[0].toStdString();
}

TEST_P(RowInspectorTest, TheWorkspaceWindowShowsTheQueryScreenAndTheInspector)
{
    QTemporaryDir dir;
    ConnectionStore store(dir.path());
    AppModel app(store);
    WorkspaceView window(workspace, store, &app);
    window.resize(1280, 800);
    window.show();
    workspace->tabList()->setSelectedTabID(workspace->tabList()->tabs().constFirst()->id());
    ASSERT_EQ(window.page(), WorkspaceView::Page::connected);
    auto* screen = qobject_cast<QueryEditorView*>(window.tabScreen());
    ASSERT_NE(screen, nullptr) << window.tabScreen()->metaObject()->className();
    EXPECT_EQ(screen->document(), doc);
    auto* side = qobject_cast<RowInspector*>(window.inspectorColumn());
    ASSERT_NE(side, nullptr);
    window.setShowInspector(true);
    EXPECT_TRUE(side->isVisible());

    runAll(QStringLiteral("SELECT id, name FROM %1 ORDER BY id").arg(table(QStringLiteral("people"))));
    screen->grid()->selectRow(2);
    ASSERT_TRUE(side->showsFields());
    ASSERT_EQ(side->fieldEditors().size(), 2);
    EXPECT_EQ(side->fieldEditors()[1]->text(), QStringLiteral("Cy"));
}

// A row of many columns: a hidden inspector makes no field at all; shown, it makes the fields
// in view and a view's height more, and the others as the list is scrolled or tabbed to them,
// in the columns' order and spaced as one list that was as long before they were made.
TEST_P(RowInspectorTest, AWideRowIsReadWhileShownAndItsFieldsMadeAsTheyComeIntoView)
{
    constexpr int columns = 120;
    QStringList names, first, second;
    for (int c = 0; c < columns; ++c) {
        names << QStringLiteral("c%1 integer%2").arg(c).arg(c == 0 ? QStringLiteral(" PRIMARY KEY") : QString());
        first << QString::number(c * 10);
        second << QString::number(c * 10 + 1);
    }
    ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE %1 (%2); INSERT INTO %1 VALUES (%3), (%4)")
                                 .arg(table(QStringLiteral("wide")), names.join(QStringLiteral(", ")),
                                      first.join(QStringLiteral(", ")), second.join(QStringLiteral(", ")))));
    workspace->catalog()->loadObjects();
    ASSERT_TRUE(waitFor([&] { return workspace->objectNames().contains(QStringLiteral("wide")); }));
    inspector->hide();
    TableBrowser* browser = openTable(QStringLiteral("wide"));
    browser->setSelectedRows({0});
    EXPECT_TRUE(inspector->fieldEditors().isEmpty()) << "a hidden inspector made its fields";

    inspector->show();
    ASSERT_TRUE(inspector->showsFields());
    EXPECT_FALSE(inspector->fieldEditors().isEmpty());
    QTest::qWait(300);
    const qsizetype inView = inspector->fieldEditors().size();
    EXPECT_GT(inView, 8);
    EXPECT_LT(inView, columns / 2) << "fields made far below the view";
    // The fields not made yet have their room: the list scrolls as far as it will with all.
    QScrollBar* bar = inspector->findChild<QScrollArea*>()->verticalScrollBar();
    const int range = bar->maximum();

    // Tab from the last field made reaches the next one.
    QApplication::setActiveWindow(inspector.get());
    QWidget* last = inspector->fieldEditors().constLast()->editor();
    last->setFocus();
    ASSERT_TRUE(waitFor([&] { return last->hasFocus(); }));
    ASSERT_GT(inspector->fieldEditors().size(), inView);
    QWidget* next = inspector->fieldEditors()[inView]->editor();
    ASSERT_TRUE(waitFor([&] { return next->isVisible(); }));
    QTest::keyClick(last, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);

    // Scrolled to its end, the list makes the fields on the way there and stays at its end.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitFor([&] { return inspector->fieldEditors().size() == columns; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(bar->maximum(), range);
    browser->setSelectedRows({1});
    QCoreApplication::processEvents();
    int bottom = -1;
    for (int c = 0; c < columns; ++c) {
        FieldEditor* f = inspector->fieldEditors()[c];
        EXPECT_EQ(f->column().name, QStringLiteral("c%1").arg(c));
        EXPECT_EQ(f->text(), QString::number(c * 10 + 1));
        const int top = f->mapTo(inspector.get(), QPoint()).y();
        if (bottom >= 0) {
            EXPECT_EQ(top - bottom, 14) << "between c" << c - 1 << " and c" << c;
        }
        bottom = top + f->height();
    }

    // Hidden again, it follows nothing until shown.
    inspector->hide();
    browser->setSelectedRows({0});
    EXPECT_EQ(inspector->fieldEditors()[3]->text(), QStringLiteral("31"));
    inspector->show();
    EXPECT_EQ(inspector->fieldEditors()[3]->text(), QStringLiteral("30"));
}

// ---- screenshots for review (a real display only)

TEST_P(RowInspectorTest, Screenshots)
{
    const QString folder = qEnvironmentVariable("OVRIN_SCREENSHOTS");
    if (folder.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "screenshots need a display and OVRIN_SCREENSHOTS (app_query_editor_screenshots sets both)";
    QDir().mkpath(folder);
    const QString prefix = folder + (postgres() ? QStringLiteral("/pg-") : QStringLiteral("/sqlite-"));
    inspector.reset();

    QWidget host;
    auto* split = new QSplitter(&host);
    auto* layout = new QHBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);
    split->addWidget(view.get());
    // The view goes back to the test before the host would delete it.
    const auto detach = qScopeGuard([&] { view->setParent(nullptr); });
    host.resize(1200, 720);
    host.show();

    runAll(QStringLiteral("-- people and their notes\nSELECT id, name, note, 'it''s' AS quoted, 42.5 AS num\n"
                          "FROM %1\nWHERE id > 0 /* all */\nORDER BY id;")
               .arg(table(QStringLiteral("people"))));
    QTest::qWait(300);
    EXPECT_TRUE(host.grab().save(prefix + QStringLiteral("result.png")));

    runAll(QStringLiteral("SELECT * FROM no_such_table_here WHERE x = 'y'"));
    QTest::qWait(300);
    EXPECT_TRUE(host.grab().save(prefix + QStringLiteral("error.png")));

    runAll(QStringLiteral("SELECT id, name, note FROM %1 ORDER BY id").arg(table(QStringLiteral("people"))));
    auto* side = new RowInspector(workspace, split);
    split->addWidget(side);
    split->setSizes({880, 320});
    view->grid()->selectRow(1);
    QTest::qWait(300);
    EXPECT_TRUE(host.grab().save(prefix + QStringLiteral("inspector.png")));

    TableBrowser* browser = nullptr;
    workspace->openTable(objectNamed(QStringLiteral("people")), true);
    browser = workspace->tabList()->selectedTab()->table();
    ASSERT_TRUE(BrowserSession::settle(*browser));
    browser->setSelectedRows({1});
    QTest::qWait(300);
    EXPECT_TRUE(side->grab().save(prefix + QStringLiteral("inspector-table.png")));

    // A long value (a preview with its size) and a value with CR LF line ends.
    const QString longs = table(QStringLiteral("longs"));
    const QString repeat = postgres() ? QStringLiteral("repeat('lorem ipsum dolor sit amet ', 40000)")
                                      : QStringLiteral("replace(hex(zeroblob(40000)), '00', 'lorem ipsum dolor sit amet ')");
    ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY, body text);"
                                            "INSERT INTO %1 VALUES (1, %2), (2, 'first line' || %3 || 'second line' || %3 || 'third')")
                                 .arg(longs, repeat, postgres() ? QStringLiteral("E'\\r\\n'") : QStringLiteral("char(13, 10)"))));
    workspace->catalog()->loadObjects();
    ASSERT_TRUE(waitFor([&] { return workspace->objectNames().contains(QStringLiteral("longs")); }));
    workspace->openTable(objectNamed(QStringLiteral("longs")), true);
    browser = workspace->tabList()->selectedTab()->table();
    ASSERT_TRUE(BrowserSession::settle(*browser));
    browser->setSelectedRows({0});
    QTest::qWait(300);
    EXPECT_TRUE(side->grab().save(prefix + QStringLiteral("inspector-long.png")));
    browser->setSelectedRows({1});
    QTest::qWait(300);
    EXPECT_TRUE(side->grab().save(prefix + QStringLiteral("inspector-crlf.png")));
}

INSTANTIATE_TEST_SUITE_P(Backends, QueryEditorScreenTest, ::testing::Values(Backend::sqlite, Backend::postgres), backendName);
INSTANTIATE_TEST_SUITE_P(Backends, RowInspectorTest, ::testing::Values(Backend::sqlite, Backend::postgres), backendName);

}  // namespace
