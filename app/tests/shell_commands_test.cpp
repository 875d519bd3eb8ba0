// The menu commands across windows and the settings window, under the offscreen platform:
// which commands are enabled with each kind of window active, that every shortcut fires
// once, what the table commands do, and that settings are written only when changed.
#include "browser/CommitChangesNotice.h"
#include "browser/FilterBar.h"
#include "browser/TableBrowser.h"
#include "connections/AppModel.h"
#include "connections/ConnectionStore.h"
#include "editor/FindBar.h"
#include "editor/HistoryList.h"
#include "editor/QueryEditorView.h"
#include "editor/QueryHistory.h"
#include "editor/SQLTextView.h"
#include "fake_grid_source.h"
#include "grid/DataGridView.h"
#include "platform/MemorySecretStore.h"
#include "platform/Settings.h"
#include "shell/AppCommands.h"
#include "shell/BrandPanel.h"
#include "shell/ConnectionEditor.h"
#include "shell/ConnectionList.h"
#include "shell/ConnectionsWindow.h"
#include "shell/PanelButton.h"
#include "shell/PasteURLSheet.h"
#include "shell/SettingsWindow.h"
#include "workspace/PromptView.h"
#include "workspace/SidebarView.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceTab.h"
#include "workspace/WorkspaceView.h"
#include "workspace/WorkspaceWindow.h"
#include "workspace/WorkspaceWindowGroup.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <algorithm>

// GoogleTest finds this PrintTo overload for QString, so a failed comparison prints the text in
// quotes instead of raw bytes.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Creates the file at path with a table items holding one row and returns the same path, so it can
// be used inline when building a config.
QString sqliteFile(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO items(name) VALUES ('a');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

// Returns the first visible message box under any top-level widget, or nullptr; the tests poll it
// with QTRY_VERIFY until an alert shows.
QMessageBox* openAlert()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        for (QMessageBox* box : w->findChildren<QMessageBox*>())
            if (box->isVisible())
                return box;
    return nullptr;
}

// Clicks the button whose text matches exactly; a null box fails through ASSERT_TRUE, and a text
// that no button has fails through ADD_FAILURE.
void click(QMessageBox* box, const QString& text)
{
    ASSERT_TRUE(box);
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString();
}

class ShellCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The variable is cleared so every test runs without it, whatever the environment that
        // started the tests.
        qunsetenv("APP_SANDBOX_CONTAINER_ID");
        // Each test gets its own in-memory secret store, so no keychain is reached; TearDown puts
        // the default store back.
        SecretStore::setShared(std::make_unique<MemorySecretStore>());
        AppCommands::Hooks hooks;
        // showConnections only counts calls, so a test can check how often Ctrl+N asked for the
        // connections window without one opening.
        hooks.showConnections = [this] { ++connectionsShown; };
        // The widget last passed to activate wins while it lives (the QPointer turns null when it
        // is destroyed); otherwise the hook answers whatever Qt reports as active.
        hooks.activeWindow = [this] { return active ? active.data() : QApplication::activeWindow(); };
        commands = std::make_unique<AppCommands>(app, hooks);
    }
    void TearDown() override
    {
        // Every top-level window is closed and the event loop runs briefly, so close handlers
        // finish before the default secret store comes back.
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        QTest::qWait(10);
        SecretStore::setShared(nullptr);
    }

    // A workspace window on a real SQLite file, connected, with its menu bar.
    std::unique_ptr<WorkspaceWindow> workspaceWindow(const QString& name, bool fileExists = true)
    {
        ConnectionConfig c;
        c.kind = DatabaseKind::sqlite;
        c.name = name;
        // With fileExists false the path lies in a folder that does not exist, which is how the
        // tests get a workspace whose connection fails.
        c.sqlitePath = fileExists ? sqliteFile(dir.filePath(name + QStringLiteral(".sqlite")))
                                  : dir.filePath(QStringLiteral("no-such-folder/missing.sqlite"));
        // The config must be in the store before the window is built, since the window is given
        // only its id and the store.
        EXPECT_TRUE(store.upsert(c).has_value());
        WorkspaceEnvironment env;
        env.store = &store;
        env.settings = &settings;
        env.dataDirectory = dir.path();
        auto window = std::make_unique<WorkspaceWindow>(c.id, store, env, &app);
        commands->install(window.get());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Any state other than connecting or idle ends the wait, so the failed connection returns
        // as promptly as a working one.
        const auto settled = [&] {
            const auto kind = window->workspace()->state().kind;
            return kind != ConnectionState::Kind::connecting && kind != ConnectionState::Kind::idle;
        };
        EXPECT_TRUE(QTest::qWaitFor(settled, 60000));
        // Only a file that exists has a catalog to wait for; the tests then open the first object
        // of it.
        if (fileExists) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window->workspace()->catalog()->objects().isEmpty(); }, 60000));
        }
        return window;
    }

    // The hook, Qt's activation and the active-window call all point at the same window, and
    // refresh() recomputes enablement at once rather than on a later event.
    void activate(QWidget* window)
    {
        active = window;
        window->activateWindow();
        QApplication::setActiveWindow(window);
        commands->refresh();
    }

    // The order of these actions is the order of the expected lists in the enablement test, so one
    // cannot change without the other.
    QList<bool> enablement() const
    {
        QList<bool> on;
        for (QAction* a : {commands->newQuery(), commands->commitChanges(), commands->quickOpen(), commands->reload(),
                           commands->rowDetails(), commands->filterRows(), commands->nextTab(),
                           commands->previousTab(), commands->closeTab(), commands->newConnection()})
            on.append(a->isEnabled());
        return on;
    }

    WorkspaceTab* openItemsTable(Workspace* w)
    {
        // Opens the first catalog object, the items table, and selects its tab; the wait needs
        // columns, at least one row and loading finished.
        w->openTable(w->catalog()->objects().first(), true);
        WorkspaceTab* tab = w->tabList()->selectedTab();
        // Edits made while the first page loads would be dropped by it.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !tab->table()->shownPage().columns().isEmpty() && !tab->table()->loading() && tab->table()->rowCount() > 0; },
            60000));
        return tab;
    }

    QTemporaryDir dir;
    ConnectionStore store{dir.path()};
    Settings settings{dir.filePath(QStringLiteral("settings.ini"))};
    AppModel app{store};
    std::unique_ptr<AppCommands> commands;
    QPointer<QWidget> active;
    int connectionsShown = 0;
};

// Every text field of a workspace window (the sidebar's filter, the filter bar's value and free
// filter, quick open, the query tab's find bar and history search, a password prompt) and of the
// connections window keeps a long text whole.
TEST_F(ShellCommandsTest, EveryTextFieldKeepsALongTextWhole)
{
    // Ten characters per round give a text of exactly 40,000 characters, above the 32,767 a
    // QLineEdit keeps by default, so any field left at that limit would cut it.
    QString text;
    while (text.size() < 40'000)
        text += QStringLiteral("kunde_æøå ");
    int checked = 0;
    // Each field gets the whole text and must report the same length back; checked counts the
    // fields, so finding too few fails too.
    const auto keepWhole = [&](const QList<QLineEdit*>& fields) {
        for (QLineEdit* field : fields) {
            SCOPED_TRACE(field->accessibleName().toStdString() + " " + field->placeholderText().toStdString());
            field->setText(text);
            EXPECT_EQ(field->text().size(), text.size());
            ++checked;
        }
    };
    auto window = workspaceWindow(QStringLiteral("Lager"));
    Workspace* w = window->workspace();
    WorkspaceTab* table = openItemsTable(w);
    // The filters are turned on so the filter bar and its fields exist to be found.
    table->table()->toggleFilters();
    QTest::qWait(10);
    auto* filters = window->view()->tabScreen()->findChild<FilterBar*>();
    ASSERT_TRUE(filters);
    keepWhole(filters->findChildren<QLineEdit*>());
    EXPECT_GE(checked, 2) << "the filter bar's value and free filter";

    w->newQuery();
    // The new query tab's screen is the window's tab screen, so showing find and the history here
    // makes their fields exist.
    auto* query = qobject_cast<QueryEditorView*>(window->view()->tabScreen());
    ASSERT_TRUE(query);
    query->showFind();
    query->historyButton()->click();
    window->view()->setShowQuickOpen(true);
    QTRY_VERIFY(window->view()->quickOpen());
    // The password prompt and the connections window are built here only so their fields join the
    // list checked below.
    PromptView prompt(w, ConnectPrompt::databasePassword());
    WorkspaceWindowGroup group(store);
    ConnectionsWindow connections(app, group);
    connections.show();
    QList<QLineEdit*> fields = window->findChildren<QLineEdit*>() + prompt.findChildren<QLineEdit*>()
        + connections.findChildren<QLineEdit*>();
    // The history list may not have been made, so its fields are added only when it exists.
    if (query->historyList())
        fields += query->historyList()->findChildren<QLineEdit*>();
    keepWhole(fields);
    // The sidebar's filter, quick open, find and replace, the history's search, the secret and
    // the connections' search besides.
    EXPECT_GE(checked, 9);
    // Quick open is hidden again before the window goes away.
    window->view()->setShowQuickOpen(false);
}

TEST_F(ShellCommandsTest, EnablementFollowsTheActiveWindowAndItsWorkspace)
{
    // A plain widget with a layout gets the commands installed but has no workspace behind it.
    QWidget connections;
    new QVBoxLayout(&connections);
    commands->install(&connections);
    SettingsWindow settingsWindow(settings, dir.filePath(QStringLiteral("history.json")));
    commands->install(&settingsWindow);
    auto editing = workspaceWindow(QStringLiteral("editing"));
    WorkspaceTab* table = openItemsTable(editing->workspace());
    ASSERT_TRUE(table && table->table());
    // One pending insert is enough for the table to have edits, which is what commit needs to be
    // enabled.
    EditSession edits;
    edits.inserts.append(CellValues());
    table->table()->setEdits(edits);
    // The path that does not exist makes this workspace's connection fail, checked by the
    // assertion after it.
    auto failed = workspaceWindow(QStringLiteral("failed"), false);
    ASSERT_EQ(failed->workspace()->state().kind, ConnectionState::Kind::failed);
    auto query = workspaceWindow(QStringLiteral("query"));
    query->workspace()->newQuery();

    //  newQuery, commit, quickOpen, reload, rowDetails, filterRows, next, previous, closeTab, newConnection
    struct Row {
        const char* what;
        QWidget* window;
        QList<bool> expected;
    };
    // filterRows, nextTab, previousTab and newConnection are on in every row; the rest follow the
    // active window's workspace and tab, and activating the edited table last shows its state
    // comes back after the others.
    const std::vector<Row> rows = {
        {"connections window", &connections, {false, false, false, false, false, true, true, true, false, true}},
        {"settings window", &settingsWindow, {false, false, false, false, false, true, true, true, false, true}},
        {"table with edits", editing.get(), {true, true, true, true, true, true, true, true, true, true}},
        {"failed workspace", failed.get(), {false, false, false, false, true, true, true, true, false, true}},
        {"query tab", query.get(), {true, false, true, true, true, true, true, true, true, true}},
        {"table with edits again", editing.get(), {true, true, true, true, true, true, true, true, true, true}},
    };
    for (const Row& row : rows) {
        activate(row.window);
        EXPECT_EQ(enablement(), row.expected) << row.what;
    }

    // The first edit enables "Gem ændringer" without any other event.
    table->table()->setEdits({});
    // The check comes straight after setEdits with no refresh in between, so the action follows
    // the edits on its own.
    EXPECT_FALSE(commands->commitChanges()->isEnabled());
    table->table()->setEdits(edits);
    EXPECT_TRUE(commands->commitChanges()->isEnabled());

    // Commands act on the active window's workspace only.
    const qsizetype queryTabs = query->workspace()->tabList()->tabs().size();
    // The edited table's window is still active from the last row, so the new query tab lands
    // there, next to its one table tab.
    commands->newQuery()->trigger();
    EXPECT_EQ(editing->workspace()->tabList()->tabs().size(), 2);
    EXPECT_EQ(query->workspace()->tabList()->tabs().size(), queryTabs);
    activate(&connections);
    commands->nextTab()->trigger();  // nothing to act on, nothing happens
    commands->filterRows()->trigger();
}

TEST_F(ShellCommandsTest, EveryShortcutHasOneOwnerAndFiresOnce)
{
    // Each sequence is compared by its string form, so the same key given to two commands, or
    // twice to one, fails here.
    QSet<QString> seen;
    for (QAction* a : commands->all())
        for (const QKeySequence& key : a->shortcuts()) {
            EXPECT_FALSE(seen.contains(key.toString())) << key.toString().toStdString();
            seen.insert(key.toString());
        }
    EXPECT_TRUE(seen.contains(QStringLiteral("Ctrl+PgDown")));
    EXPECT_TRUE(seen.contains(QStringLiteral("Ctrl+PgUp")));

    auto window = workspaceWindow(QStringLiteral("keys"));
    Workspace* w = window->workspace();
    activate(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // Ctrl+T: one new tab per press, also with the workspace's own widgets in the window.
    QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
    // One tab after the first press shows that a single press fires the command once, not once per
    // owner.
    EXPECT_EQ(w->tabList()->tabs().size(), 1);
    QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(w->tabList()->tabs().size(), 2);
    // Ctrl+I toggles once.
    const bool inspector = window->view()->showInspector();
    QTest::keyClick(window.get(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_NE(window->view()->showInspector(), inspector);
    // Ctrl+P shows quick open.
    QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(window->view()->showQuickOpen());
    window->view()->setShowQuickOpen(false);

    // Tabs wrap both ways; Ctrl+PgDown/PgUp as well as the bracket keys.
    const QUuid first = w->tabList()->tabs().at(0)->id(), second = w->tabList()->tabs().at(1)->id();
    // After the second Ctrl+T the new, second tab is the selected one.
    EXPECT_EQ(w->tabList()->selectedTabID(), second);
    // Moving forward from the last tab wraps to the first, and moving back from the first wraps to
    // the last.
    QTest::keyClick(window.get(), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(w->tabList()->selectedTabID(), first);
    QTest::keyClick(window.get(), Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(w->tabList()->selectedTabID(), second);
    // Ctrl+Shift+] moves forward just as Ctrl+PgDown does, here wrapping from the second tab to
    // the first.
    QTest::keyClick(window.get(), Qt::Key_BracketRight, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w->tabList()->selectedTabID(), first);

    // Ctrl+S posts one save request for the selected table's browser.
    WorkspaceTab* table = openItemsTable(w);
    EditSession edits;
    edits.inserts.append(CellValues());
    table->table()->setEdits(edits);
    QList<TableBrowser*> posted;
    QObject receiver;
    // The receiver object scopes the connection, so it ends with this test.
    QObject::connect(&CommitChangesNotice::shared(), &CommitChangesNotice::posted, &receiver,
                     [&](TableBrowser* browser) { posted.append(browser); });
    // The window is activated again before the key press, so that its window-wide shortcuts reach
    // it.
    activate(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    // Exactly one post, for this table's browser, means Ctrl+S fired once.
    EXPECT_EQ(posted, QList<TableBrowser*>{table->table()});

    // Ctrl+N: the connections window and its sheet, once.
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    // The hook was called exactly once, and the application model has been asked to show the
    // new-connection sheet.
    EXPECT_EQ(connectionsShown, 1);
    EXPECT_TRUE(app.showNewConnection());
}

TEST_F(ShellCommandsTest, FilterRowsTogglesTheBarAndAddsOneFirstRow)
{
    auto window = workspaceWindow(QStringLiteral("filters"));
    activate(window.get());
    Workspace* w = window->workspace();
    TableBrowser* browser = openItemsTable(w)->table();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->shownPage().columns().isEmpty(); }, 60000));
    // The first trigger shows the bar and adds one enabled row on the first column, id.
    commands->filterRows()->trigger();
    EXPECT_TRUE(browser->filterSet().shown());
    ASSERT_EQ(browser->filterSet().rows().size(), 1);
    EXPECT_EQ(browser->filterSet().rows().first().column, QStringLiteral("id"));
    EXPECT_TRUE(browser->filterSet().rows().first().enabled);
    // Hiding keeps the row, and showing again does not add a second one, so the count stays at 1.
    commands->filterRows()->trigger();
    EXPECT_FALSE(browser->filterSet().shown());
    EXPECT_EQ(browser->filterSet().rows().size(), 1);
    commands->filterRows()->trigger();
    EXPECT_TRUE(browser->filterSet().shown());
    EXPECT_EQ(browser->filterSet().rows().size(), 1);

    // A query tab: nothing.
    w->newQuery();
    // With the query tab selected the command leaves the table's browser alone, and its bar stays
    // shown.
    commands->filterRows()->trigger();
    EXPECT_TRUE(browser->filterSet().shown());
}

TEST_F(ShellCommandsTest, CloseTabAsksBeforeDroppingPendingEdits)
{
    auto window = workspaceWindow(QStringLiteral("close"));
    activate(window.get());
    Workspace* w = window->workspace();
    // A query tab comes first and the table second; opening the table selects it, so closeTab acts
    // on the table that has edits.
    w->newQuery();
    WorkspaceTab* table = openItemsTable(w);
    EditSession edits;
    edits.inserts.append(CellValues());
    table->table()->setEdits(edits);
    ASSERT_EQ(w->tabList()->tabs().size(), 2);

    // The selected table has pending edits, so closeTab shows an alert instead of closing.
    commands->closeTab()->trigger();
    QTRY_VERIFY(openAlert());
    click(openAlert(), QStringLiteral("Annuller"));
    // The short wait gives a deferred close the chance to happen before the count is checked.
    QTest::qWait(20);
    EXPECT_EQ(w->tabList()->tabs().size(), 2);

    commands->closeTab()->trigger();
    QTRY_VERIFY(openAlert());
    // Discarding the edits closes the table's tab.
    click(openAlert(), QStringLiteral("Kassér ændringer"));
    QTRY_COMPARE(w->tabList()->tabs().size(), 1);

    // A query tab closes without a question; then nothing is left to close.
    commands->closeTab()->trigger();
    QTRY_COMPARE(w->tabList()->tabs().size(), 0);
    // With no tabs left, closeTab is disabled.
    EXPECT_FALSE(commands->closeTab()->isEnabled());
}

TEST_F(ShellCommandsTest, SettingsOpenWritingNothingAndEachControlWritesItsKey)
{
    const QString ini = dir.filePath(QStringLiteral("settings.ini"));
    {
        SettingsWindow window(settings, dir.filePath(QStringLiteral("history.json")));
        window.show();
        QTest::qWait(20);
        // The controls show the defaults: 1000 rows per page, 100,000 query rows, 12 pt grid, 13
        // pt editor.
        EXPECT_EQ(window.rowsPerPage()->currentData().toInt(), 1000);
        EXPECT_EQ(window.maxQueryRows()->currentData().toInt(), 100000);
        EXPECT_EQ(window.gridFontSize()->text(), QStringLiteral("12 pt"));
        EXPECT_EQ(window.editorFontSize()->text(), QStringLiteral("13 pt"));
        EXPECT_FALSE(window.showSystemSchemas()->isChecked());
        EXPECT_TRUE(window.autocomplete()->isChecked());
        EXPECT_TRUE(window.keepHistory()->isChecked());
    }
    // None of the keys exists after the first window has closed, so showing defaults stores
    // nothing.
    for (const char* key : {Settings::rowsPerPageKey, Settings::maxQueryRowsKey, Settings::gridFontSizeKey,
                            Settings::editorFontSizeKey, Settings::autocompleteKey, Settings::showSystemSchemasKey,
                            Settings::keepHistoryKey})
        EXPECT_FALSE(settings.value(QLatin1String(key)).isValid()) << key;

    SettingsWindow window(settings, dir.filePath(QStringLiteral("history.json")));
    window.show();
    // findData finds the choice by its value 20000, not by its text, which depends on the locale.
    const int big = window.rowsPerPage()->findData(20000);
    window.rowsPerPage()->setCurrentIndex(big);
    // setCurrentIndex alone does not emit activated, so the test emits it as a user's pick would,
    // and that is what writes the setting.
    emit window.rowsPerPage()->activated(big);
    EXPECT_EQ(settings.rowsPerPage(), 20000);
    // Choice 0 of the maximum query rows is 10,000, the smallest.
    window.maxQueryRows()->setCurrentIndex(0);
    emit window.maxQueryRows()->activated(0);
    EXPECT_EQ(settings.maxQueryRows(), 10000);
    // Each click flips a checkbox away from its default and writes the new value.
    window.showSystemSchemas()->click();
    EXPECT_TRUE(settings.showSystemSchemas());
    window.autocomplete()->click();
    EXPECT_FALSE(settings.autocomplete());
    window.keepHistory()->click();
    EXPECT_FALSE(settings.keepHistory());

    // The steppers stop at their bounds.
    struct Bound {
        QSpinBox* box;
        int low, high;
        std::function<double()> read;
    };
    // Twenty steps up and then twenty down pass both ends of each range (10 to 18 and 10 to 22),
    // and each value is read back from the settings.
    for (const Bound& b : {Bound{window.gridFontSize(), 10, 18, [&] { return settings.gridFontSize(); }},
                           Bound{window.editorFontSize(), 10, 22, [&] { return settings.editorFontSize(); }}}) {
        for (int i = 0; i < 20; ++i)
            b.box->stepUp();
        EXPECT_EQ(b.read(), b.high);
        for (int i = 0; i < 20; ++i)
            b.box->stepDown();
        EXPECT_EQ(b.read(), b.low);
        // At the low end the box shows "10 pt".
        EXPECT_EQ(b.box->text(), QStringLiteral("%1 pt").arg(b.low));
    }
    // 20000 shows with the locale's grouping.
    EXPECT_EQ(window.rowsPerPage()->itemText(big), QLocale().toString(20000));
}

// A stored value that is not one of a picker's choices (written by other means) is what the
// program uses: the picker shows it, in order among the choices, and opening writes nothing.
TEST_F(ShellCommandsTest, SettingsPickersShowAStoredValueThatIsNoChoice)
{
    // Stored value, then shown value: 300 and 250000 show as stored; 10 shows as 50 and 0 as
    // 100,000; 0 shows as 1000 while 7 shows as 7.
    const struct {
        QVariant rows, maxRows;
        int shownRows, shownMaxRows;
    } cases[] = {
        {300, 250000, 300, 250000},
        {10, 0, 50, 100000},
        {0, 7, 1000, 7},
    };
    for (const auto& c : cases) {
        settings.setValue(QLatin1String(Settings::rowsPerPageKey), c.rows);
        settings.setValue(QLatin1String(Settings::maxQueryRowsKey), c.maxRows);
        SettingsWindow window(settings, dir.filePath(QStringLiteral("history.json")));
        window.show();
        // For both pickers the current data is the shown value, the text is that value in locale
        // form, and the item data stays in ascending order with any added value placed among the
        // choices.
        for (const auto& [box, shown] : {std::pair{window.rowsPerPage(), c.shownRows}, std::pair{window.maxQueryRows(), c.shownMaxRows}}) {
            EXPECT_EQ(box->currentData().toInt(), shown);
            EXPECT_EQ(box->currentText(), QLocale().toString(shown));
            QList<int> choices;
            for (int i = 0; i < box->count(); ++i)
                choices.append(box->itemData(i).toInt());
            EXPECT_TRUE(std::is_sorted(choices.cbegin(), choices.cend()));
        }
        // The stored values are unchanged after opening, even those the pickers show differently.
        EXPECT_EQ(settings.value(QLatin1String(Settings::rowsPerPageKey)), c.rows);
        EXPECT_EQ(settings.value(QLatin1String(Settings::maxQueryRowsKey)), c.maxRows);
    }
}

TEST_F(ShellCommandsTest, ClearHistoryEmptiesAnOpenWindowsListAndReportsAFailure)
{
    const QString file = dir.filePath(QStringLiteral("history.json"));
    // The window is given the same file as this open history list, so clearing from the window
    // must empty this list too.
    QueryHistory open(file);
    open.setSettings(&settings);
    open.record(QStringLiteral("SELECT 1"), std::nullopt);
    // The file is written later than the record call, so the test waits for it to appear.
    QTRY_VERIFY(QFile::exists(file));
    ASSERT_EQ(open.entries().size(), 1);

    // The button and its answer live on the privacy page, which a user opens first.
    SettingsWindow window(settings, file);
    window.show();
    // Index 1 is the privacy page, which holds the clear button and its label.
    window.tabs()->setCurrentIndex(1);
    window.clearHistoryButton()->click();
    QTRY_VERIFY(window.clearedLabel()->isVisible());
    EXPECT_EQ(window.clearedLabel()->text(), QStringLiteral("Ryddet"));
    EXPECT_TRUE(open.entries().isEmpty());
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The file is rewritten as an empty JSON array, not deleted.
    EXPECT_EQ(written.readAll().trimmed(), QByteArray("[]"));

    // A history file that cannot be written (its folder is a plain file, which stops root too,
    // unlike a read-only folder): said, not "Ryddet".
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The folder part of this path is a plain file, so history.json cannot be created under it.
    SettingsWindow failing(settings, plain.fileName() + QStringLiteral("/history.json"));
    failing.show();
    failing.tabs()->setCurrentIndex(1);
    failing.clearHistoryButton()->click();
    QTRY_VERIFY(failing.clearedLabel()->isVisible());
    // The label shows a failure text instead of "Ryddet".
    EXPECT_TRUE(failing.clearedLabel()->text().startsWith(QStringLiteral("Historikken blev ikke ryddet")));
}

// Every key sequence a window answers to, with who owns it: the actions of its widgets and
// menus (the shared commands included) and its shortcuts. Two owners whose scopes meet make
// Qt fire neither, so each is reported.
struct KeyOwner {
    // A name for the report, and the widget the key is bound to.
    QString name;
    QWidget* scope;  // null: the whole window
};

// Collects each action once (seen) from the window's widgets, from its menus and from QAction
// children, then adds each QShortcut under it, all keyed by the sequence's string form.
QMultiMap<QString, KeyOwner> keyOwners(QWidget* window)
{
    QMultiMap<QString, KeyOwner> owners;
    QSet<QAction*> seen;
    auto addAction = [&](QAction* a, QWidget* holder) {
        if (seen.contains(a))
            return;
        seen.insert(a);
        // A window-wide action is in scope from wherever it sits; a widget's only inside it.
        QWidget* scope = a->shortcutContext() == Qt::WindowShortcut || a->shortcutContext() == Qt::ApplicationShortcut
            ? nullptr
            : holder;
        for (const QKeySequence& k : a->shortcuts())
            owners.insert(k.toString(), {a->text(), scope});
    };
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // The window itself is walked too, so the commands installed on it are counted.
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        for (QAction* a : w->actions())
            addAction(a, w);
        if (auto* menu = qobject_cast<QMenu*>(w))
            for (QAction* a : menu->actions())
                addAction(a, w);
    }
    // Actions that are children of the window but were never added to a widget count as well; one
    // whose parent is no widget is scoped to the window.
    for (QAction* a : window->findChildren<QAction*>())
        if (QWidget* holder = qobject_cast<QWidget*>(a->parent()))
            addAction(a, holder);
        else
            addAction(a, window);
    // A QShortcut's scope follows the same rule as an action's: window-wide and application-wide
    // contexts give a null scope.
    for (QShortcut* s : window->findChildren<QShortcut*>()) {
        QWidget* holder = qobject_cast<QWidget*>(s->parent());
        const Qt::ShortcutContext c = s->context();
        QWidget* scope = c == Qt::WindowShortcut || c == Qt::ApplicationShortcut ? nullptr : holder;
        for (const QKeySequence& k : s->keys())
            owners.insert(k.toString(), {QStringLiteral("shortcut in ") + QString::fromUtf8(holder->metaObject()->className()), scope});
    }
    return owners;
}

// A null scope meets everything; two widget scopes meet when they are the same widget or one
// contains the other, while sibling widgets do not.
bool scopesMeet(const KeyOwner& a, const KeyOwner& b)
{
    if (!a.scope || !b.scope)
        return true;
    return a.scope == b.scope || a.scope->isAncestorOf(b.scope) || b.scope->isAncestorOf(a.scope);
}

// Every pair of owners of one key whose scopes meet is reported once, so three owners that all
// meet give three lines.
QStringList twoOwners(QWidget* window)
{
    QStringList found;
    const QMultiMap<QString, KeyOwner> owners = keyOwners(window);
    for (const QString& key : owners.uniqueKeys()) {
        const QList<KeyOwner> list = owners.values(key);
        for (qsizetype i = 0; i < list.size(); ++i)
            for (qsizetype j = i + 1; j < list.size(); ++j)
                if (scopesMeet(list[i], list[j]))
                    found << key + QStringLiteral(": ") + list[i].name + QStringLiteral(" / ") + list[j].name;
    }
    return found;
}

TEST_F(ShellCommandsTest, EveryWindowsKeySequencesHaveOneOwnerEach)
{
    // A connections window, a settings window and a workspace window with every kind of tab are
    // each checked for keys with two owners.
    WorkspaceWindowGroup group(store);
    ConnectionsWindow connections(app, group);
    commands->install(&connections);
    SettingsWindow settingsWindow(settings, dir.filePath(QStringLiteral("history.json")));
    commands->install(&settingsWindow);
    auto window = workspaceWindow(QStringLiteral("owners"));
    Workspace* w = window->workspace();
    // Every kind of tab, so their widgets' keys are in the window too.
    w->newQuery();
    w->newQuery();
    openItemsTable(w);
    // The inspector is shown so that its widgets are in the window when the keys are collected.
    window->view()->setShowInspector(true);
    QTest::qWait(50);
    w->tabList()->selectAdjacent(1);  // back to the first query tab, so its screen is made too
    QTest::qWait(50);

    // An empty list for each window means no key has two owners in scopes that meet.
    for (QWidget* each : {static_cast<QWidget*>(&connections), static_cast<QWidget*>(&settingsWindow),
                          static_cast<QWidget*>(window.get())})
        EXPECT_EQ(twoOwners(each), QStringList()) << each->metaObject()->className();

    // The walk does see a second owner.
    auto* extra = new QAction(QStringLiteral("extra"), &settingsWindow);
    extra->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    settingsWindow.addAction(extra);
    EXPECT_EQ(twoOwners(&settingsWindow).size(), 1);

    // The standard keys and the commands' own, each present once.
    const QMultiMap<QString, KeyOwner> owners = keyOwners(window.get());
    for (const char* key : {"Ctrl+Z", "Ctrl+Shift+Z", "Ctrl+X", "Ctrl+C", "Ctrl+V", "Del", "Ctrl+A", "Ctrl+F",
                            "Ctrl+W", "Ctrl+Q", "Ctrl+N", "Ctrl+O", "Ctrl+Shift+K", "Ctrl+T", "Ctrl+S", "Ctrl+P",
                            "Ctrl+R", "Ctrl+I", "Ctrl+Alt+F", "Ctrl+PgDown", "Ctrl+PgUp", "Ctrl+Alt+W", "F3"})
        EXPECT_TRUE(owners.contains(QString::fromLatin1(key))) << key << " in " << owners.uniqueKeys().join(u' ').toStdString();
}

TEST_F(ShellCommandsTest, MenusHoldTheStandardCommandsAndTheGroupsInPlace)
{
    QMainWindow window;
    // install returns the menu bar it builds on the main window.
    QMenuBar* bar = commands->install(&window);
    QStringList menus;
    QMap<QString, QStringList> items;
    // Separators are recorded as "-", so the groups are compared in their places, not only the
    // item texts.
    for (QAction* m : bar->actions()) {
        menus << m->text();
        for (QAction* a : m->menu()->actions())
            items[m->text()] << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    EXPECT_EQ(menus, (QStringList{QStringLiteral("Filer"), QStringLiteral("Rediger"), QStringLiteral("Database"), QStringLiteral("Hjælp")}));
    EXPECT_EQ(items[QStringLiteral("Filer")],
              (QStringList{QStringLiteral("Ny forbindelse…"), QStringLiteral("Åbn SQLite-fil…"),
                           QStringLiteral("Importér fra TablePlus…"), QStringLiteral("-"), QStringLiteral("Forbindelser"),
                           QStringLiteral("-"), QStringLiteral("Ny forespørgsel"), QStringLiteral("-"),
                           QStringLiteral("Gem ændringer"), QStringLiteral("-"), QStringLiteral("Indstillinger…"),
                           QStringLiteral("-"), QStringLiteral("Luk vindue"), QStringLiteral("Afslut")}));
    EXPECT_EQ(items[QStringLiteral("Rediger")],
              (QStringList{QStringLiteral("Fortryd"), QStringLiteral("Annuller fortryd"), QStringLiteral("-"),
                           QStringLiteral("Klip"), QStringLiteral("Kopiér"), QStringLiteral("Sæt ind"),
                           QStringLiteral("Slet"), QStringLiteral("Markér alt"), QStringLiteral("-"),
                           QStringLiteral("Søg…")}));
    EXPECT_EQ(items[QStringLiteral("Hjælp")],
              (QStringList{QStringLiteral("Ovrin på nettet"), QStringLiteral("Support"),
                           QStringLiteral("Privatlivspolitik"), QStringLiteral("-"), QStringLiteral("Om Ovrin")}));
    int about = 0;
    // The new hooks take the place of the fixture's, so the about command now reaches this
    // counter.
    AppCommands::Hooks hooks;
    hooks.showAbout = [&] { ++about; };
    commands->setHooks(hooks);
    commands->about()->trigger();
    EXPECT_EQ(about, 1);
}

// Each Edit command reaches the widget with the focus: a text field, the SQL editor, the data
// grid and the connections list, by the menu item and by its key.
TEST_F(ShellCommandsTest, EditCommandsReachTheFocusedWidget)
{
    using Command = EditCommands::Command;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* line = new QLineEdit(&window);
    // A query view with null arguments is enough for its SQL editor to take text and edit
    // commands.
    auto* query = new QueryEditorView(nullptr, nullptr, nullptr, &window, &settings);
    auto* grid = new DataGridView(&window, 12);
    FakeGridSource source;
    source.editable = true;
    // Two columns, id and name, and two rows, so the grid has a cell "Bo" at row 1, column 1.
    source.columns = {{QStringLiteral("id"), QStringLiteral("integer"), true, 0, true},
                      {QStringLiteral("name"), QStringLiteral("text"), false, 1, false}};
    source.rows = {{QStringLiteral("1"), QStringLiteral("Ada")}, {QStringLiteral("2"), QStringLiteral("Bo")}};
    grid->setSource(&source);
    auto* list = new ConnectionList(&window);
    ConnectionConfig saved;
    saved.name = QStringLiteral("saved");
    // One section holding row 0, the single saved connection, which the list can select by its id.
    list->setSections({saved}, {ConnectionSectionRows{std::nullopt, {0}}}, QDateTime::currentDateTime());
    for (QWidget* w : {static_cast<QWidget*>(line), static_cast<QWidget*>(query), static_cast<QWidget*>(grid),
                       static_cast<QWidget*>(list)})
        layout->addWidget(w);
    commands->install(&window);
    window.resize(900, 800);
    window.show();
    activate(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Focuses the widget, refreshes so the commands follow the new focus, and then requires the
    // action to be enabled before it is triggered.
    auto run = [&](QWidget* focus, Command command) {
        focus->setFocus();
        commands->refresh();
        QAction* action = commands->edit(command);
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        action->trigger();
    };

    // A text field, and the SQL editor: the same commands on their text.
    for (QWidget* text : {static_cast<QWidget*>(line), static_cast<QWidget*>(query->editor())}) {
        auto content = [&] {
            return text == line ? line->text() : query->editor()->toPlainText();
        };
        if (text == line)
            line->setText(QStringLiteral("abc"));
        else
            query->editor()->setPlainText(QStringLiteral("abc"));
        run(text, Command::selectAll);
        run(text, Command::copy);
        EXPECT_EQ(clipboard->text(), QStringLiteral("abc"));
        run(text, Command::cut);
        EXPECT_EQ(content(), QString());
        run(text, Command::undo);
        EXPECT_EQ(content(), QStringLiteral("abc"));
        run(text, Command::redo);
        EXPECT_EQ(content(), QString());
        clipboard->setText(QStringLiteral("xyz"));
        run(text, Command::paste);
        EXPECT_EQ(content(), QStringLiteral("xyz"));
        run(text, Command::selectAll);
        run(text, Command::remove);
        EXPECT_EQ(content(), QString());
    }
    // Find on the SQL editor shows its find bar and puts the focus in the search field.
    run(query->editor(), Command::find);
    EXPECT_TRUE(query->findBar()->isVisible());
    EXPECT_TRUE(query->findBar()->searchField()->hasFocus());
    line->setFocus();
    commands->refresh();
    // With a plain text field focused, find is disabled.
    EXPECT_FALSE(commands->edit(Command::find)->isEnabled());

    // The grid: copy, delete and select all, by the menu and by the keys the menu owns.
    grid->selectRow(1);
    // Row 1, column 1 is the cell "Bo".
    grid->setFocusedColumn(1);
    run(grid, Command::copy);
    EXPECT_EQ(clipboard->text(), QStringLiteral("Bo"));
    run(grid, Command::remove);
    // The source records each delete as rows; the first is the selected row 1.
    EXPECT_EQ(source.deleted, (QList<GridRows>{GridRows{1}}));
    run(grid, Command::selectAll);
    // Select all selects both rows of the source.
    EXPECT_EQ(grid->selectionModel()->selectedRows().size(), 2);
    grid->selectRow(0);
    grid->setFocus();
    commands->refresh();
    // The keys the menu owns reach the grid as well: Ctrl+C copies "Ada" from row 0, and Delete
    // records a second deletion, of row 0.
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("Ada"));
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(source.deleted.size(), 2);
    EXPECT_EQ(source.deleted.last(), GridRows{0});

    // The connections list: delete asks for the selected connection, by the menu and the key.
    QList<QUuid> asked;
    QObject::connect(list, &ConnectionList::deleteRequested, [&](const QUuid& id) { asked.append(id); });
    list->setFocus();
    commands->refresh();
    // With nothing selected in the list, delete is disabled.
    EXPECT_FALSE(commands->edit(Command::remove)->isEnabled());
    list->select(saved.id);
    run(list, Command::remove);
    QTest::keyClick(list, Qt::Key_Delete);
    // Once by the menu and once by the key, each asking for the saved connection's id.
    EXPECT_EQ(asked, (QList<QUuid>{saved.id, saved.id}));
}

TEST_F(ShellCommandsTest, SettingsCloseWithEscapeAndCtrlW)
{
    // Each key gets a fresh window, since the first key closes the one it is sent to.
    for (const QKeyCombination key : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::CTRL | Qt::Key_W)}) {
        SettingsWindow window(settings, dir.filePath(QStringLiteral("history.json")));
        commands->install(&window);
        window.show();
        activate(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        window.rowsPerPage()->setFocus();
        // The key goes to a combo box that has the focus, so closing works from inside a child
        // control as well.
        QTest::keyClick(window.rowsPerPage(), key.key(), key.keyboardModifiers());
        EXPECT_FALSE(window.isVisible()) << QKeySequence(key).toString().toStdString();
    }
}

// A sheet asked for while another sheet is up follows it when it closes, and asking again
// always shows the sheet: from the row menu, the workspace's Ctrl+N and its failure panel.
TEST_F(ShellCommandsTest, ASheetAskedForWhileAnotherIsUpFollowsItAndNeverBlocksTheNextRequest)
{
    WorkspaceWindowGroup group(store);
    ConnectionsWindow connections(app, group);
    commands->install(&connections);
    AppCommands::Hooks hooks;
    // The hook here really shows and raises the connections window, which the sheets are shown on.
    hooks.showConnections = [&] {
        connections.show();
        connections.raise();
    };
    commands->setHooks(hooks);
    auto open = workspaceWindow(QStringLiteral("open"));
    auto failed = workspaceWindow(QStringLiteral("failed"), false);
    ASSERT_EQ(failed->workspace()->state().kind, ConnectionState::Kind::failed);
    connections.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&connections));

    // Titles of the visible connection editors, so one sheet at a time shows as a single title.
    auto sheets = [&] {
        QStringList titles;
        for (ConnectionEditor* e : connections.findChildren<ConnectionEditor*>())
            if (e->isVisible())
                titles.append(e->windowTitle());
        return titles;
    };
    auto cancelSheet = [&] {
        ASSERT_TRUE(connections.editor() && connections.editor()->isVisible());
        connections.editor()->cancelButton()->click();
    };
    auto pressCtrlN = [&] {
        activate(open.get());
        QTest::keyClick(open.get(), Qt::Key_N, Qt::ControlModifier);
    };
    const QStringList newSheet{QStringLiteral("Ny forbindelse")};
    const QStringList editSheet{QStringLiteral("Redigér forbindelse")};

    // The edit sheet is up when Ctrl+N is pressed in the workspace window: one sheet at a
    // time, and the new-connection sheet follows the cancelled edit sheet.
    QMenu* menu = connections.rowMenu(*store.connection(open->workspace()->config().id));
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Redigér…"))
            a->trigger();
    delete menu;
    QTRY_COMPARE(sheets(), editSheet);
    pressCtrlN();
    // After the short wait only the edit sheet is up: Ctrl+N did not open a second sheet.
    QTest::qWait(50);
    EXPECT_EQ(sheets(), editSheet);
    cancelSheet();
    // Cancelling the edit sheet brings up the new-connection sheet asked for meanwhile.
    QTRY_COMPARE(sheets(), newSheet);
    cancelSheet();
    QTRY_COMPARE(sheets(), QStringList());
    // Once both are cancelled, the model keeps no pending new-connection or edit request.
    EXPECT_FALSE(app.showNewConnection());
    EXPECT_FALSE(app.editingConnection());

    // Every way of asking for it shows it again.
    const std::vector<std::pair<const char*, std::function<void()>>> asks = {
        {"the + button", [&] { connections.addButton()->click(); }},
        {"the side panel", [&] { connections.brandPanel()->buttons().first()->click(); }},
        {"Ctrl+N", pressCtrlN},
    };
    // Each way of asking shows the sheet, and it is cancelled before the next one tries.
    for (const auto& [what, ask] : asks) {
        ask();
        QTRY_COMPARE(sheets(), newSheet);
        cancelSheet();
        QTRY_COMPARE(sheets(), QStringList());
    }

    // The other way round: the failure panel's "Redigér forbindelse…" while the new-connection
    // sheet is up. Its edit sheet follows, and the button shows it again after that.
    QPushButton* edit = nullptr;
    // The failure panel's edit button is found by its text among the page's buttons.
    for (QPushButton* b : failed->view()->pageWidget()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Redigér forbindelse…"))
            edit = b;
    ASSERT_TRUE(edit);
    const QUuid failedId = failed->workspace()->config().id;
    connections.addButton()->click();
    QTRY_COMPARE(sheets(), newSheet);
    edit->click();
    QTest::qWait(50);
    EXPECT_EQ(sheets(), newSheet);
    cancelSheet();
    QTRY_COMPARE(sheets(), editSheet);
    // The edit sheet that follows is for the failed connection.
    EXPECT_EQ(connections.editor()->model().config().id, failedId);
    cancelSheet();
    QTRY_COMPARE(sheets(), QStringList());
    // Two rounds show that a cancelled edit does not stop the button from showing the sheet next
    // time.
    for (int again = 0; again < 2; ++again) {
        edit->click();
        QTRY_COMPARE(sheets(), editSheet);
        EXPECT_EQ(connections.editor()->model().config().id, failedId);
        cancelSheet();
        QTRY_COMPARE(sheets(), QStringList());
    }
    EXPECT_FALSE(app.editingConnection());

    // The paste sheet is a sheet too: Ctrl+N waits for it.
    connections.showPasteURL();
    // The paste sheet is up first, so Ctrl+N must wait for it.
    ASSERT_TRUE(connections.pasteSheet() && connections.pasteSheet()->isVisible());
    pressCtrlN();
    QTest::qWait(50);
    // No connection editor is visible while the paste sheet is open.
    EXPECT_EQ(sheets(), QStringList());
    connections.pasteSheet()->reject();
    QTRY_COMPARE(sheets(), newSheet);
    cancelSheet();
    QTRY_COMPARE(sheets(), QStringList());
}

TEST_F(ShellCommandsTest, ANewWorkspaceWindowTakesTheFocus)
{
    auto window = workspaceWindow(QStringLiteral("focus"));
    activate(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // A new workspace window puts the focus in the sidebar's filter field.
    EXPECT_EQ(QApplication::focusWidget(), window->view()->sidebar()->filterField());
}

}  // namespace
