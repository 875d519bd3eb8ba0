// Names read as the database holds them, in every place a window shows one: one table of
// names, each given to a connection, a schema (PostgreSQL) and a table on a real SQLite file
// and on the PostgreSQL test server, then read back from the real widgets as a user reads
// them: the window's title, the schema picker and its menu, the sidebar's rows and filter,
// quick open, the tab strip, the export panel's suggested file name, a script in the SQL
// editor, the alert before it runs in production and the history list with its tooltip.
#include "browser/TableBrowser.h"
#include "browser_session.h"
#include "connections/AppModel.h"
#include "connections/ConnectionStore.h"
#include "editor/HistoryList.h"
#include "editor/QueryDocument.h"
#include "editor/QueryEditorView.h"
#include "editor/SQLTextView.h"
#include "engine_await.h"
#include "grid/Exporter.h"
#include "keychain_await.h"
#include "platform/MemorySecretStore.h"
#include "platform/Settings.h"
#include "test_servers.h"
#include "ui/Labels.h"
#include "workspace/QuickOpenView.h"
#include "workspace/SidebarMenu.h"
#include "workspace/SidebarModel.h"
#include "workspace/SidebarView.h"
#include "workspace/TabButton.h"
#include "workspace/TabStrip.h"
#include "workspace/WorkspaceTab.h"
#include "workspace/WorkspaceView.h"
#include "workspace/WorkspaceWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeView>
#include <QWindow>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>

namespace {

// A text as written, a leading U+FEFF included (QString::fromUtf16 takes it for a byte-order mark).
QString text(const char16_t* characters)
{
    return QStringView(characters).toString();
}

struct ShownName {
    const char* label;
    QString stored;
    // How a name reads in a title, a picker, a row or a tab.
    QString shown;
    // How it reads inside SQL: in the editor, and in the history list.
    QString inEditor;
    QString inHistory;
    // The export panel's suggestion, without its extension.
    QString fileName;
    // Filter texts that find it, and one that must not (when given).
    QStringList finding;
    QString missing;
};

const ShownName shownNames[] = {
    {"ampersand", QStringLiteral("R&D"), QStringLiteral("R&D"), QStringLiteral("R&D"), QStringLiteral("R&D"), QStringLiteral("R&D"), {QStringLiteral("R&D"), QStringLiteral("r&d")}, {}},
    {"decomposed", text(u"cafe\u0301"), text(u"cafe\u0301"), text(u"cafe\u0301"), text(u"cafe\u0301"), text(u"cafe\u0301"), {text(u"caf\u00E9"), text(u"CAF\u00C9"), text(u"CAFE\u0301")}, QStringLiteral("cafe")},
    {"override", text(u"rapport\u202Egpj.exe"), QStringLiteral("rapport<U+202E>gpj.exe"), text(u"rapport\u21C4gpj.exe"), QStringLiteral("rapport<U+202E>gpj.exe"), QStringLiteral("rapport_gpj.exe"), {QStringLiteral("gpj"), QStringLiteral("RAPPORT")}, {}},
    {"isolates", text(u"\u2067ny\u2069 tabel"), QStringLiteral("<U+2067>ny<U+2069> tabel"), text(u"\u21C4ny\u21C4 tabel"), QStringLiteral("<U+2067>ny<U+2069> tabel"), QStringLiteral("_ny_ tabel"), {QStringLiteral("ny")}, {}},
    {"zero_width", text(u"pro\u200Bd"), QStringLiteral("pro<U+200B>d"), text(u"pro\u200Bd"), text(u"pro\u200Bd"), QStringLiteral("pro_d"), {text(u"pro\u200Bd"), QStringLiteral("PRO")}, {}},
    {"format_marks", text(u"\uFEFFx\u2060y\u00ADz"), QStringLiteral("<U+FEFF>x<U+2060>y<U+00AD>z"), text(u"\uFEFFx\u2060y\u00ADz"), text(u"\uFEFFx\u2060y\u00ADz"), QStringLiteral("_x_y_z"), {QStringLiteral("x")}, {}},
    {"line_break", QStringLiteral("ny\nlinje"), QStringLiteral("ny<U+000A>linje"), QStringLiteral("ny\nlinje"), QStringLiteral("ny\nlinje"), QStringLiteral("ny_linje"), {QStringLiteral("linje")}, {}},
    {"title_mark", QStringLiteral("a[*]b"), QStringLiteral("a[*]b"), QStringLiteral("a[*]b"), QStringLiteral("a[*]b"), QStringLiteral("a[*]b"), {QStringLiteral("[*]")}, {}},
};

QString quoted(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// A button's or menu item's text as it is drawn: "&&" is one "&", a lone "&" underlines the
// letter after it.
QString drawn(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out.append(text[i]);
    }
    return out;
}

// What a user reads on a control whose text comes from a name, and that no Alt+letter presses it.
void expectControlReads(const QString& text, const QString& shown, const char* where)
{
    EXPECT_EQ(drawn(text), shown) << where;
    EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty()) << where << ": a shortcut " << text.toStdString();
}

QStringList rowsOf(SidebarModel* model)
{
    QStringList rows;
    for (int section = 0; section < model->rowCount(); ++section) {
        const QModelIndex parent = model->index(section, 0);
        for (int r = 0; r < model->rowCount(parent); ++r)
            rows.append(model->index(r, 0, parent).data().toString());
    }
    return rows;
}

QStringList quickOpenRows(QuickOpenView* panel)
{
    QStringList rows;
    for (int r = 0; r < panel->list()->count(); ++r)
        rows.append(panel->list()->item(r)->text());
    return rows;
}

QMessageBox* shownAlert()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

class ShownNamesTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_BACKEND(GetParam());
        ASSERT_TRUE(dir.isValid());
        SecretStore::setShared(std::make_unique<MemorySecretStore>());
        store = std::make_unique<ConnectionStore>(dir.path());
        settings = std::make_unique<Settings>(dir.filePath(QStringLiteral("settings.ini")));
        settings->setValue(QString::fromLatin1(Settings::autocompleteKey), false);
        app = std::make_unique<AppModel>(*store);
        if (postgres()) {
            auto connected = awaitConnect(
                testServers::postgresOptions("OVRIN_PG_SUPER_USER"),
                Dialect::postgres);
            ASSERT_TRUE(connected.outcome && connected.outcome->has_value());
            admin = connected.outcome->value();
        }
    }

    void TearDown() override
    {
        if (admin)
            admin->close();
        BackgroundPool::waitForDone();
    }

    bool postgres() const { return GetParam() == Backend::postgres; }

    // A connection named `name` holding a table of that name: on PostgreSQL in a schema of
    // that name too (owned by the role the window logs in as), on SQLite in a file of its own.
    ConnectionConfig prepare(const QString& name, int index)
    {
        ConnectionConfig config;
        config.name = name;
        config.environment = ConnectionEnvironment::production;
        if (postgres()) {
            const QString role = qEnvironmentVariable("OVRIN_PG_SCRAM_USER");
            const QString sql = QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE; CREATE SCHEMA %1 AUTHORIZATION %2;"
                                               "SET ROLE %2; CREATE TABLE %1.%1 (id integer PRIMARY KEY); RESET ROLE")
                                    .arg(quoted(name), quoted(role));
            auto done = awaitQuery(*admin, sql);
            EXPECT_TRUE(done.outcome && done.outcome->has_value()) << sql.toStdString();
            config.kind = DatabaseKind::postgres;
            config.host = qEnvironmentVariable("OVRIN_PG_HOST");
            config.port = qEnvironmentVariable("OVRIN_PG_PLAIN_PORT").toInt();
            config.sslMode = SSLMode::disable;
            config.user = role;
            config.database = qEnvironmentVariable("OVRIN_PG_DATABASE");
            config.savePassword = true;
        } else {
            config.kind = DatabaseKind::sqlite;
            config.sqlitePath = dir.filePath(QStringLiteral("names%1.sqlite").arg(index));
            sqlite3* db = nullptr;
            EXPECT_EQ(sqlite3_open(config.sqlitePath.toUtf8().constData(), &db), SQLITE_OK);
            const QByteArray sql = QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY)").arg(quoted(name)).toUtf8();
            EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        EXPECT_TRUE(store->upsert(config).has_value());
        if (postgres()) {
            EXPECT_EQ(keychainSave(qEnvironmentVariable("OVRIN_PG_SCRAM_PASSWORD"), config.id, Keychain::Item::database).status,
                      SecretStatus::done);
        }
        return config;
    }

    void dropSchema(const QString& name)
    {
        if (postgres())
            awaitQuery(*admin, QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(quoted(name)));
    }

    WorkspaceEnvironment environment()
    {
        WorkspaceEnvironment env;
        env.store = store.get();
        env.settings = settings.get();
        env.dataDirectory = dir.path();
        return env;
    }

    QTemporaryDir dir;
    std::unique_ptr<ConnectionStore> store;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AppModel> app;
    EngineConnection::Pointer admin;
};

TEST_P(ShownNamesTest, EveryPlaceReadsTheNameAsStored)
{
    int index = 0;
    for (const ShownName& name : shownNames) {
        SCOPED_TRACE(name.label);
        const ConnectionConfig config = prepare(name.stored, ++index);
        auto window = std::make_unique<WorkspaceWindow>(config.id, *store, environment(), app.get());
        window->resize(1100, 700);
        window->show();
        Workspace* ws = nullptr;
        ASSERT_TRUE(waitFor([&] {
            ws = window->workspace();
            if (!ws || ws->state().kind != ConnectionState::Kind::connected || !ws->catalog()->server())
                return false;
            return postgres() ? ws->catalog()->schemas().contains(name.stored) : ws->catalog()->objects().size() == 1;
        })) << (window->workspace() ? window->workspace()->state().message.toStdString() : "no workspace");
        ws->history()->setSettings(settings.get());
        WorkspaceView* view = window->view();
        SidebarView* sidebar = view->sidebar();

        // The title as the window system gets it (Qt reads "[*]" in a title as a mark).
        ASSERT_TRUE(window->windowHandle());
        EXPECT_TRUE(window->windowHandle()->title().startsWith(name.shown + QStringLiteral(" — ")))
            << window->windowHandle()->title().toStdString();

        // The schema picker, its menu and its title once picked.
        if (postgres()) {
            QAction* item = nullptr;
            for (QAction* action : sidebar->schemaPicker()->menu()->actions()) {
                if (drawn(action->text()) == name.shown)
                    item = action;
            }
            ASSERT_TRUE(item) << "no menu item reads as the schema: " << ws->catalog()->schemas().join(u'|').toStdString();
            expectControlReads(item->text(), name.shown, "schema menu item");
            item->trigger();
            ASSERT_TRUE(waitFor([&] {
                return ws->catalog()->currentSchema() == name.stored && !ws->catalog()->objectsLoading()
                    && ws->catalog()->objects().size() == 1;
            }));
            expectControlReads(sidebar->schemaPicker()->text(), name.shown, "schema picker");
        }

        // The sidebar's row and its filter.
        EXPECT_TRUE(rowsOf(sidebar->model()).contains(name.shown)) << rowsOf(sidebar->model()).join(u'|').toStdString();
        for (const QString& typed : name.finding) {
            sidebar->filterField()->setText(typed);
            EXPECT_EQ(rowsOf(sidebar->model()), QStringList{name.shown}) << "sidebar filter " << typed.toStdString();
        }
        if (!name.missing.isEmpty()) {
            sidebar->filterField()->setText(name.missing);
            EXPECT_TRUE(rowsOf(sidebar->model()).isEmpty()) << "sidebar filter " << name.missing.toStdString();
        }
        sidebar->filterField()->clear();

        // Quick open finds it by the same texts and opens it.
        view->quickOpenAction()->trigger();
        QuickOpenView* panel = view->quickOpen();
        ASSERT_TRUE(panel);
        if (!name.missing.isEmpty()) {
            panel->searchField()->setText(name.missing);
            EXPECT_TRUE(quickOpenRows(panel).isEmpty()) << "quick open " << name.missing.toStdString();
        }
        for (const QString& typed : name.finding) {
            panel->searchField()->setText(typed);
            EXPECT_EQ(quickOpenRows(panel), QStringList{name.shown}) << "quick open " << typed.toStdString();
        }
        QTest::keyClick(panel->searchField(), Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return !view->quickOpen() && ws->tabList()->tabs().size() == 1; }));

        // The table's tab.
        WorkspaceTab* tab = ws->tabList()->tabs().constFirst();
        ASSERT_TRUE(tab->table());
        EXPECT_EQ(tab->table()->ref().name, name.stored);
        const QList<TabButton*> buttons = view->tabStrip()->buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->titleLabel()->text(), name.shown);
        EXPECT_EQ(buttons[0]->accessibleName(), name.shown);

        // The export panel's suggestion.
        ASSERT_TRUE(BrowserSession::settle(*tab->table()));
        EXPECT_FALSE(tab->table()->error()) << tab->table()->error().value_or(QString()).toStdString();
        {
            std::unique_ptr<QFileDialog> exportPanel(Exporter::makePanel(*tab->table(), nullptr));
            auto* file = exportPanel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(file);
            EXPECT_EQ(file->text(), name.fileName + QStringLiteral(".csv"));
        }

        // A script naming the table, pasted into a query tab: the editor draws each direction
        // control as its stand-in, and runs, after the production question, what was pasted.
        const QString table = postgres() ? quoted(name.stored) + u'.' + quoted(name.stored) : quoted(name.stored);
        const QString sql = QStringLiteral("UPDATE %1 SET id = id WHERE id < 0").arg(table);
        const auto asShown = [&](const QString& form) {
            return QString(sql).replace(name.stored, form);
        };
        QueryDocument* doc = ws->newQuery();
        QueryEditorView* editor = nullptr;
        ASSERT_TRUE(waitFor([&] {
            editor = window->findChild<QueryEditorView*>();
            return editor && editor->isVisible();
        }));
        QApplication::clipboard()->setText(sql);
        editor->editor()->paste();
        EXPECT_EQ(editor->editor()->document()->toRawText(), QString(asShown(name.inEditor)).replace(u'\n', QChar(0x2029)));
        EXPECT_EQ(editor->editor()->sqlText(), sql);
        QTest::keyClick(editor->editor(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(waitFor([&] { return (alert = shownAlert()) != nullptr; }));
        EXPECT_TRUE(alert->informativeText().contains(QStringLiteral(" %1,").arg(name.shown)))
            << alert->informativeText().toStdString();
        for (QAbstractButton* b : alert->buttons()) {
            if (b->text() == QStringLiteral("Kør"))
                b->click();
        }
        ASSERT_TRUE(waitFor([&] { return doc->lastRunSQL() == sql && !doc->running(); }));
        EXPECT_FALSE(doc->error()) << doc->error().value_or(QString()).toStdString();

        // The history list: the row and its tooltip read as the SQL runs.
        ASSERT_TRUE(waitFor([&] { return !ws->history()->entries().isEmpty(); }));
        EXPECT_EQ(ws->history()->entries().constFirst().sql, sql);
        editor->showHistory();
        HistoryList* history = editor->historyList();
        ASSERT_TRUE(history);
        ASSERT_TRUE(waitFor([&] { return history->list()->count() == 1; }));
        const QString historyShown = asShown(name.inHistory);
        EXPECT_EQ(history->list()->item(0)->text(), historyShown);
        EXPECT_EQ(history->list()->item(0)->data(Qt::ToolTipRole).toString(), plainToolTip(historyShown));

        window->close();
        window.reset();
        dropSchema(name.stored);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ShownNamesTest, ::testing::Values(Backend::sqlite, Backend::postgres), backendName);

}  // namespace
