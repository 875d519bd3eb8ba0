// The table tab's screen against a real SQLite file and the PostgreSQL test server: the bottom
// bar, the filter bar, the save flow with its alerts, the SQL preview sheet, the structure view
// and the error panel. The engine hooks force failures and hold a save while it runs.
// With OVRIN_SCREENSHOTS set on a real display, screenshots are written there.
#include "alert_buttons.h"
#include "browser/CommitChangesNotice.h"
#include "connections/SampleDatabase.h"
#include "browser/FilterBar.h"
#include "browser/SQLPreviewSheet.h"
#include "editor/QueryDocument.h"
#include "browser/StructureView.h"
#include "browser/TableBrowserView.h"
#include "browser_session.h"
#include "base/VisibleName.h"
#include "engine_hooks.h"
#include "grid/DataGridView.h"
#include "grid/GridRows.h"
#include "tab/ErrorPanel.h"
#include "ui/ExactTextView.h"
#include "workspace/TabScreens.h"
#include "workspace/WorkspaceTab.h"
#include "test_servers.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// items: 120 rows, qty = id % 7, note 'n<id>'. big: 2500 rows. v_items: a view.
const char* sqliteSetup =
    "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER, note TEXT);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
    "INSERT INTO items SELECT i, 'item-' || i, i % 7, 'n' || i FROM n;"
    "CREATE TABLE big(id INTEGER PRIMARY KEY, v TEXT);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
    "INSERT INTO big SELECT i, 'v' || i FROM n;"
    "CREATE TABLE empty_t(id INTEGER PRIMARY KEY, v TEXT);"
    "CREATE VIEW v_items AS SELECT id, name FROM items WHERE id <= 10;";

// Counts the requests of one kind the engine was asked for; can hold them at a gate or fail them.
// The hook owns what it reads: a request still on the queue when the test's watch is gone (the
// browser refreshes after a save) finds the hook cleared or its state alive, never a dead frame.
struct RequestWatch {
    // State lives behind a shared_ptr so that the hook lambda and the watch share one copy. count
    // is atomic because the test reads it while the hook increments it for each matching request.
    // op, failWith and gate are plain fields: tests set them before a request reaches the hook, or
    // while that request is held at the gate.
    struct State {
        std::atomic<int> count{0};
        QString op;
        std::optional<std::string> failWith;
        hooked::Gate* gate = nullptr;
    };
    // This member must stay declared before the three reference members. Members are initialised
    // in declaration order, so the references bind to fields of a State that already exists.
    std::shared_ptr<State> state = std::make_shared<State>();
    // These aliases let a test write apply.count, apply.failWith or apply.gate directly. Each
    // write lands in the shared state that the hook reads.
    std::atomic<int>& count = state->count;
    std::optional<std::string>& failWith = state->failWith;
    hooked::Gate*& gate = state->gate;

    // The lambda captures its own copy of the shared_ptr and never captures this. A request that
    // reaches the hook after the watch is gone still reads live state.
    explicit RequestWatch(const QString& watched)
    {
        state->op = watched;
        // The return value decides what happens to the request. std::nullopt lets the engine
        // answer it as usual. A string becomes the answer in its place, as the count override in
        // StatusTextInDanishNumbersAndPaging shows.
        hooked::setRequestHook([state = state](const QJsonObject& request) -> std::optional<std::string> {
            // A request of any other op is passed through untouched and is not counted.
            if (request.value(QStringLiteral("op")).toString() != state->op)
                return std::nullopt;
            // The count rises before the gate is waited on. A request held at the gate therefore
            // already counts, and SaveWhileSavingDoesNothingAndEditingIsOff relies on that when it
            // expects exactly 1 while the save is held.
            ++state->count;
            // gate->wait() blocks the request inside the hook until the test opens the gate. Tests
            // see that a request is held through gate.waiting().
            if (state->gate)
                state->gate->wait();
            // failWith is read only after the gate. A test may change or clear it while a request
            // is held, and the released request uses the new value.
            return state->failWith;
        });
    }
    // An empty hook is set on destruction, so requests made after the watch goes out of scope are
    // not counted or failed.
    ~RequestWatch() { hooked::setRequestHook({}); }
    // Copying is deleted because the reference members alias this watch's own state. A copy would
    // also leave two destructors clearing the same hook.
    RequestWatch(const RequestWatch&) = delete;
    RequestWatch& operator=(const RequestWatch&) = delete;
};

QString structureSetup(bool postgres);

// Each test starts with an SQLite session holding items, big, empty_t and v_items from
// sqliteSetup. The screen is opened later, by open().
class BrowserScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Danish locale is what makes the status texts read "1.000" and "af". The expected
        // strings in these tests depend on it, and TearDown restores the C locale.
        QLocale::setDefault(QLocale(QLocale::Danish, QLocale::Denmark));
        // hooked::calls() routes the session's engine calls through the hooks. Without it,
        // RequestWatch and the query hooks would never see this session's requests.
        session = std::make_unique<BrowserSession>(Backend::sqlite, hooked::calls());
        // An ASSERT in SetUp ends the test before its body runs if the setup script fails.
        ASSERT_TRUE(session->start(QString::fromUtf8(sqliteSetup)));
    }
    void TearDown() override
    {
        // The order is view, then browser, then session. The view holds a raw pointer to the
        // browser, and the browser was made by the session, so each is released before what it
        // points into.
        view.reset();
        browser.reset();
        session.reset();
        QLocale::setDefault(QLocale::c());
    }

    // Opens a table, waits for its page and shows its screen.
    void open(const QString& table, ObjectKind kind = ObjectKind::table)
    {
        // session->open loads the table's first page before it returns. That is why tests can read
        // rowCount() right after open().
        browser = session->open(table, kind);
        // The view does not own the browser: the fixture's unique_ptr does.
        view = std::make_unique<TableBrowserView>(browser.get(), session->workspace());
        // A fixed size gives the grid and the bottom bar room to lay out. Several tests check
        // isVisible(), which is only meaningful on a shown window.
        view->resize(1000, 600);
        view->show();
        // Waiting for exposure makes visibility and focus settle before any check runs. The
        // activateWindow() call lets window shortcuts such as Ctrl+S reach the window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->activateWindow();
    }

    // Waits until the fixture's browser has finished its outstanding work. Tests call it after any
    // click that reloads the page.
    void settle() { BrowserSession::settle(*browser); }

    // Changes the name of page row 0, adds a named row and deletes page row 2.
    void makeThreeEdits()
    {
        // The column is looked up by name rather than by position, so these edits do not depend on
        // the column order.
        const qint64 name = columnIndex(*browser, QStringLiteral("name"));
        // Page row 0 is id 1, so the save test later expects items id 1 to hold "changed".
        browser->setValue(QStringLiteral("changed"), 0, name);
        // The Add button appends the new row at the end of the page, which is why the next line
        // edits rowCount() - 1.
        view->addButton()->click();
        browser->setValue(QStringLiteral("added"), browser->rowCount() - 1, name);
        // Page row 2 is id 3. The three pending changes are one UPDATE, one INSERT and one DELETE.
        browser->deleteRows(GridRows{2});
        ASSERT_EQ(browser->edits().pendingChangeCount(), 3);
    }

    // Declared before session, browser and view, so it is constructed first and destroyed after
    // them.
    hooked::Reset resetHooks;
    std::unique_ptr<BrowserSession> session;
    std::unique_ptr<TableBrowser> browser;
    std::unique_ptr<TableBrowserView> view;
};

// The row count comes from the hook, which claims an estimated 52,300 rows, but the pages come
// from big's real 2,500 rows. One thousand rows per page gives pages 1–1.000, 1.001–2.000 and
// 2.001–2.500. The third page is short (500 rows), which ends the table even though the estimate
// is larger.
TEST_F(BrowserScreenTest, StatusTextInDanishNumbersAndPaging)
{
    session->settings().setValue(QString::fromLatin1(Settings::rowsPerPageKey), 1000);
    // Only the count request is answered by the hook. Page queries still run against the real
    // table.
    hooked::setRequestHook([](const QJsonObject& request) -> std::optional<std::string> {
        if (request.value(QStringLiteral("op")) == QStringLiteral("count"))
            return std::string(R"({"ok":{"count":52300,"estimated":true}})");
        return std::nullopt;
    });
    open(QStringLiteral("big"));
    // "~" marks an estimated total, "." is the Danish thousands separator, and the load time in ms
    // varies, hence \d+.
    const QRegularExpression firstPage(QStringLiteral("^1–1\\.000 af ~52\\.300 · \\d+ ms$"));
    EXPECT_TRUE(firstPage.match(view->statusLabel()->text()).hasMatch()) << qPrintable(view->statusLabel()->text());
    EXPECT_FALSE(view->previousButton()->isEnabled()) << "first page";
    // With an estimated total, a full page cannot prove it is the last one, so Next stays enabled.
    EXPECT_TRUE(view->nextButton()->isEnabled()) << "a full page of an estimated table";

    view->nextButton()->click();
    settle();
    const QRegularExpression secondPage(QStringLiteral("^1\\.001–2\\.000 af ~52\\.300 · \\d+ ms$"));
    EXPECT_TRUE(secondPage.match(view->statusLabel()->text()).hasMatch()) << qPrintable(view->statusLabel()->text());
    EXPECT_TRUE(view->previousButton()->isEnabled());

    view->nextButton()->click();
    settle();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^2\\.001–2\\.500 af ~52\\.300 · \\d+ ms$"))
                    .match(view->statusLabel()->text())
                    .hasMatch())
        << qPrintable(view->statusLabel()->text());
    EXPECT_FALSE(view->nextButton()->isEnabled()) << "a short page ends an estimated table";

    // The hook is cleared so that empty_t's count comes from the table itself. The view is reset
    // before open() replaces the browser, so the old screen never holds a pointer to a destroyed
    // browser.
    hooked::setRequestHook({});
    view.reset();
    open(QStringLiteral("empty_t"));
    // With no rows, the status shows "Ingen rækker" instead of a range and a total.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Ingen rækker · \\d+ ms$")).match(view->statusLabel()->text()).hasMatch())
        << qPrintable(view->statusLabel()->text());
    EXPECT_FALSE(view->nextButton()->isEnabled());
}

TEST_F(BrowserScreenTest, FirstLoadShowsSpinnersThenTheGrid)
{
    // The hook blocks every query at the gate, so the first load is caught while it is still
    // running.
    hooked::Gate gate;
    hooked::setQueryHook([&](const QJsonObject&) -> std::optional<std::string> {
        gate.wait();
        return std::nullopt;
    });
    // browser() makes the browser without loading it, unlike open(), so the load below can be held
    // at the gate.
    browser = session->browser(QStringLiteral("items"));
    ASSERT_TRUE(browser->reload(true));
    view = std::make_unique<TableBrowserView>(browser.get(), session->workspace());
    view->show();
    // The view is built while the load is held. It must show both spinners, and a status without a
    // time, since no load has finished yet.
    EXPECT_TRUE(view->showsGridSpinner());
    EXPECT_TRUE(view->showsBarSpinner());
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Ingen rækker"));
    gate.open();
    settle();
    EXPECT_FALSE(view->showsGridSpinner());
    EXPECT_FALSE(view->showsBarSpinner());
    EXPECT_TRUE(view->grid()->isVisible());
    // The hook captured the local gate by reference. It is cleared here so no later query can
    // reach that gate after it goes out of scope.
    hooked::setQueryHook({});
}

TEST_F(BrowserScreenTest, StructureIsLoadedOnceAcrossModeSwitches)
{
    open(QStringLiteral("items"));
    // The watch is made after open(), and it counts only structure requests, so the count below is
    // the number of times the structure was asked for.
    RequestWatch structure(QStringLiteral("structure"));
    EXPECT_TRUE(view->filterButton()->isVisible());
    view->structureButton()->click();
    EXPECT_EQ(browser->mode(), BrowserMode::structure);
    // The structure arrives asynchronously, so the test waits until the view has section titles.
    ASSERT_TRUE(waitFor([&] { return !view->structureView()->sectionTitles().isEmpty(); }));
    EXPECT_TRUE(view->structureView()->isVisible());
    // Struktur shows only the picker (and pending changes): no row, filter or paging buttons.
    EXPECT_FALSE(view->filterButton()->isVisible());
    EXPECT_FALSE(view->addButton()->isVisible());
    EXPECT_FALSE(view->statusLabel()->isVisible());
    EXPECT_FALSE(view->nextButton()->isVisible());
    EXPECT_FALSE(view->reloadButton()->isVisible());

    view->dataButton()->click();
    EXPECT_TRUE(view->grid()->isVisible());
    view->structureButton()->click();
    // The loaded structure is kept by the browser, so switching back shows it without a busy
    // state.
    EXPECT_FALSE(view->structureView()->showsBusy()) << "the held structure shows at once";
    // The short wait gives any second structure request time to reach the hook before the count is
    // checked.
    QTest::qWait(50);
    EXPECT_EQ(structure.count.load(), 1);

    // A new screen for a browser already in Struktur asks for nothing.
    view = std::make_unique<TableBrowserView>(browser.get(), session->workspace());
    EXPECT_EQ(view->structureView()->sectionTitles().first(), QStringLiteral("Kolonner"));
    EXPECT_EQ(structure.count.load(), 1);

    // Pending changes show in Struktur too.
    browser->addRow();
    // isVisibleTo is used because this replacement view was never shown, so isVisible() would be
    // false for every child.
    EXPECT_TRUE(view->pendingLabel()->isVisibleTo(view.get()));
    EXPECT_EQ(view->pendingLabel()->text(), QStringLiteral("1 ændringer"));
}

// A key column is marked with one key: the same in the grid's header and in Struktur.
TEST_F(BrowserScreenTest, TheGridAndTheStructureMarkAKeyAlike)
{
    open(QStringLiteral("items"));
    // Column 0 is id, items' primary key. Its header carries the key icon as decoration.
    const QIcon header = qvariant_cast<QIcon>(view->grid()->model()->headerData(0, Qt::Horizontal, Qt::DecorationRole));
    ASSERT_FALSE(header.isNull());
    view->structureButton()->click();
    ASSERT_TRUE(waitFor([&] { return !view->structureView()->sectionTitles().isEmpty(); }));
    const auto* mark = view->structureView()->findChild<QLabel*>(QStringLiteral("primaryKeyMark"));
    ASSERT_NE(mark, nullptr);
    const QPixmap shown = mark->pixmap();
    ASSERT_FALSE(shown.isNull());
    // The header icon is rendered at the label's pixmap size so that the two images can be
    // compared pixel for pixel.
    EXPECT_EQ(header.pixmap(shown.size()).toImage(), shown.toImage());
}

TEST_F(BrowserScreenTest, FilterBarWithTwoRowsAndAFreeWhere)
{
    open(QStringLiteral("items"));
    EXPECT_FALSE(view->filterBar()->isVisible());
    view->filterButton()->click();
    ASSERT_TRUE(view->filterBar()->isVisible());
    // Opening the bar with no filter yet gives one row. Its column is the first one, id, and its
    // operator is "indeholder".
    ASSERT_EQ(view->filterBar()->rows().size(), 1);
    EXPECT_EQ(view->filterBar()->rows()[0].column->currentText(), QStringLiteral("id"));
    EXPECT_EQ(view->filterBar()->rows()[0].op->currentText(), QStringLiteral("indeholder"));
    EXPECT_TRUE(view->filterButton()->isChecked()) << "filled symbol: open with an enabled row";
    // On Linux a combo box is named by its item; a label names what it picks.
    for (const auto& [box, name] : {std::pair{view->filterBar()->rows()[0].column, QStringLiteral("Kolonne")},
                                    std::pair{view->filterBar()->rows()[0].op, QStringLiteral("Betingelse")}}) {
        // Each combo box must have exactly one label relation, and that label's accessible name
        // must be the one expected.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
        ASSERT_TRUE(accessible);
        const auto labels = accessible->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1) << name.toStdString();
        EXPECT_EQ(labels[0].first->text(QAccessible::Name), name);
    }

    // Row 1: qty = 3.
    FilterBar::RowControls first = view->filterBar()->rows()[0];
    // setCurrentIndex does not emit activated(), because Qt emits that signal only for user
    // interaction. The test emits it by hand so the bar's handlers update the filter row.
    first.column->setCurrentIndex(first.column->findText(QStringLiteral("qty")));
    emit first.column->activated(first.column->currentIndex());
    first.op->setCurrentIndex(first.op->findText(QStringLiteral("=")));
    emit first.op->activated(first.op->currentIndex());
    QTest::keyClicks(first.value, QStringLiteral("3"));
    // Row 2 from row 1's plus: name ends with "1".
    first.add->click();
    ASSERT_EQ(view->filterBar()->rows().size(), 2);
    FilterBar::RowControls second = view->filterBar()->rows()[1];
    EXPECT_EQ(second.column->currentText(), QStringLiteral("qty")) << "a new row takes its row's column";
    second.column->setCurrentIndex(second.column->findText(QStringLiteral("name")));
    emit second.column->activated(second.column->currentIndex());
    second.op->setCurrentIndex(second.op->findText(QStringLiteral("slutter med")));
    emit second.op->activated(second.op->currentIndex());
    QTest::keyClicks(second.value, QStringLiteral("1"));
    QTest::keyClicks(view->filterBar()->rawFilterField(), QStringLiteral("id < 100"));
    // Typing into the free filter updates the browser's filter set at once.
    EXPECT_EQ(browser->filterSet().raw(), QStringLiteral("id < 100"));
    // The page is not reloaded, so the first page still holds its 50 rows.
    EXPECT_EQ(browser->rowCount(), 50) << "editing the bar loads nothing";

    // Applying reloads with all three conditions. Among ids under 100 ending in 1, only 31 has 31
    // % 7 = 3. The expected list is therefore {31}, and the status reads "1–1 af 1 · n ms".
    view->filterBar()->applyButton()->click();
    settle();
    // The ends-with operator corresponds to LIKE '%1' here. The query reads the database directly,
    // so it checks the bar's filter against the real rows.
    const QStringList expected =
        session->rows(QStringLiteral("SELECT id FROM items WHERE qty = 3 AND name LIKE '%1' AND id < 100 ORDER BY id"));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(columnTexts(*browser, columnIndex(*browser, QStringLiteral("id"))), expected);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^1–%1 af %1 · \\d+ ms$").arg(expected.size()))
                    .match(view->statusLabel()->text())
                    .hasMatch())
        << qPrintable(view->statusLabel()->text());

    // An operator without a value hides the value field; its value stays.
    second.op->setCurrentIndex(second.op->findText(QStringLiteral("IS NULL")));
    emit second.op->activated(second.op->currentIndex());
    EXPECT_FALSE(view->filterBar()->rows()[1].value->isVisible());
    EXPECT_EQ(browser->filterSet().rows()[1].value, QStringLiteral("1"));

    // Removing one of two keeps the bar; Nulstil empties and closes it.
    view->filterBar()->rows()[1].remove->click();
    settle();
    EXPECT_EQ(view->filterBar()->rows().size(), 1);
    EXPECT_TRUE(view->filterBar()->isVisible());
    // Nulstil clears every row and the free filter, closes the bar and reloads. With items' 120
    // rows, the page is back to 50.
    view->filterBar()->resetButton()->click();
    settle();
    EXPECT_FALSE(view->filterBar()->isVisible());
    EXPECT_TRUE(browser->filterSet().rows().isEmpty());
    EXPECT_TRUE(browser->filterSet().raw().isEmpty());
    EXPECT_EQ(browser->rowCount(), 50);
}

TEST_F(BrowserScreenTest, EditPreviewDiscardAndSave)
{
    open(QStringLiteral("items"));
    const qint64 name = columnIndex(*browser, QStringLiteral("name"));
    EXPECT_TRUE(view->statusLabel()->isVisible());
    EXPECT_FALSE(view->pendingLabel()->isVisible());
    EXPECT_FALSE(view->deleteButton()->isEnabled()) << "no rows selected";
    // Selecting a row enables Delete, because Delete acts on the selection.
    view->grid()->selectRow(2);
    EXPECT_TRUE(view->deleteButton()->isEnabled());

    makeThreeEdits();
    EXPECT_EQ(view->pendingLabel()->text(), QStringLiteral("3 ændringer"));
    EXPECT_TRUE(view->pendingLabel()->isVisible());
    // While edits are pending, the bar shows the change count in place of the status. Paging and
    // reload are disabled, since either would load a new page over the edits.
    EXPECT_FALSE(view->statusLabel()->isVisible());
    EXPECT_FALSE(view->previousButton()->isEnabled());
    EXPECT_FALSE(view->nextButton()->isEnabled());
    EXPECT_FALSE(view->reloadButton()->isEnabled());

    view->showSQLButton()->click();
    // The sheet appears only once the preview answer arrives, so the test waits for it.
    ASSERT_TRUE(waitFor([&] { return view->previewSheet() != nullptr; }));
    SQLPreviewSheet* sheet = view->previewSheet();
    EXPECT_FALSE(sheet->error());
    const QString listing = sheet->listingView()->toPlainText();
    // The listing runs UPDATE, then INSERT, then DELETE. Each later statement starts on a new
    // line, and there is no trailing newline.
    EXPECT_TRUE(listing.startsWith(QStringLiteral("UPDATE"))) << qPrintable(listing);
    EXPECT_TRUE(listing.contains(QStringLiteral("'changed'"))) << qPrintable(listing);
    EXPECT_TRUE(listing.contains(QStringLiteral("\nINSERT"))) << qPrintable(listing);
    EXPECT_TRUE(listing.contains(QStringLiteral("\nDELETE"))) << qPrintable(listing);
    EXPECT_FALSE(listing.endsWith(QLatin1Char('\n')));
    sheet->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), listing);
    // Return triggers the sheet's default button, which is Luk.
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return view->previewSheet() == nullptr; })) << "Return presses Luk";
    EXPECT_EQ(browser->edits().pendingChangeCount(), 3) << "the sheet changes nothing";

    // Discard reverts row 0's name to "item-1" and drops the added row, so the page is back to 50
    // rows.
    view->discardButton()->click();
    EXPECT_FALSE(browser->hasUnsavedEdits());
    EXPECT_EQ(browser->displayText(0, name), QStringLiteral("item-1"));
    EXPECT_EQ(browser->rowCount(), 50);
    EXPECT_TRUE(view->statusLabel()->isVisible());
    EXPECT_TRUE(view->reloadButton()->isEnabled());

    makeThreeEdits();
    view->saveButton()->click();
    // The save is asynchronous. It is done when no edits remain and the saver no longer reports
    // saving.
    ASSERT_TRUE(waitFor([&] { return !browser->hasUnsavedEdits() && !browser->changeSaver()->saving(); }));
    // The settle waits for the page that reloads after the save.
    settle();
    EXPECT_EQ(view->saveErrorAlert(), nullptr);
    EXPECT_EQ(session->rows(QStringLiteral("SELECT name FROM items WHERE id = 1")), QStringList{QStringLiteral("changed")});
    EXPECT_TRUE(session->rows(QStringLiteral("SELECT id FROM items WHERE id = 3")).isEmpty());
    // The count stays 120: one row deleted (id 3) and one inserted.
    EXPECT_EQ(session->rows(QStringLiteral("SELECT count(*) FROM items")), QStringList{QStringLiteral("120")})
        << "one row deleted, one inserted";
    // The inserted row gets id 121, one above the largest id, because id is an INTEGER PRIMARY
    // KEY. qty is NULL because only name was set.
    EXPECT_EQ(session->rows(QStringLiteral("SELECT id, qty FROM items WHERE name = 'added'")),
              QStringList{QStringLiteral("121|NULL")});
}

TEST_F(BrowserScreenTest, ProductionAsksFirstAndAnnullerKeepsTheEdits)
{
    ConnectionConfig config = session->workspace()->config();
    config.environment = ConnectionEnvironment::production;
    // The name holds markup so the alert can show that its text is plain: the tags must appear
    // literally, not as bold.
    config.name = QStringLiteral("Butik <b>live</b>");
    session->workspace()->sequence()->setConfig(config);
    open(QStringLiteral("items"));
    // The watch is made after open() so that only apply_changes requests from this save are
    // counted.
    RequestWatch apply(QStringLiteral("apply_changes"));
    browser->setValue(QStringLiteral("prod"), 0, columnIndex(*browser, QStringLiteral("name")));

    view->saveButton()->click();
    QMessageBox* alert = view->productionAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Gem i produktion?"));
    EXPECT_EQ(alert->text(), QStringLiteral("Gem i produktion?"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("Du er ved at ændre data i Butik <b>live</b>, som er markeret som produktion."));
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    // Annuller must send nothing; the test checks the count after a short wait.
    buttonTitled(alert, QStringLiteral("Annuller"))->click();
    EXPECT_TRUE(waitFor([&] { return view->productionAlert() == nullptr; }));
    QTest::qWait(50);
    EXPECT_EQ(apply.count.load(), 0);
    EXPECT_EQ(browser->edits().pendingChangeCount(), 1);

    // The menu's command asks the same way.
    CommitChangesNotice::post(browser.get());
    alert = view->productionAlert();
    ASSERT_NE(alert, nullptr);
    // The button title carries the number of pending changes, here 1, and its role is
    // DestructiveRole.
    EXPECT_EQ(alert->buttonRole(buttonTitled(alert, QStringLiteral("Gem 1 ændringer"))), QMessageBox::DestructiveRole);
    buttonTitled(alert, QStringLiteral("Gem 1 ændringer"))->click();
    ASSERT_TRUE(waitFor([&] { return !browser->hasUnsavedEdits() && !browser->changeSaver()->saving(); }));
    EXPECT_EQ(apply.count.load(), 1);
    EXPECT_EQ(session->rows(QStringLiteral("SELECT name FROM items WHERE id = 1")), QStringList{QStringLiteral("prod")});
}

TEST_F(BrowserScreenTest, AFailingSaveShowsTheAlertAndKeepsTheEdits)
{
    open(QStringLiteral("items"));
    RequestWatch apply(QStringLiteral("apply_changes"));
    // The error record makes the apply request fail with this message, which the alert shows as
    // its informative text.
    apply.failWith = hooked::errorRecord("QUERY", "UNIQUE constraint failed: items.id");
    makeThreeEdits();
    view->saveButton()->click();
    ASSERT_TRUE(waitFor([&] { return view->saveErrorAlert() != nullptr; }));
    QMessageBox* alert = view->saveErrorAlert();
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Ændringerne blev ikke gemt"));
    EXPECT_EQ(alert->text(), QStringLiteral("Ændringerne blev ikke gemt"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("UNIQUE constraint failed: items.id"));
    EXPECT_EQ(browser->edits().pendingChangeCount(), 3);
    EXPECT_FALSE(browser->changeSaver()->saving());
    // After the failure, the button is back with its title "Gem" in place of the spinner.
    EXPECT_EQ(view->saveButton()->text(), QStringLiteral("Gem"));
    EXPECT_TRUE(view->saveButton()->isVisible()) << "the spinner gave way to the button";
    buttonTitled(alert, QStringLiteral("OK"))->click();
    EXPECT_TRUE(waitFor([&] { return view->saveErrorAlert() == nullptr; }));

    // The same edits can be saved again.
    apply.failWith.reset();
    view->saveButton()->click();
    ASSERT_TRUE(waitFor([&] { return !browser->hasUnsavedEdits() && !browser->changeSaver()->saving(); }));
    EXPECT_EQ(apply.count.load(), 2);
    EXPECT_EQ(session->rows(QStringLiteral("SELECT name FROM items WHERE id = 1")), QStringList{QStringLiteral("changed")});
}

// A save whose connection was lost once its COMMIT went out may be in the table: the alert
// says it is not known, the edits stay, and sending them again asks first.
TEST_F(BrowserScreenTest, ASaveThatMayHaveBeenCommittedAsksBeforeItIsSentAgain)
{
    open(QStringLiteral("items"));
    RequestWatch apply(QStringLiteral("apply_changes"));
    // The message begins with OVRIN_SAVE_OUTCOME_UNKNOWN, joined to the rest of the text by
    // string-literal concatenation. That prefix is what makes the saver report that the outcome is
    // not known.
    apply.failWith = hooked::errorRecord("CLOSED", OVRIN_SAVE_OUTCOME_UNKNOWN " (The connection to the server was closed)");
    makeThreeEdits();
    view->saveButton()->click();
    ASSERT_TRUE(waitFor([&] { return view->saveErrorAlert() != nullptr; }));
    EXPECT_EQ(view->saveErrorAlert()->text(), QStringLiteral("Det vides ikke, om ændringerne blev gemt"));
    EXPECT_EQ(browser->edits().pendingChangeCount(), 3);
    // outcomeUnknown() stays set after the failure, and it is what makes the next Gem ask first.
    EXPECT_TRUE(browser->changeSaver()->outcomeUnknown());
    buttonTitled(view->saveErrorAlert(), QStringLiteral("OK"))->click();
    EXPECT_TRUE(waitFor([&] { return view->saveErrorAlert() == nullptr; }));
    // The lost connection ended the session; "Prøv igen" connects anew, and the tab keeps its edits.
    const auto reconnect = [&] {
        bool connected = false;
        session->workspace()->connect([&] { connected = true; });
        return waitFor([&] { return connected; }) && session->workspace()->engine();
    };
    ASSERT_TRUE(reconnect());
    EXPECT_EQ(browser->edits().pendingChangeCount(), 3);

    apply.failWith.reset();
    // Annuller is tried first and must send nothing. Gem igen then sends the batch. The question
    // comes from productionAlert(), even though this connection is not marked as production.
    for (const char* answer : {"Annuller", "Gem igen"}) {
        SCOPED_TRACE(answer);
        view->saveButton()->click();
        QMessageBox* question = view->productionAlert();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(), QStringLiteral("Gem ændringerne igen?"));
        EXPECT_EQ(question->textFormat(), Qt::PlainText);
        buttonTitled(question, QString::fromUtf8(answer))->click();
        EXPECT_TRUE(waitFor([&] { return view->productionAlert() == nullptr; }));
    }
    ASSERT_TRUE(waitFor([&] { return !browser->hasUnsavedEdits() && !browser->changeSaver()->saving(); }));
    // The count is 2: the apply whose outcome was unknown, and the one resent by Gem igen.
    EXPECT_EQ(apply.count.load(), 2) << "Annuller sent nothing";
    EXPECT_FALSE(browser->changeSaver()->outcomeUnknown());
    EXPECT_EQ(session->rows(QStringLiteral("SELECT name FROM items WHERE id = 1")), QStringList{QStringLiteral("changed")});

    // A failure before the COMMIT says nothing was saved, and asks nothing the next time.
    browser->setValue(QStringLiteral("again"), 0, columnIndex(*browser, QStringLiteral("name")));
    // Without the prefix, the same CLOSED code is a plain failure. The alert says nothing was
    // saved, and outcomeUnknown stays false.
    apply.failWith = hooked::errorRecord("CLOSED", "The connection to the server was closed");
    view->saveButton()->click();
    ASSERT_TRUE(waitFor([&] { return view->saveErrorAlert() != nullptr; }));
    EXPECT_EQ(view->saveErrorAlert()->text(), QStringLiteral("Ændringerne blev ikke gemt"));
    EXPECT_FALSE(browser->changeSaver()->outcomeUnknown());
    ASSERT_TRUE(reconnect());
    apply.failWith.reset();
    view->saveButton()->click();
    // Since nothing could have been saved, the next Gem sends the batch without asking.
    EXPECT_EQ(view->productionAlert(), nullptr);
    ASSERT_TRUE(waitFor([&] { return !browser->hasUnsavedEdits() && !browser->changeSaver()->saving(); }));
}

// A duplicate whose row changed in the database since it was shown is refused with an alert
// that names the column; nothing is added.
TEST_F(BrowserScreenTest, ARefusedDuplicateShowsWhy)
{
    open(QStringLiteral("items"));
    // The row is changed in the database after the page was shown, so the page's copy of row 1 no
    // longer matches what the database holds.
    ASSERT_TRUE(session->run(QStringLiteral("UPDATE items SET note = X'00' WHERE id = 1")));
    browser->duplicateRows(GridRows{0});
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // The alert is found by title among the view's visible message boxes, because no accessor
        // for it is used here.
        for (QMessageBox* box : view->findChildren<QMessageBox*>()) {
            if (box->isVisible() && box->windowTitle() == QStringLiteral("Rækken blev ikke duplikeret"))
                alert = box;
        }
        return alert != nullptr;
    }));
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    // The informative text names the column in curly quotes. The alert's text format is plain, so
    // the quotes and name are shown as they are.
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("“note”"))) << alert->informativeText().toStdString();
    EXPECT_FALSE(browser->hasUnsavedEdits());
    buttonTitled(alert, QStringLiteral("OK"))->click();
}

TEST_F(BrowserScreenTest, SaveWhileSavingDoesNothingAndEditingIsOff)
{
    open(QStringLiteral("items"));
    // Ctrl+S is the menu command's, which posts the notice for the selected table.
    QAction saveCommand;
    saveCommand.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    QObject::connect(&saveCommand, &QAction::triggered, [&] { CommitChangesNotice::post(browser.get()); });
    view->window()->addAction(&saveCommand);
    hooked::Gate gate;
    RequestWatch apply(QStringLiteral("apply_changes"));
    apply.gate = &gate;
    makeThreeEdits();
    // The grid takes focus so the Ctrl+S key click goes through the window, where the action's
    // shortcut is attached.
    view->grid()->setFocus();
    view->saveButton()->click();
    // waiting() == 1 means the apply request is inside the hook, so the save is known to be
    // running.
    ASSERT_TRUE(waitFor([&] { return gate.waiting() == 1; }));
    EXPECT_FALSE(view->saveButton()->isVisible()) << "a spinner in place of Gem";
    EXPECT_FALSE(view->discardButton()->isEnabled());
    EXPECT_FALSE(view->addButton()->isEnabled());
    EXPECT_FALSE(view->showSQLButton()->isEnabled());
    EXPECT_FALSE(browser->canEdit());

    // The four routes tried are a click, Ctrl+S, the notice and save(). Each must be refused while
    // the first batch is held.
    view->saveButton()->click();
    QTest::keyClick(view->grid(), Qt::Key_S, Qt::ControlModifier);
    CommitChangesNotice::post(browser.get());
    view->save();
    QTest::qWait(100);
    // The count stays 1, and no error alert opens, so a refused second save is silent.
    EXPECT_EQ(apply.count.load(), 1) << "no batch applied twice";
    EXPECT_EQ(view->saveErrorAlert(), nullptr) << "a refused second save is not an error";

    gate.open();
    ASSERT_TRUE(waitFor([&] { return !browser->hasUnsavedEdits() && !browser->changeSaver()->saving(); }));
    settle();
    // The short wait after settle gives any late duplicate request time to be counted before the
    // check.
    QTest::qWait(50);
    EXPECT_EQ(apply.count.load(), 1);
    // 120 rows means the held batch ran once: one delete and one insert.
    EXPECT_EQ(session->rows(QStringLiteral("SELECT count(*) FROM items")), QStringList{QStringLiteral("120")});

    // Ctrl+S saves when nothing runs; without changes it does nothing.
    browser->setValue(QStringLiteral("by key"), 0, columnIndex(*browser, QStringLiteral("name")));
    view->grid()->setFocus();
    // With one change and nothing running, Ctrl+S saves, and the count goes to 2.
    QTest::keyClick(view->grid(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return !browser->hasUnsavedEdits() && !browser->changeSaver()->saving(); }));
    EXPECT_EQ(apply.count.load(), 2);
    settle();
    // With no pending changes, Ctrl+S sends nothing, and the count stays 2.
    QTest::keyClick(view->grid(), Qt::Key_S, Qt::ControlModifier);
    QTest::qWait(50);
    EXPECT_EQ(apply.count.load(), 2);
}

TEST_F(BrowserScreenTest, ASaveWithoutAConnectionShowsWhyAndKeepsTheEdits)
{
    open(QStringLiteral("items"));
    makeThreeEdits();
    // The edits are made before disconnecting, so they must survive a save that has no engine to
    // go to.
    session->workspace()->disconnect();
    // The engine is gone asynchronously, so the test waits for engine() to be null before pressing
    // Gem.
    ASSERT_TRUE(waitFor([&] { return !session->workspace()->engine(); }));
    view->saveButton()->click();
    ASSERT_TRUE(waitFor([&] { return view->saveErrorAlert() != nullptr; }));
    EXPECT_EQ(view->saveErrorAlert()->windowTitle(), QStringLiteral("Ændringerne blev ikke gemt"));
    EXPECT_EQ(view->saveErrorAlert()->informativeText(), QStringLiteral("Ikke forbundet"));
    EXPECT_EQ(browser->edits().pendingChangeCount(), 3);
}

// "Vis SQL" for a duplicated row holding a blob of a megabyte: the sheet shows the literal's
// first part and its length on one short line, never a line of megabytes, and "Kopiér" or a
// selection of everything copies the whole statement byte for byte.
TEST_F(BrowserScreenTest, AValueOfMegabytesIsShownShortenedAndCopiedWhole)
{
    ASSERT_TRUE(session->run(QStringLiteral("CREATE TABLE blobs(id INTEGER PRIMARY KEY, name TEXT, b BLOB);"
                                            "INSERT INTO blobs VALUES (1, 'large', randomblob(1000000));")));
    const QStringList hex = session->rows(QStringLiteral("SELECT hex(b) FROM blobs"));
    ASSERT_EQ(hex.size(), 1);
    ASSERT_EQ(hex[0].size(), 2000000);
    open(QStringLiteral("blobs"));
    // Duplicating reads the row before it adds the insert, so the test waits for the pending count
    // to reach 1.
    browser->duplicateRows(GridRows{0});
    ASSERT_TRUE(waitFor([&] { return browser->pendingChangeCount() == 1; }));

    view->showSQLButton()->click();
    ASSERT_TRUE(waitFor([&] { return view->previewSheet() && !view->previewSheet()->listingView()->document()->isEmpty(); }));
    SQLPreviewSheet* sheet = view->previewSheet();
    ASSERT_FALSE(sheet->error());
    // The generated INSERT lists only name and b, so the copy gets a new id.
    const QString start = QStringLiteral("INSERT INTO \"main\".\"blobs\" (\"name\", \"b\") VALUES ('large', X'");
    const QString statement = start + hex[0] + QStringLiteral("');");
    // EXPECT_TRUE on == is used because EXPECT_EQ would print both strings of megabytes on
    // failure. Only the first 100 characters are printed.
    EXPECT_TRUE(sheet->listing() == statement) << qPrintable(sheet->listing().left(100));
    const QString shown = sheet->listingView()->document()->toPlainText();
    // The shown text keeps the first 1,000 hex characters and then a marker with both lengths in
    // Danish numbers. The closing quote and ");" stay after the marker.
    EXPECT_TRUE(shown == start + hex[0].left(1000) + QStringLiteral("…[viser de første 1.000 af 2.000.000 tegn]');"))
        << qPrintable(shown.left(100)) << " … " << qPrintable(shown.right(100));
    bool noted = false;
    for (QLabel* label : sheet->findChildren<QLabel*>())
        noted = noted || (label->isVisible() && label->text() == QStringLiteral("Lange værdier vises forkortet. “Kopiér” kopierer hele SQL-teksten."));
    EXPECT_TRUE(noted);

    // The clipboard is cleared before each copy, so a stale clipboard cannot make the check pass.
    QApplication::clipboard()->clear();
    sheet->copyButton()->click();
    EXPECT_TRUE(QApplication::clipboard()->text() == statement);
    QApplication::clipboard()->clear();
    // A select-all copy from the listing view must also give the whole statement, not the
    // shortened text that is shown.
    sheet->listingView()->selectAll();
    sheet->listingView()->copy();
    EXPECT_TRUE(QApplication::clipboard()->text() == statement);
    sheet->closeButton()->click();
    // Closing the sheet leaves the duplicated row pending.
    EXPECT_EQ(browser->pendingChangeCount(), 1);
}

// A preview that keeps the user waiting opens its sheet with a spinner before the statements
// arrive, and fills it then; a sheet closed meanwhile is not opened again by the answer.
TEST_F(BrowserScreenTest, ALatePreviewShowsItsSheetWithASpinnerFirst)
{
    open(QStringLiteral("items"));
    makeThreeEdits();
    // The case is run twice: once with the sheet waited for, and once with it closed before the
    // answer.
    for (const bool closedMeanwhile : {false, true}) {
        SCOPED_TRACE(closedMeanwhile ? "closed while waiting" : "waited for");
        // The watch and gate are made inside the loop, so each pass counts from 0 and holds its
        // own preview request.
        RequestWatch preview(QStringLiteral("preview_changes"));
        hooked::Gate gate;
        preview.gate = &gate;
        view->showSQLButton()->click();
        ASSERT_TRUE(waitFor([&] { return view->previewSheet() != nullptr; }));
        SQLPreviewSheet* sheet = view->previewSheet();
        // The sheet opens while the request is still held. It shows a spinner, and Copy stays
        // disabled because there is nothing to copy yet.
        EXPECT_TRUE(sheet->waiting());
        EXPECT_FALSE(sheet->copyButton()->isEnabled());
        QProgressBar* spinner = nullptr;
        for (QProgressBar* bar : sheet->findChildren<QProgressBar*>())
            spinner = bar->accessibleName() == QStringLiteral("Indlæser") && bar->isVisible() ? bar : spinner;
        EXPECT_NE(spinner, nullptr) << "the spinner shows";
        if (closedMeanwhile) {
            sheet->closeButton()->click();
            ASSERT_TRUE(waitFor([&] { return view->previewSheet() == nullptr; }));
        }
        gate.open();
        // The count rises as soon as the request enters the hook, so this wait only confirms the
        // request was made.
        ASSERT_TRUE(waitFor([&] { return preview.count.load() == 1; }));
        if (closedMeanwhile) {
            // The wait gives the answer time to arrive. If it were going to reopen a sheet, it
            // would have done so by now.
            QTest::qWait(200);
            EXPECT_EQ(view->previewSheet(), nullptr) << "the answer opens no sheet the user closed";
            continue;
        }
        // The answer first clears waiting, and then the sheet may still be building its text, so
        // the test waits for both to end.
        ASSERT_TRUE(waitFor([&] { return !sheet->waiting() && !sheet->building(); }));
        EXPECT_EQ(view->previewSheet(), sheet) << "the answer fills the sheet that waited";
        EXPECT_TRUE(sheet->listing().startsWith(QStringLiteral("UPDATE"))) << qPrintable(sheet->listing());
        EXPECT_TRUE(sheet->copyButton()->isEnabled());
        sheet->closeButton()->click();
        ASSERT_TRUE(waitFor([&] { return view->previewSheet() == nullptr; }));
    }
    EXPECT_EQ(browser->edits().pendingChangeCount(), 3);
}

// While another call holds the connection (a long run of a query tab) the preview waits in
// its queue: no sheet opens until the statements are there, and then it opens with them.
TEST_F(BrowserScreenTest, APreviewWaitingForABusyConnectionOpensItsSheetWithTheStatements)
{
    open(QStringLiteral("items"));
    makeThreeEdits();
    QueryDocument busy(QStringLiteral("Optaget"), QString(), session->workspace());
    // This recursive CTE has no stop condition, so the query runs until stop(). It holds the
    // connection until then.
    busy.run(QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"));
    ASSERT_TRUE(busy.running());
    view->showSQLButton()->click();
    // The sheet must not open during the wait, because the preview request is still queued behind
    // the running query.
    QTest::qWait(800);  // past the wait after which a slow preview shows its spinner
    EXPECT_EQ(view->previewSheet(), nullptr) << "no empty sheet while the connection is busy";
    busy.stop();
    ASSERT_TRUE(waitFor([&] { return view->previewSheet() != nullptr; }));
    SQLPreviewSheet* sheet = view->previewSheet();
    // When the sheet opens after the connection frees up, it already has its statements, so it
    // never shows the waiting state.
    EXPECT_FALSE(sheet->waiting());
    ASSERT_TRUE(waitFor([&] { return !sheet->building(); }));
    EXPECT_TRUE(sheet->listing().startsWith(QStringLiteral("UPDATE"))) << qPrintable(sheet->listing());
    sheet->closeButton()->click();
    // The test waits for the stopped query to end before busy is destroyed.
    ASSERT_TRUE(waitFor([&] { return !busy.running(); }));
}

TEST_F(BrowserScreenTest, AFailedPreviewShowsTheError)
{
    open(QStringLiteral("items"));
    RequestWatch preview(QStringLiteral("preview_changes"));
    // The failure message is passed through unchanged to the sheet's error() and to its panel.
    preview.failWith = hooked::errorRecord("QUERY", "no such column: ghost");
    makeThreeEdits();
    view->showSQLButton()->click();
    ASSERT_TRUE(waitFor([&] { return view->previewSheet() != nullptr; }));
    SQLPreviewSheet* sheet = view->previewSheet();
    ASSERT_TRUE(sheet->error());
    EXPECT_EQ(*sheet->error(), QStringLiteral("no such column: ghost"));
    auto* panel = sheet->findChild<ErrorPanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->message(), QStringLiteral("no such column: ghost"));
    // With an error, the listing view is hidden and Copy is disabled; only the panel shows.
    EXPECT_FALSE(sheet->listingView()->isVisible());
    EXPECT_FALSE(sheet->copyButton()->isEnabled());
    sheet->closeButton()->click();
    EXPECT_TRUE(waitFor([&] { return view->previewSheet() == nullptr; }));
    EXPECT_EQ(browser->edits().pendingChangeCount(), 3);
}

TEST_F(BrowserScreenTest, PendingEditsAreNeverDroppedByFiltersOrAHeaderClick)
{
    open(QStringLiteral("items"));
    view->filterButton()->click();
    FilterBar* bar = view->filterBar();
    ASSERT_EQ(bar->rows().size(), 1);
    browser->setValue(QStringLiteral("kept"), 0, columnIndex(*browser, QStringLiteral("name")));
    // While edits are pending, Apply and Nulstil are disabled, because either would reload the
    // page and drop the edits.
    EXPECT_FALSE(bar->applyButton()->isEnabled());
    EXPECT_FALSE(bar->resetButton()->isEnabled());
    // Removing the only row would close the bar and reload, so it is disabled as well. Add only
    // adds a row, so it stays enabled.
    EXPECT_FALSE(bar->rows()[0].remove->isEnabled()) << "removing the last row would reload";
    EXPECT_TRUE(bar->rows()[0].add->isEnabled()) << "adding a row loads nothing";

    // Return in the free filter and a header click ask instead of dropping the edit.
    QTest::keyClick(bar->rawFilterField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return view->pendingEditsAlert() != nullptr; }));
    buttonTitled(view->pendingEditsAlert(), QStringLiteral("Annuller"))->click();
    ASSERT_TRUE(waitFor([&] { return view->pendingEditsAlert() == nullptr; }));
    EXPECT_EQ(browser->edits().pendingChangeCount(), 1);

    QHeaderView* header = view->grid()->horizontalHeader();
    // This point is the middle of section 1 (the name column) in the header's viewport
    // coordinates, with the height halved for y.
    const int x = header->sectionViewportPosition(1) + header->sectionSize(1) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    ASSERT_TRUE(waitFor([&] { return view->pendingEditsAlert() != nullptr; }));
    // The sort stays empty while the alert is open, so the click did not reload anything.
    EXPECT_TRUE(browser->pager().sort().isEmpty());
    EXPECT_EQ(browser->edits().pendingChangeCount(), 1);
    // Kassér ændringer drops the edit, and that re-enables the bar's buttons.
    buttonTitled(view->pendingEditsAlert(), QStringLiteral("Kassér ændringer"))->click();
    EXPECT_FALSE(browser->hasUnsavedEdits());
    EXPECT_TRUE(bar->applyButton()->isEnabled());
    EXPECT_TRUE(bar->rows()[0].remove->isEnabled());

    // Without edits, removing the only row closes the bar and reloads.
    bar->rows()[0].remove->click();
    settle();
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(BrowserScreenTest, TheCommitNoticeReachesOnlyTheBrowserItNames)
{
    open(QStringLiteral("items"));
    auto other = session->open(QStringLiteral("big"));
    // otherView exists so the other browser has a screen while the notice is posted. It is never
    // shown.
    TableBrowserView otherView(other.get(), session->workspace());
    RequestWatch apply(QStringLiteral("apply_changes"));
    browser->setValue(QStringLiteral("mine"), 0, columnIndex(*browser, QStringLiteral("name")));
    other->setValue(QStringLiteral("theirs"), 0, columnIndex(*other, QStringLiteral("v")));

    // A notice naming no browser must send nothing.
    CommitChangesNotice::post(nullptr);
    QTest::qWait(50);
    EXPECT_EQ(apply.count.load(), 0);

    CommitChangesNotice::post(other.get());
    ASSERT_TRUE(waitFor([&] { return !other->hasUnsavedEdits() && !other->changeSaver()->saving(); }));
    EXPECT_EQ(apply.count.load(), 1);
    // Only the named browser saved, so this tab still has its own edit pending.
    EXPECT_EQ(browser->edits().pendingChangeCount(), 1) << "the other tab's edits are not saved";
    EXPECT_EQ(session->rows(QStringLiteral("SELECT v FROM big WHERE id = 1")), QStringList{QStringLiteral("theirs")});
    // The other browser is settled so that the refresh after its save finishes before the browser
    // and its view go out of scope.
    BrowserSession::settle(*other);
}

TEST_F(BrowserScreenTest, AViewHasNoRowButtonsAndSaysWhy)
{
    // v_items is opened as a view, which has no editable rows. The filter button is still offered.
    open(QStringLiteral("v_items"), ObjectKind::view);
    EXPECT_FALSE(view->addButton()->isVisible());
    EXPECT_FALSE(view->deleteButton()->isVisible());
    EXPECT_TRUE(view->filterButton()->isVisible());
    // The tooltip gives both reasons a table can be read-only: no primary key, or being a view.
    EXPECT_EQ(view->statusLabel()->toolTip(),
              QStringLiteral("Tabellen kan ikke redigeres (ingen primærnøgle, eller det er en visning)."));
    // The view is reset before open() replaces the browser it points to, the same order as in the
    // paging test.
    view.reset();
    open(QStringLiteral("items"));
    EXPECT_TRUE(view->addButton()->isVisible());
    EXPECT_TRUE(view->statusLabel()->toolTip().isEmpty());
}

TEST_F(BrowserScreenTest, ALoadErrorShowsThePanelAndRetryLoads)
{
    open(QStringLiteral("items"));
    view->filterButton()->click();
    // The unknown column makes the page query fail when the filter is applied.
    QTest::keyClicks(view->filterBar()->rawFilterField(), QStringLiteral("no_such_column = 1"));
    view->filterBar()->applyButton()->click();
    settle();
    ASSERT_TRUE(browser->error());
    EXPECT_TRUE(view->errorPanel()->isVisible());
    EXPECT_FALSE(view->grid()->isVisible());
    EXPECT_TRUE(view->errorPanel()->message().contains(QStringLiteral("no_such_column")))
        << qPrintable(view->errorPanel()->message());
    EXPECT_TRUE(view->errorPanel()->retryButton()->isVisible());
    EXPECT_EQ(view->errorPanel()->retryButton()->text(), QStringLiteral("Prøv igen"));
    // Every label in the view, including the error panel's, must use plain text, so markup in a
    // server message is never rendered.
    for (QLabel* label : view->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << qPrintable(label->text());

    // The filter is replaced directly on the browser, so the retry loads id <= 3, which is 3 rows.
    browser->setRawFilter(QStringLiteral("id <= 3"));
    view->errorPanel()->retryButton()->click();
    settle();
    EXPECT_FALSE(browser->error());
    EXPECT_TRUE(view->grid()->isVisible());
    EXPECT_EQ(browser->rowCount(), 3);
}

TEST_F(BrowserScreenTest, TheWorkspaceShowsATableTabWithThisScreenAndSavesThroughIt)
{
    DBObject items;
    items.name = QStringLiteral("items");
    // openTable makes a table tab and selects it. TabScreens::make then builds the screen the
    // workspace would show for that tab.
    session->workspace()->openTable(items, true);
    WorkspaceTab* tab = session->workspace()->tabList()->selectedTab();
    ASSERT_TRUE(tab && tab->table());
    std::unique_ptr<QWidget> screen(TabScreens::make(tab, session->workspace(), nullptr));
    auto* shown = qobject_cast<TableBrowserView*>(screen.get());
    ASSERT_NE(shown, nullptr);
    // The screen uses the tab's own browser, not a copy.
    EXPECT_EQ(shown->browser(), tab->table());
    BrowserSession::settle(*tab->table());

    // "Save before closing" runs the same flow: production asks first, then saves.
    ConnectionConfig config = session->workspace()->config();
    config.environment = ConnectionEnvironment::production;
    session->workspace()->sequence()->setConfig(config);
    tab->table()->setValue(QStringLiteral("from the prompt"), 0, columnIndex(*tab->table(), QStringLiteral("name")));
    std::optional<bool> saved;
    // TabScreens::saver() is the hook the close prompt uses to save a tab. It must be set once a
    // table screen exists.
    ASSERT_TRUE(TabScreens::saver());
    // The nullptr parent is why the question becomes a top-level widget. The test therefore
    // searches QApplication::topLevelWidgets() instead of the view's children.
    TabScreens::saver()(tab->table(), nullptr, [&](bool ok, const QString&) { saved = ok; });
    QMessageBox* question = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->windowTitle() == "Gem i produktion?")
                question = box;
        }
        return question != nullptr;
    }));
    buttonTitled(question, QStringLiteral("Gem 1 ændringer"))->click();
    // The callback reports the save's result, true here, once the batch has been applied.
    ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    EXPECT_EQ(session->rows(QStringLiteral("SELECT name FROM items WHERE id = 1")), QStringList{QStringLiteral("from the prompt")});
    BrowserSession::settle(*tab->table());
}

TEST(ErrorPanelTest, ShowsTheMessageAsPlainTextAndTheButtonOnlyWithARetry)
{
    int retries = 0;
    // The message holds markup, and the label must show it literally and let the mouse select it.
    ErrorPanel with(QStringLiteral("<b>relation \"x\" does not exist</b>"), [&] { ++retries; });
    with.show();
    for (QLabel* label : with.findChildren<QLabel*>()) {
        if (label->text() == with.message()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
    }
    EXPECT_TRUE(with.retryButton()->isVisible());
    with.retryButton()->click();
    EXPECT_EQ(retries, 1);

    // An empty callback means no retry, so the button stays hidden.
    ErrorPanel without(QStringLiteral("failed"), {});
    without.show();
    EXPECT_FALSE(without.retryButton()->isVisible());

    // A server's direction controls show as codes; its lines stay lines.
    without.setMessage(QString::fromUtf16(u"relation \"evil\u202Etxt.exe\" does not exist\nLINE 1: x"));
    EXPECT_EQ(without.message(), QStringLiteral("relation \"evil<U+202E>txt.exe\" does not exist\nLINE 1: x"));
}

// A long error (a query's, of many thousand lines) keeps the panel the size of a short one
// plus a screenful: it scrolls inside, and a copy of all of it is the whole error.
TEST(ErrorPanelTest, ALongMessageScrollsInsideABoundedPanelAndIsCopiedWhole)
{
    QString lines;
    // Each line is about 38 to 42 characters, so the loop stops after more than twenty thousand
    // lines, at about one million characters.
    for (int i = 0; lines.size() < 1000000; ++i)
        lines += QStringLiteral("ERROR:  linje %1 af en meget lang fejl\n").arg(i);
    ErrorPanel panel(QStringLiteral("ERROR:  kort"), {});
    panel.resize(900, 700);
    panel.show();
    // The hint with a one-line message is the baseline. A long message may add at most 16 lines of
    // the fixed-width font to its height.
    const QSize shortHint = panel.sizeHint();
    const int lineHeight = QFontMetrics(QFontDatabase::systemFont(QFontDatabase::FixedFont)).lineSpacing();
    // Two long shapes are tested: many short lines, and one line of a million characters.
    // SCOPED_TRACE names the case by its first 20 characters.
    for (const QString& message : {lines, QStringLiteral("ERROR:  ") + QString(1000000, QLatin1Char('x'))}) {
        SCOPED_TRACE(message.left(20).toStdString());
        panel.setMessage(message);
        // message() returns the shown form of the text, produced by visibleMessage. The clipboard
        // check below expects the raw message.
        EXPECT_EQ(panel.message(), visibleMessage(message));
        QCoreApplication::processEvents();
        EXPECT_LE(panel.sizeHint().height(), shortHint.height() + 16 * lineHeight);
        EXPECT_LE(panel.minimumSizeHint().height(), shortHint.height() + 16 * lineHeight);
        EXPECT_LE(panel.sizeHint().width(), std::max(shortHint.width(), 700));
        auto* text = panel.findChild<QPlainTextEdit*>();
        ASSERT_TRUE(text && text->isVisible());
        // A positive scroll-bar maximum shows that the text scrolls inside the panel instead of
        // growing it.
        EXPECT_GT(text->verticalScrollBar()->maximum(), 0);
        text->selectAll();
        text->copy();
        // Select all and copy must give the raw message back whole, not the shown or shortened
        // text.
        EXPECT_EQ(QApplication::clipboard()->text(), message);
    }
    panel.setMessage(QStringLiteral("ERROR:  kort"));
    QCoreApplication::processEvents();
    // Setting the short message again must restore the exact original hint, so a long error leaves
    // no lasting growth.
    EXPECT_EQ(panel.sizeHint(), shortHint);
}

// "Vis SQL" on the sample database lists the statements the save runs, which are the plain
// ones: every table of it is keyed by an INTEGER PRIMARY KEY, whose = reaches only its row.
TEST(SQLPreviewSheetTest, TheSampleDatabasesSaveListsThePlainStatements)
{
    BrowserSession session(Backend::sqlite);
    // The sample recipe builds a database containing the udlaan table, which is keyed by id.
    ASSERT_TRUE(session.start(SampleDatabase::recipe(true).script));
    auto browser = session.open(QStringLiteral("udlaan"));
    TableBrowserView view(browser.get(), session.workspace());
    view.resize(1000, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const qint64 returned = columnIndex(*browser, QStringLiteral("afleveret"));
    // rowShowing finds the page row whose id shows "1", so the edit does not depend on row order.
    const qint64 first = rowShowing(*browser, QStringLiteral("id"), QStringLiteral("1"));
    browser->setValue(QStringLiteral("2026-10-01"), first, returned);
    browser->deleteRows(GridRows{rowShowing(*browser, QStringLiteral("id"), QStringLiteral("2"))});
    view.showSQLButton()->click();
    ASSERT_TRUE(waitFor([&] { return view.previewSheet() != nullptr && !view.previewSheet()->listingView()->toPlainText().isEmpty(); }));
    // Each key is compared as a quoted literal. The two statements are joined by ";\n", and the
    // listing ends with a ";".
    EXPECT_EQ(view.previewSheet()->listingView()->toPlainText(),
              QStringLiteral("UPDATE \"main\".\"udlaan\" SET \"afleveret\" = '2026-10-01' WHERE \"id\" = '1';\n"
                             "DELETE FROM \"main\".\"udlaan\" WHERE \"id\" = '2';"));
    QTest::keyClick(view.previewSheet(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return view.previewSheet() == nullptr; }));
    view.saveButton()->click();
    ASSERT_TRUE(waitFor([&] { return !browser->hasUnsavedEdits() && !browser->changeSaver()->saving(); }));
    // value(0) gives an empty string if the query returns no rows, so the check fails instead of
    // indexing out of range.
    EXPECT_EQ(session.rows(QStringLiteral("SELECT id || ':' || ifnull(afleveret, '-') FROM udlaan WHERE id <= 3 ORDER BY id")).value(0),
              QStringLiteral("1:2026-10-01"));
    EXPECT_EQ(session.rows(QStringLiteral("SELECT count(*) FROM udlaan WHERE id = 2")), QStringList{QStringLiteral("0")});
    BrowserSession::settle(*browser);
}

TEST(SQLPreviewSheetTest, TheListingJoinsStatementsWithSemicolonsAndLineFeeds)
{
    struct Case {
        QStringList statements;
        QString listing;
    };
    // Each statement gets a ";" appended, even if it already ends in one ("SELECT 1;" becomes
    // "SELECT 1;;"). Statements are joined by "\n", a newline inside a statement is kept, and an
    // empty list gives an empty listing.
    const QList<Case> cases{
        {{QStringLiteral("UPDATE t SET a = 1 WHERE id = 2"), QStringLiteral("DELETE FROM t WHERE id = 3")},
         QStringLiteral("UPDATE t SET a = 1 WHERE id = 2;\nDELETE FROM t WHERE id = 3;")},
        {{QStringLiteral("SELECT 1;")}, QStringLiteral("SELECT 1;;")},
        {{QStringLiteral("INSERT INTO t\nVALUES (1)"), QStringLiteral("X")}, QStringLiteral("INSERT INTO t\nVALUES (1);\nX;")},
        {{}, QString()},
    };
    for (const Case& c : cases) {
        SQLPreviewSheet sheet(c.statements, std::nullopt, Dialect::postgres);
        EXPECT_EQ(sheet.listingView()->toPlainText(), c.listing);
        EXPECT_TRUE(sheet.listingView()->isReadOnly());
        // The clipboard holds "before" until the copy. Copying twice must still leave exactly the
        // listing on the clipboard.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        sheet.copy();
        sheet.copy();
        EXPECT_EQ(QApplication::clipboard()->text(), c.listing);
    }
}

// Listings long enough to be made off the GUI thread, or holding a token too long to lay out
// as one line: every shown line stays short, a shortened token says so, and what is copied,
// by "Kopiér" or from a selection of everything, is the whole listing.
TEST(SQLPreviewSheetTest, LongListingsShowShortLinesAndCopyWhole)
{
    // The Danish locale gives the markers their "1.000" and "30.000" numbers, and it is reset at
    // the end.
    QLocale::setDefault(QLocale(QLocale::Danish, QLocale::Denmark));
    QStringList many;
    for (int i = 0; i < 5000; ++i)
        many.append(QStringLiteral("DELETE FROM \"t\" WHERE \"id\" = %1").arg(i));
    // The cases are a 30,000-character literal built at once, a 200,000-character literal built
    // off the GUI thread, and 5,000 short statements where nothing is shortened.
    const struct {
        QStringList statements;
        Dialect dialect;
        const char* marker;  // of the shortened token; none when nothing is shortened
    } cases[] = {
        // Made at once.
        {{QStringLiteral("UPDATE t SET v = '%1' WHERE id = 1").arg(QString(30000, u'a'))}, Dialect::sqlite, "…[viser de første 1.000 af 30.000 tegn]' WHERE id = 1;"},
        // Made aside.
        {{QStringLiteral("INSERT INTO t (b) VALUES (decode('%1', 'hex'))").arg(QString(200000, u'0')),
          QStringLiteral("DELETE FROM t WHERE id = 2")},
         Dialect::postgres,
         "…[viser de første 1.000 af 200.000 tegn]', 'hex'));"},
        {many, Dialect::postgres, nullptr},
    };
    for (const auto& c : cases) {
        SQLPreviewSheet sheet(c.statements, std::nullopt, c.dialect);
        sheet.show();
        // Building may run off the GUI thread, so the test waits for it to finish before reading
        // the document.
        ASSERT_TRUE(waitFor([&] { return !sheet.building(); }));
        const QString listing = SQLPreviewSheet::listingText(c.statements);
        EXPECT_TRUE(sheet.listing() == listing);
        const QTextDocument* shown = sheet.listingView()->document();
        // None of these statements contains a newline, so the document has exactly one block per
        // statement.
        EXPECT_EQ(shown->blockCount(), c.statements.size()) << "a line per statement";
        int longest = 0;
        for (QTextBlock block = shown->begin(); block.isValid(); block = block.next())
            longest = std::max(longest, block.length());
        // The limit of 1,200 covers the 1,000 kept characters, the marker and the rest of the
        // statement around the token.
        EXPECT_LE(longest, 1200);
        const QString text = shown->toPlainText();
        if (c.marker)
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.marker))) << qPrintable(text.left(200));
        else
            EXPECT_TRUE(text == listing);
        // The note under the listing appears only when some token was shortened.
        EXPECT_EQ(sheet.shortenedNote()->isVisible(), c.marker != nullptr);
        EXPECT_TRUE(sheet.copyButton()->isEnabled());

        QApplication::clipboard()->clear();
        sheet.copyButton()->click();
        EXPECT_TRUE(QApplication::clipboard()->text() == listing);
        QApplication::clipboard()->clear();
        sheet.listingView()->selectAll();
        sheet.listingView()->copy();
        EXPECT_TRUE(QApplication::clipboard()->text() == listing);
    }
    QLocale::setDefault(QLocale::c());
}

// ---- the structure view against both databases

QString structureSetup(bool postgres)
{
    if (postgres) {
        // Both schemas give pets a two-column key, a cascading foreign key, a default, a check, a
        // unique chip and a two-column index. The PostgreSQL schema also names the unique
        // constraint and comments the name column.
        return QStringLiteral(
            "CREATE TABLE owners(id integer PRIMARY KEY, name text);"
            "CREATE TABLE pets(owner_id integer NOT NULL REFERENCES owners(id) ON DELETE CASCADE,"
            " tag integer NOT NULL, name text NOT NULL DEFAULT 'nameless', weight numeric CHECK (weight > 0),"
            " chip text, PRIMARY KEY (owner_id, tag), CONSTRAINT pets_chip_key UNIQUE (chip));"
            "COMMENT ON COLUMN pets.name IS 'What the owner calls it';"
            "CREATE INDEX pets_name_idx ON pets(name, weight);");
    }
    return QStringLiteral(
        "CREATE TABLE owners(id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE pets(owner_id INTEGER NOT NULL REFERENCES owners(id) ON DELETE CASCADE,"
        " tag INTEGER NOT NULL, name TEXT NOT NULL DEFAULT 'nameless', weight REAL CHECK (weight > 0),"
        " chip TEXT UNIQUE, PRIMARY KEY (owner_id, tag));"
        "CREATE INDEX pets_name_idx ON pets(name, weight);");
}

class StructureViewTest : public ::testing::TestWithParam<Backend> {};

// backendName turns each Backend value into the name used in the test's instance name.
INSTANTIATE_TEST_SUITE_P(Backends, StructureViewTest, ::testing::Values(Backend::sqlite, Backend::postgres), backendName);

TEST_P(StructureViewTest, SectionsAndDDLMatchTheDatabase)
{
    SKIP_WITHOUT_BACKEND(GetParam());
    const bool postgres = GetParam() == Backend::postgres;
    BrowserSession session(GetParam());
    ASSERT_TRUE(session.start(structureSetup(postgres)));
    auto b = session.browser(QStringLiteral("pets"));
    StructureView view(b.get());
    view.resize(900, 700);
    view.show();
    // Before the loader starts, the view shows its busy state.
    EXPECT_TRUE(view.showsBusy());
    b->structureLoader()->start();
    ASSERT_TRUE(waitFor([&] { return !view.showsBusy(); }));
    // On failure, the loader's error message is printed so the reason can be seen.
    ASSERT_TRUE(b->structureLoader()->structure()) << qPrintable(b->structureLoader()->error().value_or(QString()));

    QStringList titles{QStringLiteral("Kolonner"), QStringLiteral("Indekser"), QStringLiteral("Fremmednøgler"),
                       QStringLiteral("Begrænsninger"), QStringLiteral("DDL")};
    // The Begrænsninger section is listed only when the loaded structure has constraints, so the
    // expected titles follow it.
    if (b->structureLoader()->structure()->constraints.isEmpty())
        titles.removeAll(QStringLiteral("Begrænsninger"));
    EXPECT_EQ(view.sectionTitles(), titles);

    const QList<QStringList> columns = view.sectionRows(QStringLiteral("Kolonner"));
    // Row 0 is the header. Rows 1 to 5 follow the table's column order: owner_id, tag, name,
    // weight and chip.
    ASSERT_EQ(columns.size(), 6);  // header + five columns
    EXPECT_EQ(columns[0], (QStringList{"Navn", "Type", "Null", "Standard", "Kommentar"}));
    EXPECT_EQ(columns[1][0], QStringLiteral("🔑 owner_id"));
    // "—" marks a NOT NULL column, "✓" a nullable one, and an empty cell means no default.
    EXPECT_EQ(columns[1][2], QStringLiteral("—"));
    EXPECT_EQ(columns[2][0], QStringLiteral("🔑 tag"));
    EXPECT_EQ(columns[3][0], QStringLiteral("name"));
    EXPECT_TRUE(columns[3][3].contains(QStringLiteral("'nameless'"))) << qPrintable(columns[3][3]);
    EXPECT_EQ(columns[4][2], QStringLiteral("✓"));
    EXPECT_EQ(columns[4][3], QString()) << "no default: an empty cell";
    // The type is compared in lower case because the declared type's case differs between the two
    // schemas.
    EXPECT_EQ(columns[4][1].toLower(), postgres ? QStringLiteral("numeric") : QStringLiteral("real"));
    if (postgres) {
        EXPECT_EQ(columns[3][4], QStringLiteral("What the owner calls it"));
    }

    const QList<QStringList> indexes = view.sectionRows(QStringLiteral("Indekser"));
    QStringList indexLines;
    for (const QStringList& row : indexes)
        indexLines.append(row.join(QLatin1Char('|')));
    // Index rows are joined with "|". A plain index has an empty third cell, and the key and
    // unique indexes are found by their columns and kind, not by name.
    EXPECT_TRUE(indexLines.contains(QStringLiteral("pets_name_idx|name, weight|"))) << qPrintable(indexLines.join(" / "));
    bool primary = false, unique = false;
    for (const QStringList& row : indexes) {
        primary = primary || (row[1] == QStringLiteral("owner_id, tag") && row[2] == QStringLiteral("PRIMARY"));
        unique = unique || (row[1] == QStringLiteral("chip") && row[2] == QStringLiteral("UNIQUE"));
    }
    EXPECT_TRUE(unique) << qPrintable(indexLines.join(" / "));
    EXPECT_TRUE(primary) << qPrintable(indexLines.join(" / "));

    const QList<QStringList> keys = view.sectionRows(QStringLiteral("Fremmednøgler"));
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0][0], QStringLiteral("owner_id"));
    // On PostgreSQL the target is prefixed with the session's schema; SQLite shows only
    // table.column.
    EXPECT_EQ(keys[0][2], (postgres ? session.schema() + QLatin1Char('.') : QString()) + QStringLiteral("owners.id"));
    EXPECT_EQ(keys[0][3], QStringLiteral("ON DELETE CASCADE"));

    if (!b->structureLoader()->structure()->constraints.isEmpty()) {
        QString all;
        for (const QStringList& row : view.sectionRows(QStringLiteral("Begrænsninger")))
            all += row.join(QLatin1Char('|')) + QLatin1Char('\n');
        // Only the "weight > " prefix is compared, so a backend may render the rest of the check
        // its own way.
        EXPECT_TRUE(all.contains(QStringLiteral("weight > "))) << qPrintable(all);
    }

    const QString ddl = view.ddlText();
    EXPECT_EQ(ddl, b->structureLoader()->structure()->ddl);
    if (postgres) {
        EXPECT_TRUE(ddl.contains(QStringLiteral("CREATE TABLE"))) << qPrintable(ddl);
    } else {
        // SQLite keeps each table's CREATE statement in sqlite_master. The shown DDL must contain
        // it unchanged.
        const QStringList stored = session.rows(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'pets'"));
        ASSERT_EQ(stored.size(), 1);
        EXPECT_TRUE(ddl.contains(stored[0])) << qPrintable(ddl);
    }
    for (const QString& name : {QStringLiteral("owner_id"), QStringLiteral("chip"), QStringLiteral("ON DELETE CASCADE")})
        EXPECT_TRUE(ddl.contains(name)) << qPrintable(ddl);
    view.copyDDLButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), ddl);
}

TEST(StructureViewErrorTest, AFailedLoadShowsThePanelAndRetryAsksAgain)
{
    // This test is outside the fixture, so it makes its own Reset and a hooked session so the
    // watch can fail structure requests.
    hooked::Reset reset;
    BrowserSession session(Backend::sqlite, hooked::calls());
    ASSERT_TRUE(session.start(QString::fromUtf8(sqliteSetup)));
    RequestWatch structure(QStringLiteral("structure"));
    structure.failWith = hooked::errorRecord("QUERY", "first failure");
    auto b = session.browser(QStringLiteral("items"));
    StructureView view(b.get());
    view.show();
    b->structureLoader()->start();
    ASSERT_TRUE(waitFor([&] { return view.errorPanel()->isVisible(); }));
    EXPECT_EQ(view.errorPanel()->message(), QStringLiteral("first failure"));
    // A different message on the second try shows that the retry made a new request instead of
    // showing the old error.
    structure.failWith = hooked::errorRecord("QUERY", "second failure");
    view.errorPanel()->retryButton()->click();
    ASSERT_TRUE(waitFor([&] { return view.errorPanel()->isVisible() && view.errorPanel()->message() == "second failure"; }));
    structure.failWith.reset();
    view.errorPanel()->retryButton()->click();
    ASSERT_TRUE(waitFor([&] { return !view.sectionTitles().isEmpty(); }));
    // items has no index, foreign key or constraint beyond its INTEGER PRIMARY KEY, so only
    // Kolonner and DDL are shown.
    EXPECT_EQ(view.sectionTitles(), (QStringList{QStringLiteral("Kolonner"), QStringLiteral("DDL")}));
    // Three requests were made: two failures and one success, one per start or retry.
    EXPECT_EQ(structure.count.load(), 3);
}

// ---- screenshots for review (a real display only)

TEST_F(BrowserScreenTest, Screenshots)
{
    const QString folder = qEnvironmentVariable("OVRIN_SCREENSHOTS");
    // Under the offscreen platform a grab would show nothing useful, so the test skips without a
    // display and a folder.
    if (folder.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "screenshots need a display and OVRIN_SCREENSHOTS (app_browser_screen_screenshots sets both)";
    QDir().mkpath(folder);
    open(QStringLiteral("items"));
    view->resize(1100, 560);
    view->filterButton()->click();
    // The default first row filters id with "indeholder" and the value "1", and the free filter
    // narrows it further.
    QTest::keyClicks(view->filterBar()->rows()[0].value, QStringLiteral("1"));
    QTest::keyClicks(view->filterBar()->rawFilterField(), QStringLiteral("qty < 6 AND id < 40"));
    view->filterBar()->applyButton()->click();
    settle();
    // A change, a delete, an added row and a selection are all on screen before the first grab.
    browser->setValue(QStringLiteral("changed name"), 1, columnIndex(*browser, QStringLiteral("name")));
    browser->deleteRows(GridRows{3});
    view->addButton()->click();
    view->grid()->selectRow(4);
    // The short waits let the window paint before each grab.
    QTest::qWait(300);
    EXPECT_TRUE(view->grab().save(folder + QStringLiteral("/table-browser-data.png")));

    view->structureButton()->click();
    ASSERT_TRUE(waitFor([&] { return !view->structureView()->sectionTitles().isEmpty(); }));
    QTest::qWait(300);
    EXPECT_TRUE(view->grab().save(folder + QStringLiteral("/table-browser-structure.png")));

    // A table with every section: keys, indexes, a foreign key and a check.
    ASSERT_TRUE(session->run(structureSetup(false)));
    auto pets = session->open(QStringLiteral("pets"));
    TableBrowserView petsView(pets.get(), session->workspace());
    petsView.resize(1100, 560);
    petsView.show();
    petsView.structureButton()->click();
    ASSERT_TRUE(waitFor([&] { return !petsView.structureView()->sectionTitles().isEmpty(); }));
    QTest::qWait(300);
    EXPECT_TRUE(petsView.grab().save(folder + QStringLiteral("/table-browser-structure-sections.png")));
}

}  // namespace
