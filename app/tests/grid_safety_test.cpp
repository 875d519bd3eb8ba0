// The table and query screens around a save, through the real widgets of a workspace window on
// a real SQLite file: a tab's menu that closes its own tab, a value still in a cell editor or an
// inspector field when a save, a close or a tab switch starts, the production question of a
// close, the grid's highlight after new rows arrive, the question a header click raises, an
// open editor's text when a sort, a page, a filter or a reload would show other rows, the
// reason of a refused save, the query tabs' file on a full disk (also at a close), the window's
// page size, a closed tab's load, the menu's "Opdatér" and a strip of many tabs.
#include "alert_buttons.h"
#include "browser/FilterBar.h"
#include "browser/TableBrowser.h"
#include "browser/TableBrowserView.h"
#include "connections/AppModel.h"
#include "connections/ConnectionStore.h"
#include "editor/QueryDocument.h"
#include "editor/QueryEditorView.h"
#include "editor/QueryHistory.h"
#include "editor/SQLTextView.h"
#include "file_size_limit.h"
#include "grid/DataGridView.h"
#include "grid/GridTableModel.h"
#include "hostile_values.h"
#include "platform/MemorySecretStore.h"
#include "platform/Settings.h"
#include "shell/AppCommands.h"
#include "workspace/FieldEditor.h"
#include "workspace/RowInspector.h"
#include "workspace/SavedQueries.h"
#include "workspace/TabButton.h"
#include "workspace/TabStrip.h"
#include "workspace/WorkspaceView.h"
#include "workspace/WorkspaceWindow.h"
#include "workspace/WorkspaceWindowGroup.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <vector>

#define WAIT_UNTIL(condition) \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, 20000)) << #condition

namespace {

// items: 1200 rows (two pages) named item-<id>; t01 … t12: small tables for a crowded tab strip.
const char* setupSql =
    "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
    "INSERT INTO items SELECT i, 'item-' || i FROM n;";

// The application's own store, which "Afslut" reaches through the shared window group, in a
// folder of the test's own.
ConnectionStore& sharedStore()
{
    static QTemporaryDir home;
    static ConnectionStore* store = [] {
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        return &ConnectionStore::shared();
    }();
    return *store;
}

QMessageBox* shownBox(QWidget* window)
{
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

QMessageBox* shownBoxTitled(QWidget* window, const QString& title, const QString& button = QString())
{
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
        if (!box->isVisible() || box->windowTitle() != title)
            continue;
        const QList<QAbstractButton*> buttons = box->buttons();
        if (button.isEmpty() || std::any_of(buttons.cbegin(), buttons.cend(), [&](const QAbstractButton* b) { return b->text() == button; }))
            return box;
    }
    return nullptr;
}

class GridSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SecretStore::setShared(std::make_unique<MemorySecretStore>());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(databasePath().toUtf8().constData(), &db), SQLITE_OK);
        QByteArray sql(setupSql);
        for (int i = 1; i <= 12; ++i)
            sql += QStringLiteral("CREATE TABLE t%1(id INTEGER PRIMARY KEY);").arg(i, 2, 10, QLatin1Char('0')).toUtf8();
        ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);

        config.name = QStringLiteral("Lager");
        config.kind = DatabaseKind::sqlite;
        config.sqlitePath = databasePath();
        ASSERT_TRUE(store.upsert(config).has_value());
        AppCommands::Hooks hooks;
        hooks.activeWindow = [this] { return active.data(); };
        commands = std::make_unique<AppCommands>(app, hooks);
        group().setWindowFactory([this](const ConnectionConfig& c) {
            WorkspaceEnvironment env;
            env.store = &store;
            env.settings = &settings;
            env.dataDirectory = dir.path();
            env.saveQueriesDelay = queriesDelay;
            auto* made = new WorkspaceWindow(c.id, store, env, &app);
            commands->install(made);
            return made;
        });
    }

    void TearDown() override
    {
        group().close(config.id);
        // Closed workspaces finish writing their query tabs before the folder goes.
        QTest::qWait(100);
        SecretStore::setShared(nullptr);
    }

    static WorkspaceWindowGroup& group() { return WorkspaceWindowGroup::shared(); }
    QString databasePath() const { return dir.filePath(QStringLiteral("lager.sqlite")); }

    // The connection's window, connected, its objects loaded, active.
    WorkspaceWindow* openWindow()
    {
        group().open(config.id);
        auto* w = qobject_cast<WorkspaceWindow*>(group().window(config.id));
        EXPECT_TRUE(w);
        if (!w)
            return nullptr;
        w->resize(1100, 700);
        active = w;
        QApplication::setActiveWindow(w);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return w->workspace() && w->workspace()->state().kind == ConnectionState::Kind::connected
                && w->workspace()->catalog()->objects().size() == 13;
        },
                                    20000))
            << (w->workspace() ? int(w->workspace()->state().kind) : -1) << " " << (w->workspace() ? w->workspace()->catalog()->objects().size() : -1) << " " << (w->workspace() ? w->workspace()->state().message.toStdString() : std::string());
        commands->refresh();
        return w;
    }

    // Opens a table in a permanent tab and gives its screen once the first page is shown.
    TableBrowserView* openTable(WorkspaceWindow* w, const QString& name)
    {
        Workspace* ws = w->workspace();
        for (const DBObject& object : ws->catalog()->objects()) {
            if (object.name == name)
                ws->openTable(object, true);
        }
        auto* view = qobject_cast<TableBrowserView*>(w->view()->tabScreen());
        EXPECT_TRUE(view) << name.toStdString();
        if (!view)
            return nullptr;
        TableBrowser* b = view->browser();
        EXPECT_TRUE(QTest::qWaitFor([&] { return b->result() && !b->loading() && !b->pager().countLoading(); }, 20000));
        commands->refresh();
        return view;
    }

    static void settle(TableBrowser* b)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !b->loading() && !b->pager().countLoading() && !b->changeSaver()->saving(); }, 20000));
    }

    // What `select` (one column, the row's id bound to its "?") reads from the file, as its
    // bytes, with a connection of its own beside the window's.
    QByteArray storedBytes(const char* select, int id) const
    {
        sqlite3* db = nullptr;
        sqlite3_open(databasePath().toUtf8().constData(), &db);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, select, -1, &statement, nullptr);
        sqlite3_bind_int(statement, 1, id);
        QByteArray bytes;
        if (sqlite3_step(statement) == SQLITE_ROW)
            bytes = QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, 0)), sqlite3_column_bytes(statement, 0));
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return bytes;
    }

    // The stored name of a row as its bytes.
    QByteArray storedNameBytes(int id) const { return storedBytes("SELECT name FROM items WHERE id = ?", id); }
    QString storedName(int id) const { return QString::fromUtf8(storedNameBytes(id)); }

    void runSql(const char* sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(databasePath().toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // Opens the in-place editor on a row's name and types a text into it, leaving it open: over
    // the whole value, or after it.
    static QWidget* typeIntoCell(DataGridView* grid, int row, const QString& text, bool append = false)
    {
        int position = -1;
        for (int i = 0; i < grid->visibleColumns().size(); ++i) {
            if (grid->visibleColumns()[i].name == QLatin1String("name"))
                position = i;
        }
        grid->setFocus();
        grid->beginEditing(row, position);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        EXPECT_TRUE(editor) << "no cell editor has the focus";
        if (!editor)
            return nullptr;
        if (append)
            editor->end(false);
        else
            editor->selectAll();
        QTest::keyClicks(editor, text);
        EXPECT_TRUE(grid->isEditing());
        return editor;
    }

    // The row inspector's field of a column in the window's inspector column.
    static FieldEditor* inspectorField(WorkspaceWindow* w, const QString& column)
    {
        auto* inspector = qobject_cast<RowInspector*>(w->view()->inspectorColumn());
        if (!inspector || !inspector->showsFields())
            return nullptr;
        for (FieldEditor* f : inspector->fieldEditors()) {
            if (f->column().name == column)
                return f;
        }
        return nullptr;
    }

    static qint64 nameColumn(const TableBrowser* b)
    {
        for (const GridColumn& c : b->gridColumns()) {
            if (c.name == QLatin1String("name"))
                return c.index;
        }
        return -1;
    }

    static void clickRow(DataGridView* grid, int row)
    {
        const QPoint at(grid->horizontalHeader()->sectionViewportPosition(0) + 5,
                        grid->rowViewportPosition(row) + grid->rowHeight(row) / 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    }

    // Clicks a row, puts the focus at the end of the inspector's name field and types a text
    // into it; gives the field's editor, or nullptr when it never took the focus.
    static QWidget* typeIntoInspector(WorkspaceWindow* w, DataGridView* grid, int row, const QString& text)
    {
        clickRow(grid, row);
        FieldEditor* name = inspectorField(w, QStringLiteral("name"));
        EXPECT_TRUE(name) << "the inspector shows no field of the row's name";
        if (!name)
            return nullptr;
        name->editor()->setFocus();
        const bool focused = QTest::qWaitFor([&] { return name->editor()->hasFocus(); }, 20000);
        EXPECT_TRUE(focused) << "the inspector's field never took the focus";
        if (!focused)
            return nullptr;
        name->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(name->editor(), text);
        return name->editor();
    }

    QTemporaryDir dir;
    ConnectionStore& store = sharedStore();
    Settings settings{dir.filePath(QStringLiteral("settings.ini"))};
    AppModel app{store};
    ConnectionConfig config;
    std::unique_ptr<AppCommands> commands;
    QPointer<QWidget> active;
    std::chrono::milliseconds queriesDelay{50};
};

// "Luk" in a tab's own menu closes that tab and leaves the application running.
TEST_F(GridSafetyTest, TheTabMenusCloseLeavesTheApplicationRunning)
{
    WorkspaceWindow* w = openWindow();
    ASSERT_TRUE(w);
    openTable(w, QStringLiteral("items"));
    openTable(w, QStringLiteral("t01"));
    Workspace* ws = w->workspace();
    ASSERT_EQ(ws->tabList()->tabs().size(), 2);
    TabButton* button = w->view()->tabStrip()->button(ws->tabList()->tabs()[0]->id());
    ASSERT_TRUE(button);

    // The menu is answered the way a user does: a click on "Luk" while it is open.
    bool clicked = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu) << "no menu open";
        for (QAction* a : menu->actions()) {
            if (a->text() == QLatin1String("Luk")) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                clicked = true;
            }
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(button, &event);
    WAIT_UNTIL(clicked);
    WAIT_UNTIL(ws->tabList()->tabs().size() == 1);
    QTest::qWait(50);
    EXPECT_EQ(ws->tabList()->tabs()[0]->table()->ref().name, QStringLiteral("t01"));
    EXPECT_EQ(w->view()->tabStrip()->buttons().size(), 1);
}

// A value typed into an open editor (a cell's in-place editor, or a field of the row inspector)
// is an edit of its own: the count, "Gem ændringer", the window's mark and the questions before
// a close see it, and every way of saving stores it, with or without other pending edits.
TEST_F(GridSafetyTest, EveryRouteToASaveTakesTheOpenEditorsValue)
{
    enum class Start { cellEditor,
                       inspectorField,
                       cellEditorAndAnotherEdit };
    enum class Route { ctrlS,
                       menu,
                       closeTabKeys,
                       closeWindowKeys,
                       closeButton,
                       quitKeys };
    const struct {
        const char* name;
        Start start;
    } starts[] = {
        {"the cell editor alone", Start::cellEditor},
        {"the inspector's field alone", Start::inspectorField},
        {"the cell editor and another pending edit", Start::cellEditorAndAnotherEdit},
    };
    const struct {
        const char* name;
        Route route;
    } routes[] = {
        {"Ctrl+S", Route::ctrlS},
        {"menu Gem ændringer", Route::menu},
        {"Ctrl+Alt+W, then Gem", Route::closeTabKeys},
        {"Ctrl+W, then Gem", Route::closeWindowKeys},
        {"the window's close button, then Gem", Route::closeButton},
        {"Ctrl+Q, then Gem", Route::quitKeys},
    };
    int n = 0;
    for (const auto& s : starts) {
        for (const auto& r : routes) {
            SCOPED_TRACE(std::string(s.name) + ", " + r.name);
            ++n;
            WorkspaceWindow* w = openWindow();
            ASSERT_TRUE(w);
            w->view()->setShowInspector(true);
            TableBrowserView* view = openTable(w, QStringLiteral("items"));
            ASSERT_TRUE(view);
            TableBrowser* b = view->browser();
            const QString typed = QStringLiteral("typed-%1").arg(n);
            const QString other = QStringLiteral("other-%1").arg(n);
            const bool another = s.start == Start::cellEditorAndAnotherEdit;
            if (another)
                b->setValue(other, 5, nameColumn(b));
            QWidget* editor = nullptr;
            QString expected;
            if (s.start == Start::inspectorField) {
                editor = typeIntoInspector(w, view->grid(), 0, typed);
                ASSERT_TRUE(editor);
                expected = QStringLiteral("item-1") + typed;
            } else {
                editor = typeIntoCell(view->grid(), 0, typed);
                ASSERT_TRUE(editor);
                expected = typed;
            }
            ASSERT_FALSE(b->edits().updates.contains(0)) << "the typed value is stored before any save";
            EXPECT_TRUE(commands->commitChanges()->isEnabled());
            EXPECT_EQ(view->pendingLabel()->text(), QStringLiteral("%1 ændringer").arg(another ? 2 : 1));
            EXPECT_TRUE(w->isWindowModified());
            ASSERT_EQ(QApplication::focusWidget(), editor);

            switch (r.route) {
            case Route::ctrlS:
                QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
                break;
            case Route::menu:
                commands->commitChanges()->trigger();
                break;
            case Route::closeTabKeys:
            case Route::closeWindowKeys:
            case Route::closeButton:
            case Route::quitKeys:
                if (r.route == Route::closeTabKeys)
                    QTest::keyClick(editor, Qt::Key_W, Qt::ControlModifier | Qt::AltModifier);
                else if (r.route == Route::closeWindowKeys)
                    QTest::keyClick(editor, Qt::Key_W, Qt::ControlModifier);
                else if (r.route == Route::quitKeys)
                    QTest::keyClick(editor, Qt::Key_Q, Qt::ControlModifier);
                else
                    w->close();
                WAIT_UNTIL(shownBox(w));
                EXPECT_EQ(shownBox(w)->windowTitle(), QStringLiteral("Ændringer, der ikke er gemt"));
                buttonTitled(shownBox(w), QStringLiteral("Gem"))->click();
                break;
            }
            EXPECT_TRUE(QTest::qWaitFor([&] { return storedName(1) == expected; }, 10000))
                << "the open editor's value was lost; stored: " << storedName(1).toStdString();
            if (another) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return storedName(6) == other; }, 10000)) << "the pending edit";
            }
            group().close(config.id);
            QTest::qWait(20);
            runSql("UPDATE items SET name = 'item-' || id");
        }
    }
}

// Another tab chosen by the keys while an editor is open: what was typed stays as its tab's
// pending edit.
TEST_F(GridSafetyTest, SwitchingTabsKeepsTheOpenEditorsValue)
{
    for (const bool inInspector : {false, true}) {
        SCOPED_TRACE(inInspector ? "the inspector's field" : "the cell editor");
        WorkspaceWindow* w = openWindow();
        ASSERT_TRUE(w);
        w->view()->setShowInspector(true);
        openTable(w, QStringLiteral("t01"));
        TableBrowserView* view = openTable(w, QStringLiteral("items"));
        ASSERT_TRUE(view);
        QPointer<TableBrowser> b = view->browser();
        QWidget* editor = nullptr;
        QString expected;
        if (inInspector) {
            editor = typeIntoInspector(w, view->grid(), 0, QStringLiteral("-kept"));
            ASSERT_TRUE(editor);
            expected = QStringLiteral("item-1-kept");
        } else {
            editor = typeIntoCell(view->grid(), 0, QStringLiteral("kept"));
            ASSERT_TRUE(editor);
            expected = QStringLiteral("kept");
        }
        QTest::keyClick(editor, Qt::Key_PageDown, Qt::ControlModifier);
        QTest::qWait(20);
        ASSERT_TRUE(b);
        EXPECT_NE(w->workspace()->tabList()->selectedTab()->table(), b.data()) << "the tab did not change";
        EXPECT_EQ(b->value(0, nameColumn(b)), expected);
        EXPECT_TRUE(b->hasUnsavedEdits());
        b->discardEdits();
        group().close(config.id);
        QTest::qWait(20);
    }
}

// On a connection marked as production, "Gem" in the question before a tab, the window or the
// application closes asks "Gem i produktion?" in the window, and saving there saves and closes.
TEST_F(GridSafetyTest, GemInACloseQuestionOnProductionAsksInTheWindowThenSavesAndCloses)
{
    enum class Route { closeTab,
                       closeWindow,
                       quit };
    const struct {
        const char* name;
        Route route;
    } routes[] = {{"Ctrl+Alt+W", Route::closeTab}, {"Ctrl+W", Route::closeWindow}, {"Ctrl+Q", Route::quit}};
    config.environment = ConnectionEnvironment::production;
    ASSERT_TRUE(store.upsert(config).has_value());
    int n = 0;
    for (const auto& r : routes) {
        SCOPED_TRACE(r.name);
        const QString saved = QStringLiteral("in production %1").arg(++n);
        QPointer<WorkspaceWindow> w = openWindow();
        ASSERT_TRUE(w);
        TableBrowserView* view = openTable(w, QStringLiteral("items"));
        ASSERT_TRUE(view);
        TableBrowser* b = view->browser();
        b->setValue(saved, 0, nameColumn(b));
        view->grid()->setFocus();
        const QKeyCombination keys = r.route == Route::closeTab ? QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_W)
            : r.route == Route::closeWindow                     ? QKeyCombination(Qt::ControlModifier, Qt::Key_W)
                                                                : QKeyCombination(Qt::ControlModifier, Qt::Key_Q);
        QTest::keyClick(view->grid(), keys.key(), keys.keyboardModifiers());
        WAIT_UNTIL(shownBoxTitled(w, QStringLiteral("Ændringer, der ikke er gemt")));
        buttonTitled(shownBoxTitled(w, QStringLiteral("Ændringer, der ikke er gemt")), QStringLiteral("Gem"))->click();
        WAIT_UNTIL(shownBoxTitled(w, QStringLiteral("Gem i produktion?")));
        QMessageBox* production = shownBoxTitled(w, QStringLiteral("Gem i produktion?"));
        EXPECT_EQ(production->window(), production) << "the question is a window of its own";
        EXPECT_EQ(production->parentWidget(), w.data());
        EXPECT_EQ(storedName(1), QStringLiteral("item-1")) << "saved before the production question was answered";
        buttonTitled(production, QStringLiteral("Gem 1 ændringer"))->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return storedName(1) == saved; }, 10000)) << storedName(1).toStdString();
        if (r.route == Route::closeTab)
            WAIT_UNTIL(w->workspace()->tabList()->tabs().isEmpty());
        else
            WAIT_UNTIL(!w || !w->isVisible());
        group().close(config.id);
        QTest::qWait(20);
        runSql("UPDATE items SET name = 'item-' || id");
    }
}

// A full disk: a window does not close while its query tabs' texts are unwritten. It waits for
// the write and asks when the write fails; "Annuller" keeps the window and its texts, "Prøv
// igen" writes them once there is room and then closes.
TEST_F(GridSafetyTest, ClosingWaitsForTheQueryTextsAndAsksWhenTheyCannotBeWritten)
{
    enum class Route { closeButton,
                       closeKeys,
                       quitKeys };
    const struct {
        const char* name;
        Route route;
    } routes[] = {{"the close button", Route::closeButton}, {"Ctrl+W", Route::closeKeys}, {"Ctrl+Q", Route::quitKeys}};
    const QString queriesFile = dir.filePath(QStringLiteral("Queries/") + uuidText(config.id) + QStringLiteral(".json"));
    // No write of its own before the close asks for one.
    queriesDelay = std::chrono::hours(1);
    int n = 0;
    for (const auto& r : routes) {
        SCOPED_TRACE(r.name);
        const QString text = QStringLiteral("SELECT 'kept %1' FROM items").arg(++n);
        QPointer<WorkspaceWindow> w = openWindow();
        ASSERT_TRUE(w);
        QueryDocument* doc = w->workspace()->newQuery();
        auto* screen = qobject_cast<QueryEditorView*>(w->view()->tabScreen());
        ASSERT_TRUE(screen);
        const auto close = [&] {
            QApplication::setActiveWindow(w);
            screen->editor()->setFocus();
            if (r.route == Route::quitKeys)
                QTest::keyClick(screen->editor(), Qt::Key_Q, Qt::ControlModifier);
            else if (r.route == Route::closeKeys)
                QTest::keyClick(screen->editor(), Qt::Key_W, Qt::ControlModifier);
            else
                w->close();
        };
        {
            const FileSizeLimit full(32);
            screen->editor()->setFocus();
            QTest::keyClicks(screen->editor(), text);
            // At once, before the quiet time's write.
            close();
            QTest::qWait(50);
            ASSERT_TRUE(w && w->isVisible()) << "closed with the texts unwritten";
            WAIT_UNTIL(shownBoxTitled(w, QStringLiteral("Forespørgslerne blev ikke gemt"), QStringLiteral("Prøv igen")));
            QMessageBox* question = shownBoxTitled(w, QStringLiteral("Forespørgslerne blev ikke gemt"), QStringLiteral("Prøv igen"));
            EXPECT_FALSE(shownBoxTitled(w, QStringLiteral("Forespørgslerne blev ikke gemt"), QStringLiteral("OK"))) << "the notice stays beside the question";
            EXPECT_EQ(question->textFormat(), Qt::PlainText);
            for (const char* button : {"Prøv igen", "Luk uden at gemme", "Annuller"})
                EXPECT_TRUE(buttonTitled(question, QString::fromUtf8(button))) << button;
            buttonTitled(question, QStringLiteral("Annuller"))->click();
            QTest::qWait(50);
            ASSERT_TRUE(w && w->isVisible()) << "closed with the texts unwritten";
            EXPECT_EQ(doc->text(), text);

            // Asked again while the disk is still full; "Prøv igen" once there is room.
            close();
            WAIT_UNTIL(shownBoxTitled(w, QStringLiteral("Forespørgslerne blev ikke gemt"), QStringLiteral("Prøv igen")));
        }
        buttonTitled(shownBoxTitled(w, QStringLiteral("Forespørgslerne blev ikke gemt"), QStringLiteral("Prøv igen")), QStringLiteral("Prøv igen"))->click();
        WAIT_UNTIL(!w || !w->isVisible());
        QFile file(queriesFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const Expected<QList<SavedQuery>, QString> saved = SavedQueries::decode(file.readAll());
        ASSERT_TRUE(saved);
        // (An earlier round's tab may be back from the file too.)
        EXPECT_TRUE(std::any_of(saved->cbegin(), saved->cend(), [&](const SavedQuery& q) { return q.text == text; }))
            << "the texts were not written";
        group().close(config.id);
        QTest::qWait(20);
        QFile::remove(queriesFile);
    }
}

// A text changed through the editor after its tab was saved is written when the window closes:
// the close writes the tabs again unless the file holds these very texts, whatever their number.
// On a full disk the close asks rather than closing on the older text.
TEST_F(GridSafetyTest, ClosingWritesTheTextChangedAfterTheLastSave)
{
    const QString queriesFile = dir.filePath(QStringLiteral("Queries/") + uuidText(config.id) + QStringLiteral(".json"));
    const auto savedTexts = [&] {
        QStringList texts;
        QFile file(queriesFile);
        if (!file.open(QIODevice::ReadOnly))
            return texts;
        if (const Expected<QList<SavedQuery>, QString> saved = SavedQueries::decode(file.readAll())) {
            for (const SavedQuery& q : *saved)
                texts.append(q.text);
        }
        return texts;
    };
    // Long enough that only the close writes the changed text.
    queriesDelay = std::chrono::milliseconds(1500);
    for (const bool fullDisk : {false, true}) {
        SCOPED_TRACE(fullDisk ? "a full disk at the close" : "room on the disk");
        QPointer<WorkspaceWindow> w = openWindow();
        ASSERT_TRUE(w);
        QueryDocument* doc = w->workspace()->newQuery();
        auto* screen = qobject_cast<QueryEditorView*>(w->view()->tabScreen());
        ASSERT_TRUE(screen);
        QSignalSpy saved(w->workspace()->savedQueries(), &SavedQueryTabs::saved);
        screen->editor()->setFocus();
        QTest::keyClicks(screen->editor(), QStringLiteral("SELECT name FROM items"));
        WAIT_UNTIL(!saved.isEmpty());
        ASSERT_EQ(savedTexts(), QStringList{QStringLiteral("SELECT name FROM items")});

        QTest::keyClicks(screen->editor(), QStringLiteral(" ORDER BY id"));
        const QString last = QStringLiteral("SELECT name FROM items ORDER BY id");
        ASSERT_EQ(doc->text(), last);
        if (fullDisk) {
            {
                const FileSizeLimit full(32);
                w->close();
                WAIT_UNTIL(!w || !w->isVisible()
                           || shownBoxTitled(w, QStringLiteral("Forespørgslerne blev ikke gemt"), QStringLiteral("Prøv igen")));
            }
            ASSERT_TRUE(w && w->isVisible()) << "closed on the older text";
            buttonTitled(shownBoxTitled(w, QStringLiteral("Forespørgslerne blev ikke gemt"), QStringLiteral("Prøv igen")),
                         QStringLiteral("Prøv igen"))
                ->click();
        } else {
            w->close();
        }
        WAIT_UNTIL(!w || !w->isVisible());
        EXPECT_EQ(savedTexts(), QStringList{last}) << "the changed text was not written at the close";
        group().close(config.id);
        QTest::qWait(20);
        QFile::remove(queriesFile);
    }
}

// A table tab pages by the "rowsPerPage" of the window's settings.
TEST_F(GridSafetyTest, ATableTabPagesByTheWindowsRowsPerPage)
{
    settings.setValue(QString::fromLatin1(Settings::rowsPerPageKey), 200);
    WorkspaceWindow* w = openWindow();
    ASSERT_TRUE(w);
    TableBrowserView* view = openTable(w, QStringLiteral("items"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->browser()->pager().pageSize(), 200);
    EXPECT_EQ(view->browser()->rowCount(), 200);
}

// A tab closed while its rows are being read lets the read go: its model does not go on loading
// (nor is any answer applied to it).
TEST_F(GridSafetyTest, AClosedTabsModelStopsLoading)
{
    WorkspaceWindow* w = openWindow();
    ASSERT_TRUE(w);
    Workspace* ws = w->workspace();
    for (const DBObject& object : ws->catalog()->objects()) {
        if (object.name == QLatin1String("items"))
            ws->openTable(object, true);
    }
    WorkspaceTab* tab = ws->tabList()->selectedTab();
    ASSERT_TRUE(tab && tab->table());
    QPointer<TableBrowser> b = tab->table();
    ASSERT_TRUE(b->loading());
    ws->closeTab(tab);
    ASSERT_TRUE(b) << "the model went at once";
    EXPECT_FALSE(b->loading());
    EXPECT_FALSE(b->pager().countLoading());
}

// After new rows arrive (another page, a sort, a save) nothing is highlighted, selected or
// inspected: Delete, copy and the inspector act on nothing until the user picks a row, and then
// on that row.
TEST_F(GridSafetyTest, AfterAPageASortOrASaveTheGridNamesNoRecordTheUserDidNotPick)
{
    enum class Step { nextPage,
                      sort,
                      save };
    const struct {
        const char* name;
        Step step;
    } cases[] = {{"next page", Step::nextPage}, {"header click", Step::sort}, {"save", Step::save}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceWindow* w = openWindow();
        ASSERT_TRUE(w);
        w->view()->setShowInspector(true);
        TableBrowserView* view = openTable(w, QStringLiteral("items"));
        ASSERT_TRUE(view);
        TableBrowser* b = view->browser();
        DataGridView* grid = view->grid();
        auto* inspector = qobject_cast<RowInspector*>(w->view()->inspectorColumn());
        ASSERT_TRUE(inspector);

        clickRow(grid, 3);
        ASSERT_EQ(b->selectedRows(), GridRows{3});
        ASSERT_TRUE(inspector->showsFields());

        switch (c.step) {
        case Step::nextPage:
            ASSERT_TRUE(view->nextButton()->isEnabled());
            view->nextButton()->click();
            break;
        case Step::sort: {
            QHeaderView* header = grid->horizontalHeader();
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
            break;
        }
        case Step::save:
            b->setValue(QStringLiteral("saved"), 0, nameColumn(b));
            grid->setFocus();
            QTest::keyClick(grid, Qt::Key_S, Qt::ControlModifier);
            WAIT_UNTIL(!b->hasUnsavedEdits());
            break;
        }
        settle(b);
        QTest::qWait(20);

        EXPECT_TRUE(b->selectedRows().empty());
        EXPECT_TRUE(grid->selectedRowList().empty()) << "the grid still highlights a row";
        EXPECT_FALSE(grid->currentIndex().isValid()) << "the grid keeps a current cell on another record";
        EXPECT_FALSE(inspector->showsFields());
        EXPECT_EQ(inspector->emptyTitle(), QStringLiteral("Ingen række valgt"));

        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Delete);
        EXPECT_FALSE(b->hasUnsavedEdits()) << "Delete acted on a row nobody selected";
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("untouched")) << "copy took a row nobody selected";

        // A click on the row at the old place picks it, and the inspector follows.
        clickRow(grid, 3);
        EXPECT_EQ(b->selectedRows(), GridRows{3});
        EXPECT_TRUE(inspector->showsFields());
        group().close(config.id);
        QTest::qWait(20);
    }
}

// "Kassér ændringer" in the question a header click raised discards and then sorts.
TEST_F(GridSafetyTest, DiscardingInTheHeaderClicksQuestionCarriesOutTheSort)
{
    WorkspaceWindow* w = openWindow();
    ASSERT_TRUE(w);
    TableBrowserView* view = openTable(w, QStringLiteral("items"));
    ASSERT_TRUE(view);
    TableBrowser* b = view->browser();
    b->setValue(QStringLiteral("dropped"), 0, nameColumn(b));
    QHeaderView* header = view->grid()->horizontalHeader();
    const int logical = header->logicalIndex(1);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(logical) + 5, header->height() / 2));
    WAIT_UNTIL(view->pendingEditsAlert());
    buttonTitled(view->pendingEditsAlert(), QStringLiteral("Kassér ændringer"))->click();
    settle(b);
    EXPECT_FALSE(b->hasUnsavedEdits());
    ASSERT_EQ(b->pager().sort().size(), 1) << "the sort that was asked for never happened";
    EXPECT_EQ(b->pager().sort().first().column, view->grid()->gridModel()->gridColumn(logical)->name);
    EXPECT_FALSE(b->pager().sort().first().descending);
}

// Every way of showing other rows (a sort, another page, a filter, a reload) while an editor
// holds typed text: the text becomes a pending edit of its own row first, so the rows stay and
// the question about pending edits is asked, or the way is off while a change is pending, or
// (Ctrl+R) the tab is left as it is. Nothing typed is dropped: a save then stores exactly the
// typed bytes.
TEST_F(GridSafetyTest, ShowingOtherRowsWithAnOpenEditorKeepsItsTextAsAPendingEdit)
{
    enum class Route { headerClick,
                       sortCall,
                       nextPageButton,
                       nextPageCall,
                       applyButton,
                       returnInFilterValue,
                       removeFilterRow,
                       resetButton,
                       applyFiltersCall,
                       reloadButton,
                       reloadCall,
                       refreshKeys };
    // Which question the route raises: the tab's own, or none, because the way is off while a
    // change is pending or leaves a tab with changes alone.
    enum class Asks { tab,
                      nothing };
    const struct {
        const char* name;
        Route route;
        Asks asks;
    } routes[] = {
        {"header click", Route::headerClick, Asks::tab},
        {"the browser's sort", Route::sortCall, Asks::tab},
        {"next page button", Route::nextPageButton, Asks::nothing},
        {"the browser's next page", Route::nextPageCall, Asks::tab},
        {"Anvend", Route::applyButton, Asks::nothing},
        {"Return in a filter's value", Route::returnInFilterValue, Asks::tab},
        {"a filter row's minus", Route::removeFilterRow, Asks::tab},
        {"Nulstil", Route::resetButton, Asks::nothing},
        {"the browser's filter apply", Route::applyFiltersCall, Asks::tab},
        {"the tab's reload button", Route::reloadButton, Asks::nothing},
        {"the browser's reload", Route::reloadCall, Asks::tab},
        {"Ctrl+R", Route::refreshKeys, Asks::nothing},
    };
    std::vector<const HostileValue*> values;
    for (const HostileValue& v : hostileValues) {
        if (!v.sqliteOnly && !v.bytes().isEmpty())
            values.push_back(&v);
    }
    std::size_t n = 0;
    for (const bool inInspector : {false, true}) {
        for (const auto& r : routes) {
            const HostileValue& hostile = *values[n++ % values.size()];
            SCOPED_TRACE(std::string(inInspector ? "inspector field, " : "cell editor, ") + r.name + ", " + hostile.name);
            // The inspector adds to a stored hostile value; the cell editor replaces the value
            // with a pasted one.
            runSql(QByteArray("UPDATE items SET name = CAST(X'" + QByteArray(hostile.hex) + "' AS TEXT) WHERE id = 1").constData());
            WorkspaceWindow* w = openWindow();
            ASSERT_TRUE(w);
            w->view()->setShowInspector(true);
            TableBrowserView* view = openTable(w, QStringLiteral("items"));
            ASSERT_TRUE(view);
            TableBrowser* b = view->browser();
            const bool filtered = r.route == Route::applyButton || r.route == Route::returnInFilterValue
                || r.route == Route::removeFilterRow || r.route == Route::resetButton || r.route == Route::applyFiltersCall;
            if (filtered) {
                b->toggleFilters();
                FilterItem item = b->filterSet().rows().first();
                item.column = QStringLiteral("name");
                item.value = QStringLiteral("item-2");
                b->setFilter(item);
            }
            QWidget* editor = nullptr;
            QByteArray expected;
            if (inInspector) {
                editor = typeIntoInspector(w, view->grid(), 0, QStringLiteral("!"));
                ASSERT_TRUE(editor);
                expected = hostile.bytes() + "!";
            } else {
                QApplication::clipboard()->setText(hostile.text() + QStringLiteral(" æ"));
                editor = typeIntoCell(view->grid(), 0, QString());
                ASSERT_TRUE(editor);
                QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
                expected = hostile.bytes() + " \xc3\xa6";
            }
            const std::shared_ptr<const QueryResult> page = b->result();
            ASSERT_EQ(QApplication::focusWidget(), editor);
            ASSERT_TRUE(b->hasUnsavedChanges());

            switch (r.route) {
            case Route::headerClick: {
                QHeaderView* header = view->grid()->horizontalHeader();
                QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                                  QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
                break;
            }
            case Route::sortCall:
                b->toggleSort(nameColumn(b));
                break;
            case Route::nextPageButton:
                QTest::mouseClick(view->nextButton(), Qt::LeftButton);
                break;
            case Route::nextPageCall:
                b->nextPage();
                break;
            case Route::applyButton:
                QTest::mouseClick(view->filterBar()->applyButton(), Qt::LeftButton);
                break;
            case Route::returnInFilterValue: {
                QLineEdit* value = view->filterBar()->rows().first().value;
                QTest::mouseClick(value, Qt::LeftButton);
                QTest::keyClick(value, Qt::Key_Return);
                break;
            }
            case Route::removeFilterRow:
                ASSERT_EQ(view->filterBar()->rows().size(), 1);
                QTest::mouseClick(view->filterBar()->rows().first().remove, Qt::LeftButton);
                break;
            case Route::resetButton:
                QTest::mouseClick(view->filterBar()->resetButton(), Qt::LeftButton);
                break;
            case Route::applyFiltersCall:
                b->applyFilters();
                break;
            case Route::reloadButton:
                QTest::mouseClick(view->reloadButton(), Qt::LeftButton);
                break;
            case Route::reloadCall:
                b->reload(true);
                break;
            case Route::refreshKeys:
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier);
                break;
            }
            QTest::qWait(50);
            settle(b);
            EXPECT_EQ(b->result(), page) << "other rows replaced the ones the text was typed for";
            EXPECT_TRUE(b->pager().sort().isEmpty());
            EXPECT_EQ(b->pager().offset(), 0);
            EXPECT_TRUE(b->hasUnsavedChanges()) << "the typed text is gone";
            EXPECT_EQ(view->pendingLabel()->text(), QStringLiteral("1 ændringer"));
            QMessageBox* windowQuestion = shownBoxTitled(w, QStringLiteral("Ændringer, der ikke er gemt"));
            EXPECT_EQ(bool(view->pendingEditsAlert()), r.asks == Asks::tab);
            EXPECT_FALSE(windowQuestion) << "the window asked about the pending edits";
            if (r.asks != Asks::nothing) {
                EXPECT_TRUE(b->value(0, nameColumn(b)) == QString::fromUtf8(expected))
                    << "the typed text is not the row's pending value";
            }
            if (view->pendingEditsAlert())
                buttonTitled(view->pendingEditsAlert(), QStringLiteral("Annuller"))->click();
            if (windowQuestion)
                buttonTitled(windowQuestion, QStringLiteral("Annuller"))->click();
            QTest::qWait(20);
            commands->refresh();
            commands->commitChanges()->trigger();
            EXPECT_TRUE(QTest::qWaitFor([&] { return storedNameBytes(1) == expected; }, 10000))
                << "stored: " << storedNameBytes(1).toHex().toStdString() << ", typed: " << expected.toHex().toStdString();
            settle(b);
            EXPECT_FALSE(b->hasUnsavedChanges());
            group().close(config.id);
            QTest::qWait(20);
        }
    }
}

// A save the database refuses, from the question before a tab or the window closes: the alert
// gives the database's reason.
TEST_F(GridSafetyTest, ARefusedSaveFromTheCloseQuestionsSaysWhy)
{
    for (const bool wholeWindow : {false, true}) {
        SCOPED_TRACE(wholeWindow ? "close window" : "close tab");
        WorkspaceWindow* w = openWindow();
        ASSERT_TRUE(w);
        TableBrowserView* view = openTable(w, QStringLiteral("items"));
        ASSERT_TRUE(view);
        TableBrowser* b = view->browser();
        b->setValue(std::nullopt, 0, nameColumn(b));  // name is NOT NULL
        commands->refresh();
        if (wholeWindow)
            w->close();
        else
            commands->closeTab()->trigger();
        WAIT_UNTIL(shownBox(w));
        buttonTitled(shownBox(w), QStringLiteral("Gem"))->click();
        WAIT_UNTIL(shownBox(w) && shownBox(w)->windowTitle() == QStringLiteral("Ændringerne blev ikke gemt"));
        QMessageBox* alert = shownBox(w);
        EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("Ændringerne i “items” blev ikke gemt. De er der stadig.")));
        EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("NOT NULL"))) << alert->informativeText().toStdString();
        EXPECT_EQ(alert->textFormat(), Qt::PlainText);
        buttonTitled(alert, QStringLiteral("OK"))->click();
        EXPECT_TRUE(b->hasUnsavedEdits());
        EXPECT_TRUE(w->isVisible());
        b->discardEdits();
        group().close(config.id);
        QTest::qWait(20);
    }
}

// A blob is edited as the grid shows it, "0x" and hexadecimal digits, and saved as a blob; any
// other text, or digits typed onto the cut text of a blob longer than the 4,096 bytes shown, is
// refused in the window and the stored bytes stay; a text that reads like a blob stays a text.
// Both editors, saved with Ctrl+S; read back from the file.
TEST_F(GridSafetyTest, AnEditedBlobIsSavedAsABlobOrRefusedInTheWindow)
{
    QByteArray bytes(5120, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 37 + i / 256 + 1) & 0xFF);
    const QByteArray big = bytes.toHex().toUpper();
    const QByteArray reset = "UPDATE items SET name = CASE id WHEN 1 THEN X'00FF41' WHEN 2 THEN X'" + big
        + "' WHEN 3 THEN '0x00' ELSE 'item-' || id END";
    const auto stored = [this](int id) {
        return QString::fromUtf8(storedBytes("SELECT typeof(name) || ':' || hex(name) FROM items WHERE id = ?", id));
    };
    const QString textForm = QStringLiteral("text:") + QString::fromLatin1(QByteArray("0x00FF").toHex().toUpper());
    const struct {
        const char* name;
        int row;
        const char* typed;  // after the shown text
        QString form;       // typeof:hex after the save
        bool refused;
    } cases[] = {
        {"a letter after a blob", 0, "X", QStringLiteral("blob:00FF41"), true},
        {"digits after a blob", 0, "42", QStringLiteral("blob:00FF4142"), false},
        {"digits after a cut blob", 1, "00", QStringLiteral("blob:") + QString::fromLatin1(big), true},
        {"digits after a text that reads like a blob", 2, "FF", textForm, false},
    };
    for (const bool inInspector : {false, true}) {
        for (const auto& c : cases) {
            // The inspector does not edit a line of more than 10,000 characters at all.
            if (inInspector && c.row == 1)
                continue;
            SCOPED_TRACE(std::string(inInspector ? "inspector, " : "cell editor, ") + c.name);
            runSql(reset.constData());
            WorkspaceWindow* w = openWindow();
            ASSERT_TRUE(w);
            w->view()->setShowInspector(inInspector);
            TableBrowserView* view = openTable(w, QStringLiteral("items"));
            ASSERT_TRUE(view);
            TableBrowser* b = view->browser();
            const QString typed = QString::fromLatin1(c.typed);
            QWidget* editor = inInspector ? typeIntoInspector(w, view->grid(), c.row, typed)
                                          : typeIntoCell(view->grid(), c.row, typed, true);
            ASSERT_TRUE(editor);
            QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
            if (c.refused) {
                WAIT_UNTIL(shownBoxTitled(w, QStringLiteral("Ændringerne blev ikke gemt")));
                QMessageBox* alert = shownBoxTitled(w, QStringLiteral("Ændringerne blev ikke gemt"));
                EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("“name” er binær")))
                    << alert->informativeText().toStdString();
                EXPECT_EQ(alert->textFormat(), Qt::PlainText);
                buttonTitled(alert, QStringLiteral("OK"))->click();
                EXPECT_TRUE(b->hasUnsavedEdits()) << "the edit is kept";
                b->discardEdits();
            } else {
                WAIT_UNTIL(!b->hasUnsavedEdits() && !b->changeSaver()->saving());
            }
            EXPECT_EQ(stored(c.row + 1), c.form);
            group().close(config.id);
            QTest::qWait(20);
        }
    }
    runSql("UPDATE items SET name = 'item-' || id");
}

// A full disk: the user is told once why the query tabs could not be saved, and the text stays.
TEST_F(GridSafetyTest, QueryTabsThatCannotBeSavedAreReportedOnceAndKept)
{
    WorkspaceWindow* w = openWindow();
    ASSERT_TRUE(w);
    Workspace* ws = w->workspace();
    QueryDocument* doc = ws->newQuery();
    ASSERT_TRUE(doc);
    auto* screen = qobject_cast<QueryEditorView*>(w->view()->tabScreen());
    ASSERT_TRUE(screen);
    QSignalSpy failed(ws->savedQueries(), &SavedQueryTabs::notSaved);
    {
        const FileSizeLimit full(32);
        screen->editor()->setFocus();
        QTest::keyClicks(screen->editor(), QStringLiteral("SELECT name FROM items WHERE id > 100"));
        WAIT_UNTIL(w->view()->queriesNotice());
        QMessageBox* notice = w->view()->queriesNotice();
        EXPECT_EQ(notice->windowTitle(), QStringLiteral("Forespørgslerne blev ikke gemt"));
        EXPECT_EQ(notice->textFormat(), Qt::PlainText);
        ASSERT_FALSE(failed.isEmpty());
        const QString reason = failed.last().at(0).toString();
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_TRUE(notice->informativeText().endsWith(reason)) << notice->informativeText().toStdString();
        buttonTitled(notice, QStringLiteral("OK"))->click();
        WAIT_UNTIL(!w->view()->queriesNotice());

        // Typing on while the disk stays full tells nothing new.
        const qsizetype before = failed.size();
        screen->editor()->setFocus();
        QTest::keyClicks(screen->editor(), QStringLiteral(" ORDER BY name"));
        WAIT_UNTIL(failed.size() > before);
        QTest::qWait(50);
        EXPECT_FALSE(w->view()->queriesNotice()) << "told twice";
    }
    EXPECT_EQ(doc->text(), QStringLiteral("SELECT name FROM items WHERE id > 100 ORDER BY name"));
}

// A full disk while queries run: the user is told once that the history could not be saved,
// and the runs stay in it.
TEST_F(GridSafetyTest, AHistoryThatCannotBeSavedIsReportedOnce)
{
    WorkspaceWindow* w = openWindow();
    ASSERT_TRUE(w);
    Workspace* ws = w->workspace();
    WAIT_UNTIL(ws->history()->loaded());
    QueryDocument* doc = ws->newQuery();
    ASSERT_TRUE(doc);
    QSignalSpy written(ws->history(), &QueryHistory::saveFinished);
    {
        const FileSizeLimit full(32);
        doc->run(QStringLiteral("SELECT 'first run'"));
        WAIT_UNTIL(w->view()->historyNotice());
        QMessageBox* notice = w->view()->historyNotice();
        EXPECT_EQ(notice->windowTitle(), QStringLiteral("Historikken blev ikke gemt"));
        EXPECT_EQ(notice->textFormat(), Qt::PlainText);
        ASSERT_FALSE(written.isEmpty());
        EXPECT_FALSE(written.last().at(0).toBool());
        EXPECT_TRUE(notice->informativeText().endsWith(written.last().at(1).toString())) << notice->informativeText().toStdString();
        buttonTitled(notice, QStringLiteral("OK"))->click();
        WAIT_UNTIL(!w->view()->historyNotice());

        // Running on while the disk stays full tells nothing new.
        const qsizetype before = written.size();
        doc->run(QStringLiteral("SELECT 'second run'"));
        WAIT_UNTIL(written.size() > before);
        QTest::qWait(50);
        EXPECT_FALSE(w->view()->historyNotice()) << "told twice";
    }
    ASSERT_GE(ws->history()->entries().size(), 2);
    EXPECT_EQ(ws->history()->entries().at(0).sql, QStringLiteral("SELECT 'second run'"));
}

// The menu's "Opdatér" (Ctrl+R) is the toolbar's: an open table shows a change made elsewhere.
TEST_F(GridSafetyTest, CtrlRReloadsTheOpenTablesRows)
{
    WorkspaceWindow* w = openWindow();
    ASSERT_TRUE(w);
    TableBrowserView* view = openTable(w, QStringLiteral("items"));
    ASSERT_TRUE(view);
    TableBrowser* b = view->browser();
    runSql("UPDATE items SET name = 'changed elsewhere' WHERE id = 1");
    view->grid()->setFocus();
    QTest::keyClick(view->grid(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return b->displayText(0, nameColumn(b)) == QStringLiteral("changed elsewhere"); },
                                10000))
        << "still shows " << b->displayText(0, nameColumn(b)).value_or(QString()).toStdString();
}

// Ctrl+R with a pending edit asks nothing: the sidebar and the other table tabs show what was
// changed elsewhere, and the edited tab keeps its rows and its edit, which a save then stores.
TEST_F(GridSafetyTest, CtrlRLeavesATabWithPendingEditsAsItIsAndReloadsTheRest)
{
    WorkspaceWindow* w = openWindow();
    ASSERT_TRUE(w);
    TableBrowserView* other = openTable(w, QStringLiteral("t01"));
    ASSERT_TRUE(other);
    TableBrowser* unedited = other->browser();
    ASSERT_EQ(unedited->rowCount(), 0);
    TableBrowserView* view = openTable(w, QStringLiteral("items"));
    ASSERT_TRUE(view);
    TableBrowser* b = view->browser();
    b->setValue(QStringLiteral("edited here"), 0, nameColumn(b));
    ASSERT_TRUE(b->hasUnsavedEdits());
    const std::shared_ptr<const QueryResult> page = b->result();
    runSql("UPDATE items SET name = 'changed elsewhere' WHERE id = 2;"
           "INSERT INTO t01 VALUES (5); CREATE TABLE fresh(id INTEGER PRIMARY KEY);");

    view->grid()->setFocus();
    QTest::keyClick(view->grid(), Qt::Key_R, Qt::ControlModifier);
    QTest::qWait(20);
    EXPECT_FALSE(shownBox(w)) << "asked: " << (shownBox(w) ? shownBox(w)->windowTitle().toStdString() : std::string());
    WAIT_UNTIL(w->workspace()->catalog()->objects().size() == 14);
    WAIT_UNTIL(!unedited->loading() && unedited->rowCount() == 1);
    settle(b);
    EXPECT_EQ(b->result(), page) << "the edited tab was reloaded";
    EXPECT_EQ(b->displayText(1, nameColumn(b)), QStringLiteral("item-2"));
    EXPECT_TRUE(b->hasUnsavedEdits());
    EXPECT_EQ(view->pendingLabel()->text(), QStringLiteral("1 ændringer"));

    commands->refresh();
    commands->commitChanges()->trigger();
    WAIT_UNTIL(storedName(1) == QStringLiteral("edited here"));
    settle(b);
    EXPECT_EQ(b->displayText(1, nameColumn(b)), QStringLiteral("changed elsewhere")) << "the save's reload shows the rest";
}

// However many tables are open, the newest tab is in view and "+" can be reached.
TEST_F(GridSafetyTest, TheNewestTabIsInViewAndPlusStaysReachable)
{
    WorkspaceWindow* w = openWindow();
    ASSERT_TRUE(w);
    w->resize(900, 600);
    for (int i = 1; i <= 12; ++i) {
        const QString name = QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'));
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(openTable(w, name));
        TabStrip* strip = w->view()->tabStrip();
        QTest::qWait(10);
        TabButton* newest = strip->button(*w->workspace()->tabList()->selectedTabID());
        ASSERT_TRUE(newest);
        const QRect shown(newest->mapTo(strip->viewport(), QPoint(0, 0)), newest->size());
        EXPECT_TRUE(strip->viewport()->rect().contains(shown)) << "the new tab is out of view";
        QToolButton* plus = strip->newQueryButton();
        const QRect plusAt(plus->mapTo(strip, QPoint(0, 0)), plus->size());
        EXPECT_TRUE(plus->isVisible() && strip->rect().contains(plusAt)) << "\"+\" cannot be reached";
        EXPECT_FALSE(shown.translated(strip->viewport()->pos()).intersects(plusAt)) << "\"+\" covers the tab";
    }
    const qsizetype tabs = w->workspace()->tabList()->tabs().size();
    QToolButton* plus = w->view()->tabStrip()->newQueryButton();
    QTest::mouseClick(plus, Qt::LeftButton, {}, plus->rect().center());
    EXPECT_EQ(w->workspace()->tabList()->tabs().size(), tabs + 1);
}

}  // namespace
