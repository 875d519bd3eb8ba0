// The table browser against a real SQLite file and the PostgreSQL test server: paging,
// sorting, counting, filtering, the structure, edits and saving; and its rules about
// overlapping loads and pending edits, with a scripted engine where a failure must be forced.
#include "browser_session.h"
#include "byte_codes.h"
#include "editor/QueryDocument.h"
#include "engine_hooks.h"
#include "export_to_file.h"
#include "fake_tab_host.h"
#include "grid/GridExport.h"
#include "grid/NumberText.h"
#include "test_servers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <sqlite3.h>

namespace {

// items: 120 rows; qty = id % 7; note NULL for multiples of 5, empty for other multiples of 11.
// codes: a UNIQUE column and a default. pairs: primary key (b, a), columns in the order a, b.
// nokey: no primary key. v_items: a view.
QString setupSql(Backend backend)
{
    if (backend == Backend::sqlite) {
        // A recursive CTE counts 1 to 120 where the PostgreSQL branch uses generate_series, so
        // both backends hold identical rows. The note rule leaves 24 NULLs (multiples of 5), 8
        // empty strings (multiples of 11 that are not multiples of 5) and 88 other texts, which
        // the filter counts depend on.
        return QStringLiteral(
            "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER, note TEXT);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
            "INSERT INTO items SELECT i, 'item-' || i, i % 7, CASE WHEN i % 5 = 0 THEN NULL "
            "WHEN i % 11 = 0 THEN '' ELSE 'n' || i END FROM n;"
            "CREATE TABLE codes(id INTEGER PRIMARY KEY, code TEXT UNIQUE, d TEXT DEFAULT 'dflt', n TEXT);"
            "INSERT INTO codes(code, d, n) VALUES ('c1', 'x', NULL), ('c2', 'y', 'z');"
            "CREATE TABLE pairs(a INTEGER NOT NULL, b INTEGER NOT NULL, v TEXT, PRIMARY KEY (b, a));"
            "INSERT INTO pairs VALUES (1, 1, 'one-one'), (1, 2, 'one-two'), (2, 1, 'two-one');"
            "CREATE TABLE nokey(a TEXT, b TEXT);"
            "INSERT INTO nokey VALUES ('x', '1'), ('x', '2'), ('y', NULL);"
            "CREATE VIEW v_items AS SELECT id, name FROM items WHERE id <= 10;");
    }
    // The same schema in PostgreSQL types. codes.id is serial, so a row inserted without an id
    // takes the next value, as SQLite's INTEGER PRIMARY KEY does. The names carry no schema;
    // table() qualifies them when the fixture queries them itself.
    return QStringLiteral(
        "CREATE TABLE items(id integer PRIMARY KEY, name text NOT NULL, qty integer, note text);"
        "INSERT INTO items SELECT i, 'item-' || i, i % 7, CASE WHEN i % 5 = 0 THEN NULL "
        "WHEN i % 11 = 0 THEN '' ELSE 'n' || i END FROM generate_series(1, 120) i;"
        "CREATE TABLE codes(id serial PRIMARY KEY, code text UNIQUE, d text DEFAULT 'dflt', n text);"
        "INSERT INTO codes(code, d, n) VALUES ('c1', 'x', NULL), ('c2', 'y', 'z');"
        "CREATE TABLE pairs(a integer NOT NULL, b integer NOT NULL, v text, PRIMARY KEY (b, a));"
        "INSERT INTO pairs VALUES (1, 1, 'one-one'), (1, 2, 'one-two'), (2, 1, 'two-one');"
        "CREATE TABLE nokey(a text, b text);"
        "INSERT INTO nokey VALUES ('x', '1'), ('x', '2'), ('y', NULL);"
        "CREATE VIEW v_items AS SELECT id, name FROM items WHERE id <= 10;");
}

// The whole table as its SQL INSERT export writes it; nothing (and a failure) when it wrote none.
std::optional<QByteArray> sqlInsertExport(TableBrowser& b)
{
    // The temporary directory and its file are removed when the function returns, after readAll
    // has already copied the bytes out.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.sql"));
    const Expected<void, QString> written = exportToFile(path, b, std::nullopt, GridExport::Format::sqlInsert);
    QFile file(path);
    // One branch covers both a refused export and a file that cannot be opened. The message is the
    // export's own error when it failed, otherwise the file's error string.
    if (!written || !file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "the SQL INSERT export wrote nothing: " << (written ? file.errorString() : written.error()).toStdString();
        return std::nullopt;
    }
    return file.readAll();
}

// The change batch a preview of the pending edits hands the engine (the engine's calls must be
// hooked); empty when none was sent.
QJsonObject previewedBatch(TableBrowser& b)
{
    // A shared pointer, so the hook's captured copy and this function write and read one object.
    // The hook is registered globally and outlives the lambda's construction.
    auto sent = std::make_shared<QJsonObject>();
    hooked::setRequestHook([sent](const QJsonObject& request) -> std::optional<std::string> {
        // Only the preview request is kept, with its op field removed. The result then holds just
        // the batch fields (schema, table, definition and changes) that
        // TheBatchListsUpdatesThenInsertsThenDeletes compares key by key.
        if (request.value(QStringLiteral("op")) == QStringLiteral("preview_changes")) {
            *sent = request;
            sent->remove(QStringLiteral("op"));
        }
        // Returning nullopt lets every request go on to the engine unchanged, so the hook only
        // observes and never answers.
        return std::nullopt;
    });
    previewAndWait(b);
    // Cleared right after the preview, so a later commit in the same test is neither recorded nor
    // altered by this hook.
    hooked::setRequestHook({});
    return *sent;
}

// Appends a filter row as the bar would: a new row, then its operator and value set.
void addFilter(TableBrowser& b, const QString& column, FilterOp op, const QString& value)
{
    // addFilterRow appends a row on the column with the default operator and gives it an id. The
    // row is therefore read back from the set, changed, and handed to setFilter, which finds it by
    // that id.
    b.addFilterRow(FilterItem::make(column));
    FilterItem row = b.filterSet().rows().last();
    row.op = op;
    row.value = value;
    b.setFilter(row);
}

// The workspace's first value of a query on its own connection, or its error.
QString workspaceCell(BrowserSession& session, const QString& sql)
{
    // Runs on the workspace's own engine connection, the one the browser uses. Session settings
    // such as DateStyle or client_encoding are therefore those a save or page load would meet.
    auto done = awaitQuery(*session.workspace()->engine(), sql);
    if (!done.outcome)
        return QStringLiteral("<no answer>");
    // An error is returned wrapped in angle brackets, so a caller can tell a failure from a value.
    // A NULL first cell reads as the text NULL, and a result with no rows as an empty string.
    if (!done.outcome->has_value())
        return QStringLiteral("<%1>").arg(done.outcome->error().message);
    const auto& result = done.outcome->value();
    return result->rowCount() > 0 ? result->value(0, 0).value_or(QStringLiteral("NULL")) : QString();
}

// Parameterized over SQLite and PostgreSQL. Each case gets a fresh session whose engine requests
// pass through the hooks, with the setup tables created and the workspace connected.
class TableBrowserTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_BACKEND(GetParam());
        // hooked::calls() routes the engine's requests through the hook functions, so a case can
        // watch requests, answer them or hold them.
        session = std::make_unique<BrowserSession>(GetParam(), hooked::calls());
        ASSERT_TRUE(session->prepare(setupSql(GetParam())));
        ASSERT_TRUE(session->connectWorkspace());
    }

    // Dropping the session here ends its engine and workspace before the fixture's members,
    // resetHooks among them, are destroyed.
    void TearDown() override { session.reset(); }

    QString table(const QString& name) const
    {
        // On PostgreSQL the name is prefixed with the session's quoted schema; for example, schema
        // s1 gives "s1".items. SQLite uses the bare name.
        return session->postgres() ? QStringLiteral("\"%1\".%2").arg(session->schema(), name) : name;
    }

    // Declared before session, so it is destroyed after it.
    hooked::Reset resetHooks;
    std::unique_ptr<BrowserSession> session;
};

// backendName turns each parameter into the suffix of the generated test names.
INSTANTIATE_TEST_SUITE_P(Backends, TableBrowserTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         backendName);

TEST_P(TableBrowserTest, OpenedByTheWorkspaceItKeepsThePreviewTabAndReloadsObjectsAfterSaving)
{
    Workspace* w = session->workspace();
    // The workspace opens objects of its current schema, so the session's schema is made current
    // before opening by name.
    w->catalog()->setCurrentSchema(session->schema());
    // Opened with false, the tab starts as a preview, as the assertion below confirms; the next
    // openTable could replace such a tab.
    w->openTable(tableObject(QStringLiteral("codes")), false);
    WorkspaceTab* sorted = w->tabList()->selectedTab();
    ASSERT_TRUE(sorted && sorted->table() && sorted->isPreview());
    BrowserSession::settle(*sorted->table());
    ASSERT_EQ(sorted->table()->rowCount(), 2);
    // A header click turns the preview into a kept tab, so opening items next adds a second tab
    // instead of replacing this one. That is why edited must differ from sorted.
    sorted->table()->toggleSort(columnIndex(*sorted->table(), QStringLiteral("code")));
    EXPECT_FALSE(sorted->isPreview()) << "a header click keeps the tab";
    BrowserSession::settle(*sorted->table());

    w->openTable(tableObject(QStringLiteral("items")), false);
    WorkspaceTab* edited = w->tabList()->selectedTab();
    ASSERT_TRUE(edited && edited != sorted && edited->isPreview());
    TableBrowser* b = edited->table();
    BrowserSession::settle(*b);
    // An edit also keeps the tab. Row 0 of items is id 1, whose stored name is read back at the
    // end.
    b->setValue(QStringLiteral("renamed"), 0, columnIndex(*b, QStringLiteral("name")));
    EXPECT_FALSE(edited->isPreview()) << "an edit keeps the tab";
    EXPECT_TRUE(edited->hasUnsavedEdits());

    int objectLoads = 0;
    // Counts only transitions into loading, so a single sidebar reload after the save is enough
    // for the wait below to pass.
    QObject::connect(w->catalog(), &Catalog::objectsLoadingChanged, [&] { objectLoads += w->catalog()->objectsLoading() ? 1 : 0; });
    // commitAndWait returns the error, if any, so EXPECT_FALSE means the save succeeded.
    EXPECT_FALSE(commitAndWait(*b));
    EXPECT_FALSE(edited->hasUnsavedEdits());
    EXPECT_TRUE(waitFor([&] { return objectLoads > 0; })) << "the sidebar reads its objects again";
    BrowserSession::settle(*b);
    EXPECT_EQ(session->rows(QStringLiteral("SELECT name FROM %1 WHERE id = 1").arg(table("items"))),
              QStringList{"renamed"});
}

TEST_P(TableBrowserTest, PagesForwardAndBackWithAnExactCount)
{
    auto b = session->open(QStringLiteral("items"));
    ASSERT_FALSE(b->error()) << b->error()->toStdString();
    // The session's settings give 50 rows a page, so 120 rows page as 50, 50 and 20.
    EXPECT_EQ(b->pager().pageSize(), 50);
    EXPECT_EQ(b->rowCount(), 50);
    EXPECT_EQ(b->pager().totalCount(), 120);
    // A small table is counted exactly on both backends, unlike the large table in
    // ALargeTableIsCountedByEstimate.
    EXPECT_FALSE(b->pager().countIsEstimate());
    EXPECT_EQ(b->shownPage().keyColumns(), QStringList{QStringLiteral("id")});

    const QList<GridColumn> columns = b->gridColumns();
    ASSERT_EQ(columns.size(), 4);
    EXPECT_EQ(columns[0].name, QStringLiteral("id"));
    EXPECT_TRUE(columns[0].primaryKey);
    EXPECT_TRUE(columns[0].numeric);
    EXPECT_FALSE(columns[1].primaryKey);
    // Result positions: after the row's hidden check value (and on PostgreSQL its table).
    EXPECT_EQ(columns[1].index, b->result()->meta().hiddenLeading + 1);

    const qint64 id = columnIndex(*b, QStringLiteral("id"));
    EXPECT_EQ(b->displayText(0, id), QStringLiteral("1"));
    EXPECT_TRUE(b->hasNextPage());
    // nextPage returns true when it has started a load; settle waits for that load before the page
    // is read.
    ASSERT_TRUE(b->nextPage());
    BrowserSession::settle(*b);
    EXPECT_EQ(b->pager().offset(), 50);
    EXPECT_EQ(b->displayText(0, id), QStringLiteral("51"));
    ASSERT_TRUE(b->nextPage());
    BrowserSession::settle(*b);
    // Offset 100 leaves the last 20 of the 120 rows.
    EXPECT_EQ(b->rowCount(), 20);
    EXPECT_FALSE(b->hasNextPage()) << "100 + 20 rows reach the exact total";
    EXPECT_FALSE(b->nextPage());
    ASSERT_TRUE(b->previousPage());
    BrowserSession::settle(*b);
    EXPECT_EQ(b->pager().offset(), 50);
    // Row 49 of the page at offset 50 is the 100th row, id 100.
    EXPECT_EQ(b->displayText(49, id), QStringLiteral("100"));
    EXPECT_EQ(b->pager().totalCount(), 120) << "paging does not recount";

    // At the first page, going back reloads the same page.
    ASSERT_TRUE(b->previousPage());
    // Previous from offset 0 stays at 0 but still loads. gridVersion, which rises once per applied
    // page, goes up by exactly one.
    BrowserSession::settle(*b);
    const qint64 version = b->gridVersion();
    ASSERT_TRUE(b->previousPage());
    BrowserSession::settle(*b);
    EXPECT_EQ(b->pager().offset(), 0);
    EXPECT_EQ(b->gridVersion(), version + 1);
}

TEST_P(TableBrowserTest, HeaderClicksSortAscendingDescendingThenNotAtAll)
{
    auto b = session->open(QStringLiteral("items"));
    const qint64 name = columnIndex(*b, QStringLiteral("name"));
    const qint64 qty = columnIndex(*b, QStringLiteral("qty"));
    // Moving off the first page makes the header click's return to offset 0 visible.
    ASSERT_TRUE(b->nextPage());
    BrowserSession::settle(*b);

    b->toggleSort(name);
    // The offset is reset as soon as the click is handled, before the load settles.
    EXPECT_EQ(b->pager().offset(), 0) << "a header click returns to the first page";
    BrowserSession::settle(*b);
    // sortIndicator gives false for ascending, true for descending and nullopt for a column that
    // is not sorted.
    EXPECT_EQ(b->sortIndicator(name), false);
    EXPECT_EQ(b->sortIndicator(qty), std::nullopt);
    // Names compare as text, so item-1, item-10 and item-100 come before item-11.
    EXPECT_EQ(columnTexts(*b, name).mid(0, 3), (QStringList{"item-1", "item-10", "item-100"}));

    b->toggleSort(name);
    BrowserSession::settle(*b);
    EXPECT_EQ(b->sortIndicator(name), true);
    // Descending text order puts item-99 first, ahead of item-98 and item-100.
    EXPECT_EQ(b->displayText(0, name), QStringLiteral("item-99"));

    // The third click on the same header removes its sort entirely, leaving the pager's sort list
    // empty.
    b->toggleSort(name);
    BrowserSession::settle(*b);
    EXPECT_TRUE(b->pager().sort().isEmpty());
    EXPECT_EQ(b->sortIndicator(name), std::nullopt);

    b->toggleSort(name);
    BrowserSession::settle(*b);
    // A click on another column replaces the sort instead of adding a second key, leaving one
    // SortKey: qty ascending.
    b->toggleSort(qty);
    BrowserSession::settle(*b);
    ASSERT_EQ(b->pager().sort().size(), 1);
    EXPECT_EQ(b->pager().sort().first(), (SortKey{QStringLiteral("qty"), false}));
    // qty is id % 7, so an ascending sort starts with 0.
    EXPECT_EQ(b->displayText(0, qty), QStringLiteral("0"));

    // Column indexes outside the result, whether too high or negative, start no load.
    b->toggleSort(99);
    b->toggleSort(-1);
    EXPECT_FALSE(b->loading()) << "a column outside the result does nothing";
}

TEST_P(TableBrowserTest, FiltersOfEveryOperatorGroupCountAndPageTheSameRows)
{
    struct Case {
        const char* column;
        FilterOp op;
        const char* value;
        qint64 count;
    };
    // Counts over the 120 items. qty not 0 leaves 120 − 17 multiples of 7 = 103. contains ITEM-1
    // ignores case: item-1, item-10 to 19 and item-100 to 120 make 1 + 10 + 21 = 32. isIn "1,
    // 2,,3" drops the empty entry, giving 3. isNull ignores its left-over value. isNotEmpty 88 is
    // the 96 non-NULL notes minus the 8 empty ones, so NULLs count as neither empty nor not empty.
    const Case cases[] = {
        {"id", FilterOp::equal, "7", 1},
        {"qty", FilterOp::notEqual, "0", 103},
        {"id", FilterOp::less, "10", 9},
        {"id", FilterOp::greater, "110", 10},
        {"id", FilterOp::lessOrEqual, "10", 10},
        {"id", FilterOp::greaterOrEqual, "110", 11},
        {"name", FilterOp::contains, "ITEM-1", 32},
        {"name", FilterOp::notContains, "item-1", 88},
        {"name", FilterOp::startsWith, "item-11", 11},
        {"name", FilterOp::endsWith, "5", 12},
        {"name", FilterOp::like, "item-1_", 10},
        {"name", FilterOp::notLike, "item-1_", 110},
        {"id", FilterOp::isIn, "1, 2,,3", 3},
        {"id", FilterOp::notIn, " 1,2 ", 118},
        {"note", FilterOp::isNull, "left over", 24},
        {"note", FilterOp::isNotNull, "", 96},
        {"note", FilterOp::isEmpty, "", 8},
        {"note", FilterOp::isNotEmpty, "", 88},
        {"name", FilterOp::equal, "", 120},  // no value: the row is not sent
    };
    auto b = session->open(QStringLiteral("items"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + filterOpWireName(c.op).toStdString() + " '" + c.value + "'");
        // Each case starts from a cleared filter set, so rows from the previous case do not stack
        // onto this one.
        ASSERT_TRUE(b->resetFilters());
        BrowserSession::settle(*b);
        addFilter(*b, QString::fromLatin1(c.column), c.op, QString::fromLatin1(c.value));
        ASSERT_TRUE(b->applyFilters());
        BrowserSession::settle(*b);
        ASSERT_FALSE(b->error()) << b->error()->toStdString();
        EXPECT_EQ(b->pager().totalCount(), c.count);
        // A result of more than 50 rows still shows one full page; a smaller one shows all its
        // rows.
        EXPECT_EQ(b->rowCount(), std::min<qint64>(c.count, 50));
    }

    // Rows that are disabled or have no column stay out; the others still apply.
    ASSERT_TRUE(b->resetFilters());
    BrowserSession::settle(*b);
    // The same item is added twice; each addition gets its own id, so the two rows below can be
    // set apart.
    FilterItem off = FilterItem::make(QStringLiteral("id"));
    b->addFilterRow(off);
    // A row with an empty column name.
    b->addFilterRow(FilterItem::make(QString()));
    b->addFilterRow(off);
    QList<FilterItem> rows = b->filterSet().rows();
    rows[0].op = FilterOp::equal;
    rows[0].value = QStringLiteral("1");
    rows[0].enabled = false;
    rows[1].value = QStringLiteral("x");
    rows[2].op = FilterOp::less;
    rows[2].value = QStringLiteral("4");
    // setFilter finds each row by the id it received when it was added.
    for (const FilterItem& r : rows)
        b->setFilter(r);
    ASSERT_TRUE(b->applyFilters());
    BrowserSession::settle(*b);
    // Only id < 4 applies, matching ids 1, 2 and 3. The disabled id = 1 row and the row with no
    // column are left out.
    EXPECT_EQ(b->pager().totalCount(), 3);
}

TEST_P(TableBrowserTest, TheFreeWhereTextAppliesOnlyWhileTheBarIsShown)
{
    auto b = session->open(QStringLiteral("items"));
    b->toggleFilters();
    ASSERT_TRUE(b->filterSet().shown());
    // Opening an empty bar seeds a single row on the first column, id.
    ASSERT_EQ(b->filterSet().rows().size(), 1) << "opening the bar empty adds a row on the first column";
    EXPECT_EQ(b->filterSet().rows().first().column, QStringLiteral("id"));

    b->setRawFilter(QStringLiteral("  qty = 3 AND id < 50  "));
    // The raw text goes into the browse spec exactly as typed, surrounding blanks included;
    // trimming happens nowhere on the way.
    EXPECT_EQ(b->browseSpec().value(QStringLiteral("raw_filter")).toString(), QStringLiteral("  qty = 3 AND id < 50  "));
    ASSERT_TRUE(b->applyFilters());
    BrowserSession::settle(*b);
    // qty = 3 and id < 50 match ids 3, 10, 17, 24, 31, 38 and 45, so 7 rows.
    EXPECT_EQ(b->pager().totalCount(), 7);

    b->toggleFilters();
    // Hiding the bar takes raw_filter out of the spec, although the text itself is kept; the
    // reload then counts all 120 rows again.
    EXPECT_FALSE(b->browseSpec().contains(QStringLiteral("raw_filter")));
    ASSERT_TRUE(b->reload(true));
    BrowserSession::settle(*b);
    EXPECT_EQ(b->pager().totalCount(), 120);

    // A text the database refuses comes back as the page's error; the last page stays.
    b->toggleFilters();
    b->setRawFilter(QStringLiteral("qty = = 3"));
    ASSERT_TRUE(b->applyFilters());
    BrowserSession::settle(*b);
    ASSERT_TRUE(b->error());
    EXPECT_FALSE(b->error()->isEmpty());
    // The refused text leaves the previous 50-row page in place, not an empty grid.
    EXPECT_EQ(b->rowCount(), 50);
    b->setRawFilter(QStringLiteral("   "));
    // A text of blanks only counts as no filter and leaves the spec at once, before anything is
    // applied.
    EXPECT_FALSE(b->browseSpec().contains(QStringLiteral("raw_filter")));
    ASSERT_TRUE(b->applyFilters());
    BrowserSession::settle(*b);
    EXPECT_FALSE(b->error()) << "the next load clears the error";

    // Removing the only row closes the bar and reloads from the first page.
    ASSERT_TRUE(b->nextPage());
    BrowserSession::settle(*b);
    // removeFilterRow starts the reload itself, so the offset is already 0 before settle.
    ASSERT_TRUE(b->removeFilterRow(b->filterSet().rows().first().id));
    EXPECT_FALSE(b->filterSet().shown());
    EXPECT_EQ(b->pager().offset(), 0);
    BrowserSession::settle(*b);
}

TEST_P(TableBrowserTest, AFreeFilterThatLeavesItsParenthesesIsRefusedAndRunsNothing)
{
    auto b = session->open(QStringLiteral("items"));
    b->toggleFilters();
    const QString injected = table(QStringLiteral("injected"));
    // The text closes the filter's parentheses early and appends statements. The browser has to
    // reject it whole, never pass it on for the statements to run.
    b->setRawFilter(QStringLiteral("true); CREATE TABLE %1(i int); SELECT 1 AS qty WHERE (true").arg(injected));
    ASSERT_TRUE(b->applyFilters());
    BrowserSession::settle(*b);
    ASSERT_TRUE(b->error());
    EXPECT_EQ(*b->error(), QStringLiteral("Filteret skal være ét udtryk: dets parenteser, tekster og kommentarer skal "
                                          "lukkes i filteret selv, og det må ikke indeholde \";\"."));
    EXPECT_EQ(b->rowCount(), 50) << "the last page stays, not the injected row";
    // The database catalog is queried directly on each backend, to show that the CREATE never ran.
    const QString catalog = session->postgres()
        ? QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = '%1' AND tablename = 'injected'").arg(session->schema())
        : QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'injected'");
    EXPECT_EQ(session->rows(catalog), QStringList{QStringLiteral("0")});
}

TEST_P(TableBrowserTest, AFailingPageOrSaveLeavesTheQueryTabsTransactionToTheUser)
{
    ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE t(x integer PRIMARY KEY); INSERT INTO t VALUES (1), (2);")));
    Workspace* w = session->workspace();
    w->catalog()->setCurrentSchema(session->schema());
    // Opened with true, the tab's browser shares the workspace connection with the query tab made
    // below.
    w->openTable(tableObject(QStringLiteral("t")), true);
    TableBrowser* b = w->tabList()->selectedTab()->table();
    ASSERT_TRUE(b);
    BrowserSession::settle(*b);
    ASSERT_EQ(b->rowCount(), 2);

    // The user's transaction in a query tab on the same connection.
    QueryDocument* doc = w->newQuery();
    // Runs a script in the query tab and waits for it to finish, leaving any transaction it opened
    // in place on the shared connection.
    const auto runToEnd = [doc](const QString& sql) {
        doc->run(sql);
        EXPECT_TRUE(waitFor([doc] { return !doc->running(); }));
    };
    // BEGIN without COMMIT: the insert of 99 stays uncommitted on the connection the table tab
    // also uses.
    runToEnd(QStringLiteral("BEGIN; INSERT INTO %1 VALUES (99);").arg(table(QStringLiteral("t"))));
    ASSERT_FALSE(doc->error()) << doc->error()->toStdString();

    // The table tab's free filter fails inside that transaction.
    b->toggleFilters();
    // Both texts fail inside the open transaction: on PostgreSQL a type error, which leaves the
    // transaction failed; on SQLite an unknown column.
    b->setRawFilter(session->postgres() ? QStringLiteral("x = 'abc'") : QStringLiteral("no_such_column = 1"));
    ASSERT_TRUE(b->applyFilters());
    BrowserSession::settle(*b);
    ASSERT_TRUE(b->error());

    // A save inside it is refused and keeps its edit; the transaction stays the user's.
    b->setRawFilter(QString());
    // The failed page must not leave the transaction unusable. The next page loads inside it and
    // sees three rows, the third being the uncommitted 99.
    ASSERT_TRUE(b->applyFilters());
    BrowserSession::settle(*b);
    ASSERT_FALSE(b->error()) << b->error()->toStdString();
    ASSERT_EQ(b->rowCount(), 3) << "the page sees the transaction's own row";
    b->setValue(QStringLiteral("7"), 0, columnIndex(*b, QStringLiteral("x")));
    // The save is refused with code QUERY while the user's transaction is open; it neither commits
    // nor ends that transaction.
    const std::optional<EngineError> refused = commitAndWait(*b);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, QStringLiteral("QUERY"));
    EXPECT_TRUE(b->hasUnsavedEdits());

    // The user's own COMMIT then succeeds with only its own message, which shows nothing the
    // browser did ended the transaction early.
    runToEnd(QStringLiteral("COMMIT;"));
    ASSERT_FALSE(doc->error()) << doc->error()->toStdString();
    ASSERT_TRUE(doc->result());
    EXPECT_EQ(doc->result()->meta().messages, QStringList{QStringLiteral("COMMIT OK")});
    EXPECT_EQ(session->rows(QStringLiteral("SELECT x FROM %1 ORDER BY x").arg(table(QStringLiteral("t")))),
              (QStringList{"1", "2", "99"}));

    // Out of the transaction the kept edit saves.
    EXPECT_FALSE(commitAndWait(*b));
    EXPECT_EQ(session->rows(QStringLiteral("SELECT x FROM %1 ORDER BY x").arg(table(QStringLiteral("t")))),
              (QStringList{"2", "7", "99"}));
}

TEST_P(TableBrowserTest, ACommitThatRollsBackReadsAsAFailure)
{
    if (!session->postgres())
        GTEST_SKIP() << "SQLite ends a failed statement without ending the transaction";
    ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE t(x integer PRIMARY KEY);")));
    Workspace* w = session->workspace();
    w->catalog()->setCurrentSchema(session->schema());
    QueryDocument* doc = w->newQuery();
    const auto runToEnd = [doc](const QString& sql) {
        doc->run(sql);
        EXPECT_TRUE(waitFor([doc] { return !doc->running(); }));
    };
    const QString created = table(QStringLiteral("made_inside"));
    // The CREATE TABLE inside the transaction makes the sidebar list made_inside before anything
    // is committed.
    runToEnd(QStringLiteral("BEGIN; INSERT INTO %1 VALUES (99); CREATE TABLE %2(i int);").arg(table(QStringLiteral("t")), created));
    ASSERT_FALSE(doc->error());
    // Waiting until the sidebar shows the table makes its later disappearance a real change, not
    // an early read.
    ASSERT_TRUE(waitFor([w] { return w->objectNames().contains(QStringLiteral("made_inside")); }));
    // A division by zero fails inside the PostgreSQL transaction, after which PostgreSQL turns a
    // COMMIT into a rollback.
    runToEnd(QStringLiteral("SELECT 1/0"));
    ASSERT_TRUE(doc->error());
    // The server ends this COMMIT with a rollback, and the tab has to report that as an error, not
    // as success.
    runToEnd(QStringLiteral("COMMIT;"));
    ASSERT_TRUE(doc->error()) << "a COMMIT the server turned into a ROLLBACK is no success";
    EXPECT_TRUE(doc->error()->contains(QLatin1String("rolled back"))) << doc->error()->toStdString();
    // The insert of 99 was rolled back, so t is empty.
    EXPECT_EQ(session->rows(QStringLiteral("SELECT count(*) FROM %1").arg(table(QStringLiteral("t")))),
              QStringList{QStringLiteral("0")});
    // The sidebar lets go of the table the rolled-back transaction had made.
    EXPECT_TRUE(waitFor([w] { return !w->objectNames().contains(QStringLiteral("made_inside")); }));
}

TEST_P(TableBrowserTest, LoadsTheStructure)
{
    auto b = session->browser(QStringLiteral("pairs"));
    // Only the structure loader is started here; no page load is waited for.
    b->structureLoader()->start();
    ASSERT_TRUE(waitFor([&] { return b->structureLoader()->structure() || b->structureLoader()->error(); }));
    ASSERT_TRUE(b->structureLoader()->structure()) << b->structureLoader()->error()->toStdString();
    const TableStructure& s = *b->structureLoader()->structure();
    ASSERT_EQ(s.columns.size(), 3);
    EXPECT_EQ(s.columns[0].name, QStringLiteral("a"));
    // primaryKey is a column's place in the key. pairs is keyed (b, a), so a, the first column, is
    // second in the key and b is first.
    EXPECT_EQ(s.columns[0].primaryKey, 2);
    EXPECT_EQ(s.columns[1].primaryKey, 1);

    // On PostgreSQL an unknown table ends in an error, not in an empty structure.
    if (session->postgres()) {
        auto missing = session->browser(QStringLiteral("no_such_table"));
        missing->structureLoader()->start();
        ASSERT_TRUE(waitFor([&] { return missing->structureLoader()->structure() || missing->structureLoader()->error(); }));
        EXPECT_TRUE(missing->structureLoader()->error());
    }
}

TEST_P(TableBrowserTest, EditsAreSavedInOneBatchAndReadBack)
{
    auto b = session->open(QStringLiteral("codes"));
    ASSERT_TRUE(b->canEdit());
    const qint64 code = columnIndex(*b, QStringLiteral("code"));
    const qint64 d = columnIndex(*b, QStringLiteral("d"));
    const qint64 n = columnIndex(*b, QStringLiteral("n"));
    ASSERT_EQ(b->rowCount(), 2);

    // Row 0 holds c1; this edit becomes the one UPDATE of the batch.
    b->setValue(QStringLiteral("c1-new"), 0, code);
    EXPECT_EQ(b->cellState(0, code), CellState::edited);
    b->addRow();  // every column DEFAULT
    b->addRow();
    // Row 3 is the second new row. Its d is set to NULL explicitly, so it no longer takes the
    // default 'dflt' and is saved as NULL.
    b->setValue(QStringLiteral("c9"), 3, code);
    b->setValue(std::nullopt, 3, d);  // an explicit NULL over the default
    EXPECT_TRUE(b->isDefaultCell(2, code));
    EXPECT_FALSE(b->isDefaultCell(3, d));
    EXPECT_EQ(b->displayText(3, d), std::nullopt);
    b->duplicateRows({1});
    // SQLite reads the source row's stored values first.
    ASSERT_TRUE(waitFor([&] { return b->rowCount() == 5; }));
    // The copy of row 1 (c2, y, z) holds z in n.
    EXPECT_EQ(b->value(4, n), QStringLiteral("z"));
    EXPECT_TRUE(b->isDefaultCell(4, columnIndex(*b, QStringLiteral("id")))) << "the key is left to the database";
    // The copy needs its own code: c2-copy avoids a clash with c2 under UNIQUE.
    b->setValue(QStringLiteral("c2-copy"), 4, code);  // UNIQUE
    // Deleting row 1 leaves its copy, now a new row of its own, in place.
    b->deleteRows({1});
    EXPECT_EQ(b->cellState(1, 0), CellState::deleted);
    // Five changes: one update, three inserts (two added rows and one copy) and one delete.
    EXPECT_EQ(b->edits().pendingChangeCount(), 5);

    // The preview lists updates first, then the inserts (the all-default row as DEFAULT VALUES),
    // then the delete last.
    auto preview = previewAndWait(*b);
    ASSERT_TRUE(preview && preview->has_value()) << preview->error().message.toStdString();
    const QStringList statements = preview->value();
    ASSERT_EQ(statements.size(), 5);
    EXPECT_TRUE(statements[0].startsWith(QStringLiteral("UPDATE"))) << statements[0].toStdString();
    EXPECT_TRUE(statements[1].contains(QStringLiteral("DEFAULT VALUES"))) << statements[1].toStdString();
    EXPECT_TRUE(statements[4].startsWith(QStringLiteral("DELETE"))) << statements[4].toStdString();

    EXPECT_FALSE(commitAndWait(*b));
    EXPECT_FALSE(b->hasUnsavedEdits());
    BrowserSession::settle(*b);
    // In id order: the deleted c2 is gone, the all-default row has a NULL code and 'dflt', and the
    // copy keeps y and z.
    EXPECT_EQ(session->rows(QStringLiteral("SELECT code, d, n FROM %1 ORDER BY id").arg(table("codes"))),
              (QStringList{"c1-new|x|NULL", "NULL|dflt|NULL", "c9|NULL|NULL", "c2-copy|y|z"}));
    // The page is read again after the save and shows the four stored rows.
    EXPECT_EQ(b->rowCount(), 4) << "the page is read again";
    EXPECT_EQ(b->pager().totalCount(), 4);
}

TEST_P(TableBrowserTest, AFailingStatementRollsTheBatchBackAndKeepsTheEdits)
{
    auto b = session->open(QStringLiteral("codes"));
    const qint64 code = columnIndex(*b, QStringLiteral("code"));
    b->setValue(QStringLiteral("changed"), 0, code);
    b->addRow();
    // Row 2 is the new row. Its code c2 clashes with row 1, which makes the second statement fail.
    b->setValue(QStringLiteral("c2"), 2, code);  // UNIQUE violation, second statement
    // A copy of the edit session, compared after the failure.
    const EditSession before = b->edits();

    const std::optional<EngineError> error = commitAndWait(*b);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->message.isEmpty());
    // The failure leaves every pending edit as it was, so the user can correct one value and save
    // again.
    EXPECT_EQ(b->edits(), before);
    EXPECT_TRUE(b->canEdit());
    // The update of row 0 ran first but was rolled back with the failing insert, so the codes
    // still read c1 and c2.
    EXPECT_EQ(session->rows(QStringLiteral("SELECT code FROM %1 ORDER BY id").arg(table("codes"))),
              (QStringList{"c1", "c2"}));

    // Corrected, the same edits save.
    b->setValue(QStringLiteral("c3"), 2, code);
    // Only the new row's code changed, yet the whole batch, including the update, now saves.
    EXPECT_FALSE(commitAndWait(*b));
    EXPECT_EQ(session->rows(QStringLiteral("SELECT code FROM %1 ORDER BY id").arg(table("codes"))),
              (QStringList{"changed", "c2", "c3"}));
    BrowserSession::settle(*b);
}

TEST_P(TableBrowserTest, ACompositeKeyNamesRowsInKeyOrder)
{
    auto b = session->open(QStringLiteral("pairs"));
    // keyColumns lists the key in its own order, b then a, not in the table's column order.
    EXPECT_EQ(b->shownPage().keyColumns(), (QStringList{"b", "a"}));
    const qint64 v = columnIndex(*b, QStringLiteral("v"));
    // The engine's order; find the row (a=1, b=2).
    qint64 row = -1;
    for (qint64 r = 0; r < b->rowCount(); ++r) {
        if (b->value(r, v) == QStringLiteral("one-two"))
            row = r;
    }
    ASSERT_GE(row, 0);
    // rowKey gives the key columns in key order, b 2 then a 1, with the values the page read.
    EXPECT_EQ(b->shownPage().rowKey(row), (RowKey{{"b", QStringLiteral("2")}, {"a", QStringLiteral("1")}}));
    b->setValue(QStringLiteral("changed"), row, v);
    // A key column edited too: the row is still found by its stored key.
    b->setValue(QStringLiteral("5"), row, columnIndex(*b, QStringLiteral("a")));
    // The batch names the row by its stored key (b 2, a 1). set holds the new a of 5 and the new
    // v, in column order a then v.
    const QJsonArray changes = previewedBatch(*b).value(QStringLiteral("changes")).toArray();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].toObject().value(QStringLiteral("key")).toArray(),
              (QJsonArray{QJsonArray{"b", "2"}, QJsonArray{"a", "1"}}));
    EXPECT_EQ(changes[0].toObject().value(QStringLiteral("set")).toArray(),
              (QJsonArray{QJsonArray{"a", "5"}, QJsonArray{"v", "changed"}}));
    EXPECT_FALSE(commitAndWait(*b));
    // The row's key became (a 5, b 2); the other two rows are untouched.
    EXPECT_EQ(session->rows(QStringLiteral("SELECT a, b, v FROM %1 ORDER BY a, b").arg(table("pairs"))),
              (QStringList{"1|1|one-one", "2|1|two-one", "5|2|changed"}));
    BrowserSession::settle(*b);
}

TEST_P(TableBrowserTest, ViewsKeylessTablesAndReadOnlyConnectionsCannotBeEdited)
{
    auto view = session->open(QStringLiteral("v_items"), ObjectKind::view);
    EXPECT_EQ(view->rowCount(), 10);
    EXPECT_FALSE(view->canEdit());
    // A view is browsed without a row identity, so no hidden identity column reaches the grid.
    EXPECT_FALSE(view->browseSpec().value(QStringLiteral("with_rowid")).toBool());
    EXPECT_EQ(view->gridColumns().size(), 2) << "no row identity among a view's columns";
    // Each edit call on the view is dropped; gridVersion stays the same and nothing is left
    // pending.
    const qint64 version = view->gridVersion();
    view->setValue(QStringLiteral("x"), 0, 1);
    view->addRow();
    view->deleteRows({0});
    view->duplicateRows({0});
    EXPECT_FALSE(view->hasUnsavedEdits());
    EXPECT_EQ(view->gridVersion(), version);

    if (session->postgres()) {
        // On PostgreSQL a table with no primary key has no row identity to name a row by, so it
        // opens read-only.
        auto keyless = session->open(QStringLiteral("nokey"));
        EXPECT_EQ(keyless->rowCount(), 3);
        EXPECT_FALSE(keyless->canEdit()) << "no primary key and no row identity";
    }

    BrowserSession readOnly(GetParam());
    ASSERT_TRUE(readOnly.prepare(QString()));
    // The table is created through run before the workspace connects read-only with
    // connectWorkspace(true).
    ASSERT_TRUE(readOnly.run(QStringLiteral("CREATE TABLE t(id integer PRIMARY KEY, v text); INSERT INTO t VALUES (1, 'a');")));
    ASSERT_TRUE(readOnly.connectWorkspace(true));
    auto locked = readOnly.open(QStringLiteral("t"));
    EXPECT_EQ(locked->rowCount(), 1);
    EXPECT_FALSE(locked->canEdit());
    // On a read-only connection even adding a row records nothing.
    locked->addRow();
    EXPECT_FALSE(locked->hasUnsavedEdits());
}

TEST_P(TableBrowserTest, NullAndEmptyCells)
{
    auto b = session->open(QStringLiteral("codes"));
    const qint64 n = columnIndex(*b, QStringLiteral("n"));
    // A NULL shows and reads as nullopt, not as an empty string.
    EXPECT_EQ(b->displayText(0, n), std::nullopt);
    EXPECT_EQ(b->value(0, n), std::nullopt);
    b->setValue(std::nullopt, 0, n);
    EXPECT_FALSE(b->hasUnsavedEdits()) << "NULL over NULL records nothing";
    // An empty string over NULL is a real change, marked edited.
    b->setValue(QString(""), 0, n);
    EXPECT_EQ(b->value(0, n), QString(""));
    EXPECT_EQ(b->cellState(0, n), CellState::edited);
    b->setValue(std::nullopt, 1, n);
    // changes[1] is row 1's update, its n going from z to NULL. The NULL reaches the batch as JSON
    // null, not as a string.
    EXPECT_EQ(previewedBatch(*b).value(QStringLiteral("changes")).toArray()[1].toObject()[QStringLiteral("set")].toArray(),
              (QJsonArray{QJsonArray{"n", QJsonValue::Null}}));
    EXPECT_FALSE(commitAndWait(*b));
    // coalesce tells the two apart: row 1 now holds an empty string, row 2 NULL.
    EXPECT_EQ(session->rows(QStringLiteral("SELECT coalesce(n, '<null>') FROM %1 ORDER BY id").arg(table("codes"))),
              (QStringList{"", "<null>"}));
    BrowserSession::settle(*b);
}

// Without the row's whole key, a WHERE clause would be narrower than one row.
TEST_P(TableBrowserTest, ARowWhoseKeyThePageLacksCannotBeEditedOrDeleted)
{
    auto b = session->open(QStringLiteral("pairs"));
    // Keyed at first: the page holds both key columns, a and b.
    ASSERT_TRUE(b->shownPage().rowIsKeyed(0));
    // Through the browser's own connection, whose SQLite schema cache would otherwise lag.
    auto renamed = awaitQuery(*session->workspace()->engine(),
                              QStringLiteral("ALTER TABLE %1 RENAME COLUMN a TO a2").arg(table("pairs")));
    ASSERT_TRUE(renamed.outcome && renamed.outcome->has_value());
    // The column list is read once per browser; the page now lacks key column a.
    ASSERT_TRUE(b->reload(false));
    BrowserSession::settle(*b);
    ASSERT_EQ(b->rowCount(), 3);
    // rowIsKeyed turns false because key column a (now a2) is missing from the page's column list.
    EXPECT_FALSE(b->shownPage().rowIsKeyed(0));
    b->setValue(QStringLiteral("changed"), 0, columnIndex(*b, QStringLiteral("v")));
    b->deleteRows({0, 1});
    // Both the edit and the deletions of rows 0 and 1 are dropped, since a WHERE on b alone could
    // match more than one row.
    EXPECT_FALSE(b->hasUnsavedEdits());
    b->duplicateRows({0});
    // A duplicate is still taken, because an insert needs no key of an existing row.
    EXPECT_EQ(b->edits().inserts.size(), 1) << "a copy names no existing row";
}

TEST_P(TableBrowserTest, PendingEditsRefusePageChanges)
{
    auto b = session->open(QStringLiteral("items"));
    int blocked = 0;
    QObject::connect(b.get(), &TableBrowser::pendingEditsBlocked, [&] { ++blocked; });
    const qint64 name = columnIndex(*b, QStringLiteral("name"));
    b->setValue(QStringLiteral("renamed"), 0, name);
    const EditSession pending = b->edits();
    const qint64 version = b->gridVersion();

    // Each of seven refused calls emits pendingEditsBlocked once: nextPage, previousPage,
    // toggleSort, reload, applyFilters, removeFilterRow and resetFilters. toggleFilters is not
    // among them; it opens the bar and seeds its row.
    EXPECT_FALSE(b->nextPage());
    EXPECT_FALSE(b->previousPage());
    b->toggleSort(name);
    EXPECT_FALSE(b->reload(true));
    EXPECT_FALSE(b->applyFilters());
    b->toggleFilters();
    EXPECT_FALSE(b->removeFilterRow(b->filterSet().rows().first().id));
    EXPECT_FALSE(b->resetFilters());
    EXPECT_EQ(b->filterSet().rows().size(), 1) << "a refused reset changes nothing";
    EXPECT_EQ(blocked, 7);
    // No load started, offset and sort are unchanged, the edits are intact and the grid was not
    // redrawn from a new page.
    EXPECT_FALSE(b->loading());
    EXPECT_EQ(b->pager().offset(), 0);
    EXPECT_TRUE(b->pager().sort().isEmpty());
    EXPECT_EQ(b->edits(), pending);
    EXPECT_EQ(b->gridVersion(), version);

    // Discarded, the same page change goes ahead.
    b->discardEdits();
    EXPECT_TRUE(b->nextPage());
    BrowserSession::settle(*b);
    EXPECT_EQ(b->pager().offset(), 50);
}

TEST_P(TableBrowserTest, SavedEditsAreNotSentAgainWhenTheReloadFails)
{
    auto b = session->open(QStringLiteral("codes"));
    // The page query that follows the save fails.
    auto applied = std::make_shared<std::atomic<bool>>(false);
    hooked::setRequestHook([applied](const QJsonObject& request) -> std::optional<std::string> {
        if (request.value(QStringLiteral("op")) == QStringLiteral("apply_changes"))
            *applied = true;
        return std::nullopt;
    });
    // After the save, every page query (a request with a browse part) fails, so the reload that
    // follows the save ends in an error.
    hooked::setQueryHook([applied](const QJsonObject& request) -> std::optional<std::string> {
        if (*applied && request.contains(QStringLiteral("browse")))
            return hooked::errorRecord("QUERY", "page refused");
        return std::nullopt;
    });
    b->addRow();
    b->setValue(QStringLiteral("new"), 2, columnIndex(*b, QStringLiteral("code")));
    EXPECT_FALSE(commitAndWait(*b));
    // The edits are cleared when the save succeeds, whatever happens to the reload that follows.
    EXPECT_FALSE(b->hasUnsavedEdits());
    ASSERT_TRUE(waitFor([&] { return b->error().has_value(); }));
    EXPECT_EQ(*b->error(), QStringLiteral("page refused"));

    // The second save finds nothing pending and sends nothing, so 'new' is stored exactly once.
    EXPECT_FALSE(commitAndWait(*b)) << "nothing is pending, nothing is sent";
    EXPECT_EQ(session->rows(QStringLiteral("SELECT count(*) FROM %1 WHERE code = 'new'").arg(table("codes"))),
              QStringList{"1"});
}

TEST_P(TableBrowserTest, WhileSavingEditingIsOffAndASecondSaveIsRefused)
{
    auto b = session->open(QStringLiteral("codes"));
    // The gate holds the apply_changes request inside the engine until it is opened, keeping the
    // first save in flight.
    auto gate = std::make_shared<hooked::Gate>();
    hooked::setRequestHook([gate](const QJsonObject& request) -> std::optional<std::string> {
        if (request.value(QStringLiteral("op")) == QStringLiteral("apply_changes"))
            gate->wait();
        return std::nullopt;
    });
    const qint64 code = columnIndex(*b, QStringLiteral("code"));
    b->addRow();
    b->setValue(QStringLiteral("once"), 2, code);

    bool firstDone = false;
    std::optional<EngineError> firstError;
    // commit returns at once; the callback records the outcome when the engine answers.
    b->commit([&](Expected<void, EngineError> saved) {
        if (!saved)
            firstError = saved.error();
        firstDone = true;
    });
    EXPECT_TRUE(b->changeSaver()->saving());
    EXPECT_FALSE(b->canEdit());
    const EditSession sent = b->edits();
    // Every edit path, setEdits included, is ignored while the save is in flight, so the session
    // sent is exactly the one the reload will replace.
    b->setValue(QStringLiteral("lost"), 0, code);
    b->addRow();
    b->deleteRows({0});
    b->duplicateRows({0});
    EditSession more = sent;
    more.inserts.append(CellValues());
    b->setEdits(more);
    EXPECT_EQ(b->edits(), sent) << "no edit between sending and reloading";

    // The second save is refused without a request; a second apply_changes would otherwise wait at
    // the closed gate and never return here.
    const std::optional<EngineError> second = commitAndWait(*b);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->code, QString::fromLatin1(ChangeSaver::refusedCode));

    gate->open();
    ASSERT_TRUE(waitFor([&] { return firstDone; }));
    EXPECT_FALSE(firstError);
    BrowserSession::settle(*b);
    // Editing is back on once the first save has finished and the page has settled.
    EXPECT_TRUE(b->canEdit());
    EXPECT_EQ(session->rows(QStringLiteral("SELECT count(*) FROM %1 WHERE code = 'once'").arg(table("codes"))),
              QStringList{"1"});
}

TEST_P(TableBrowserTest, ASaveWithoutAConnectionFailsVisiblyAndKeepsTheEdits)
{
    auto b = session->open(QStringLiteral("codes"));
    b->addRow();
    const EditSession pending = b->edits();
    // The workspace is dropped while the browser still holds its pending insert.
    session->dropWorkspace();
    const std::optional<EngineError> error = commitAndWait(*b);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, QString::fromLatin1(ChangeSaver::notConnectedCode));
    EXPECT_EQ(error->message, QStringLiteral("Ikke forbundet"));
    EXPECT_EQ(b->edits(), pending);
    EXPECT_TRUE(b->isPostgres()) << "with the workspace gone";

    // The preview fails with the same not-connected code, not with an empty list of statements.
    auto preview = previewAndWait(*b);
    ASSERT_TRUE(preview && !preview->has_value());
    EXPECT_EQ(preview->error().code, QString::fromLatin1(ChangeSaver::notConnectedCode));
    EXPECT_EQ(session->rows(QStringLiteral("SELECT count(*) FROM %1").arg(table("codes"))), QStringList{"2"});
}

TEST_P(TableBrowserTest, NothingIsSavedOnceEditingIsOff)
{
    auto b = session->open(QStringLiteral("codes"));
    b->addRow();
    b->setValue(QStringLiteral("late"), 2, columnIndex(*b, QStringLiteral("code")));
    // The window's record turns read-only while edits are pending.
    ConnectionConfig config = session->workspace()->config();
    // Changing the window's connection record makes it read-only while the insert is still
    // pending.
    config.readOnly = true;
    session->workspace()->sequence()->setConfig(config);
    ASSERT_FALSE(b->canEdit());
    const std::optional<EngineError> error = commitAndWait(*b);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, QString::fromLatin1(ChangeSaver::refusedCode));
    // The refusal keeps the pending insert, and the table still holds its two rows.
    EXPECT_TRUE(b->hasUnsavedEdits());
    EXPECT_EQ(session->rows(QStringLiteral("SELECT count(*) FROM %1").arg(table("codes"))), QStringList{"2"});
}

TEST_P(TableBrowserTest, AFailedPreviewIsAnErrorNotAnEmptyList)
{
    auto b = session->open(QStringLiteral("codes"));
    // The preview request is answered with an error record and never reaches the engine.
    hooked::setRequestHook([](const QJsonObject& request) -> std::optional<std::string> {
        if (request.value(QStringLiteral("op")) == QStringLiteral("preview_changes"))
            return hooked::errorRecord("QUERY", "preview refused");
        return std::nullopt;
    });
    b->addRow();
    auto preview = previewAndWait(*b);
    ASSERT_TRUE(preview);
    ASSERT_FALSE(preview->has_value());
    EXPECT_EQ(preview->error().message, QStringLiteral("preview refused"));

    // An answer that is not the preview's record fails too.
    hooked::setRequestHook([](const QJsonObject& request) -> std::optional<std::string> {
        if (request.value(QStringLiteral("op")) == QStringLiteral("preview_changes"))
            return std::string(R"({"ok":{"statements":"DELETE"}})");
        return std::nullopt;
    });
    preview = previewAndWait(*b);
    ASSERT_TRUE(preview);
    EXPECT_FALSE(preview->has_value());
}

TEST_P(TableBrowserTest, ACountThatFailsAfterAFilterChangeShowsNoTotal)
{
    auto b = session->open(QStringLiteral("items"));
    ASSERT_EQ(b->pager().totalCount(), 120);
    // Counting fails from here on, while the page query itself still runs.
    hooked::setRequestHook([](const QJsonObject& request) -> std::optional<std::string> {
        if (request.value(QStringLiteral("op")) == QStringLiteral("count"))
            return hooked::errorRecord("QUERY", "count refused");
        return std::nullopt;
    });
    // ids 31 to 120 leave 90 rows, so the first page is full at 50.
    addFilter(*b, QStringLiteral("id"), FilterOp::greater, QStringLiteral("30"));
    ASSERT_TRUE(b->applyFilters());
    BrowserSession::settle(*b);
    EXPECT_EQ(b->rowCount(), 50);
    EXPECT_EQ(b->pager().totalCount(), std::nullopt) << "the unfiltered 120 must not stand for the filtered rows";
    // With no total, a full page is enough to offer a next page.
    EXPECT_TRUE(b->hasNextPage()) << "a full page without a total";
    EXPECT_FALSE(b->error()) << "a count failure is no load error";
}

TEST_P(TableBrowserTest, OnlyTheNewestOfOverlappingLoadsIsApplied)
{
    auto b = session->open(QStringLiteral("items"));
    const qint64 name = columnIndex(*b, QStringLiteral("name"));
    std::vector<QString> errors;
    // Records every error the browser reports, so an older failure surfacing even briefly would be
    // caught.
    QObject::connect(b.get(), &TableBrowser::errorChanged, [&] {
        if (b->error())
            errors.push_back(*b->error());
    });

    // The first load waits in the engine, then fails; the second sorts.
    auto gate = std::make_shared<hooked::Gate>();
    auto browses = std::make_shared<std::atomic<int>>(0);
    // Only the first browse query is held: it waits at the gate, then fails. browses counts the
    // requests, so later browse queries pass untouched.
    hooked::setQueryHook([gate, browses](const QJsonObject& request) -> std::optional<std::string> {
        if (!request.contains(QStringLiteral("browse")) || (*browses)++ != 0)
            return std::nullopt;
        gate->wait();
        return hooked::errorRecord("QUERY", "older load failed");
    });
    const qint64 version = b->gridVersion();
    ASSERT_TRUE(b->reload(false));
    // Waiting until the held load sits at the gate makes sure it started before the two sorts.
    ASSERT_TRUE(waitFor([&] { return gate->waiting() == 1; }));
    // Two more loads start while the first waits: ascending, then descending.
    b->toggleSort(name);
    b->toggleSort(name);  // a third load: descending
    gate->open();
    BrowserSession::settle(*b);
    EXPECT_TRUE(errors.empty()) << "an older failure is silent";
    EXPECT_FALSE(b->error());
    EXPECT_EQ(b->displayText(0, name), QStringLiteral("item-99"));
    // gridVersion rises only once, so the ascending load's page was dropped along with the failed
    // one's.
    EXPECT_EQ(b->gridVersion(), version + 1) << "one page applied, the newest";
}

TEST(TableBrowserRulesTest, PageSizeComesFromTheSettingOnce)
{
    // Stored value to page size: unset or 0 gives 1000; anything below 50, −5 included, gives 50;
    // 50 and above stand as stored, for example 51 and 20000.
    const std::pair<QVariant, qint64> cases[] = {
        {QVariant(), 1000},
        {0, 1000},
        {10, 50},
        {-5, 50},
        {50, 50},
        {51, 51},
        {20000, 20000},
    };
    QTemporaryDir dir;
    for (const auto& [stored, expected] : cases) {
        // A fresh Settings object over the same file in each case, so each browser reads what that
        // case stored.
        Settings settings(dir.filePath(QStringLiteral("s.ini")));
        if (stored.isValid())
            settings.setValue(QString::fromLatin1(Settings::rowsPerPageKey), stored);
        else
            settings.remove(QString::fromLatin1(Settings::rowsPerPageKey));
        // No host (nullptr): the browser is built only to read its page size.
        TableBrowser b(TableRef{QStringLiteral("main"), QStringLiteral("t"), ObjectKind::table}, nullptr, &settings);
        EXPECT_EQ(b.pager().pageSize(), expected) << stored.toString().toStdString();
        // The setting changed after construction does not reach the existing browser.
        settings.setValue(QString::fromLatin1(Settings::rowsPerPageKey), 77);
        EXPECT_EQ(b.pager().pageSize(), expected) << "read once";
    }
}

TEST(TableBrowserRulesTest, TheBrowseObjectSendsOnlyQualifyingFilters)
{
    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("s.ini")));
    TableBrowser b(TableRef{QStringLiteral("s"), QStringLiteral("t"), ObjectKind::table}, nullptr, &settings);
    // No host means no connection, so reload starts nothing.
    EXPECT_FALSE(b.reload(true)) << "no workspace: nothing starts";
    EXPECT_FALSE(b.loading());
    EXPECT_TRUE(b.isPostgres()) << "the workspace is gone";

    b.toggleFilters();
    // With no columns known, opening the bar has no first column to seed a row with.
    EXPECT_TRUE(b.filterSet().rows().isEmpty()) << "no columns known yet: no first row";
    // The bar is closed again before rows are added, so the spec below is built while it is
    // hidden.
    b.toggleFilters();
    ColumnInfo id;
    id.name = QStringLiteral("id");
    id.primaryKey = 1;
    ColumnInfo name;
    name.name = QStringLiteral("name");
    // id is the primary key (primaryKey 1), which decides with_rowid below.
    b.setColumns({id, name});

    const auto row = [](const char* column, FilterOp op, const char* value, bool enabled = true) {
        FilterItem item = FilterItem::make(QString::fromLatin1(column));
        item.op = op;
        item.value = QString::fromLatin1(value);
        item.enabled = enabled;
        return item;
    };
    const QList<FilterItem> rows{
        row("name", FilterOp::isNull, "left over"),  // sent, value and all
        row("name", FilterOp::equal, ""),            // no value: not sent
        row("name", FilterOp::equal, " "),           // one blank is a value
        row("id", FilterOp::equal, "1", false),      // disabled
        row("", FilterOp::equal, "1"),               // no column
    };
    for (const FilterItem& r : rows)
        b.addFilterRow(r);
    // Each addition got a new id; the ids are copied into the prepared rows so setFilter replaces
    // each with its operator, value and enabled state.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        FilterItem r = rows[i];
        r.id = b.filterSet().rows()[i].id;
        b.setFilter(r);
    }
    // Set while the bar is hidden: kept, but not sent.
    b.setRawFilter(QStringLiteral(" id > 1 "));
    QJsonObject spec = b.browseSpec();
    // Only the two qualifying rows go out, in the order added. The isNull row carries its value
    // along, and a single blank counts as a value.
    EXPECT_EQ(spec.value(QStringLiteral("filters")).toArray(),
              (QJsonArray{QJsonObject{{"column", "name"}, {"op", "is_null"}, {"value", "left over"}},
                          QJsonObject{{"column", "name"}, {"op", "="}, {"value", " "}}}));
    EXPECT_FALSE(spec.contains(QStringLiteral("raw_filter"))) << "the bar is hidden";
    // With no setting stored the page size is 1000, as in PageSizeComesFromTheSettingOnce.
    EXPECT_EQ(spec.value(QStringLiteral("limit")).toInteger(), 1000);
    EXPECT_EQ(spec.value(QStringLiteral("offset")).toInteger(), 0);
    EXPECT_FALSE(spec.value(QStringLiteral("with_rowid")).toBool()) << "a primary key wins over a row identity";

    b.toggleFilters();
    EXPECT_EQ(b.filterSet().rows().size(), rows.size()) << "opening the bar with rows adds none";
    // Reopened, the bar sends the raw text verbatim, blanks included.
    EXPECT_EQ(b.browseSpec().value(QStringLiteral("raw_filter")).toString(), QStringLiteral(" id > 1 "));

    // The plus button of the first row appends a row with that row's column at the end.
    b.addFilterRow(b.filterSet().rows().first());
    EXPECT_EQ(b.filterSet().rows().last().column, QStringLiteral("name"));
    // The new row copies the first row's column and takes the default operator, contains, not the
    // first row's isNull.
    EXPECT_EQ(b.filterSet().rows().last().op, FilterOp::contains);
}

TEST(TableBrowserSqliteTest, ARowidTableIsKeyedByItsHiddenRowIdentity)
{
    BrowserSession session(Backend::sqlite);
    ASSERT_TRUE(session.start(setupSql(Backend::sqlite)));
    // nokey has no primary key, so SQLite names its rows by rowid.
    auto b = session.open(QStringLiteral("nokey"));
    EXPECT_TRUE(b->shownPage().browsesRowid());
    EXPECT_TRUE(b->canEdit());
    EXPECT_TRUE(b->browseSpec().value(QStringLiteral("with_rowid")).toBool());
    const QList<GridColumn> columns = b->gridColumns();
    ASSERT_EQ(columns.size(), 2) << "the row identity is hidden";
    EXPECT_EQ(columns[0].name, QStringLiteral("a"));
    // Grid column 0, a, sits at result index 2, after the two hidden leading columns.
    EXPECT_EQ(columns[0].index, 2) << "after the row identity and the cells' storage classes";
    // The row identity with every value the page read: a rowid another row takes over does not
    // name that row.
    EXPECT_EQ(b->shownPage().rowKey(2),
              (RowKey{{QStringLiteral("__ovrin_rowid__"), QStringLiteral("3")}, {QStringLiteral("a"), QStringLiteral("y")}, {QStringLiteral("b"), std::nullopt}}));

    // Row 2 (rowid 3) is edited, row 0 (x, 1) copied and row 1 (x, 2) deleted. The copy takes the
    // next rowid, 4, so the table reads rowids 1, 3 and 4.
    b->setValue(QStringLiteral("z"), 2, columnIndex(*b, QStringLiteral("a")));
    b->duplicateRows({0});
    ASSERT_TRUE(waitFor([&] { return b->edits().inserts.size() == 1; }));
    // Column 0 of a new row would be the row identity; the copy leaves it to the database.
    EXPECT_FALSE(b->edits().inserts[0].contains(0)) << "the identity is never copied";
    b->deleteRows({1});
    EXPECT_FALSE(commitAndWait(*b));
    EXPECT_EQ(session.rows(QStringLiteral("SELECT rowid, a, b FROM nokey ORDER BY rowid")),
              (QStringList{"1|x|1", "3|z|NULL", "4|x|1"}));
    BrowserSession::settle(*b);

    // A NULL in a primary-key column (SQLite allows it) names no row: that row is named by its
    // row identity and its values, as a row without key is.
    ASSERT_TRUE(session.run(QStringLiteral("CREATE TABLE loose(k TEXT PRIMARY KEY, v TEXT); INSERT INTO loose VALUES (NULL, 'a'), (NULL, 'b'), ('k', 'c');")));
    auto loose = session.open(QStringLiteral("loose"));
    ASSERT_EQ(loose->rowCount(), 3);
    const qint64 v = columnIndex(*loose, QStringLiteral("v"));
    // Each row is keyed, though two of them have a NULL k.
    for (qint64 row = 0; row < 3; ++row)
        EXPECT_TRUE(loose->shownPage().rowIsKeyed(row)) << row;
    // rowShowing finds rows by their shown v, so the test does not depend on page order.
    loose->setValue(QStringLiteral("edited"), rowShowing(*loose, QStringLiteral("v"), QStringLiteral("b")), v);
    loose->deleteRows({rowShowing(*loose, QStringLiteral("v"), QStringLiteral("a"))});
    EXPECT_FALSE(commitAndWait(*loose));
    // Row a (rowid 1) is gone, b is edited and k's row is untouched.
    EXPECT_EQ(session.rows(QStringLiteral("SELECT rowid, coalesce(k, 'NULL'), v FROM loose ORDER BY rowid")),
              (QStringList{"2|NULL|edited", "3|k|c"}));
    EXPECT_FALSE(loose->isPostgres());
}

// A duplicate holds the source row's values as SQLite stores them, not the text the grid shows:
// a blob (shown "0x…", cut after 4,096 bytes), a blob in a TEXT column, a text that reads like
// a blob, numbers and texts in a column without type, infinities, texts holding NUL or bytes
// that are not UTF-8, NULL.
// A copy of a copy holds them too; its shown text is the source's, and typing that same text
// changes nothing, while another text is saved as its edit would be (a word as a text).
TEST(TableBrowserSqliteTest, ADuplicateHoldsTheStoredValuesWithTheirStorageClass)
{
    BrowserSession session(Backend::sqlite);
    // A 5,120-byte blob, more than the 4,096 bytes shown, so a copy must not come from the cut
    // display text.
    const QString big = QString::fromLatin1(variedBytes(5120).toHex());
    ASSERT_TRUE(session.start(QStringLiteral(
                                  "CREATE TABLE blobs(id INTEGER PRIMARY KEY, b BLOB, t TEXT, u, r REAL, n NUMERIC);"
                                  "INSERT INTO blobs VALUES (1, X'00FF41', X'4142', 5, 2.5, 7);"
                                  "INSERT INTO blobs VALUES (2, X'%1', 'text', '5', 9e999, 1.5);"
                                  "INSERT INTO blobs VALUES (3, X'', CAST(X'610062' AS TEXT), 2.5, -9e999, NULL);"
                                  "INSERT INTO blobs VALUES (4, '0x4142', CAST(X'41FF42' AS TEXT), X'%1', 1e300, '0x41');"
                                  "INSERT INTO blobs VALUES (6, NULL, NULL, NULL, NULL, NULL);"
                                  "INSERT INTO blobs VALUES (5, X'41', 'x', -9223372036854775808, 0.1, 12345678901234567890);")
                                  .arg(big)));
    auto b = session.open(QStringLiteral("blobs"));
    ASSERT_EQ(b->rowCount(), 6);
    const qint64 blob = columnIndex(*b, QStringLiteral("b"));
    EXPECT_EQ(b->displayText(0, blob), QStringLiteral("0x00FF41"));

    // Copies are added only after each source's stored values are read, so the test waits for all
    // 12 rows.
    b->duplicateRows({0, 1, 2, 3, 4, 5});
    ASSERT_TRUE(waitFor([&] { return b->rowCount() == 12; }));
    for (qint64 r = 0; r < 6; ++r) {
        for (const GridColumn& column : b->gridColumns()) {
            if (column.name != QLatin1String("id")) {
                // Every copy shows the same values as its source, column by column, id excepted.
                EXPECT_EQ(b->value(6 + r, column.index), b->value(r, column.index)) << "shown as the source: " << r;
            }
        }
    }
    // A copy of the first copy (grid row 6), still unsaved, becomes row 12.
    b->duplicateRows({6});
    ASSERT_TRUE(waitFor([&] { return b->rowCount() == 13; }));
    // Typing a cell's own value over it is no change, for the blob in copy row 7 and the text in
    // copy row 9.
    b->setValue(b->value(7, blob), 7, blob);
    b->setValue(b->value(9, columnIndex(*b, QStringLiteral("t"))), 9, columnIndex(*b, QStringLiteral("t")));
    // Row 8, the copy of source row 2, gets a word in the untyped u, which is saved as text.
    b->setValue(QStringLiteral("typed"), 8, columnIndex(*b, QStringLiteral("u")));
    ASSERT_EQ(commitAndWait(*b), std::nullopt);

    const QStringList columns{QStringLiteral("b"), QStringLiteral("t"), QStringLiteral("u"), QStringLiteral("r"),
                              QStringLiteral("n")};
    const QStringList sources = storedForms(session, QStringLiteral("blobs"), columns, QStringLiteral("id <= 6"));
    ASSERT_EQ(sources.size(), 6);
    // Expected forms: the six sources, then a second copy of the first. The copy of source row 2
    // differs only in u, from the source's real to the typed text.
    QStringList expected = sources;
    expected.append(sources[0]);
    QStringList typed = expected[2].split(u'|');
    EXPECT_EQ(typed[2], QStringLiteral("real:322E35"));
    typed[2] = QStringLiteral("text:7479706564");
    expected[2] = typed.join(u'|');
    EXPECT_TRUE(sources[0].startsWith(QStringLiteral("blob:00FF41|blob:4142|integer:35|real:")));
    EXPECT_TRUE(sources[3].startsWith(QStringLiteral("text:307834313432|text:41FF42|blob:")));
    const QStringList copies = storedForms(session, QStringLiteral("blobs"), columns, QStringLiteral("id > 6"));
    ASSERT_EQ(copies.size(), 7);
    // Seven copies, ids 7 to 13, are compared one by one; a mismatch prints the first 160
    // characters of each side.
    for (qsizetype i = 0; i < copies.size(); ++i)
        EXPECT_TRUE(copies[i] == expected[i]) << "copy " << i << ": " << copies[i].left(160).toStdString() << " vs "
                                              << expected[i].left(160).toStdString();
}

// A row whose stored values are no longer what the grid showed (changed or gone meanwhile) is
// not duplicated: the reason names the column, and nothing is added.
TEST(TableBrowserSqliteTest, ADuplicateOfARowChangedMeanwhileIsRefused)
{
    BrowserSession session(Backend::sqlite);
    ASSERT_TRUE(session.start(QStringLiteral("CREATE TABLE odd(id INTEGER PRIMARY KEY, v TEXT, w);"
                                             "INSERT INTO odd VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 3);")));
    auto b = session.open(QStringLiteral("odd"));
    QStringList reasons;
    QObject::connect(b.get(), &TableBrowser::duplicateFailed, [&](const QString& reason) { reasons.append(reason); });
    // Another client sets row 2's w to a blob and deletes row 3 after the page was read.
    ASSERT_TRUE(session.run(QStringLiteral("UPDATE odd SET w = X'02' WHERE id = 2; DELETE FROM odd WHERE id = 3")));
    b->duplicateRows({1});
    ASSERT_TRUE(waitFor([&] { return reasons.size() == 1; }));
    // Row 1 (id 2) no longer stores what was shown in w, so the refusal names that column.
    EXPECT_TRUE(reasons.last().contains(QStringLiteral("“w”"))) << reasons.last().toStdString();
    b->duplicateRows({2});
    ASSERT_TRUE(waitFor([&] { return reasons.size() == 2; }));
    EXPECT_TRUE(reasons.last().contains(QStringLiteral("findes ikke længere"))) << reasons.last().toStdString();
    // Lets any queued signal arrive before checking that nothing was added.
    QCoreApplication::processEvents();
    EXPECT_FALSE(b->hasUnsavedEdits());
    EXPECT_EQ(b->rowCount(), 3);
    b->duplicateRows({0});
    // The unchanged row 0 is still copied, with no further refusal.
    EXPECT_TRUE(waitFor([&] { return b->rowCount() == 4; })) << "an unchanged row is copied";
    EXPECT_EQ(reasons.size(), 2);
}

// New rows removed before the save take their copied values with them: each copy left is saved
// with its own source row's blob and number, never with those of a row removed before it.
TEST(TableBrowserSqliteTest, ARemovedNewRowTakesItsCopiedValuesAlong)
{
    BrowserSession session(Backend::sqlite);
    const QString reset = QStringLiteral("DELETE FROM pics; INSERT INTO pics VALUES (1, X'00FF41', 5), "
                                         "(2, X'0A0B0C', '5'), (3, X'', 2.5);");
    ASSERT_TRUE(session.start(QStringLiteral("CREATE TABLE pics(id INTEGER PRIMARY KEY, b BLOB, u);") + reset));
    const struct {
        const char* name;
        bool emptyRowFirst;      // a new empty row is added before the copies
        GridRows copied;         // page rows duplicated, in this order
        QList<qint64> removed;   // new rows removed, by their place among the new rows
        QList<qsizetype> saved;  // the source row of each copy saved, in order
    } cases[] = {
        {"the first of two copies", false, {0, 1}, {0}, {1}},
        {"the middle one of three copies", false, {0, 1, 2}, {1}, {0, 2}},
        {"the first and the last of three copies", false, {0, 1, 2}, {0, 2}, {1}},
        {"an empty new row before two copies", true, {0, 1}, {0}, {0, 1}},
    };
    const QStringList columns{QStringLiteral("b"), QStringLiteral("u")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is reset before each case, and the three sources are checked to be the stored
        // forms expected.
        ASSERT_TRUE(session.run(reset));
        const QStringList sources = storedForms(session, QStringLiteral("pics"), columns);
        ASSERT_EQ(sources, (QStringList{QStringLiteral("blob:00FF41|integer:35"), QStringLiteral("blob:0A0B0C|text:35"), QStringLiteral("blob:|real:322E35")}));
        auto b = session.open(QStringLiteral("pics"));
        ASSERT_EQ(b->rowCount(), 3);
        if (c.emptyRowFirst)
            b->addRow();
        // Page rows plus one new row per copy, the empty row included when there is one.
        const qint64 added = b->rowCount() + qint64(c.copied.size());
        b->duplicateRows(c.copied);
        ASSERT_TRUE(waitFor([&] { return b->rowCount() == added; }));
        GridRows removed;
        for (qint64 index : c.removed)
            removed.insert(3 + index);
        b->deleteRows(removed);
        ASSERT_EQ(b->rowCount(), 3 + qint64(c.saved.size()));
        ASSERT_EQ(commitAndWait(*b), std::nullopt);
        QStringList expected;
        for (qsizetype source : c.saved)
            expected.append(sources[source]);
        // Saved copies, ids above 3, must equal the sources of the copies left, in order, while
        // the page rows stay as they were.
        EXPECT_EQ(storedForms(session, QStringLiteral("pics"), columns, QStringLiteral("id > 3")), expected);
        EXPECT_EQ(storedForms(session, QStringLiteral("pics"), columns, QStringLiteral("id <= 3")), sources);
    }
}

// Why an edit of a blob is refused: not "0x" and hexadecimal digits, or a blob cut on screen.
const QString refusedBlob = QStringLiteral("kan kun ændres som 0x efterfulgt af et lige antal hexadecimale cifre");
// Both texts are matched as parts of a message, with contains.
const QString refusedCut = QStringLiteral("længere end de 4.096 byte, der vises");

// A refused edit: "Vis SQL" and the save both fail with `refusal`, and the save names the column.
void expectRefused(const Expected<QStringList, EngineError>& preview, const std::optional<EngineError>& error,
                   const QString& refusal, const char* column)
{
    // A preview that succeeded fails the check at once and prints the first 300 characters of its
    // SQL.
    ASSERT_FALSE(preview.has_value()) << preview.value().join(u'\n').left(300).toStdString();
    EXPECT_TRUE(preview.error().errorDescription().contains(refusal)) << preview.error().errorDescription().toStdString();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->errorDescription().contains(refusal)) << error->errorDescription().toStdString();
    // The save's message must name the column in typographic quotes, for example “data”.
    EXPECT_TRUE(error->errorDescription().contains(QStringLiteral("“%1”").arg(QString::fromLatin1(column))));
}

// An edit of a cell that shows "0x…" is saved by what the cell stores, not by how it looks: a
// blob (in any column) only as a blob, from "0x" and an even number of hexadecimal digits, and
// never from the cut text of one longer than the 4,096 bytes shown (one of 4,096 is shown whole
// and edited like any other); a text that reads like a blob stays a text. A refused save or
// preview names the column and keeps the edit.
TEST(TableBrowserSqliteTest, AnEditedBlobIsSavedAsABlobOrRefused)
{
    BrowserSession session(Backend::sqlite);
    // Upper-case hex of 5,120 bytes. Its prefixes below make blobs of 4,095, 4,096 and 4,097 bytes
    // around the 4,096 shown.
    const QString big = QString::fromLatin1(variedBytes(5120).toHex().toUpper());
    // Blobs of one byte less than the 4,096 shown, exactly as many and one more.
    const QString shownLess = big.left(2 * 4095);
    const QString shownAll = big.left(2 * 4096);
    const QString shownMore = big.left(2 * 4097);
    // Row 1 holds a short blob with a blob in t, row 2 the long blob, row 3 texts that read like
    // blobs, rows 4 to 6 the three sizes around the cut.
    const QString reset = QStringLiteral("DELETE FROM bins; INSERT INTO bins VALUES (1, X'00FF41', X'0A0B'), "
                                         "(2, X'%1', 'x'), (3, '0x00', '0x4142'), (4, X'%2', NULL), (5, X'%3', NULL), "
                                         "(6, X'%4', NULL);")
                              .arg(big, shownLess, shownAll, shownMore);
    ASSERT_TRUE(session.start(QStringLiteral("CREATE TABLE bins(id INTEGER PRIMARY KEY, data BLOB, t TEXT);") + reset));
    // The stored form of the text 0x00FF, what row 3's '0x00' becomes with FF appended.
    const QString textForm = QStringLiteral("text:") + QString::fromLatin1(QByteArray("0x00FF").toHex().toUpper());
    const struct {
        const char* name;
        qint64 row;
        const char* column;
        QString typed;    // "+…" appends to the shown text
        QString stored;   // typeof:hex after the save
        QString refusal;  // empty: saved
    } cases[] = {
        {"a letter typed after a blob", 0, "data", QStringLiteral("+X"), QStringLiteral("blob:00FF41"), refusedBlob},
        {"hexadecimal digits in either case", 0, "data", QStringLiteral("0x00ff4142"), QStringLiteral("blob:00FF4142"), {}},
        {"an odd number of digits", 0, "data", QStringLiteral("0x00F"), QStringLiteral("blob:00FF41"), refusedBlob},
        {"no digits: the empty blob", 0, "data", QStringLiteral("0x"), QStringLiteral("blob:"), {}},
        {"digits without 0x", 0, "data", QStringLiteral("00FF"), QStringLiteral("blob:00FF41"), refusedBlob},
        {"digits typed after a cut blob", 1, "data", QStringLiteral("+00"), QStringLiteral("blob:") + big, refusedCut},
        {"a whole new value for a cut blob", 1, "data", QStringLiteral("0x0102"), QStringLiteral("blob:") + big, refusedCut},
        {"a text that reads like a blob", 2, "data", QStringLiteral("+FF"), textForm, {}},
        {"a blob in a TEXT column", 0, "t", QStringLiteral("0x0A0B0C"), QStringLiteral("blob:0A0B0C"), {}},
        {"plain text for a blob in a TEXT column", 0, "t", QStringLiteral("plain"), QStringLiteral("blob:0A0B"), refusedBlob},
        {"a text in a TEXT column that reads like a blob", 2, "t", QStringLiteral("0x41"), QStringLiteral("text:30783431"), {}},
        {"digits typed after a blob one byte shorter than shown", 3, "data", QStringLiteral("+00"), QStringLiteral("blob:") + shownLess + QStringLiteral("00"), {}},
        {"digits typed after a blob shown whole to its last byte", 4, "data", QStringLiteral("+00"), QStringLiteral("blob:") + shownAll + QStringLiteral("00"), {}},
        {"a whole new value for a blob one byte longer than shown", 5, "data", QStringLiteral("0x0102"), QStringLiteral("blob:") + shownMore, refusedCut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session.run(reset));
        auto b = session.open(QStringLiteral("bins"));
        ASSERT_EQ(b->rowCount(), 6);
        const qint64 column = columnIndex(*b, QString::fromLatin1(c.column));
        // A leading + appends to the cell's current value, so a cut blob is tested with its shown
        // text plus typed digits.
        const QString typed = c.typed.startsWith(u'+') ? b->value(c.row, column).value_or(QString()) + c.typed.mid(1) : c.typed;
        b->setValue(typed, c.row, column);
        ASSERT_TRUE(b->hasUnsavedEdits());
        const auto preview = previewAndWait(*b);
        ASSERT_TRUE(preview);
        // Rows are ids 1 to 6 in page order, so grid row r is id r + 1.
        const QString where = QStringLiteral("id = %1").arg(c.row + 1);
        const std::optional<EngineError> error = commitAndWait(*b);
        if (c.refusal.isEmpty()) {
            ASSERT_TRUE(preview->has_value()) << preview->error().errorDescription().toStdString();
            const QString sql = preview->value().join(u'\n');
            // A saved blob must appear in the preview as an X'…' literal of its stored hex, and a
            // saved text as the quoted typed string.
            if (c.stored.startsWith(QLatin1String("blob:")))
                EXPECT_TRUE(sql.contains(QStringLiteral("X'%1'").arg(c.stored.mid(5)))) << sql.toStdString();
            else
                EXPECT_TRUE(sql.contains(QStringLiteral("'%1'").arg(typed))) << sql.toStdString();
            EXPECT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
        } else {
            expectRefused(*preview, error, c.refusal, c.column);
            // A refusal leaves the typed value pending, no save running and editing still on.
            EXPECT_EQ(b->value(c.row, column), typed) << "the edit is kept";
            EXPECT_FALSE(b->changeSaver()->saving());
            EXPECT_TRUE(b->canEdit());
        }
        // In every case the stored value is read back: unchanged on refusal, the new value
        // otherwise.
        EXPECT_EQ(storedForms(session, QStringLiteral("bins"), {QString::fromLatin1(c.column)}, where).value(0), c.stored);
    }
}

// An edit keeps the storage class of the value it replaces, in a page row and in a duplicate
// not yet saved: a blob is saved as a blob from "0x…" (other text, or any for one longer than
// the 4,096 bytes shown, is refused); an integer or a real in a column without affinity (no
// type, or BLOB) as a number from a decimal literal that a number holds whole (past 64 bits,
// or more digits than a double holds, the typed text is kept); any other text as a text. Typed columns
// convert by their affinity: TEXT keeps the 5 inserted as the text '5', INTEGER takes '9' as 9.
// "Vis SQL" shows the same values the save writes.
TEST(TableBrowserSqliteTest, AnEditedValueKeepsItsStorageClass)
{
    BrowserSession session(Backend::sqlite);
    const QString big = QString::fromLatin1(variedBytes(5120).toHex().toUpper());
    // Row 1 holds a blob, 5 in u, 5 in the TEXT column (stored as text) and 5; row 2 the long
    // blob, 1.5, 'x' and 2; row 3 the integer 7 in the BLOB column and the text '5' in u.
    const QString reset = QStringLiteral("DELETE FROM kinds; INSERT INTO kinds VALUES (1, X'00FF41', 5, 5, 5), "
                                         "(2, X'%1', 1.5, 'x', 2), (3, 7, '5', '5', 3);")
                              .arg(big);
    ASSERT_TRUE(session.start(QStringLiteral("CREATE TABLE kinds(id INTEGER PRIMARY KEY, b BLOB, u, t TEXT, i INTEGER);") + reset));
    enum class Copy { none,
                      thenEdit,
                      ofEdit };
    const struct {
        const char* name;
        Copy copy;  // thenEdit: the row is duplicated and the copy edited; ofEdit: the reverse
        qint64 row;
        const char* column;
        QString typed;
        QString stored;   // typeof:hex of the edited (or copied) row's cell after the save
        QString preview;  // a piece of "Vis SQL"
        QString refusal;  // empty: saved
    } cases[] = {
        {"an untyped integer to a number", Copy::none, 0, "u", "6", "integer:36", "\"u\" = 6 WHERE", {}},
        {"an untyped real to a number", Copy::none, 1, "u", "2.5", "real:322E35", "\"u\" = 2.5 WHERE", {}},
        {"an untyped integer to a word", Copy::none, 0, "u", "abc", "text:616263", "\"u\" = 'abc' WHERE", {}},
        {"an untyped integer to the largest 64-bit one", Copy::none, 0, "u", "9223372036854775807", "integer:39323233333732303336383534373735383037", "\"u\" = 9223372036854775807 WHERE", {}},
        {"an untyped integer to one past 64 bits", Copy::none, 0, "u", "9223372036854775808", "text:39323233333732303336383534373735383038", "\"u\" = '9223372036854775808' WHERE", {}},
        {"an untyped real to a decimal a double holds", Copy::none, 1, "u", "0.1", "real:302E31", "\"u\" = 0.1 WHERE", {}},
        {"an untyped real to more digits than a double holds", Copy::none, 1, "u", "1.23456789012345678901", "text:312E3233343536373839303132333435363738393031", "\"u\" = '1.23456789012345678901' WHERE", {}},
        {"an untyped integer to a signed number", Copy::none, 0, "u", "+6", "text:2B36", "\"u\" = '+6' WHERE", {}},
        {"an untyped text that reads as a number", Copy::none, 2, "u", "6", "text:36", "\"u\" = '6' WHERE", {}},
        {"an integer in a BLOB column", Copy::none, 2, "b", "8", "integer:38", "\"b\" = 8 WHERE", {}},
        {"a TEXT column's number", Copy::none, 0, "t", "7", "text:37", "\"t\" = '7' WHERE", {}},
        {"an INTEGER column", Copy::none, 0, "i", "9", "integer:39", "\"i\" = '9' WHERE", {}},
        {"a duplicate's blob", Copy::thenEdit, 0, "b", "0x0102", "blob:0102", "VALUES (X'0102', 5, '5', 5)", {}},
        {"a duplicate's blob to plain text", Copy::thenEdit, 0, "b", "plain", "", {}, refusedBlob},
        {"a duplicate's cut blob", Copy::thenEdit, 1, "b", "0x0102", "", {}, refusedCut},
        {"a duplicate's untyped integer", Copy::thenEdit, 0, "u", "6", "integer:36", "VALUES (X'00FF41', 6, '5', 5)", {}},
        {"a duplicate's untyped integer to one past 64 bits", Copy::thenEdit, 0, "u", "18446744073709551616", "text:3138343436373434303733373039353531363136", "VALUES (X'00FF41', '18446744073709551616', '5', 5)", {}},
        {"a duplicate's untyped real to a word", Copy::thenEdit, 1, "u", "abc", "text:616263", ", 'abc', 'x', 2)", {}},
        {"a duplicate of an edited blob", Copy::ofEdit, 0, "b", "0x0A", "blob:0A", "VALUES (X'0A', 5, '5', 5)", {}},
        {"a duplicate of an edited untyped integer", Copy::ofEdit, 0, "u", "6", "integer:36", "VALUES (X'00FF41', 6, '5', 5)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session.run(reset));
        auto b = session.open(QStringLiteral("kinds"));
        ASSERT_EQ(b->rowCount(), 3);
        const qint64 column = columnIndex(*b, QString::fromLatin1(c.column));
        // With ofEdit the page cell is edited first and the row copied after, so the copy has to
        // carry the edited value.
        if (c.copy == Copy::ofEdit)
            b->setValue(c.typed, c.row, column);
        if (c.copy != Copy::none) {
            // The copy becomes grid row 3, after the three page rows, and id 4 once saved.
            b->duplicateRows({c.row});
            ASSERT_TRUE(waitFor([&] { return b->rowCount() == 4; }));
        }
        // thenEdit edits the copy in row 3; none edits the page row itself.
        if (c.copy != Copy::ofEdit)
            b->setValue(c.typed, c.copy == Copy::thenEdit ? 3 : c.row, column);
        ASSERT_TRUE(b->hasUnsavedEdits());
        const auto preview = previewAndWait(*b);
        ASSERT_TRUE(preview);
        const std::optional<EngineError> error = commitAndWait(*b);
        // The copy is read back as id 4; a page row is read back as id row + 1.
        const QString where = QStringLiteral("id = %1").arg(c.copy == Copy::none ? c.row + 1 : 4);
        const QString stored = storedForms(session, QStringLiteral("kinds"), {QString::fromLatin1(c.column)}, where).value(0);
        if (c.refusal.isEmpty()) {
            ASSERT_TRUE(preview->has_value()) << preview->error().errorDescription().toStdString();
            const QString sql = preview->value().join(u'\n');
            // The piece of preview SQL shows that it gives the same literal the save writes, for
            // example "u" = 6 for an integer and a quoted string for digits past 64 bits.
            EXPECT_TRUE(sql.contains(c.preview)) << sql.left(300).toStdString();
            EXPECT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
            EXPECT_EQ(stored, c.stored);
        } else {
            expectRefused(*preview, error, c.refusal, c.column);
            // A refused copy is never inserted, so id 4 reads nothing, and grid row 3 keeps the
            // typed text.
            EXPECT_EQ(stored, QString()) << "nothing saved";
            EXPECT_EQ(b->value(3, column), c.typed) << "the edit is kept";
        }
    }
}

// The rows of a SQLite table as "typeof:hex" of each column, joined by "|", sorted: tables
// without a row identity have no rowid to order by.
QStringList storedTable(BrowserSession& session, const QString& table, const QStringList& columns)
{
    // Each column becomes typeof || ':' || hex, and the columns are joined with '|' inside the
    // SQL, so each row comes back as one string.
    QStringList forms;
    for (const QString& column : columns)
        forms.append(QStringLiteral("typeof(\"%1\") || ':' || hex(\"%1\")").arg(column));
    QStringList rows = session.rows(QStringLiteral("SELECT %1 FROM \"%2\"").arg(forms.join(QStringLiteral(" || '|' || ")), table));
    rows.sort();
    return rows;
}

// A row is named by the key it stores, never by the text the grid shows: in a key column
// without a type 1, '1', 1.5 and '1.5' show alike and are four rows, and so do an infinity and
// the text 'inf'; a blob key (a UUID) is named by its bytes; a blob in a TEXT key column apart
// from the text that reads like it; a text key of bytes that are not UTF-8 by those bytes,
// looked up by them where the table has no row identity. An edit, a deletion and a duplicate
// each reach exactly the row shown, and only it changes.
TEST(TableBrowserSqliteTest, RowsAreNamedByTheKeyTheyStore)
{
    BrowserSession session(Backend::sqlite);
    // Dropped and recreated before every case, so each case starts from these exact rows.
    const QString tables = QStringLiteral(
        "DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS t2; DROP TABLE IF EXISTS u; DROP TABLE IF EXISTS tt;"
        "DROP TABLE IF EXISTS w; DROP TABLE IF EXISTS w2; DROP TABLE IF EXISTS c;"
        "DROP TABLE IF EXISTS nb; DROP TABLE IF EXISTS nbw; DROP TABLE IF EXISTS ti; DROP TABLE IF EXISTS tr;"
        "CREATE TABLE t(k PRIMARY KEY, v);"
        "INSERT INTO t VALUES (1, 'int'), (1.5, 'real'), ('1', 'text'), ('1.5', 'text15'), (X'01', 'blob');"
        "CREATE TABLE t2(id PRIMARY KEY, v); INSERT INTO t2 VALUES (1, 'a'), (2, 'b');"
        "CREATE TABLE u(id BLOB PRIMARY KEY, v); INSERT INTO u VALUES "
        "(X'0123456789ABCDEF0123456789ABCDEF', 'a'), (X'FEDCBA9876543210FEDCBA9876543210', 'b');"
        "CREATE TABLE tt(k TEXT PRIMARY KEY, v); INSERT INTO tt VALUES (X'01', 'blob'), ('0x01', 'text');"
        "CREATE TABLE w(k PRIMARY KEY, v) WITHOUT ROWID; INSERT INTO w VALUES (1, 'int'), ('1', 'text');"
        "CREATE TABLE w2(k PRIMARY KEY, v) WITHOUT ROWID; INSERT INTO w2 VALUES (1, 'a'), (2.5, 'b');"
        "CREATE TABLE c(a, b, v, PRIMARY KEY (a, b)); INSERT INTO c VALUES (1, '2', 'x'), ('1', 2, 'y'), (1, 2, 'z');"
        "CREATE TABLE nb(k TEXT PRIMARY KEY, v); INSERT INTO nb VALUES (CAST(X'41FF' AS TEXT), 'a'), ('A?', 'b');"
        "CREATE TABLE nbw(k TEXT PRIMARY KEY, v) WITHOUT ROWID; INSERT INTO nbw VALUES (CAST(X'41FF' AS TEXT), 'a'), ('A?', 'b');"
        "CREATE TABLE ti(k PRIMARY KEY, v); INSERT INTO ti VALUES (9e999, 'real'), ('inf', 'text'), ('Inf', 'Text'),"
        "(-9e999, 'neg'), ('-inf', 'ntext');"
        "CREATE TABLE tr(k REAL PRIMARY KEY, v); INSERT INTO tr VALUES (9e999, 'pos'), (-9e999, 'neg');");
    ASSERT_TRUE(session.start(tables));
    enum class Op { edit,
                    remove,
                    duplicate };
    const struct {
        const char* name;
        const char* table;
        QStringList keys;
        Op op;
        qint64 row;  // page rows follow the inserts above
    } cases[] = {
        {"the integer 1 beside the text '1'", "t", {"k"}, Op::edit, 0},
        {"the real 1.5 beside the text '1.5'", "t", {"k"}, Op::edit, 1},
        {"the text '1' beside the integer 1", "t", {"k"}, Op::edit, 2},
        {"a blob key", "t", {"k"}, Op::edit, 4},
        {"the integer 1 deleted", "t", {"k"}, Op::remove, 0},
        {"the real 1.5 deleted", "t", {"k"}, Op::remove, 1},
        {"the integer 1 duplicated", "t", {"k"}, Op::duplicate, 0},
        {"an untyped integer key without a twin", "t2", {"id"}, Op::edit, 1},
        {"an untyped integer key deleted", "t2", {"id"}, Op::remove, 0},
        {"a UUID stored as a blob", "u", {"id"}, Op::edit, 1},
        {"a UUID stored as a blob, deleted", "u", {"id"}, Op::remove, 0},
        {"a blob in a TEXT key column", "tt", {"k"}, Op::edit, 0},
        {"a text that reads like the blob beside it", "tt", {"k"}, Op::remove, 1},
        {"twins told apart by another column, without a row identity", "w", {"k"}, Op::edit, 0},
        {"no twins in a table without a row identity", "w2", {"k"}, Op::edit, 0},
        {"a real key without a row identity", "w2", {"k"}, Op::remove, 1},
        {"a composite key of mixed classes", "c", {"a", "b"}, Op::edit, 2},
        {"a text key of bytes that are not UTF-8", "nb", {"k"}, Op::edit, 0},
        {"a text key of bytes that are not UTF-8, without a row identity", "nbw", {"k"}, Op::edit, 1},
        {"a real infinity beside the texts 'inf' and 'Inf'", "ti", {"k"}, Op::edit, 0},
        {"a real minus infinity beside the text '-inf', deleted", "ti", {"k"}, Op::remove, 3},
        {"an infinity in a REAL key column", "tr", {"k"}, Op::edit, 0},
        {"a minus infinity in a REAL key column, deleted", "tr", {"k"}, Op::remove, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session.run(tables));
        const QString table = QString::fromLatin1(c.table);
        QStringList columns = c.keys;
        columns.append(QStringLiteral("v"));
        // The key columns and v, in stored form, before any change.
        const QStringList before = storedTable(session, table, columns);
        auto b = session.open(table);
        ASSERT_GT(b->rowCount(), c.row);
        ASSERT_TRUE(b->canEdit());
        const qint64 v = columnIndex(*b, QStringLiteral("v"));
        // The row as stored: found by its shown value column, unique in each table that saves.
        const QString shownV = b->value(c.row, v).value_or(QString());
        QString target;
        for (const QString& row : before) {
            if (row.endsWith(QStringLiteral("|text:") + QString::fromLatin1(shownV.toUtf8().toHex().toUpper())))
                target = row;
        }
        ASSERT_FALSE(target.isEmpty()) << shownV.toStdString();
        ASSERT_EQ(before.count(target), 1);
        QStringList expected = before;
        // The same row with its last field replaced by the stored form of the text changed.
        const QString changed = target.left(target.lastIndexOf(u'|')) + QStringLiteral("|text:")
            + QString::fromLatin1(QByteArray("changed").toHex().toUpper());
        switch (c.op) {
        case Op::edit:
            b->setValue(QStringLiteral("changed"), c.row, v);
            expected.replace(qsizetype(expected.indexOf(target)), changed);
            break;
        case Op::remove:
            b->deleteRows({c.row});
            expected.removeOne(target);
            break;
        case Op::duplicate:
            b->duplicateRows({c.row});
            ASSERT_TRUE(waitFor([&] { return b->rowCount() == qint64(before.size()) + 1; }));
            // The copy takes a new key: the key columns are not copied.
            for (const QString& key : c.keys)
                b->setValue(QStringLiteral("99"), b->rowCount() - 1, columnIndex(*b, key));
            break;
        }
        ASSERT_TRUE(b->hasUnsavedEdits());
        const std::optional<EngineError> error = commitAndWait(*b);
        QStringList after = storedTable(session, table, columns);
        // The copy is the row whose first key column's hex is that of the typed 99. Its v must
        // match the source's, then it is removed so the rest compares with the untouched rows.
        if (c.op == Op::duplicate && !error) {
            QString copy;
            for (const QString& row : after) {
                if (row.section(u'|', 0, 0).endsWith(QStringLiteral(":3939")))
                    copy = row;
            }
            EXPECT_EQ(copy.mid(copy.lastIndexOf(u'|')), target.mid(target.lastIndexOf(u'|'))) << "the copy holds the row's value";
            after.removeOne(copy);
        }
        EXPECT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
        // Every other row, including a twin that prints alike, is as it was.
        EXPECT_EQ(after, expected) << "only the row shown changed";
    }
}

// In a database that keeps its text as UTF-16, a key may hold a surrogate without its pair,
// which the grid shows by its bytes: a table without a row identity finds the row by that key
// (its units, not its bytes), and an edit reaches that row only, not the one holding the pair.
TEST(TableBrowserSqliteTest, AUtf16KeyOfASurrogateAloneNamesItsOwnRow)
{
    BrowserSession session(Backend::sqlite);
    ASSERT_TRUE(session.start(QStringLiteral(
        "PRAGMA encoding = 'UTF-16le'; CREATE TABLE w(k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID;"
        "INSERT INTO w VALUES (CAST(X'00D84100' AS TEXT), 'alone'), (CAST(X'00D841DC' AS TEXT), 'pair'), (CAST(X'00DC' AS TEXT), 'low');")));
    const QStringList columns{QStringLiteral("k"), QStringLiteral("v")};
    const QStringList before = storedTable(session, QStringLiteral("w"), columns);
    // Only the rows whose v is alone and low are edited; the row holding the pair must never
    // change.
    for (const char* shown : {"alone", "low"}) {
        SCOPED_TRACE(shown);
        auto b = session.open(QStringLiteral("w"));
        const qint64 v = columnIndex(*b, QStringLiteral("v"));
        qint64 row = -1;
        for (qint64 r = 0; r < b->rowCount(); ++r)
            if (b->value(r, v) == QString::fromLatin1(shown))
                row = r;
        ASSERT_GE(row, 0);
        b->setValue(QStringLiteral("changed"), row, v);
        const std::optional<EngineError> error = commitAndWait(*b);
        EXPECT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
        // hex() gives a text's units as the file keeps them: little-endian.
        const auto units = [](const char* ascii) {
            QString out;
            for (const char* c = ascii; *c; ++c)
                out += QString::fromLatin1(QByteArray(1, *c).toHex().toUpper()) + QStringLiteral("00");
            return out;
        };
        QStringList expected = before;
        for (QString& stored : expected)
            if (stored.endsWith(QStringLiteral("|text:") + units(shown)))
                stored = stored.left(stored.lastIndexOf(u'|')) + QStringLiteral("|text:") + units("changed");
        EXPECT_NE(expected, before);
        EXPECT_EQ(storedTable(session, QStringLiteral("w"), columns), expected) << "only the row shown changed";
        // The edit is undone through the session, so the next pass starts from before.
        ASSERT_TRUE(session.run(QStringLiteral("UPDATE w SET v = '%1' WHERE v = 'changed'").arg(QString::fromLatin1(shown))));
        EXPECT_EQ(storedTable(session, QStringLiteral("w"), columns), before);
    }
}

// Only PostgreSQL's own boolean reads t as true: in a SQLite column declared bool, and in a
// PostgreSQL type of the user's named bool, t and true are two values and two keys. An edit
// and a delete reach the row shown, and a duplicate copies t as t.
TEST(TableBrowserTest, AKeyOfATypeCalledBoolNamesItsOwnRow)
{
    // Runs once on each available backend, not as a parameterized case.
    for (const Backend backend : {Backend::sqlite, Backend::postgres}) {
        if (!BrowserSession::available(backend))
            continue;
        SCOPED_TRACE(backendName(::testing::TestParamInfo<Backend>(backend, 0)));
        BrowserSession session(backend);
        ASSERT_TRUE(session.prepare(QString()));
        const QString fb = session.postgres() ? QStringLiteral("\"%1\".fb").arg(session.schema()) : QStringLiteral("fb");
        const QString type = session.postgres() ? QStringLiteral("\"%1\".bool").arg(session.schema()) : QStringLiteral("bool");
        // k and c share a type: SQLite's declared bool, or on PostgreSQL the enum named bool in
        // the test schema.
        const QString made = QStringLiteral("CREATE TABLE %2(k %1 PRIMARY KEY, v text, c %1);"
                                            "INSERT INTO %2 VALUES ('t', 'row-t', 't'), ('true', 'row-true', 't'), ('f', 'row-f', 't');")
                                 .arg(type, fb);
        // On PostgreSQL the enum is created first, with t, true, f and false as four distinct
        // labels.
        ASSERT_TRUE(session.run(session.postgres() ? QStringLiteral("CREATE TYPE %1 AS ENUM ('t', 'true', 'f', 'false');").arg(type) + made : made));
        ASSERT_TRUE(session.connectWorkspace());
        // SQLite: with each value's storage class, which a copy must keep too.
        const QString stored = session.postgres() ? QStringLiteral("SELECT k::text || '|' || v || '|' || c::text FROM %1").arg(fb)
                                                  : QStringLiteral("SELECT typeof(k) || k || '|' || v || '|' || typeof(c) || c FROM fb");
        // The SQLite typeof prefix, empty on PostgreSQL, so one expected pattern fits both
        // backends.
        const QString text = session.postgres() ? QString() : QStringLiteral("text");
        const auto sorted = [](QStringList rows) {
            rows.sort();
            return rows;
        };
        auto b = session.open(QStringLiteral("fb"));
        const qint64 k = columnIndex(*b, QStringLiteral("k"));
        const qint64 v = columnIndex(*b, QStringLiteral("v"));
        const auto rowOf = [&](const char* value) {
            for (qint64 r = 0; r < b->rowCount(); ++r)
                if (b->value(r, v) == QString::fromLatin1(value))
                    return r;
            return qint64(-1);
        };
        ASSERT_EQ(b->value(rowOf("row-t"), k), QStringLiteral("t"));
        b->setValue(QStringLiteral("EDITED"), rowOf("row-t"), v);
        b->deleteRows({rowOf("row-f")});
        std::optional<EngineError> error = commitAndWait(*b);
        ASSERT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
        // row-t is edited and row-f deleted; row-true is untouched, so t and true were told apart.
        EXPECT_EQ(sorted(session.rows(stored)), sorted({QStringLiteral("%1t|EDITED|%1t").arg(text), QStringLiteral("%1true|row-true|%1t").arg(text)}));

        BrowserSession::settle(*b);
        const qint64 pageRows = b->rowCount();
        b->duplicateRows({rowOf("EDITED")});
        // SQLite reads the source row's stored values first; the key is not copied.
        ASSERT_TRUE(waitFor([&] { return b->rowCount() == pageRows + 1; }));
        const qint64 copy = pageRows;
        // The copy's key takes f, free again since row-f was deleted; c keeps t as t.
        b->setValue(QStringLiteral("f"), copy, k);
        b->setValue(QStringLiteral("copy"), copy, v);
        error = commitAndWait(*b);
        EXPECT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
        EXPECT_EQ(sorted(session.rows(stored)), sorted({QStringLiteral("%1t|EDITED|%1t").arg(text), QStringLiteral("%1f|copy|%1t").arg(text), QStringLiteral("%1true|row-true|%1t").arg(text)}));
    }
}

// The table's rows as the grid's "Kopiér som SQL INSERT" gives them: their stored values read
// first, then the text written from them.
std::optional<QString> sqlInsertCopy(TableBrowser& b)
{
    // Every row of the page is selected.
    GridRows rows;
    for (qint64 row = 0; row < b.rowCount(); ++row)
        rows.insert(row);
    const QList<GridColumn> columns = b.gridColumns();
    // Context object for the reading; it lives until the function returns, past the wait below.
    QObject scope;
    auto outcome = std::make_shared<std::optional<StoredRowsOutcome>>();
    // rowsToReadStored picks what the SQL INSERT text needs read from the database; the answer
    // arrives through the callback.
    b.readStoredRows(GridExport::rowsToReadStored(b, rows, columns, GridExport::Format::sqlInsert), &scope,
                     [outcome](StoredRowsOutcome answer) { outcome->emplace(std::move(answer)); });
    if (!waitFor([&] { return outcome->has_value(); }) || !outcome->value().has_value()) {
        ADD_FAILURE() << "the stored rows were not read";
        return std::nullopt;
    }
    // renderText writes the text from the grid and the stored rows. It can refuse, and the refusal
    // is reported as a failure.
    GridExport::Rendered copied = GridExport::renderText(b, rows, columns, GridExport::Format::sqlInsert, *outcome->value());
    if (!copied) {
        ADD_FAILURE() << "the copy was refused: " << copied.error().toStdString();
        return std::nullopt;
    }
    return *copied;
}

// SQLite: each row as "typeof:value" of the given columns joined by "|", in rowid order: a real
// as the bits of its double, any other value as the hex of its bytes.
QStringList exactForms(BrowserSession& session, const QString& table, const QStringList& columns)
{
    QStringList forms;
    // Each column gives two result cells: its typeof, then the real itself or the hex of any other
    // value.
    for (const QString& column : columns)
        forms.append(QStringLiteral("typeof(\"%1\"), CASE typeof(\"%1\") WHEN 'real' THEN \"%1\" ELSE hex(\"%1\") END").arg(column));
    QStringList rows = session.rows(QStringLiteral("SELECT %1 FROM \"%2\" ORDER BY rowid").arg(forms.join(QStringLiteral(", ")), table));
    for (QString& row : rows) {
        const QStringList cells = row.split(u'|');
        QStringList out;
        // Cells come in pairs, class then value.
        for (qsizetype i = 0; i + 1 < cells.size(); i += 2) {
            QString value = cells[i + 1];
            if (cells[i] == QLatin1String("real"))
                value = QString::number(std::bit_cast<quint64>(readNumber(value).value_or(0.5)), 16);
            out.append(cells[i] + u':' + value);
        }
        row = out.join(u'|');
    }
    return rows;
}

// A double's shortest text as a real's ("-0.0", never the integer "-0"), which SQLite 3.40 may
// read as another double, and a literal it reads as this one.
QString shortestText(double value)
{
    char text[32];
    // to_chars without a precision writes the shortest text that reads back as the same double; 32
    // characters hold any such text.
    const QString shortest = QString::fromLatin1(text, std::to_chars(text, text + sizeof text, value).ptr - text);
    // A text with no point or exponent, for example 1 or −0, gets .0 so it reads as a real, not an
    // integer.
    return shortest.contains(u'.') || shortest.contains(u'e') ? shortest : shortest + QStringLiteral(".0");
}
QString exactLiteral(double value)
{
    const QString text = shortestText(value);
    // Falls back to the shortest text when sqliteExactNumber gives nothing for it.
    return QString::fromLatin1(sqliteExactNumber(text.toLatin1()).value_or(text.toLatin1()));
}

// A double whose shortest text SQLite reads as another (`misread`, a row of its own where the
// table can hold both) saves, deletes, copies and exports as itself: an edit and a deletion of
// the row named by a REAL key, by a key without type or by its values reach that row and only
// it; a duplicate, a typed value and the SQL INSERT export and copy store the double
// itself, read back bit for bit. A REAL column keeps no negative zero, a column without type does.
TEST(TableBrowserSqliteTest, ADoubleSqliteReadsAsAnotherIsNamedAndCopiedAsStored)
{
    BrowserSession session(Backend::sqlite);
    ASSERT_TRUE(session.start(QString()));
    const struct {
        const char* name;
        double value;
        std::optional<double> misread;
    } doubles[] = {
        {"an ordinary value", 0.002684131858351092, 0.0026841318583510918},
        {"near 1e-300", 2.529690101282625e-301, 2.5296901012826247e-301},
        {"near 1e300", 2.512065732999664e298, 2.5120657329996638e298},
        {"a subnormal", 1.938112199934651e-308, 1.9381121999346506e-308},
        {"negative zero", -0.0, std::nullopt},
    };
    enum class Op { edit,
                    remove };
    for (const auto& d : doubles) {
        SCOPED_TRACE(d.name);
        const QString value = exactLiteral(d.value);
        if (d.misread) {
            // Confirms the premise: SQLite reads the shortest text of the value as equal to the
            // exact literal of its neighbour.
            ASSERT_EQ(session.rows(QStringLiteral("SELECT %1 = %2").arg(shortestText(d.value), exactLiteral(*d.misread))), QStringList{"1"})
                << "SQLite reads the text as its neighbour";
        }
        // The expected stored form: the hex of the value's bits, as exactForms writes reals.
        const QString bits = QStringLiteral("real:") + QString::number(std::bit_cast<quint64>(d.value), 16);
        const struct {
            const char* table;
            Op op;
        } named[] = {
            {"k REAL PRIMARY KEY, v TEXT", Op::edit},
            {"k REAL PRIMARY KEY, v TEXT", Op::remove},
            {"k PRIMARY KEY, v TEXT", Op::edit},
            {"k PRIMARY KEY, v TEXT", Op::remove},
            {"k REAL, v TEXT", Op::edit},
            {"k REAL, v TEXT", Op::remove},
            {"k, v TEXT", Op::edit},
        };
        for (const auto& c : named) {
            SCOPED_TRACE(c.table);
            const bool real = QByteArray(c.table).contains("REAL");
            // REAL columns are skipped for negative zero, which they do not keep.
            if (real && d.value == 0)
                continue;
            // t is rebuilt for every case. Row a holds the double, and row b the neighbour when
            // there is one.
            ASSERT_TRUE(session.run(QStringLiteral("DROP TABLE IF EXISTS t; CREATE TABLE t (%1); INSERT INTO t VALUES (%2, 'a');").arg(QLatin1String(c.table), value)));
            if (d.misread)
                ASSERT_TRUE(session.run(QStringLiteral("INSERT INTO t VALUES (%1, 'b')").arg(exactLiteral(*d.misread))));
            QStringList expected = exactForms(session, QStringLiteral("t"), {QStringLiteral("k"), QStringLiteral("v")});
            // Row a, rowid 1, must already hold the exact bits before the browser acts on it.
            ASSERT_EQ(expected.first(), bits + QStringLiteral("|text:61"));
            auto b = session.open(QStringLiteral("t"));
            const qint64 row = rowShowing(*b, QStringLiteral("v"), QStringLiteral("a"));
            if (c.op == Op::edit) {
                b->setValue(QStringLiteral("edited"), row, columnIndex(*b, QStringLiteral("v")));
                expected.first() = bits + QStringLiteral("|text:656469746564");
            } else {
                b->deleteRows({row});
                expected.removeFirst();
            }
            const std::optional<EngineError> error = commitAndWait(*b);
            EXPECT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
            EXPECT_EQ(exactForms(session, QStringLiteral("t"), {QStringLiteral("k"), QStringLiteral("v")}), expected);
        }

        // Copied: a duplicate and a typed value in a REAL column and in one without type, and the
        // table's SQL INSERT export run into a twin; all read back as the source row.
        const QStringList columns{QStringLiteral("r"), QStringLiteral("u")};
        // c holds the double in a REAL column and an untyped one, plus row 2 with 0.5 to be
        // overwritten by typing.
        ASSERT_TRUE(session.run(QStringLiteral("DROP TABLE IF EXISTS c; CREATE TABLE c (id INTEGER PRIMARY KEY, r REAL, u);"
                                               "INSERT INTO c VALUES (1, %1, %1), (2, 0.5, 0.5);")
                                    .arg(value)));
        const QString source = exactForms(session, QStringLiteral("c"), columns).first();
        ASSERT_TRUE(source.endsWith(bits)) << source.toStdString();
        auto b = session.open(QStringLiteral("c"));
        ASSERT_EQ(b->rowCount(), 2);
        b->duplicateRows({0});
        ASSERT_TRUE(waitFor([&] { return b->rowCount() == 3; }));
        // Row 1's r and u are set to the shown text of row 0's u, so the typed path has to arrive
        // at the same double.
        for (const QString& column : columns)
            b->setValue(b->value(0, columnIndex(*b, QStringLiteral("u"))), 1, columnIndex(*b, column));
        const std::optional<EngineError> error = commitAndWait(*b);
        EXPECT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
        // Three identical rows: the source, the typed row and the copy.
        EXPECT_EQ(exactForms(session, QStringLiteral("c"), columns), QStringList(3, source));
        BrowserSession::settle(*b);
        const std::optional<QByteArray> exported = sqlInsertExport(*b);
        const std::optional<QString> copied = sqlInsertCopy(*b);
        ASSERT_TRUE(exported && copied);
        // Both the exported file and the copied text are run into an empty twin c2, after renaming
        // the table in the INSERTs.
        for (const QString& written : {QString::fromUtf8(*exported), *copied}) {
            ASSERT_TRUE(session.run(QStringLiteral("DROP TABLE IF EXISTS c2; CREATE TABLE c2 (id INTEGER PRIMARY KEY, r REAL, u);")
                                    + QString(written).replace(QStringLiteral("INSERT INTO \"c\" "), QStringLiteral("INSERT INTO \"c2\" "))));
            EXPECT_EQ(exactForms(session, QStringLiteral("c2"), columns), QStringList(3, source)) << written.toStdString();
        }

        // Without a row identity the stored values are read by the key: a duplicate and the
        // export find the row by the double itself.
        for (const char* type : {"REAL", ""}) {
            SCOPED_TRACE(type);
            // Keyed by the double with no rowid, under a REAL and an untyped key; REAL is skipped
            // for negative zero.
            if (*type && d.value == 0)
                continue;
            const QStringList keyed{QStringLiteral("k"), QStringLiteral("v")};
            ASSERT_TRUE(session.run(QStringLiteral("DROP TABLE IF EXISTS w; CREATE TABLE w (k %1 PRIMARY KEY, v TEXT) WITHOUT ROWID;"
                                                   "DROP TABLE IF EXISTS w2; CREATE TABLE w2 (k %1 PRIMARY KEY, v TEXT) WITHOUT ROWID;"
                                                   "INSERT INTO w VALUES (%2, 'a');")
                                        .arg(QLatin1String(type), value)));
            if (d.misread)
                ASSERT_TRUE(session.run(QStringLiteral("INSERT INTO w VALUES (%1, 'b')").arg(exactLiteral(*d.misread))));
            const QStringList rows = session.rows(QStringLiteral("SELECT k, v FROM w ORDER BY v"));
            auto w = session.open(QStringLiteral("w"));
            const std::optional<QByteArray> all = sqlInsertExport(*w);
            ASSERT_TRUE(all);
            ASSERT_TRUE(session.run(QString::fromUtf8(*all).replace(QStringLiteral("INSERT INTO \"w\" "), QStringLiteral("INSERT INTO \"w2\" "))));
            EXPECT_EQ(session.rows(QStringLiteral("SELECT k, v FROM w2 ORDER BY v")), rows) << all->toStdString();
            w->duplicateRows({rowShowing(*w, QStringLiteral("v"), QStringLiteral("a"))});
            ASSERT_TRUE(waitFor([&] { return w->hasUnsavedEdits(); }));
            // The copy's key is set to 7, since the double itself is already taken.
            w->setValue(QStringLiteral("7"), w->rowCount() - 1, columnIndex(*w, QStringLiteral("k")));
            const std::optional<EngineError> saved = commitAndWait(*w);
            EXPECT_EQ(saved, std::nullopt) << saved->errorDescription().toStdString();
            // IN (7, '7') finds the copy whichever class the untyped key stored.
            EXPECT_EQ(session.rows(QStringLiteral("SELECT v FROM w WHERE k IN (7, '7')")), QStringList{"a"});
        }
    }
}

// The filter bar on a SQLite column of numeric affinity: a number typed as the grid shows it
// finds its own row, never the neighbour that SQLite's own reading of the text gives.
TEST(TableBrowserSqliteTest, AFilteredNumberFindsTheRowShowingIt)
{
    BrowserSession session(Backend::sqlite);
    ASSERT_TRUE(session.start(QString()));
    // Two pairs of neighbouring doubles. Within each pair SQLite reads one's shortest text as the
    // other, as ADoubleSqliteReadsAsAnotherIsNamedAndCopiedAsStored confirms.
    const double values[] = {0.002684131858351092, 0.0026841318583510918, 2.529690101282625e-301, 2.5296901012826247e-301};
    QStringList rows;
    for (const double value : values)
        rows.append(QStringLiteral("(%1, %1, '%2')").arg(exactLiteral(value), shortestText(value)));
    ASSERT_TRUE(session.run(QStringLiteral("CREATE TABLE f (r REAL, n NUMERIC, written TEXT); INSERT INTO f VALUES %1").arg(rows.join(u','))));
    auto b = session.open(QStringLiteral("f"));
    ASSERT_EQ(b->rowCount(), 4);
    for (const QString column : {QStringLiteral("r"), QStringLiteral("n")}) {
        for (const double value : values) {
            const QString written = shortestText(value);
            SCOPED_TRACE(column.toStdString() + " = " + written.toStdString());
            ASSERT_TRUE(b->resetFilters());
            BrowserSession::settle(*b);
            // The filter value is the cell's shown text, as a user would type it.
            const QString shown = b->displayText(rowShowing(*b, QStringLiteral("written"), written), columnIndex(*b, column)).value_or(QString());
            addFilter(*b, column, FilterOp::equal, shown);
            ASSERT_TRUE(b->applyFilters());
            BrowserSession::settle(*b);
            ASSERT_FALSE(b->error()) << b->error()->toStdString();
            ASSERT_EQ(b->rowCount(), 1);
            EXPECT_EQ(b->displayText(0, columnIndex(*b, QStringLiteral("written"))).value_or(QString()), written);
            EXPECT_EQ(b->pager().totalCount(), 1);
        }
    }
}

// A SQLite file made and read back with SQLite itself, bytes as they are: each row's values
// as hex(), joined by "|".
QStringList sqliteHexRows(const QString& path, const QByteArray& select)
{
    sqlite3* db = nullptr;
    QStringList out;
    // Opens the file with SQLite's C API, outside the app's engine, to see the stored bytes
    // directly.
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, select.constData(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // A failed prepare leaves s null, which ends the loop at once.
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        QStringList cells;
        for (int c = 0; c < sqlite3_column_count(s); ++c)
            cells.append(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(sqlite3_column_blob(s, c)), sqlite3_column_bytes(s, c)).toHex()));
        out.append(cells.join(u'|'));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// Runs SQL straight on the file, so names and values can hold bytes that are not UTF-8.
void sqliteExec(const QString& path, const QByteArray& sql)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    // On failure sqlite3_exec fills error, printed with the check; sqlite3_free does nothing when
    // it stays null.
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

QString hexOf(const QByteArray& bytes)
{
    // Lower-case hex, as sqliteHexRows writes it.
    return QString::fromLatin1(bytes.toHex());
}

// Columns named with a real U+FFFD and with the byte E9 are two columns: each shows as it is
// stored ("<0xE9>" for the byte), and an edit of the fourth cell saves into the fourth column.
// Tables whose names differ only in such bytes open each their own, and a row of one keyed by
// a text of such bytes is read from the database and saved there. A value typed with a
// character U+10FF80–U+10FFFF is saved as that character; a cell holding one says so, and one
// holding a byte that is not UTF-8 says that. Every value is read back byte for byte.
TEST(TableBrowserSqliteTest, NamesWithBytesThatAreNotUtf8NameTheirOwnColumnsAndTables)
{
    BrowserSession session(Backend::sqlite);
    // prepare without SQL makes the database file; the tables are then made outside the engine,
    // where names may hold any bytes.
    ASSERT_TRUE(session.prepare({}));
    sqliteExec(session.databasePath(),
               "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, \"\xEF\xBF\xBD\" TEXT, \"\xE9\" TEXT);"
               "INSERT INTO t VALUES (1, CAST(x'78f48fbe80' AS TEXT), 'fffd-col', 'e9-col'), (2, 'w', 'x', CAST(x'63e9' AS TEXT));"
               "CREATE TABLE \"s\xE6\"(k TEXT PRIMARY KEY, label TEXT); INSERT INTO \"s\xE6\" VALUES (CAST(x'6be9' AS TEXT), 'e6-table');"
               "CREATE TABLE \"s\xEF\xBF\xBD\"(k TEXT PRIMARY KEY, label TEXT); INSERT INTO \"s\xEF\xBF\xBD\" VALUES ('k', 'fffd-table');");
    ASSERT_TRUE(session.connectWorkspace());
    const QString fffd(QChar(0xFFFD));

    auto b = session.open(QStringLiteral("t"));
    ASSERT_FALSE(b->error()) << b->error()->toStdString();
    QStringList names;
    for (const GridColumn& column : b->gridColumns())
        names.append(column.name);
    // The column named by the real replacement character shows as that character, the one named by
    // a byte as its code, so the two stay distinct.
    ASSERT_EQ(names, (QStringList{QStringLiteral("id"), QStringLiteral("v"), fffd, byteCoded({0xE9})}));
    const qint64 v = columnIndex(*b, QStringLiteral("v"));
    const qint64 e9 = columnIndex(*b, byteCoded({0xE9}));
    EXPECT_EQ(b->displayText(0, v), QStringLiteral("x<0xF4><0x8F><0xBE><0x80>"));
    EXPECT_EQ(byteCodesNote(b->resultBytes(0, v).bytes),
              QStringLiteral("rummer tegn fra U+10FF80–U+10FFFF, som Ovrin bruger til bytes, der ikke er UTF-8; de vises som "
                             "deres bytes' koder (fx <0xF4><0x8F><0xBE><0x80>) og kan ikke redigeres som tekst"));
    EXPECT_EQ(byteCodesNote(b->resultBytes(1, e9).bytes),
              QStringLiteral("rummer bytes, der ikke er UTF-8 (vist som deres koder, fx <0xE9>), og kan ikke redigeres som tekst"));
    // The fourth column, named by the byte, gets changed; the v of row 1 gets a character from the
    // range in the note.
    b->setValue(QStringLiteral("changed"), 0, e9);
    b->setValue(QStringLiteral("y") + QString::fromUcs4(U"\U0010FF80"), 1, v);
    std::optional<EngineError> error = commitAndWait(*b);
    ASSERT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
    EXPECT_EQ(sqliteHexRows(session.databasePath(), "SELECT v, \"\xEF\xBF\xBD\", \"\xE9\" FROM t ORDER BY id"),
              (QStringList{hexOf("x\xF4\x8F\xBE\x80") + u'|' + hexOf("fffd-col") + u'|' + hexOf("changed"),
                           hexOf("y\xF4\x8F\xBE\x80") + u'|' + hexOf("x") + u'|' + hexOf("c\xE9")}));

    // A text export heads the column as it is shown; the SQL INSERT cannot name it, and says so.
    BrowserSession::settle(*b);
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("t.csv"));
    const Expected<void, QString> exported = exportToFile(csv, *b, std::nullopt, GridExport::Format::csv);
    ASSERT_TRUE(exported) << exported.error().toStdString();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The CSV header writes the byte column's name as its shown code.
    EXPECT_EQ(file.readLine(), QStringLiteral("id,v,%1,<0xE9>\n").arg(fffd).toUtf8());
    const Expected<void, QString> insert = exportToFile(dir.filePath(QStringLiteral("t.sql")), *b, std::nullopt, GridExport::Format::sqlInsert);
    ASSERT_FALSE(insert);
    EXPECT_EQ(insert.error(), QStringLiteral("Navnet “%1” rummer bytes, der ikke er UTF-8, som ingen SQL-tekst kan nævne, så "
                                             "rækkerne kan ikke skrives som SQL INSERT.")
                                  .arg(byteCoded({0xE9})));
    // A filter typed with such a character finds it.
    addFilter(*b, QStringLiteral("v"), FilterOp::equal, QStringLiteral("y") + QString::fromUcs4(U"\U0010FF80"));
    ASSERT_TRUE(b->applyFilters());
    BrowserSession::settle(*b);
    // Only row 2, whose v was just saved, matches.
    EXPECT_EQ(columnTexts(*b, columnIndex(*b, QStringLiteral("id"))), QStringList{QStringLiteral("2")});

    const struct {
        QString name;
        QByteArray quoted;
        QString label;
    } tables[] = {{QStringLiteral("s") + byteCoded({0xE6}), "\"s\xE6\"", QStringLiteral("e6-table")},
                  {QStringLiteral("s") + fffd, "\"s\xEF\xBF\xBD\"", QStringLiteral("fffd-table")}};
    // Each table is opened by its shown name and must reach its own rows.
    for (const auto& table : tables) {
        SCOPED_TRACE(table.label.toStdString());
        auto s = session.open(table.name);
        ASSERT_FALSE(s->error()) << s->error()->toStdString();
        const qint64 label = columnIndex(*s, QStringLiteral("label"));
        ASSERT_EQ(columnTexts(*s, label), QStringList{table.label});
        s->setValue(QStringLiteral("saved"), 0, label);
        error = commitAndWait(*s);
        ASSERT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
    }
    // Both keys read back byte for byte, with the saved labels.
    EXPECT_EQ(sqliteHexRows(session.databasePath(), "SELECT k, label FROM \"s\xE6\""), QStringList{hexOf("k\xE9") + u'|' + hexOf("saved")});
    EXPECT_EQ(sqliteHexRows(session.databasePath(), "SELECT k, label FROM \"s\xEF\xBF\xBD\""), QStringList{hexOf("k") + u'|' + hexOf("saved")});
}

TEST(TableBrowserSqliteTest, PendingValuesShowAsOneShortLine)
{
    BrowserSession session(Backend::sqlite);
    ASSERT_TRUE(session.start(setupSql(Backend::sqlite)));
    auto b = session.open(QStringLiteral("codes"));
    const qint64 n = columnIndex(*b, QStringLiteral("n"));
    // A newline shows as a space, while the value keeps it.
    b->setValue(QStringLiteral("a\nb"), 0, n);
    EXPECT_EQ(b->displayText(0, n), QStringLiteral("a b"));
    EXPECT_EQ(b->value(0, n), QStringLiteral("a\nb"));
    // A 400-character value shows cut to 300.
    b->setValue(QString(400, QLatin1Char('x')), 1, n);
    EXPECT_EQ(b->displayText(1, n), QString(300, QLatin1Char('x')));
    b->setValue(QString(""), 1, n);
    EXPECT_EQ(b->displayText(1, n), QString(""));
    EXPECT_FALSE(b->isPostgres());
    EXPECT_EQ(b->tableName(), QStringLiteral("codes"));
}

// A save carries what its page read of the table's definition: a page that read none (a result
// of a query, not of a table page) saves nothing and says so, before anything is sent.
TEST(TableBrowserSqliteTest, APageWithoutItsTablesDefinitionSavesNothing)
{
    BrowserSession session(Backend::sqlite);
    ASSERT_TRUE(session.start(setupSql(Backend::sqlite)));
    const EngineConnection::Pointer engine = session.workspace()->engine();
    auto queried = awaitQuery(*engine, QStringLiteral("SELECT * FROM items WHERE id = 1"));
    ASSERT_TRUE(queried.outcome && queried.outcome->has_value());
    // The page is told it shows items, but its result comes from a plain query, which carries no
    // definition.
    ShownPage page(TableRef{QStringLiteral("main"), QStringLiteral("items")}, DatabaseKind::sqlite);
    page.setColumns({ColumnInfo{QStringLiteral("id"), QStringLiteral("INTEGER"), false, std::nullopt, 1, true},
                     ColumnInfo{QStringLiteral("name"), QStringLiteral("TEXT")}});
    page.takeResult(queried.outcome->value());
    ASSERT_FALSE(page.result()->meta().definition.isObject());
    // The saver gets the page, its stored reading, the edits and a function that returns the
    // engine.
    StoredReading stored(page);
    EditSession edits;
    edits.setPageValue(0, page.rowKey(0), 1, QStringLiteral("renamed"), page.pageText(0, 1));
    ChangeSaver saver(page, stored, edits, [&] { return engine; });
    std::optional<Expected<void, EngineError>> outcome;
    saver.save(true, [&](Expected<void, EngineError> saved) { outcome.emplace(std::move(saved)); });
    // The refusal is synchronous: the callback has run before save returns, and nothing was sent.
    ASSERT_TRUE(outcome && !outcome->has_value());
    EXPECT_EQ(outcome->error().code, QLatin1String(ChangeSaver::refusedCode));
    EXPECT_EQ(outcome->error().message, QStringLiteral("Tabellens definition kunne ikke læses sammen med siden. Opdater tabellen, og prøv igen."));
    EXPECT_EQ(session.rows(QStringLiteral("SELECT name FROM items WHERE id = 1")), QStringList{"item-1"});
}

TEST(TableBrowserSqliteTest, TheBatchListsUpdatesThenInsertsThenDeletes)
{
    hooked::Reset resetHooks;
    BrowserSession session(Backend::sqlite, hooked::calls());
    ASSERT_TRUE(session.start(setupSql(Backend::sqlite)));
    auto b = session.open(QStringLiteral("items"));
    const qint64 name = columnIndex(*b, QStringLiteral("name"));
    const qint64 qty = columnIndex(*b, QStringLiteral("qty"));
    // Edits in mixed order: id 5's name; id 3's qty and name; id 8's name; then ids 8 and 4
    // deleted; three new rows, of which the first and third are removed.
    b->setValue(QStringLiteral("five"), 4, name);
    b->setValue(QStringLiteral("9"), 2, qty);
    b->setValue(QStringLiteral("three"), 2, name);
    b->setValue(QStringLiteral("gone"), 7, name);
    b->deleteRows({7, 3});
    for (int i = 0; i < 3; ++i)
        b->addRow();  // grid rows 50, 51, 52
    b->setValue(QStringLiteral("second"), 51, name);
    b->deleteRows({50, 52});
    ASSERT_EQ(b->rowCount(), 51);
    // The surviving new row moved up to grid row 50.
    EXPECT_EQ(b->displayText(50, name), QStringLiteral("second"));
    EXPECT_EQ(b->cellState(50, name), CellState::inserted);
    // One more new row, left all default.
    b->addRow();

    const QJsonObject batch = previewedBatch(*b);
    EXPECT_EQ(batch.value(QStringLiteral("schema")).toString(), QStringLiteral("main"));
    EXPECT_EQ(batch.value(QStringLiteral("table")).toString(), QStringLiteral("items"));
    // Updates go by key, id 3 before id 5. set lists columns in table order, and shown holds each
    // set column's page text. The id 8 update is dropped because its row is deleted. Inserts keep
    // their order; deletes follow by key, 4 then 8.
    const QJsonArray expected{
        QJsonObject{{"kind", "update"},
                    {"key", QJsonArray{QJsonArray{"id", "3"}}},
                    {"set", QJsonArray{QJsonArray{"name", "three"}, QJsonArray{"qty", "9"}}},
                    {"shown", QJsonArray{"item-3", "3"}}},
        QJsonObject{{"kind", "update"},
                    {"key", QJsonArray{QJsonArray{"id", "5"}}},
                    {"set", QJsonArray{QJsonArray{"name", "five"}}},
                    {"shown", QJsonArray{"item-5"}}},
        QJsonObject{{"kind", "insert"}, {"values", QJsonArray{QJsonArray{"name", "second"}}}},
        QJsonObject{{"kind", "insert"}, {"values", QJsonArray{}}},
        QJsonObject{{"kind", "delete"}, {"key", QJsonArray{QJsonArray{"id", "4"}}}},
        QJsonObject{{"kind", "delete"}, {"key", QJsonArray{QJsonArray{"id", "8"}}}},
    };
    // Each row is named by its key alone: an INTEGER PRIMARY KEY names exactly one row. The
    // page's definition goes with the batch as the page's result gave it.
    EXPECT_EQ(batch.keys(), (QStringList{"changes", "definition", "schema", "table"}));
    EXPECT_EQ(batch.value(QStringLiteral("definition")), b->shownPage().result()->meta().definition);
    EXPECT_EQ(batch.value(QStringLiteral("definition"))[QStringLiteral("schema")], QStringLiteral("main"));
    const QJsonArray changes = batch.value(QStringLiteral("changes")).toArray();
    EXPECT_EQ(changes, expected) << QJsonDocument(batch).toJson().toStdString();

    // Restoring a deleted row brings its pending values back; typing a stored value back
    // removes the update.
    b->deleteRows({7});
    EXPECT_EQ(b->cellState(7, name), CellState::edited);
    // Typing the stored item-8 back removes that update entirely.
    b->setValue(QStringLiteral("item-8"), 7, name);
    EXPECT_EQ(b->cellState(7, name), CellState::normal);
    // Two updates, two inserts and the delete of id 4.
    EXPECT_EQ(b->edits().pendingChangeCount(), 2 + 2 + 1);
}

TEST(TableBrowserSqliteTest, AnEstimateTrustsOnlyFullPages)
{
    hooked::Reset reset;
    BrowserSession session(Backend::sqlite, hooked::calls());
    ASSERT_TRUE(session.start(setupSql(Backend::sqlite)));
    // Every count is answered with 1000, estimated.
    hooked::setRequestHook([](const QJsonObject& request) -> std::optional<std::string> {
        if (request.value(QStringLiteral("op")) == QStringLiteral("count"))
            return std::string(R"({"ok":{"count":1000,"estimated":true}})");
        return std::nullopt;
    });
    auto b = session.open(QStringLiteral("items"));
    EXPECT_EQ(b->pager().totalCount(), 1000);
    EXPECT_TRUE(b->pager().countIsEstimate());
    EXPECT_TRUE(b->hasNextPage());
    ASSERT_TRUE(b->nextPage());
    BrowserSession::settle(*b);
    ASSERT_TRUE(b->nextPage());
    BrowserSession::settle(*b);
    // The third page has only 20 rows, so paging ends although the estimate says 1000.
    EXPECT_EQ(b->rowCount(), 20);
    EXPECT_FALSE(b->hasNextPage()) << "a short page ends an estimated table";
}

TEST(TableBrowserPostgresTest, GeneratedColumnsAndBooleansInEdits)
{
    SKIP_WITHOUT_BACKEND(Backend::postgres);
    BrowserSession session(Backend::postgres);
    ASSERT_TRUE(session.start(QStringLiteral(
        "CREATE TABLE gen(id serial PRIMARY KEY, a integer, twice integer GENERATED ALWAYS AS (a * 2) STORED, "
        "flag boolean, note text);"
        "INSERT INTO gen(a, flag, note) VALUES (4, true, NULL);")));
    auto b = session.open(QStringLiteral("gen"));
    const qint64 flag = columnIndex(*b, QStringLiteral("flag"));
    EXPECT_EQ(b->value(0, flag), QStringLiteral("true"));
    // Typing true over a stored true is no change.
    b->setValue(QStringLiteral("true"), 0, flag);
    EXPECT_FALSE(b->hasUnsavedEdits()) << "a stored t reads as true";

    b->duplicateRows({0});
    // The copy leaves the serial id and the generated twice to the database, and copies NULL as
    // NULL.
    EXPECT_TRUE(b->isDefaultCell(1, columnIndex(*b, QStringLiteral("id"))));
    EXPECT_TRUE(b->isDefaultCell(1, columnIndex(*b, QStringLiteral("twice"))));
    EXPECT_FALSE(b->isDefaultCell(1, columnIndex(*b, QStringLiteral("note")))) << "NULL is copied as NULL";
    EXPECT_EQ(b->displayText(1, columnIndex(*b, QStringLiteral("a"))), QStringLiteral("4"));
    EXPECT_FALSE(commitAndWait(*b));
    // twice is computed again for the copy, giving 8.
    EXPECT_EQ(session.rows(QStringLiteral("SELECT a, twice, flag, note FROM \"%1\".gen ORDER BY id").arg(session.schema())),
              (QStringList{"4|8|true|NULL", "4|8|true|NULL"}));
    BrowserSession::settle(*b);
}

// PostgreSQL reads every value back from its text, so a duplicate and an SQL INSERT export keep
// bytea (longer than SQLite would show), floats with their last digit, negative zero, infinities
// and NaN, numeric, json, arrays, bit strings, times and text with backslashes as they are.
// PostgreSQL shows a bytea whole as "\x" and hexadecimal digits and reads an edited text back
// through bytea's own input: digits typed onto it give those bytes exactly, a long value keeps
// every byte, and a letter is refused by the server with the edit kept.
TEST(TableBrowserPostgresTest, AnEditedByteaKeepsEveryByteOrFails)
{
    SKIP_WITHOUT_BACKEND(Backend::postgres);
    BrowserSession session(Backend::postgres);
    const QString big = QString::fromLatin1(variedBytes(5120).toHex());
    ASSERT_TRUE(session.start(QStringLiteral("CREATE TABLE bins(id integer PRIMARY KEY, data bytea);"
                                             "INSERT INTO bins VALUES (1, decode('00ff41', 'hex')), (2, decode('%1', 'hex'));")
                                  .arg(big)));
    auto b = session.open(QStringLiteral("bins"));
    ASSERT_EQ(b->rowCount(), 2);
    const qint64 data = columnIndex(*b, QStringLiteral("data"));
    const QString bins = QStringLiteral("\"%1\".bins").arg(session.schema());
    // A letter after the hex digits is rejected by bytea's input; the save fails and the edit is
    // kept.
    b->setValue(b->value(0, data).value_or(QString()) + QStringLiteral("X"), 0, data);
    const std::optional<EngineError> refused = commitAndWait(*b);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(b->hasUnsavedEdits());
    EXPECT_EQ(session.rows(QStringLiteral("SELECT encode(data, 'hex') FROM %1 ORDER BY id").arg(bins)),
              (QStringList{QStringLiteral("00ff41"), big}));
    b->discardEdits();
    // Digits appended: row 1 gains 42, and the long row gains 00 after its 5,120 bytes.
    b->setValue(b->value(0, data).value_or(QString()) + QStringLiteral("42"), 0, data);
    b->setValue(b->value(1, data).value_or(QString()) + QStringLiteral("00"), 1, data);
    ASSERT_EQ(commitAndWait(*b), std::nullopt);
    EXPECT_EQ(session.rows(QStringLiteral("SELECT encode(data, 'hex') FROM %1 ORDER BY id").arg(bins)),
              (QStringList{QStringLiteral("00ff4142"), big + QStringLiteral("00")}));
}

TEST(TableBrowserPostgresTest, DuplicateAndSqlInsertKeepEveryTypesValue)
{
    SKIP_WITHOUT_BACKEND(Backend::postgres);
    BrowserSession session(Backend::postgres);
    const QString columns = QStringLiteral(
        "(id serial PRIMARY KEY, b bytea, f8 float8, f4 real, num numeric, j json, jb jsonb, arr integer[], "
        "bits bit varying, flag boolean, ts timestamptz, iv interval, t text)");
    const QString big = QString::fromLatin1(variedBytes(5120).toHex());
    ASSERT_TRUE(session.start(
        QStringLiteral("CREATE TABLE typed%1; CREATE TABLE typed_copy%1;"
                       "INSERT INTO typed(b, f8, f4, num, j, jb, arr, bits, flag, ts, iv, t) VALUES "
                       "(decode('00ff41', 'hex'), 0.1, 0.1, 12345678901234567890.000000000001, '{\"a\": 1,  \"a\": 2}', "
                       "'{\"b\": [1, 2.50]}', '{1,NULL,3}', B'0101', true, '2024-02-29 23:59:59.123456+02', "
                       "'1 year 2 mons 3 days 04:05:06.7', E'C:\\\\tmp\\n''q'),"
                       "(decode('%2', 'hex'), '-0', '-Infinity', 'NaN', 'null', 'null', '{}', B'', false, 'infinity', "
                       "'-1 days', ''),"
                       "(decode('', 'hex'), 'NaN', 1e-45, -0.5, '[]', '[]', NULL, NULL, NULL, '-infinity', '0', NULL),"
                       "(NULL, 1.7976931348623157e308, 3.4028235e38, 'Infinity', '\"x\"', '\"x\"', '{{1,2},{3,4}}', B'1', "
                       "NULL, NULL, NULL, 'x')")
            .arg(columns, big)));
    // Every column is read as text, bytea as hex, so any change in a value shows as a changed
    // string.
    const QString every = QStringLiteral(
        "SELECT encode(b, 'hex'), f8::text, f4::text, num::text, j::text, jb::text, arr::text, bits::text, flag::text, "
        "ts::text, iv::text, t FROM \"%1\".%2 ORDER BY id");
    const QStringList sources = session.rows(every.arg(session.schema(), QStringLiteral("typed")));
    ASSERT_EQ(sources.size(), 4);

    auto b = session.open(QStringLiteral("typed"));
    ASSERT_EQ(b->rowCount(), 4);
    const std::optional<QByteArray> exported = sqlInsertExport(*b);
    ASSERT_TRUE(exported);
    QString sql = QString::fromUtf8(*exported);
    // The export names the bare table; the INSERTs are redirected to typed_copy in the test
    // schema.
    sql.replace(QStringLiteral("INSERT INTO \"typed\" "), QStringLiteral("INSERT INTO \"%1\".typed_copy ").arg(session.schema()));
    ASSERT_TRUE(session.run(sql));
    EXPECT_EQ(session.rows(every.arg(session.schema(), QStringLiteral("typed_copy"))), sources) << "SQL INSERT";

    b->duplicateRows({0, 1, 2, 3});
    // On PostgreSQL the four copies are in the grid as soon as duplicateRows returns.
    ASSERT_EQ(b->rowCount(), 8);
    ASSERT_EQ(commitAndWait(*b), std::nullopt);
    EXPECT_EQ(session.rows(every.arg(session.schema(), QStringLiteral("typed"))), sources + sources) << "duplicate";
}

// PostgreSQL names and copies a row by the value it holds, whatever text formats the session
// was given: by the database's defaults or by the connection's startup SQL a time zone whose
// abbreviation the server reads as another zone (IST), day-first SQL dates, floats without
// their last digits, SQL-standard intervals, escaped bytea, an unquoted NULL in an array read
// as a string and XML read as a document. An edit changes exactly the row shown, a duplicate
// holds the same values, and the rows read back as they were; the page shows bytea in
// hexadecimal, and the session's own formats stay as they were.
TEST(TableBrowserPostgresTest, RowsAreNamedAndCopiedWhateverTheSessionsTextFormats)
{
    SKIP_WITHOUT_BACKEND(Backend::postgres);
    // Each setting changes how values are written as text: time zone, date order, float digits,
    // interval style, bytea output, array NULLs and the XML option.
    const QStringList formats{QStringLiteral("timezone = 'Asia/Kolkata'"), QStringLiteral("DateStyle = 'SQL, DMY'"),
                              QStringLiteral("extra_float_digits = 0"), QStringLiteral("IntervalStyle = 'sql_standard'"),
                              QStringLiteral("bytea_output = 'escape'"), QStringLiteral("array_nulls = off"),
                              QStringLiteral("xmloption = document")};
    const QString tables = QStringLiteral(
        "CREATE TABLE ts(k timestamptz PRIMARY KEY, note text);"
        "INSERT INTO ts VALUES ('2026-06-15 12:00:00+00', 'a'), ('2026-06-15 15:30:00+00', 'b');"
        "CREATE TABLE f(k float8 PRIMARY KEY, note text);"
        "INSERT INTO f VALUES (1.2345678901234567, 'a'), (1.23456789012346, 'b');"
        "CREATE TABLE r(k real PRIMARY KEY, note text); INSERT INTO r VALUES (1.2345678, 'a'), (1.234568, 'b');"
        "CREATE TABLE iv(k interval PRIMARY KEY, note text);"
        "INSERT INTO iv VALUES ('-1 days +02:00:00', 'a'), ('-1 days -02:00:00', 'b');"
        "CREATE TABLE m(k money PRIMARY KEY, note text); INSERT INTO m VALUES (1.5, 'a'), (2.25, 'b');"
        "CREATE TABLE n(k numeric PRIMARY KEY, note text); INSERT INTO n VALUES (0.1, 'a'), (0.12, 'b');"
        "CREATE TABLE t(k timestamp PRIMARY KEY, note text);"
        "INSERT INTO t VALUES ('2026-02-03 04:05:06.789', 'a'), ('2026-03-02 04:05:06.789', 'b');"
        "CREATE TABLE arr(k text[] PRIMARY KEY, note text);"
        "INSERT INTO arr VALUES (ARRAY['a', NULL], 'a'), (ARRAY['a', 'NULL'], 'b');"
        "CREATE TABLE d(id integer PRIMARY KEY, ts timestamptz, t timestamp, f float8, r real, iv interval, m money, "
        "b bytea, nm numeric, x xml, tags text[]);"
        "INSERT INTO d VALUES (1, '2026-06-15 12:00:00+00', '2026-02-03 04:05:06', 1.2345678901234567, 1.2345678, "
        "'-1 days +02:00:00.5', 1.5, '\\x005c27ff', 12345678901234567890.123, XMLPARSE(CONTENT 'abc<a/>'), "
        "ARRAY['a', NULL]);");
    // How the rows are read back: every value in a form that tells it apart.
    const QString readBack = QStringLiteral("SET TimeZone = 'UTC'; SET DateStyle = 'ISO, MDY'; SET extra_float_digits = 3; "
                                            "SET IntervalStyle = 'postgres'; SET bytea_output = 'hex'");
    // The formats come once from the database's defaults and once from the connection's startup
    // SQL.
    for (const bool startupSql : {false, true}) {
        SCOPED_TRACE(startupSql ? "set by the startup SQL" : "the database's defaults");
        // A database of this test's own, so its defaults reach no other test.
        const QString database = QStringLiteral("ovrin_formats_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        BrowserSession owner(Backend::postgres);
        ASSERT_TRUE(owner.prepare({}));
        // The owner session resets its role before CREATE DATABASE and gives the new database to
        // the login the workspace uses.
        ASSERT_TRUE(owner.run(QStringLiteral("RESET ROLE")));
        ASSERT_TRUE(owner.run(QStringLiteral("CREATE DATABASE \"%1\" OWNER \"%2\"")
                                  .arg(database, qEnvironmentVariable("OVRIN_PG_SCRAM_USER"))));
        if (!startupSql) {
            for (const QString& format : formats)
                ASSERT_TRUE(owner.run(QStringLiteral("ALTER DATABASE \"%1\" SET %2").arg(database, format)));
        }
        {
            BrowserSession session(Backend::postgres);
            session.setDatabase(database);
            if (startupSql)
                session.setStartupSql(QStringLiteral("SET ") + formats.join(QStringLiteral("; SET ")));
            ASSERT_TRUE(session.start(tables));
            // The fixture's own reading gets formats that tell values apart, while the workspace
            // connection keeps the tested ones, as the SHOW at the end confirms.
            ASSERT_TRUE(session.run(readBack));
            for (const char* name : {"ts", "f", "r", "iv", "m", "n", "t", "arr"}) {
                SCOPED_TRACE(name);
                const QString table = QStringLiteral("\"%1\".%2").arg(session.schema(), QString::fromLatin1(name));
                const QString select = QStringLiteral("SELECT k::text, note FROM %1 ORDER BY note").arg(table);
                const QStringList before = session.rows(select);
                ASSERT_EQ(before.size(), 2);
                auto b = session.open(QString::fromLatin1(name));
                const qint64 note = columnIndex(*b, QStringLiteral("note"));
                const qint64 row = b->value(0, note) == QStringLiteral("a") ? 0 : 1;
                b->setValue(QStringLiteral("changed"), row, note);
                const std::optional<EngineError> error = commitAndWait(*b);
                ASSERT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
                // Ordered by note: row b first, then a's key with the note changed, since changed
                // sorts after b.
                QStringList expected{before[1], before[0].section(u'|', 0, 0) + QStringLiteral("|changed")};
                EXPECT_EQ(session.rows(select), expected) << "only the row shown changed";
            }
            // A duplicate holds what its row holds, to the last digit and the same instant.
            auto b = session.open(QStringLiteral("d"));
            // bytea shows on the page in hex, though the session's own output is escape.
            EXPECT_EQ(b->value(0, columnIndex(*b, QStringLiteral("b"))), QStringLiteral("\\x005c27ff"));
            b->duplicateRows({0});
            ASSERT_TRUE(waitFor([&] { return b->rowCount() == 2; }));
            // The copy takes id 2; every other value has to equal the source's.
            b->setValue(QStringLiteral("2"), 1, columnIndex(*b, QStringLiteral("id")));
            const std::optional<EngineError> error = commitAndWait(*b);
            ASSERT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
            const QString d = QStringLiteral("\"%1\".d").arg(session.schema());
            EXPECT_EQ(session.rows(QStringLiteral("SELECT ts::text, t::text, f::text, r::text, iv::text, m::numeric::text, "
                                                  "b::text, nm::text, x::text, tags::text FROM %1 ORDER BY id")
                                       .arg(d)),
                      (QStringList(2, QStringLiteral("2026-06-15 12:00:00+00|2026-02-03 04:05:06|1.2345678901234567|"
                                                     "1.2345678|-1 days +02:00:00.5|1.50|\\x005c27ff|"
                                                     "12345678901234567890.123|abc<a/>|{a,NULL}"))));
            // The saves left the session's own formats as they were.
            EXPECT_EQ(workspaceCell(session, QStringLiteral("SHOW DateStyle")),
                      startupSql ? QStringLiteral("SQL, DMY") : QStringLiteral("ISO, DMY"));
        }
        // WITH (FORCE) ends any connections still open on the database before dropping it.
        ASSERT_TRUE(owner.run(QStringLiteral("DROP DATABASE \"%1\" WITH (FORCE)").arg(database)));
    }
}

// A query that sets client_encoding is refused and the connection keeps UTF8: the table tab
// shows, filters, edits and copies text as it is stored, and a save stores the bytes typed.
TEST(TableBrowserPostgresTest, TextCrossesUnchangedWhenAQuerySetsClientEncoding)
{
    SKIP_WITHOUT_BACKEND(Backend::postgres);
    {
        BrowserSession session(Backend::postgres);
        ASSERT_TRUE(session.start(QStringLiteral("CREATE TABLE \"æbler\"(k text PRIMARY KEY, v text);"
                                                 "INSERT INTO \"æbler\" VALUES ('æble', 'a'), ('øl', 'b');")));
        // workspaceCell brackets errors, so the refused SET shows up as its message.
        EXPECT_TRUE(workspaceCell(session, QStringLiteral("SET client_encoding = 'LATIN1'")).startsWith(QStringLiteral("<The script sets client_encoding to LATIN1")));
        auto b = session.open(QStringLiteral("æbler"));
        ASSERT_FALSE(b->error()) << b->error()->toStdString();
        const qint64 k = columnIndex(*b, QStringLiteral("k"));
        const qint64 v = columnIndex(*b, QStringLiteral("v"));
        QStringList keys = columnTexts(*b, k);
        keys.sort();
        ASSERT_EQ(keys, (QStringList{QStringLiteral("æble"), QStringLiteral("øl")}));
        const qint64 apple = b->value(0, k) == QStringLiteral("æble") ? 0 : 1;
        // The row keyed æble gets øl in v; the other row is copied, and the copy is keyed
        // æblegrød.
        b->setValue(QStringLiteral("øl"), apple, v);
        b->duplicateRows({1 - apple});
        ASSERT_EQ(b->rowCount(), 3);
        b->setValue(QStringLiteral("æblegrød"), 2, k);
        const std::optional<EngineError> error = commitAndWait(*b);
        ASSERT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
        // The stored bytes are read as UTF-8 hex, ordered by the key's bytes.
        EXPECT_EQ(session.rows(QStringLiteral("SELECT encode(convert_to(k || '|' || v, 'UTF8'), 'hex') FROM \"%1\".\"æbler\" "
                                              "ORDER BY convert_to(k, 'UTF8')")
                                   .arg(session.schema())),
                  (QStringList{QStringLiteral("c3a6626c657cc3b86c"), QStringLiteral("c3a6626c656772c3b8647c62"),
                               QStringLiteral("c3b86c7c62")}));
        BrowserSession::settle(*b);
        addFilter(*b, QStringLiteral("k"), FilterOp::equal, QStringLiteral("æblegrød"));
        ASSERT_TRUE(b->applyFilters());
        BrowserSession::settle(*b);
        // The copy keeps the source's v, b.
        EXPECT_EQ(columnTexts(*b, v), QStringList{QStringLiteral("b")});
        EXPECT_EQ(b->pager().totalCount(), 1);
        EXPECT_EQ(workspaceCell(session, QStringLiteral("SELECT k || '/' || v FROM \"%1\".\"æbler\" WHERE v = 'øl'").arg(session.schema())),
                  QStringLiteral("æble/øl"));
        // client_encoding stayed UTF8 throughout.
        EXPECT_EQ(workspaceCell(session, QStringLiteral("SHOW client_encoding")), QStringLiteral("UTF8"));
    }
}

// A SQL_ASCII database of the test's own, owned by the role the workspace logs in as; dropped
// when it goes.
class SqlAsciiDatabase {
public:
    // A random suffix names the database.
    SqlAsciiDatabase()
        : name_(QStringLiteral("ovrin_ascii_") + QUuid::createUuid().toString(QUuid::Id128).left(12))
    {
        // The chain stops at the first step that fails, and made_ records whether the database
        // exists and so whether the destructor drops it. template0 is the template, since the
        // encoding and C locale differ from the default's.
        made_ = owner_.prepare({}) && owner_.run(QStringLiteral("RESET ROLE"))
            && owner_.run(QStringLiteral("CREATE DATABASE \"%1\" OWNER \"%2\" ENCODING 'SQL_ASCII' LC_COLLATE 'C' "
                                         "LC_CTYPE 'C' TEMPLATE template0")
                              .arg(name_, qEnvironmentVariable("OVRIN_PG_SCRAM_USER")));
    }
    ~SqlAsciiDatabase()
    {
        if (made_)
            EXPECT_TRUE(owner_.run(QStringLiteral("DROP DATABASE \"%1\" WITH (FORCE)").arg(name_)));
    }
    // Not copyable: two copies would drop the same database twice.
    SqlAsciiDatabase(const SqlAsciiDatabase&) = delete;
    SqlAsciiDatabase& operator=(const SqlAsciiDatabase&) = delete;

    bool made() const { return made_; }
    const QString& name() const { return name_; }

private:
    // Constructed before the constructor body runs, and kept connected until the drop in the
    // destructor.
    BrowserSession owner_{Backend::postgres};
    QString name_;
    bool made_ = false;
};

// A SQL_ASCII database's table holding bytes that are not UTF-8 opens: the cells show each such
// byte as its code and cannot be edited as text. Another column of a row whose key is plain is
// edited and saved, and the database keeps every byte, read back byte for byte; a row whose key
// holds such bytes is not editable and says why, rather than failing its save; a duplicate of a
// row holding them is refused rather than saving their codes; and the table's SQL INSERT export
// gives every byte back.
TEST(TableBrowserPostgresTest, ASqlAsciiDatabasesTableOpensAndKeepsItsBytes)
{
    SKIP_WITHOUT_BACKEND(Backend::postgres);
    const SqlAsciiDatabase database;
    ASSERT_TRUE(database.made());
    {
        BrowserSession session(Backend::postgres);
        session.setDatabase(database.name());
        // Builds an expression for text made of the given bytes, read as SQL_ASCII.
        const auto bytes = [](const char* hex) { return QStringLiteral("convert_from('\\x%1'::bytea, 'SQL_ASCII')").arg(QLatin1String(hex)); };
        ASSERT_TRUE(session.start(QStringLiteral("CREATE TABLE raw(k text PRIMARY KEY, note text, b text);"
                                                 "INSERT INTO raw VALUES ('plain', 'a', %1), (%2, 'b', 'æble'), (%3, 'c', %4);")
                                      .arg(bytes("636166e9ff"), bytes("6be9"), bytes("275c"), bytes("275ce90a"))));
        const QString stored = QStringLiteral("SELECT encode(convert_to(k, 'SQL_ASCII'), 'hex') || '|' || "
                                              "encode(convert_to(note, 'SQL_ASCII'), 'hex') || '|' || "
                                              "encode(convert_to(b, 'SQL_ASCII'), 'hex') FROM \"%1\".%2 ORDER BY 1");
        const QStringList before = session.rows(stored.arg(session.schema(), QStringLiteral("raw")));
        // Sorted by the key's bytes: the quoted row, the coded row, then the plain row.
        ASSERT_EQ(before, (QStringList{QStringLiteral("275c|63|275ce90a"), QStringLiteral("6be9|62|c3a6626c65"), QStringLiteral("706c61696e|61|636166e9ff")}));

        auto b = session.open(QStringLiteral("raw"));
        ASSERT_FALSE(b->error()) << b->error()->toStdString();
        ASSERT_EQ(b->rowCount(), 3);
        ASSERT_TRUE(b->canEdit());
        const qint64 k = columnIndex(*b, QStringLiteral("k"));
        const qint64 note = columnIndex(*b, QStringLiteral("note"));
        const qint64 v = columnIndex(*b, QStringLiteral("b"));
        const auto rowOf = [&](const QString& n) { return rowShowing(*b, QStringLiteral("note"), n); };
        const qint64 plain = rowOf(QStringLiteral("a")), coded = rowOf(QStringLiteral("b")), quoted = rowOf(QStringLiteral("c"));
        EXPECT_EQ(b->displayText(plain, v), QStringLiteral("caf<0xE9><0xFF>"));
        EXPECT_EQ(b->displayText(coded, k), QStringLiteral("k<0xE9>"));
        EXPECT_EQ(b->displayText(coded, v), QStringLiteral("æble"));
        EXPECT_TRUE(b->holdsByteCodes(plain, v));
        EXPECT_FALSE(b->holdsByteCodes(plain, note));
        EXPECT_EQ(b->rowFault(plain), std::nullopt);
        EXPECT_EQ(b->rowFault(quoted), std::nullopt);
        EXPECT_EQ(b->rowFault(coded), QStringLiteral("Rækken kan ikke redigeres eller slettes: dens nøgle i kolonnen “k” "
                                                     "rummer bytes, der ikke er UTF-8, som en ændring ikke kan nævne præcist."));
        // Both the edit and the deletion of the coded row are refused, leaving nothing pending.
        b->setValue(QStringLiteral("x"), coded, note);
        b->deleteRows({coded});
        EXPECT_FALSE(b->hasUnsavedChanges());

        QStringList refusals;
        QObject::connect(b.get(), &TableBrowser::duplicateFailed, [&](const QString& reason) { refusals.append(reason); });
        // A copy of the plain row is refused because its b holds bytes that are not UTF-8.
        b->duplicateRows({plain});
        EXPECT_EQ(refusals, QStringList{QStringLiteral("Værdien i kolonnen “b” kan ikke kopieres præcist: den rummer bytes, "
                                                       "der ikke er UTF-8, som en ny række ikke kan få som tekst.")});
        EXPECT_EQ(b->rowCount(), 3);

        // The SQL INSERT export, run into an empty copy of the table, holds the same bytes.
        const std::optional<QByteArray> exported = sqlInsertExport(*b);
        ASSERT_TRUE(exported);
        const QByteArray& sql = *exported;
        // The export is valid UTF-8, yet running it into raw_copy restores every byte.
        EXPECT_TRUE(sql.isValidUtf8());
        ASSERT_TRUE(session.run(QStringLiteral("CREATE TABLE \"%1\".raw_copy (LIKE \"%1\".raw)").arg(session.schema())));
        ASSERT_TRUE(session.run(QString::fromUtf8(sql).replace(QStringLiteral("INSERT INTO \"raw\" "),
                                                               QStringLiteral("INSERT INTO \"%1\".raw_copy ").arg(session.schema()))));
        EXPECT_EQ(session.rows(stored.arg(session.schema(), QStringLiteral("raw_copy"))), before);

        // The plain and quoted rows are saved; the coded row and every b value keep their bytes.
        b->setValue(QStringLiteral("ændret"), plain, note);
        b->setValue(QStringLiteral("ny"), quoted, note);
        const std::optional<EngineError> error = commitAndWait(*b);
        ASSERT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
        EXPECT_EQ(session.rows(stored.arg(session.schema(), QStringLiteral("raw"))),
                  (QStringList{QStringLiteral("275c|6e79|275ce90a"), QStringLiteral("6be9|62|c3a6626c65"),
                               QStringLiteral("706c61696e|c3a66e64726574|636166e9ff")}));
        BrowserSession::settle(*b);
        // After the reload, the plain row's b still shows its byte codes.
        EXPECT_EQ(b->displayText(rowOf(QStringLiteral("ændret")), v), QStringLiteral("caf<0xE9><0xFF>"));
    }
}

// On a SQL_ASCII database the tables "t\xE6" and "t<U+FFFD>" are listed apart and each opens
// its own rows, whose columns "n\xE6" and "n\xF8" are two columns; an edit, a filter and a
// sort by such a column reach that column of that table only, read back byte for byte.
TEST(TableBrowserPostgresTest, SqlAsciiNamesWithBytesNameTheirOwnTablesAndColumns)
{
    SKIP_WITHOUT_BACKEND(Backend::postgres);
    const SqlAsciiDatabase database;
    ASSERT_TRUE(database.made());
    {
        BrowserSession session(Backend::postgres);
        session.setDatabase(database.name());
        // The names are made from their bytes; rows(t) reads a table's rows back as hex.
        ASSERT_TRUE(session.start(QStringLiteral(R"sql(
            CREATE FUNCTION b(hex text) RETURNS text LANGUAGE sql AS $f$ SELECT convert_from(decode(hex, 'hex'), 'SQL_ASCII') $f$;
            DO $d$ DECLARE t text; BEGIN
              FOREACH t IN ARRAY ARRAY[b('74e6'), b('74efbfbd')] LOOP
                EXECUTE format('CREATE TABLE %I (id int PRIMARY KEY, %I text, %I text)', t, b('6ee6'), b('6ef8'));
                EXECUTE format('INSERT INTO %I VALUES (1, %L, %L), (2, %L, %L)', t, 'a', 'in ' || t, 'b', 'z');
              END LOOP;
            END $d$;
            CREATE FUNCTION rows(t text) RETURNS SETOF text LANGUAGE plpgsql AS $f$ BEGIN
              RETURN QUERY EXECUTE format('SELECT encode(convert_to(id || %L || %I || %L || %I, %L), %L) FROM %I ORDER BY id',
                                          '|', b('6ee6'), '|', b('6ef8'), 'SQL_ASCII', 'hex', t);
            END $f$;)sql")));
        Workspace* w = session.workspace();
        w->catalog()->setCurrentSchema(session.schema());
        bool loaded = false;
        // loadObjects calls back once the object list has been read.
        w->catalog()->loadObjects([&] { loaded = true; });
        ASSERT_TRUE(waitFor([&] { return loaded; }));
        const QString e6Table = QStringLiteral("t") + byteCoded({0xE6});
        const QString fffdTable = QStringLiteral("t") + QChar(0xFFFD);
        QStringList listed;
        for (const DBObject& object : w->catalog()->objects())
            if (object.kind == ObjectKind::table)
                listed.append(object.name);
        listed.sort();
        EXPECT_EQ(listed, (QStringList{e6Table, fffdTable}));

        const QString nE6 = QStringLiteral("n") + byteCoded({0xE6});
        const QString nF8 = QStringLiteral("n") + byteCoded({0xF8});
        for (const QString& name : {e6Table, fffdTable}) {
            SCOPED_TRACE(name.toStdString());
            auto b = session.open(name);
            ASSERT_FALSE(b->error()) << b->error()->toStdString();
            QStringList names;
            for (const GridColumn& column : b->gridColumns())
                names.append(column.name);
            EXPECT_EQ(names, (QStringList{QStringLiteral("id"), nE6, nF8}));
            const qint64 f8 = columnIndex(*b, nF8);
            const qint64 first = rowShowing(*b, nE6, QStringLiteral("a"));
            // The second column holds 'in ' plus the table's own name, so each table shows it is
            // the one opened.
            EXPECT_EQ(b->displayText(first, f8), name == e6Table ? QStringLiteral("in t<0xE6>") : QStringLiteral("in t") + QChar(0xFFFD));
            b->setValue(QStringLiteral("saved"), first, f8);
            const std::optional<EngineError> error = commitAndWait(*b);
            ASSERT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
            BrowserSession::settle(*b);
            // Sort and filter by the byte-named column after the save; only the saved row matches.
            b->toggleSort(f8);
            addFilter(*b, nF8, FilterOp::equal, QStringLiteral("saved"));
            ASSERT_TRUE(b->applyFilters());
            BrowserSession::settle(*b);
            ASSERT_FALSE(b->error()) << b->error()->toStdString();
            EXPECT_EQ(columnTexts(*b, columnIndex(*b, nE6)), QStringList{QStringLiteral("a")});
            EXPECT_EQ(b->pager().totalCount(), 1);
        }
        // Both tables hold the saved value in row 1 and row 2 untouched, read back as hex.
        const QString rows = QStringLiteral("SELECT rows(b('%1'))");
        EXPECT_EQ(session.rows(rows.arg(QStringLiteral("74e6"))),
                  (QStringList{QString::fromLatin1(QByteArray("1|a|saved").toHex()), QString::fromLatin1(QByteArray("2|b|z").toHex())}));
        EXPECT_EQ(session.rows(rows.arg(QStringLiteral("74efbfbd"))),
                  (QStringList{QString::fromLatin1(QByteArray("1|a|saved").toHex()), QString::fromLatin1(QByteArray("2|b|z").toHex())}));
    }
}

// A primary key's INCLUDE columns are no part of the key: an edit names its row without them
// (one of them NULL, another json, which has no equality), and a duplicate copies them.
TEST(TableBrowserPostgresTest, IncludedColumnsAreCopiedAndNameNoRow)
{
    SKIP_WITHOUT_BACKEND(Backend::postgres);
    BrowserSession session(Backend::postgres);
    ASSERT_TRUE(session.start(QStringLiteral(
        "CREATE TABLE covered(id serial, note text, extra text, j json, PRIMARY KEY (id) INCLUDE (extra, j));"
        "INSERT INTO covered(note, extra, j) VALUES ('a', NULL, '{\"x\": 1}'), ('b', 'kept', '[1]');")));
    auto b = session.open(QStringLiteral("covered"));
    // The INCLUDE columns are not key columns.
    EXPECT_EQ(b->shownPage().keyColumns(), QStringList{QStringLiteral("id")});
    const qint64 note = columnIndex(*b, QStringLiteral("note"));
    const qint64 first = b->value(0, note) == QStringLiteral("a") ? 0 : 1;
    b->setValue(QStringLiteral("changed"), first, note);
    // The copy leaves id to the default but copies extra and j.
    b->duplicateRows({1 - first});
    ASSERT_EQ(b->rowCount(), 3);
    EXPECT_TRUE(b->isDefaultCell(2, columnIndex(*b, QStringLiteral("id"))));
    EXPECT_FALSE(b->isDefaultCell(2, columnIndex(*b, QStringLiteral("extra"))));
    const std::optional<EngineError> error = commitAndWait(*b);
    ASSERT_EQ(error, std::nullopt) << error->errorDescription().toStdString();
    EXPECT_EQ(session.rows(QStringLiteral("SELECT note, extra, j::text FROM \"%1\".covered ORDER BY id").arg(session.schema())),
              (QStringList{QStringLiteral("changed|NULL|{\"x\": 1}"), QStringLiteral("b|kept|[1]"),
                           QStringLiteral("b|kept|[1]")}));
}

TEST(TableBrowserPostgresTest, ALargeTableIsCountedByEstimate)
{
    SKIP_WITHOUT_BACKEND(Backend::postgres);
    BrowserSession session(Backend::postgres);
    // ANALYZE gives the server statistics for the count to estimate from.
    ASSERT_TRUE(session.start(QStringLiteral(
        "CREATE TABLE big(id integer PRIMARY KEY, v integer);"
        "INSERT INTO big SELECT i, i % 10 FROM generate_series(1, 600000) i;"
        "ANALYZE big;")));
    auto b = session.open(QStringLiteral("big"));
    ASSERT_FALSE(b->error());
    EXPECT_TRUE(b->pager().countIsEstimate());
    ASSERT_TRUE(b->pager().totalCount());
    EXPECT_GT(*b->pager().totalCount(), 500000);
    EXPECT_TRUE(b->hasNextPage());
    EXPECT_TRUE(b->isPostgres());

    // Filtered, a large table's estimate has no number; paging goes by full pages.
    addFilter(*b, QStringLiteral("v"), FilterOp::equal, QStringLiteral("3"));
    // Filtered, the count has an estimate but no number, and paging goes by full pages.
    ASSERT_TRUE(b->applyFilters());
    BrowserSession::settle(*b);
    EXPECT_EQ(b->pager().totalCount(), std::nullopt);
    EXPECT_TRUE(b->pager().countIsEstimate());
    EXPECT_TRUE(b->hasNextPage());
}

// ---- the browser under a stand-in window: what it reads of its host and what it reports

class TableBrowserHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        host = std::make_unique<FakeTabHost>();
        ASSERT_TRUE(host->open(dir.filePath(QStringLiteral("host.db"))));
        ASSERT_TRUE(host->run(QStringLiteral("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                                             "INSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, 'c');")));
        // The browser reads its connection and kind from the host at each call, which later tests
        // rely on when they change them.
        browser = std::make_unique<TableBrowser>(TableRef{QStringLiteral("main"), QStringLiteral("items"), ObjectKind::table},
                                                 host.get(), &settings);
        // scope is the connections' context, so the recorders are disconnected when it is
        // destroyed.
        QObject::connect(browser.get(), &TableBrowser::touched, &scope, [this] { reports.append(QStringLiteral("touched")); });
        QObject::connect(browser.get(), &TableBrowser::catalogChanged, &scope,
                         [this] { reports.append(QStringLiteral("catalogChanged")); });
    }

    void TearDown() override
    {
        // The browser goes before the host, then background work is waited for, so no task
        // outlives the objects it uses.
        browser.reset();
        host.reset();
        BackgroundPool::waitForDone();
    }

    bool load()
    {
        // True only when the load started, settled and left no error.
        return browser->reload(true) && BrowserSession::settle(*browser) && !browser->error();
    }

    // Saves and waits for the answer; the error, if any.
    std::optional<EngineError> save()
    {
        // The outer optional says whether the answer came; the inner holds the error, if any.
        std::optional<std::optional<EngineError>> outcome;
        browser->commit([&](Expected<void, EngineError> saved) {
            outcome = saved ? std::nullopt : std::optional<EngineError>(saved.error());
        });
        EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }));
        return outcome.value_or(std::nullopt);
    }

    // dir is declared before settings, which keeps its file inside it.
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.ini"))};
    std::unique_ptr<FakeTabHost> host;
    std::unique_ptr<TableBrowser> browser;
    QObject scope;
    QStringList reports;
};

TEST_F(TableBrowserHostTest, LoadsOnTheHostsConnectionAndReadsItsKind)
{
    // The host's connection is taken away, leaving nullptr, and is put back after the failed
    // reload.
    const EngineConnection::Pointer connection = std::exchange(host->connection, nullptr);
    EXPECT_FALSE(browser->reload(true)) << "the host has no connection";
    host->connection = connection;
    ASSERT_TRUE(load());
    EXPECT_EQ(columnTexts(*browser, columnIndex(*browser, QStringLiteral("name"))),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(browser->pager().totalCount(), 3);
    EXPECT_FALSE(browser->isPostgres());
    // The kind is read from the host at each call, so changing it takes effect at once.
    host->kind = DatabaseKind::postgres;
    EXPECT_TRUE(browser->isPostgres());
    EXPECT_TRUE(reports.isEmpty()) << "loading reports nothing";
}

// A reading of stored values gives the rows as the database stores them, or says why it gives
// none: a source that cannot read them (a tab without a connection, a query's rows) says it
// has no such reading rather than handing over no rows.
TEST_F(TableBrowserHostTest, AReadingOfStoredRowsGivesThemOrSaysItHasNone)
{
    ASSERT_TRUE(load());
    const qint64 name = columnIndex(*browser, QStringLiteral("name"));
    const auto read = [&](const GridSource& source) {
        auto outcome = std::make_shared<std::optional<StoredRowsOutcome>>();
        // Only grid row 1 is read.
        source.readStoredRows({1}, &scope, [outcome](StoredRowsOutcome answer) { outcome->emplace(std::move(answer)); });
        EXPECT_TRUE(waitFor([&] { return outcome->has_value(); }));
        return *outcome;
    };
    EXPECT_TRUE(browser->readsStoredRows());
    const std::optional<StoredRowsOutcome> stored = read(*browser);
    ASSERT_TRUE(stored && stored->has_value());
    ASSERT_TRUE(stored->value());
    // Row 1's name, b, stored as text.
    EXPECT_EQ(stored->value()->value(1, name), (StoredValue{StoredValue::Kind::text, "b"}));

    const EngineConnection::Pointer connection = std::exchange(host->connection, nullptr);
    const std::optional<StoredRowsOutcome> unconnected = read(*browser);
    host->connection = connection;
    ASSERT_TRUE(unconnected && !unconnected->has_value());
    EXPECT_EQ(unconnected->error().reason, NoStoredRows::Reason::noReading);

    // A query document over the same host reads no stored rows.
    QueryDocument query(QStringLiteral("q"), QStringLiteral("SELECT 1"), host.get());
    EXPECT_FALSE(query.readsStoredRows());
    const std::optional<StoredRowsOutcome> queried = read(query);
    ASSERT_TRUE(queried && !queried->has_value());
    EXPECT_EQ(queried->error().reason, NoStoredRows::Reason::noReading);
}

TEST_F(TableBrowserHostTest, AReadOnlyHostRefusesEditsAndTheirSave)
{
    ASSERT_TRUE(load());
    const qint64 name = columnIndex(*browser, QStringLiteral("name"));
    // With the host read-only, every edit path is refused and nothing is pending.
    host->readOnlyConnection = true;
    EXPECT_FALSE(browser->editableTable());
    EXPECT_FALSE(browser->canEdit());
    browser->setValue(QStringLiteral("x"), 0, name);
    browser->addRow();
    browser->deleteRows({1});
    EXPECT_FALSE(browser->hasUnsavedEdits());

    // Edits made while it was writable are kept, not sent, once it is read-only.
    host->readOnlyConnection = false;
    browser->setValue(QStringLiteral("x"), 0, name);
    ASSERT_TRUE(browser->hasUnsavedEdits());
    // An edit made while writable is kept, but its save is refused once the host is read-only.
    host->readOnlyConnection = true;
    const std::optional<EngineError> refused = save();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, QLatin1String(ChangeSaver::refusedCode));
    EXPECT_TRUE(browser->hasUnsavedEdits());
    // Read through the host's connection: the stored name is still a.
    auto stored = awaitQuery(*host->connection, QStringLiteral("SELECT name FROM items WHERE id = 1"));
    ASSERT_TRUE(stored.outcome && stored.outcome->has_value());
    EXPECT_EQ(stored.outcome->value()->value(0, 0), QStringLiteral("a"));
}

TEST_F(TableBrowserHostTest, ReportsTouchesAndCatalogChangesWhenTheWindowWasToldBefore)
{
    ASSERT_TRUE(load());
    const qint64 name = columnIndex(*browser, QStringLiteral("name"));
    struct Case {
        const char* step;
        std::function<void()> run;
        QStringList reports;
    };
    const QStringList touched{QStringLiteral("touched")};
    // Expected reports per step: a cell edit, a deletion and a sort report touched; adding,
    // duplicating, discarding and reloading report nothing; only a successful save reports
    // catalogChanged.
    const std::vector<Case> cases = {
        {"edit a cell", [&] { browser->setValue(QStringLiteral("x"), 0, name); }, touched},
        {"delete a row", [&] { browser->deleteRows({1}); }, touched},
        {"add a row", [&] { browser->addRow(); }, {}},
        {"duplicate a row", [&] {
             const qint64 before = browser->rowCount();
             browser->duplicateRows({2});
             EXPECT_TRUE(waitFor([&] { return browser->rowCount() == before + 1; }));
         },
         {}},
        {"discard", [&] { browser->discardEdits(); }, {}},
        {"sort", [&] { browser->toggleSort(name); BrowserSession::settle(*browser); }, touched},
        {"reload", [&] { browser->reload(true); BrowserSession::settle(*browser); }, {}},
        {"a failed save", [&] {
             // NULL into the NOT NULL name makes the save fail. Reports are cleared after the
             // edit, so only the save's reports count.
             browser->setValue(std::nullopt, 0, name);
             reports.clear();
             EXPECT_TRUE(save());
             browser->discardEdits();
         },
         {}},
        {"a save", [&] {
             browser->setValue(QStringLiteral("saved"), 0, name);
             reports.clear();
             EXPECT_FALSE(save());
             BrowserSession::settle(*browser);
         },
         {QStringLiteral("catalogChanged")}},
    };
    for (const Case& c : cases) {
        reports.clear();
        c.run();
        EXPECT_EQ(reports, c.reports) << c.step;
    }
    // The last save's value is on the reloaded page.
    EXPECT_TRUE(columnTexts(*browser, name).contains(QStringLiteral("saved")));
}

TEST_F(TableBrowserHostTest, AnAnswerAfterTheHostIsGoneReachesNoHost)
{
    ASSERT_TRUE(load());
    browser->setValue(QStringLiteral("late"), 0, columnIndex(*browser, QStringLiteral("name")));
    reports.clear();
    // The save is queued before the window goes; its answer comes after.
    std::optional<Expected<void, EngineError>> outcome;
    // The host is reset before the answer can be handled.
    browser->commit([&](Expected<void, EngineError> saved) { outcome.emplace(std::move(saved)); });
    host.reset();
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->has_value()) << "the save itself was done";
    EXPECT_FALSE(browser->hasUnsavedEdits());
    EXPECT_TRUE(reports.isEmpty()) << "no catalog change reported for a window that is gone";
    EXPECT_FALSE(browser->loading()) << "nothing is reloaded without a host";
    // With the host gone, reload starts nothing.
    EXPECT_FALSE(browser->reload(true));
    EXPECT_TRUE(browser->isPostgres()) << "the host is gone";
}

// A table whose rows live elsewhere opens read-only with its reason, as a view does: a
// full-text index over another table's rows (its content table and index stay as they were and
// in step), one without content, a module that keeps no rows, a virtual table's own index. A
// full-text index holding its own content and an R*Tree are edited as tables: the edit is
// kept, and the index finds the new words, not the old.
TEST(TableBrowserSqliteTest, IndexTablesWhoseRowsLiveElsewhereAreReadOnly)
{
    BrowserSession session(Backend::sqlite);
    // Content-backed FTS5 and FTS4, a contentless FTS5 and a dbstat table, then FTS5 and FTS4
    // holding their own content and an R*Tree. fo_content and r_node are shadow tables of fo and
    // r.
    ASSERT_TRUE(session.start(QStringLiteral(
        "CREATE TABLE content(id INTEGER PRIMARY KEY, a TEXT, b TEXT); INSERT INTO content VALUES (1, 'ext', 'x');"
        "CREATE VIRTUAL TABLE fe USING fts5(a, b, content='content', content_rowid='id');"
        "INSERT INTO fe(fe) VALUES ('rebuild');"
        "CREATE VIRTUAL TABLE f4e USING fts4(a, b, content=\"content\");"
        "INSERT INTO f4e(docid, a, b) SELECT id, a, b FROM content;"
        "CREATE VIRTUAL TABLE fc USING fts5(a, b, content=''); INSERT INTO fc(rowid, a, b) VALUES (1, 'ext', 'x');"
        "CREATE VIRTUAL TABLE st USING dbstat(main);"
        "CREATE VIRTUAL TABLE fo USING fts5(a, b); INSERT INTO fo VALUES ('own', 'x');"
        "CREATE VIRTUAL TABLE f4 USING fts4(a, b); INSERT INTO f4 VALUES ('own', 'x');"
        "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1); INSERT INTO r VALUES (1, 0.5, 1.5);")));
    // Parts of the refusal message, one per kind of table whose rows live elsewhere.
    const QString index = QStringLiteral("fuldtekstindeks over en anden tabels rækker");
    const QString shadow = QStringLiteral("rummer en virtuel tabels indeks");
    const QString module = QStringLiteral("hvis modul (“dbstat”) ikke gemmer en ændret række");
    const struct {
        const char* table;
        QString reason;  // empty: editable
        const char* column;
        const char* readBack;
        QStringList after;
    } cases[] = {
        {"fe", index, "a", "SELECT (SELECT group_concat(rowid) FROM fe WHERE fe MATCH 'ext') || '|' || "
                           "(SELECT count(*) FROM fe WHERE fe MATCH 'edited') || '|' || a FROM content",
         {"1|0|ext"}},
        {"f4e", index, "a", "SELECT (SELECT group_concat(docid) FROM f4e WHERE f4e MATCH 'ext') || '|' || "
                            "(SELECT count(*) FROM f4e WHERE f4e MATCH 'edited') || '|' || a FROM content",
         {"1|0|ext"}},
        {"fc", index, "a", "SELECT rowid FROM fc WHERE fc MATCH 'ext'", {"1"}},
        {"fo_content", shadow, "c0", "SELECT typeof(c0), hex(c0) FROM fo_content", {"text|6F776E"}},
        {"r_node", shadow, "data", "SELECT count(*) FROM r_node", {"1"}},
        {"st", module, "name", "SELECT count(*) > 0 FROM st", {"1"}},
        {"fo", {}, "a", "SELECT (SELECT count(*) FROM fo WHERE fo MATCH 'own') || '|' || typeof(a) || '|' || hex(a) "
                        "FROM fo WHERE fo MATCH 'edited'",
         {"0|text|656469746564"}},
        {"f4", {}, "a", "SELECT (SELECT count(*) FROM f4 WHERE f4 MATCH 'own') || '|' || typeof(a) || '|' || hex(a) "
                        "FROM f4 WHERE f4 MATCH 'edited'",
         {"0|text|656469746564"}},
        {"r", {}, "x1", "SELECT id, typeof(x0), x0, typeof(x1), x1 FROM r", {"1|real|0.5|real|2.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto b = session.open(QString::fromLatin1(c.table));
        ASSERT_FALSE(b->error()) << b->error()->toStdString();
        ASSERT_GT(b->rowCount(), 0);
        // r's x1 is numeric, so it gets 2.5; every other table gets edited.
        const QString value = QString::fromLatin1(qstrcmp(c.table, "r") == 0 ? "2.5" : "edited");
        b->setValue(value, 0, columnIndex(*b, QString::fromLatin1(c.column)));
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(b->canEdit());
            EXPECT_EQ(b->shownPage().keyFault(), std::nullopt);
            EXPECT_EQ(commitAndWait(*b), std::nullopt);
        } else {
            EXPECT_FALSE(b->canEdit());
            // A read-only table's fault begins with the common refusal prefix and names its own
            // reason.
            const std::optional<QString> fault = b->shownPage().keyFault();
            EXPECT_TRUE(fault && fault->startsWith(QStringLiteral("Tabellen kan ikke redigeres: ")) && fault->contains(c.reason))
                << fault.value_or(QStringLiteral("editable")).toStdString();
            EXPECT_FALSE(b->hasUnsavedEdits()) << "no edit is taken";
            b->deleteRows({0});
            EXPECT_FALSE(b->hasUnsavedEdits()) << "no deletion is taken";
        }
        // Read-only cases read back unchanged data; editable ones show the index finding edited
        // and no longer own.
        EXPECT_EQ(session.rows(QString::fromLatin1(c.readBack)), c.after);
        BrowserSession::settle(*b);
    }
}

// One way a save could reach another row than the one shown: the table, the edits made on it
// (with what another client does before the save), and every row read back after the save.
struct RowProofCase {
    const char* name;
    QString table;
    // Makes the edits, and may act as another client through the session between page load and
    // save.
    std::function<void(TableBrowser&, BrowserSession&)> edit;
    QString readBack;
    QStringList after;
    // Empty: the save succeeds. Else a part of the message that says why nothing was saved.
    QString refusal;
};

void duplicateAndWait(TableBrowser& b, qint64 row)
{
    // The copy appears only after its stored values are read, so the wait is for one more pending
    // insert.
    const qsizetype before = b.edits().inserts.size();
    b.duplicateRows({row});
    ASSERT_TRUE(waitFor([&] { return b.edits().inserts.size() == before + 1; }));
}

void runRowProofCases(BrowserSession& session, const QList<RowProofCase>& cases)
{
    // Each case opens its table, edits, saves and reads back. A refusal must carry its message
    // part and keep the edits.
    for (const RowProofCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = session.open(c.table);
        ASSERT_FALSE(b->error()) << b->error()->toStdString();
        c.edit(*b, session);
        const std::optional<EngineError> error = commitAndWait(*b);
        if (c.refusal.isEmpty()) {
            EXPECT_FALSE(error) << error->errorDescription().toStdString();
        } else {
            EXPECT_TRUE(error && error->errorDescription().contains(c.refusal))
                << (error ? error->errorDescription().toStdString() : "saved");
            EXPECT_TRUE(b->hasUnsavedEdits()) << "the edits stay for the user";
        }
        EXPECT_EQ(session.rows(c.readBack), c.after);
        BrowserSession::settle(*b);
    }
}

// A part of the refusal when another client changed the row between page load and save.
const QString otherRow = QStringLiteral("Another client changed the row");
// Two tables whose columns another client changes between the page and the save, on either
// database, and the save's refusal then.
const QString definitionTables = QStringLiteral("CREATE TABLE sw(id integer PRIMARY KEY, a text, b text); INSERT INTO sw VALUES (1, 'a1', 'b1');"
                                                "CREATE TABLE dr(id integer PRIMARY KEY, a text, b text); INSERT INTO dr VALUES (1, 'a1', 'b1');");
// A part of the refusal when the table's columns changed between page load and save.
const QString changedDefinition = QStringLiteral("The table's definition changed since the page was read");

QList<RowProofCase> changedDefinitionCases()
{
    // Edits column b of the row showing b1, then has another client run the alteration on that
    // table before the save.
    const auto changedUnder = [](const QString& table, const QString& meanwhile) {
        return [=](TableBrowser& b, BrowserSession& other) {
            b.setValue(QStringLiteral("USER-B"), rowShowing(b, QStringLiteral("b"), QStringLiteral("b1")), columnIndex(b, QStringLiteral("b")));
            ASSERT_TRUE(other.run(meanwhile.arg(table)));
        };
    };
    // Swapped names read 1|b1|a1 unchanged, and the re-added column reads NULL; neither receives
    // the edit.
    return {
        {"another client swapped the names of two columns", QStringLiteral("sw"), changedUnder(QStringLiteral("sw"), QStringLiteral("ALTER TABLE %1 RENAME a TO x; ALTER TABLE %1 RENAME b TO a; ALTER TABLE %1 RENAME x TO b")), QStringLiteral("SELECT id, a, b FROM sw"), {"1|b1|a1"}, changedDefinition},
        {"another client dropped the edited column and added it again", QStringLiteral("dr"), changedUnder(QStringLiteral("dr"), QStringLiteral("ALTER TABLE %1 DROP COLUMN b; ALTER TABLE %1 ADD COLUMN b text")), QStringLiteral("SELECT id, a, b FROM dr"), {"1|a1|NULL"}, changedDefinition},
    };
}

// A table without key of `columns` text columns c0…, with two rows "r0…" and "r1…".
QString wideTable(int columns)
{
    // With 3 columns, for example, it makes c0, c1 and c2 as TEXT, with rows ('r0', '1', '2') and
    // ('r1', '1', '2').
    QStringList names;
    QStringList first;
    QStringList second;
    for (int i = 0; i < columns; ++i) {
        names.append(QStringLiteral("c%1 TEXT").arg(i));
        first.append(i == 0 ? QStringLiteral("'r0'") : QStringLiteral("'%1'").arg(i));
        second.append(i == 0 ? QStringLiteral("'r1'") : QStringLiteral("'%1'").arg(i));
    }
    return QStringLiteral("CREATE TABLE wide(%1); INSERT INTO wide VALUES (%2), (%3);")
        .arg(names.join(QLatin1String(", ")), first.join(QLatin1String(", ")), second.join(QLatin1String(", ")));
}

// Each save changes exactly the row the user saw, in its edited column only, or nothing, and
// says why.
TEST(TableBrowserSqliteTest, ASaveChangesExactlyTheRowTheUserSaw)
{
    BrowserSession session(Backend::sqlite);
    // Each table sets up one way a save could miss its row: ANY keys in STRICT tables, rowids
    // VACUUM renumbers, a key collation, a column named like the row identity, generated columns,
    // twins, ON CONFLICT REPLACE, an ignoring trigger and tables without a key.
    ASSERT_TRUE(session.start(QStringLiteral(
                                  "CREATE TABLE s(k ANY PRIMARY KEY, v TEXT, n ANY) STRICT; INSERT INTO s VALUES (1, 'int', 5), ('1', 'text', 5);"
                                  "CREATE TABLE sd(k ANY PRIMARY KEY, v TEXT) STRICT; INSERT INTO sd VALUES (1, 'int'), ('1', 'text');"
                                  "CREATE TABLE vac(v TEXT); INSERT INTO vac VALUES ('a'), ('b'), ('c'), ('d'); DELETE FROM vac WHERE v = 'b';"
                                  "CREATE TABLE vacd(v TEXT); INSERT INTO vacd VALUES ('a'), ('b'), ('c'), ('d');"
                                  "CREATE TABLE took(v TEXT); INSERT INTO took VALUES ('a'), ('b'), ('c'), ('d');"
                                  "CREATE TABLE p(k TEXT COLLATE NOCASE, v TEXT, PRIMARY KEY (k COLLATE BINARY)); INSERT INTO p VALUES ('abc', 'x'), ('ABC', 'y');"
                                  "CREATE TABLE w(\"__ovrin_rowid__\" TEXT PRIMARY KEY, note TEXT);"
                                  "INSERT INTO w(rowid, \"__ovrin_rowid__\", note) VALUES (1, '2', 'first'), (2, '1', 'second');"
                                  "CREATE TABLE dk(id INTEGER PRIMARY KEY DESC, v TEXT); INSERT INTO dk VALUES (1, 'a');"
                                  "CREATE TABLE c(code TEXT PRIMARY KEY, v); INSERT INTO c VALUES ('x', 1);"
                                  "CREATE TABLE gen(id INTEGER PRIMARY KEY, a INT, b INT AS (a * 2), t TEXT AS (a || 'x') STORED); INSERT INTO gen (id, a) VALUES (1, 3);"
                                  "CREATE TABLE twin(k PRIMARY KEY, v TEXT); INSERT INTO twin VALUES (1, 'same'), ('1', 'same');"
                                  "CREATE TABLE twinw(k PRIMARY KEY, v TEXT) WITHOUT ROWID; INSERT INTO twinw VALUES (1, 'same'), ('1', 'same');"
                                  "CREATE TABLE big(id INTEGER PRIMARY KEY, x); INSERT INTO big VALUES (1, 1.5);"
                                  "CREATE TABLE rk(k INTEGER PRIMARY KEY ON CONFLICT REPLACE, v TEXT); INSERT INTO rk VALUES (1, 'one'), (2, 'two');"
                                  "CREATE TABLE ign(k INTEGER PRIMARY KEY, v TEXT); CREATE TRIGGER ign_no BEFORE INSERT ON ign BEGIN SELECT RAISE(IGNORE); END;"
                                  "CREATE TABLE kb(a, b TEXT); INSERT INTO kb VALUES (X'41', 'x');"
                                  "CREATE TABLE kt(a, b TEXT); INSERT INTO kt VALUES ('1', 'x');"
                                  "CREATE TABLE ki(a, b TEXT); INSERT INTO ki VALUES (9e999, 'x');"
                                  "CREATE TABLE kr(a, b TEXT); INSERT INTO kr VALUES (1.0, 'x');"
                                  "CREATE TABLE kk(k PRIMARY KEY, b TEXT); INSERT INTO kk VALUES ('1', 'x');")
                              + wideTable(130) + definitionTables));
    // Edits the column edit of the row whose column shows the given text.
    const auto set = [](TableBrowser& b, const QString& column, const QString& showing, const QString& edit,
                        const QString& value) { b.setValue(value, rowShowing(b, column, showing), columnIndex(b, edit)); };
    // Another client stores a value of another class that reads alike in the column `a` (or
    // `column`) of the one row between page and save: the row is no longer the one shown.
    const auto classChanged = [](const char* name, const QString& table, const QString& value,
                                 const QString& column = QStringLiteral("a")) {
        // Expected read-back: the new class (text if the value is quoted, otherwise integer), the
        // hex of the value without its quotes, and b still x.
        return RowProofCase{name, table, [=](TableBrowser& b, BrowserSession& other) {
                                b.setValue(QStringLiteral("edited"), 0, columnIndex(b, QStringLiteral("b")));
                                ASSERT_TRUE(other.run(QStringLiteral("UPDATE \"%1\" SET \"%2\" = %3").arg(table, column, value)));
                            },
                            QStringLiteral("SELECT typeof(\"%2\"), hex(\"%2\"), b FROM \"%1\"").arg(table, column),
                            {QStringLiteral("%1|%2|x").arg(value.startsWith(u'\'') ? QStringLiteral("text") : QStringLiteral("integer"), QString::fromLatin1(QString(value).remove(u'\'').toLatin1().toHex().toUpper()))},
                            QStringLiteral("er ikke længere den, der blev vist")};
    };
    const QList<RowProofCase> cases{
        {"a STRICT table keyed by ANY: the integer row, and its ANY column keeps the class typed", QStringLiteral("s"), [](TableBrowser& b, BrowserSession&) {
             const qint64 integer = rowShowing(b, QStringLiteral("v"), QStringLiteral("int"));
             const qint64 text = rowShowing(b, QStringLiteral("v"), QStringLiteral("text"));
             b.setValue(QStringLiteral("edited"), integer, columnIndex(b, QStringLiteral("v")));
             b.setValue(QStringLiteral("6"), integer, columnIndex(b, QStringLiteral("n")));
             b.setValue(QStringLiteral("3.5"), text, columnIndex(b, QStringLiteral("n")));
         },
         QStringLiteral("SELECT typeof(k), k, v, typeof(n), n FROM s ORDER BY rowid"),
         {"integer|1|edited|integer|6", "text|1|text|real|3.5"},
         {}},
        {"a STRICT table keyed by ANY: deleting the integer row", QStringLiteral("sd"), [](TableBrowser& b, BrowserSession&) { b.deleteRows({rowShowing(b, QStringLiteral("v"), QStringLiteral("int"))}); }, QStringLiteral("SELECT typeof(k), k, v FROM sd ORDER BY rowid"), {"text|1|text"}, {}},
        {"rowids renumbered by VACUUM between page and save", QStringLiteral("vac"), [&](TableBrowser& b, BrowserSession& other) {
             set(b, QStringLiteral("v"), QStringLiteral("c"), QStringLiteral("v"), QStringLiteral("edited"));
             // VACUUM renumbers the rowids of a table without an INTEGER PRIMARY KEY, so rowid 3
             // now names d.
             ASSERT_TRUE(other.run(QStringLiteral("VACUUM")));
         },
         QStringLiteral("SELECT rowid, v FROM vac ORDER BY rowid"),
         {"1|a", "2|c", "3|d"},
         otherRow},
        {"rowids renumbered by VACUUM, deleting", QStringLiteral("vacd"), [](TableBrowser& b, BrowserSession& other) {
             // The case before has vacuumed already.
             ASSERT_TRUE(other.run(QStringLiteral("DELETE FROM vacd WHERE v = 'b'")));
             ASSERT_TRUE(b.reload(false));
             BrowserSession::settle(b);
             b.deleteRows({rowShowing(b, QStringLiteral("v"), QStringLiteral("c"))});
             ASSERT_TRUE(other.run(QStringLiteral("VACUUM")));
         },
         QStringLiteral("SELECT rowid, v FROM vacd ORDER BY rowid"),
         {"1|a", "2|c", "3|d"},
         otherRow},
        {"a row deleted and another inserted under its rowid", QStringLiteral("took"), [&](TableBrowser& b, BrowserSession& other) {
             set(b, QStringLiteral("v"), QStringLiteral("c"), QStringLiteral("v"), QStringLiteral("edited"));
             // Rowid 3 now names z, not the c that was shown.
             ASSERT_TRUE(other.run(QStringLiteral("DELETE FROM took WHERE v = 'c'; INSERT INTO took (rowid, v) VALUES (3, 'z')")));
         },
         QStringLiteral("SELECT rowid, v FROM took ORDER BY rowid"),
         {"1|a", "2|b", "3|z", "4|d"},
         otherRow},
        {"a key with a collation of its own", QStringLiteral("p"), [&](TableBrowser& b, BrowserSession&) {
             set(b, QStringLiteral("k"), QStringLiteral("abc"), QStringLiteral("v"), QStringLiteral("edited"));
         },
         QStringLiteral("SELECT k, v FROM p ORDER BY rowid"),
         {"abc|edited", "ABC|y"},
         {}},
        {"a key column named like the row identity", QStringLiteral("w"), [&](TableBrowser& b, BrowserSession&) {
             set(b, QStringLiteral("note"), QStringLiteral("first"), QStringLiteral("note"), QStringLiteral("edited"));
         },
         QStringLiteral("SELECT rowid, \"__ovrin_rowid__\", note FROM w ORDER BY rowid"),
         {"1|2|edited", "2|1|second"},
         {}},
        {"a copy in a table keyed by INTEGER PRIMARY KEY DESC keeps its key for the user", QStringLiteral("dk"), [](TableBrowser& b, BrowserSession&) { duplicateAndWait(b, 0); }, QStringLiteral("SELECT typeof(id), id, v FROM dk ORDER BY rowid"), {"integer|1|a"}, QStringLiteral("nøglekolonnen “id”")},
        {"a copy in a table keyed by TEXT keeps its key for the user", QStringLiteral("c"), [](TableBrowser& b, BrowserSession&) { duplicateAndWait(b, 0); }, QStringLiteral("SELECT code, v FROM c ORDER BY rowid"), {"x|1"}, QStringLiteral("nøglekolonnen “code”")},
        {"the copy's key filled in", QStringLiteral("c"), [](TableBrowser& b, BrowserSession&) {
             duplicateAndWait(b, 0);
             // The new row sits right after the page rows, at shownPage().rowCount().
             b.setValue(QStringLiteral("y"), b.shownPage().rowCount(), columnIndex(b, QStringLiteral("code")));
         },
         QStringLiteral("SELECT code, typeof(v), v FROM c ORDER BY rowid"),
         {"x|integer|1", "y|integer|1"},
         {}},
        {"a copy leaves generated columns to the database", QStringLiteral("gen"), [](TableBrowser& b, BrowserSession&) { duplicateAndWait(b, 0); }, QStringLiteral("SELECT id, a, b, t FROM gen ORDER BY id"), {"1|3|6|3x", "2|3|6|3x"}, {}},
        {"two rows alike in every shown column, read back by their rowids", QStringLiteral("twin"), [](TableBrowser& b, BrowserSession&) { b.setValue(QStringLiteral("edited"), 1, columnIndex(b, QStringLiteral("v"))); }, QStringLiteral("SELECT typeof(k), v FROM twin ORDER BY rowid"), {"integer|same", "text|edited"}, {}},
        {"two rows alike in every shown column, without a row identity, told apart by the classes the page read", QStringLiteral("twinw"), [](TableBrowser& b, BrowserSession&) { b.setValue(QStringLiteral("edited"), 1, columnIndex(b, QStringLiteral("v"))); }, QStringLiteral("SELECT typeof(k), v FROM twinw ORDER BY k"), {"integer|same", "text|edited"}, {}},
        {"a key changed to another row's under ON CONFLICT REPLACE deletes nothing", QStringLiteral("rk"), [&](TableBrowser& b, BrowserSession&) {
             set(b, QStringLiteral("v"), QStringLiteral("one"), QStringLiteral("k"), QStringLiteral("2"));
         },
         QStringLiteral("SELECT k, v FROM rk ORDER BY k"),
         {"1|one", "2|two"},
         QStringLiteral("UNIQUE constraint failed: rk.k")},
        {"an insert a trigger ignores is not reported saved", QStringLiteral("ign"), [](TableBrowser& b, BrowserSession&) {
             b.addRow();
             // The new row's v is set, so the insert is not all defaults.
             b.setValue(QStringLiteral("new"), b.shownPage().rowCount(), columnIndex(b, QStringLiteral("v")));
         },
         QStringLiteral("SELECT count(*) FROM ign"),
         {"0"},
         QStringLiteral("The database skipped this insert")},
        {"a row of a table without key of 130 columns, named by its rowid and every value", QStringLiteral("wide"), [](TableBrowser& b, BrowserSession&) {
             // Row 1's last column is edited and row 0 deleted, each named by rowid and all 130
             // values.
             b.setValue(QStringLiteral("edited"), 1, columnIndex(b, QStringLiteral("c129")));
             b.deleteRows({0});
         },
         QStringLiteral("SELECT c0, c129 FROM wide ORDER BY rowid"),
         {"r1|edited"},
         {}},
        classChanged("a blob X'41' of a row without key set to the text '0x41'", QStringLiteral("kb"), QStringLiteral("'0x41'")),
        classChanged("a text '1' of a row without key set to the integer 1", QStringLiteral("kt"), QStringLiteral("1")),
        classChanged("a real infinity of a row without key set to the text 'inf'", QStringLiteral("ki"), QStringLiteral("'inf'")),
        classChanged("a real 1.0 of a row without key set to the text '1.0'", QStringLiteral("kr"), QStringLiteral("'1.0'")),
        classChanged("a text key '1' set to the integer 1", QStringLiteral("kk"), QStringLiteral("1"), QStringLiteral("k")),
        {"a whole number too large for an integer typed over a real", QStringLiteral("big"), [](TableBrowser& b, BrowserSession&) {
             // 1e20 is too large for a 64-bit integer, so it stays a real equal to 1e20.
             b.setValue(QStringLiteral("100000000000000000000"), 0, columnIndex(b, QStringLiteral("x")));
         },
         QStringLiteral("SELECT typeof(x), x = 1e20 FROM big"),
         {"real|1"},
         {}},
    };
    // The shared definition cases run after these, on sw and dr.
    runRowProofCases(session, cases + changedDefinitionCases());
}

TEST(TableBrowserPostgresTest, ASaveChangesExactlyTheRowTheUserSaw)
{
    SKIP_WITHOUT_BACKEND(Backend::postgres);
    BrowserSession session(Backend::postgres);
    ASSERT_TRUE(session.start(QStringLiteral(
                                  "CREATE TABLE w(\"__ovrin_rowid__\" int PRIMARY KEY, rowid int, note text); INSERT INTO w VALUES (1, 2, 'en'), (2, 1, 'to');"
                                  "CREATE TABLE t_parent(id int PRIMARY KEY, note text); CREATE TABLE t_child() INHERITS (t_parent);"
                                  "INSERT INTO t_parent VALUES (1, 'parent'); INSERT INTO t_child VALUES (1, 'child');"
                                  "CREATE TABLE n(k numeric PRIMARY KEY, note text); INSERT INTO n VALUES (1.0, 'a');"
                                  "CREATE TABLE r1(id int PRIMARY KEY, note text); CREATE TABLE r1_log(n int); INSERT INTO r1_log VALUES (0);"
                                  "INSERT INTO r1 VALUES (1, 'a'); CREATE RULE r1_upd AS ON UPDATE TO r1 DO INSTEAD UPDATE r1_log SET n = n + 1;"
                                  "CREATE TABLE ident(k int PRIMARY KEY, n int GENERATED ALWAYS AS IDENTITY, note text); INSERT INTO ident (k, note) VALUES (1, 'a');"
                                  "CREATE TABLE tz(k timestamptz PRIMARY KEY, note text); INSERT INTO tz VALUES ('2024-06-01 12:00:00+00', 'a');")
                              + definitionTables));
    const auto set = [](TableBrowser& b, const QString& showing, const QString& value) {
        b.setValue(value, rowShowing(b, QStringLiteral("note"), showing), columnIndex(b, QStringLiteral("note")));
    };
    // tableoid::regclass tells a parent's row from its child's row of the same key.
    const QString family = QStringLiteral("SELECT tableoid::regclass, id, note FROM t_parent ORDER BY 1, 2");
    const QList<RowProofCase> cases{
        {"a key column named like the row identity, beside a column named rowid", QStringLiteral("w"), [&](TableBrowser& b, BrowserSession&) { set(b, QStringLiteral("en"), QStringLiteral("edited")); }, QStringLiteral("SELECT \"__ovrin_rowid__\", rowid, note FROM w ORDER BY 1"), {"1|2|edited", "2|1|to"}, {}},
        {"the parent's row beside its child's of the same key", QStringLiteral("t_parent"), [&](TableBrowser& b, BrowserSession&) { set(b, QStringLiteral("parent"), QStringLiteral("edited")); }, family, {"t_parent|1|edited", "t_child|1|child"}, {}},
        {"the child's row deleted from the parent's tab", QStringLiteral("t_parent"), [](TableBrowser& b, BrowserSession&) { b.deleteRows({rowShowing(b, QStringLiteral("note"), QStringLiteral("child"))}); }, family, {"t_parent|1|edited"}, {}},
        {"a key another client changed to a value its type finds equal", QStringLiteral("n"), [&](TableBrowser& b, BrowserSession& other) {
             set(b, QStringLiteral("a"), QStringLiteral("edited"));
             // 1.00 equals 1.0 as numeric but is no longer the value the page showed.
             ASSERT_TRUE(other.run(QStringLiteral("UPDATE n SET k = 1.00")));
         },
         QStringLiteral("SELECT k, note FROM n"),
         {"1.00|a"},
         otherRow},
        {"a rule that does something else instead of the update", QStringLiteral("r1"), [&](TableBrowser& b, BrowserSession&) { set(b, QStringLiteral("a"), QStringLiteral("edited")); }, QStringLiteral("SELECT (SELECT note FROM r1) || '|' || (SELECT n FROM r1_log)"), {"a|0"}, QStringLiteral("A rewrite rule of the table does something else instead of an UPDATE")},
        {"a copy leaves an identity that takes no value to the database", QStringLiteral("ident"), [](TableBrowser& b, BrowserSession&) {
             duplicateAndWait(b, 0);
             // The copy's key is given; the identity n is left to the database, which assigns 2.
             b.setValue(QStringLiteral("2"), b.shownPage().rowCount(), columnIndex(b, QStringLiteral("k")));
         },
         QStringLiteral("SELECT k, n, note FROM ident ORDER BY k"),
         {"1|1|a", "2|2|a"},
         {}},
        {"a time key saved after the session's time zone changed", QStringLiteral("tz"), [&](TableBrowser& b, BrowserSession& session) {
             set(b, QStringLiteral("a"), QStringLiteral("edited"));
             // As a query tab of the same window would.
             const auto changed = awaitQuery(*session.workspace()->engine(), QStringLiteral("SET TimeZone = 'Europe/Copenhagen'"));
             // The changed time zone must not stop the key from naming the row.
             ASSERT_TRUE(changed.outcome && changed.outcome->has_value());
         },
         QStringLiteral("SELECT note FROM tz"),
         {"edited"},
         {}},
    };
    // The shared definition cases run after these, as on SQLite.
    runRowProofCases(session, cases + changedDefinitionCases());
}

}  // namespace
