// The workspace window and its views under the offscreen platform: the page for each
// connect state, the prompts and the host-key card with their keys, the sidebar, quick
// open and the tab strip, and the questions before pending edits are dropped. The
// workspace runs over a scripted engine (these tests are about the views above it) and a
// real connections.json; one case opens a real SQLite file end to end. Under an X server
// (OVRIN_SCREENSHOTS set) the screenshot case writes each state as a PNG for review.
#include "alert_buttons.h"
#include "browser/CommitChangesNotice.h"
#include "browser/TableBrowser.h"
#include "connections/AppModel.h"
#include "connections/ConnectionColors.h"
#include "connections/ConnectionStore.h"
#include "editor/QueryDocument.h"
#include "base/VisibleName.h"
#include "platform/AppPaths.h"
#include "platform/MemorySecretStore.h"
#include "platform/Settings.h"
#include "scripted_engine.h"
#include "shell/NewDatabaseFile.h"
#include "ui/FilePicker.h"
#include "ui/HostKeyCard.h"
#include "ui/Labels.h"
#include "workspace_fixture.h"
#include "workspace/ConnectionPill.h"
#include "workspace/ContentUnavailable.h"
#include "workspace/ObjectSymbols.h"
#include "workspace/PromptView.h"
#include "workspace/QuickOpenMatches.h"
#include "workspace/QuickOpenView.h"
#include "workspace/SavedQueries.h"
#include "workspace/SidebarMenu.h"
#include "workspace/SidebarModel.h"
#include "workspace/SidebarView.h"
#include "workspace/TabButton.h"
#include "workspace/TabScreens.h"
#include "workspace/TabStrip.h"
#include "workspace/WorkspaceView.h"
#include "workspace/WorkspaceWindow.h"
#include "workspace/WorkspaceWindowGroup.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSet>
#include <QImage>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <limits>

// GoogleTest finds this overload by argument-dependent lookup on QString, so a failed EXPECT_EQ
// between two QStrings prints both values as quoted UTF-8 text instead of as raw bytes.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// QTest's own QTRY_ macros only return on failure under GoogleTest; this one fails the test.
#define WAIT_UNTIL(condition) \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, 20000)) << #condition

namespace {

// Builds one catalog entry as the scripted engine returns it. `extra` carries optional fields such
// as estimated_rows, arguments, oid or system. Name and kind are inserted last, so they overwrite
// any "name" or "kind" key passed in `extra`.
QJsonObject objectJson(const QString& name, const QString& kind = QStringLiteral("table"), QJsonObject extra = {})
{
    extra.insert(QStringLiteral("name"), name);
    extra.insert(QStringLiteral("kind"), kind);
    return extra;
}

// A DBObject with only its name and kind set. Tests use it to call quickOpenMatches and
// Workspace::openTable directly, without a catalog reply from the engine.
DBObject object(const QString& name, ObjectKind kind = ObjectKind::table)
{
    DBObject o;
    o.name = name;
    o.kind = kind;
    return o;
}

// Keeps the objects' order, so a ranking from quickOpenMatches can be compared with an expected
// QStringList in one EXPECT_EQ.
QStringList names(const QList<DBObject>& objects)
{
    QStringList list;
    for (const DBObject& o : objects)
        list.append(o.name);
    return list;
}

// Clicks the first button whose text equals `text` exactly. Because the helper returns void, its
// ASSERT_TRUE ends only this helper on a null box, and the calling test carries on. A box without
// a matching button records a non-fatal failure.
void press(QMessageBox* box, const QString& text)
{
    ASSERT_TRUE(box) << "no question to answer with " << text.toStdString();
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text) {
            b->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

// Adds an AppModel over the fixture's store, plus ownership of every window opened through open().
// Each window holds raw pointers to both the store and `app`.
class WorkspaceWindowTest : public WorkspaceFixture {
protected:
    // The AppModel is built over `*store`, so it is created only after the base SetUp has run.
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        app = std::make_unique<AppModel>(*store);
    }
    // Tests install FilePicker and TabScreens hooks as lambdas that capture their own locals by
    // reference. Resetting the hooks here keeps a later test from calling into locals that no
    // longer exist.
    void TearDown() override
    {
        FilePicker::setPicker({});
        TabScreens::setSaver({});
        // Destroying the windows is what closes their workspaces. The wait below then gives those
        // closes time to finish before the fixture's folder is removed.
        windows.clear();
        // Closed workspaces finish writing their query tabs before the folder goes.
        QTest::qWait(100);
    }

    // Writes the record through the store and expects the upsert to succeed. It returns the same
    // config, so calls nest as open(stored(postgres())).
    ConnectionConfig stored(ConnectionConfig config)
    {
        EXPECT_TRUE(store->upsert(config).has_value());
        return config;
    }

    // A networked connection with host, user and database filled in, and every other field at
    // ConnectionConfig's defaults. Tests then change single fields, such as SSH settings,
    // savePassword or environment, before storing it.
    ConnectionConfig postgres(const QString& name = QStringLiteral("Butik"))
    {
        ConnectionConfig c;
        c.name = name;
        c.host = QStringLiteral("db.example");
        c.user = QStringLiteral("ann");
        c.database = QStringLiteral("shop");
        return c;
    }

    // Queues the engine's replies for the four catalog requests. The version "15.4" and database
    // "shop" in server_info are what the window titles such as "Butik — shop · 15.4" are built
    // from. The default schema "public" is the first of the two schemas offered.
    void scriptCatalog(const QJsonArray& objects, const QJsonArray& schemas = {QStringLiteral("public"), QStringLiteral("salg")})
    {
        engine().reply(QStringLiteral("server_info"), QJsonObject{{QStringLiteral("version"), QStringLiteral("15.4")}, {QStringLiteral("database"), QStringLiteral("shop")}, {QStringLiteral("schema"), QStringLiteral("public")}});
        engine().reply(QStringLiteral("databases"), QJsonArray{QStringLiteral("shop"), QStringLiteral("lager")});
        engine().reply(QStringLiteral("schemas"), schemas);
        engine().reply(QStringLiteral("objects"), objects);
    }

    // Six objects spread over three sidebar sections. The two tables and the foreign table go
    // under "Tabeller", the materialized view under "Visninger", and the two functions under
    // "Funktioner". Row counts of 12500 and 0 exercise the count column. f's "integer" arguments
    // and g's missing ones give "f(integer)" and "g()".
    QJsonArray catalog()
    {
        return {objectJson(QStringLiteral("bøger"), QStringLiteral("table"), {{QStringLiteral("estimated_rows"), 12500}}),
                objectJson(QStringLiteral("forfattere"), QStringLiteral("table"), {{QStringLiteral("estimated_rows"), 0}}),
                objectJson(QStringLiteral("fjern_lån"), QStringLiteral("foreign_table")),
                objectJson(QStringLiteral("udlån_år"), QStringLiteral("materialized_view")),
                objectJson(QStringLiteral("f"), QStringLiteral("function"), {{QStringLiteral("arguments"), QStringLiteral("integer")}}),
                objectJson(QStringLiteral("g"), QStringLiteral("function"))};
    }

    // A shown window on the SQLite file at `path` through the real engine, its connect started.
    std::unique_ptr<WorkspaceWindow> openSQLiteFile(const QString& name, const QString& path)
    {
        ConnectionConfig config;
        config.name = name;
        config.kind = DatabaseKind::sqlite;
        config.sqlitePath = path;
        stored(config);
        WorkspaceEnvironment env = environment();
        // Only this path swaps the scripted engine for the real one. That way the SQLite file on
        // disk is actually opened, and its objects come from the file.
        env.engineCalls = EngineCalls::real();
        auto window = std::make_unique<WorkspaceWindow>(config.id, *store, env, app.get());
        window->show();
        // The caller owns the returned window; it is not kept in `windows`. Each SQLite test
        // therefore decides itself when its window closes and is destroyed.
        return window;
    }

    // A shown window for a stored connection, its connect started.
    WorkspaceWindow* open(const ConnectionConfig& config)
    {
        auto window = std::make_unique<WorkspaceWindow>(config.id, *store, environment(), app.get());
        window->show();
        // The window is activated and waited on so that key clicks and focus changes in the tests
        // reach it. A window that never becomes active is recorded as a failure, but the test
        // carries on.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        WorkspaceWindow* raw = window.get();
        // Ownership moves into `windows`. The returned raw pointer stays valid until TearDown
        // clears the list.
        windows.push_back(std::move(window));
        return raw;
    }

    // A window that has connected and loaded the catalog.
    WorkspaceWindow* connected(const ConnectionConfig& config)
    {
        WorkspaceWindow* w = open(config);
        // Connecting and loading the catalog finish asynchronously, so both are waited on for up
        // to 20 s. A scripted catalog with no objects would never satisfy this wait, and the
        // EXPECT fails only after the full timeout.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return w->workspace() && w->workspace()->state().kind == ConnectionState::Kind::connected && !w->workspace()->catalog()->objects().isEmpty();
        },
                                    20000));
        return w;
    }

    // Dereferences workspace() without a check. It is only called on windows for a stored
    // connection, because for those a workspace exists.
    static ConnectionState::Kind kind(WorkspaceWindow* w) { return w->workspace()->state().kind; }

    // Declared before `windows`, so that on destruction every window goes before the AppModel it
    // points to.
    std::unique_ptr<AppModel> app;
    std::vector<std::unique_ptr<WorkspaceWindow>> windows;
};

// --- Host-key card ---

struct HostKeyCase {
    const char* name;
    // Selects the changed-key variant of the card. False means a host seen for the first time.
    bool changed;
    const char* title;
    const char* symbol;
    const char* trustText;
    // Whether the trust button is the default button, and so is reached by Return and Enter.
    bool returnTrusts;
};

TEST(HostKeyCard, BothVariantsNameHostPortAndHashAndOnlyTheNewOneTrustsOnReturn)
{
    // The two variants differ in what Return does. For a new host Return trusts. For a changed key
    // only an explicit click trusts, so a reflexive Return cannot accept a replaced key.
    const HostKeyCase cases[] = {
        {"new host", false, "Ny SSH-vært", "server.rack", "Stol på og forbind", true},
        {"changed key", true, "SSH-værtsnøglen er ændret", "exclamationmark.triangle.fill", "Stol på den nye nøgle", false},
    };
    const QString fingerprint = QStringLiteral("SHA256:q3Zk0xXbTq1m+Kf7Yb2bq8d5jJv8bC6iXrR1Ff2u2pE");
    for (const HostKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Inside a dialog, as the connection editor shows it: a focused button there takes
        // Return unless told not to.
        QDialog sheet;
        // The card is parented to the dialog, so each loop iteration's QDialog deletes its card.
        // The host holds HTML to show that the card never renders markup from a host name.
        auto* card = new HostKeyCard(QStringLiteral("<b>bastion</b>"), 2222, fingerprint, c.changed, &sheet);
        int trusted = 0;
        int cancelled = 0;
        QObject::connect(card, &HostKeyCard::trustRequested, [&] { ++trusted; });
        QObject::connect(card, &HostKeyCard::cancelRequested, [&] { ++cancelled; });
        sheet.show();
        // Key events are only delivered to a widget on an exposed window, so the card is waited on
        // before any key click.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));

        EXPECT_EQ(card->titleLabel()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(card->symbolName(), QString::fromUtf8(c.symbol));
        EXPECT_TRUE(card->messageLabel()->text().contains(QStringLiteral("<b>bastion</b>")));
        // With Qt::PlainText, "<b>bastion</b>" appears literally with its angle brackets instead
        // of as bold text.
        EXPECT_EQ(card->messageLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(card->originLabel()->text(), QStringLiteral("Vært: <b>bastion</b>, port 2222 · SHA256-fingeraftryk"));
        EXPECT_EQ(card->fingerprintLabel()->text(), fingerprint);
        EXPECT_TRUE(card->fingerprintLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_EQ(card->trustButton()->text(), QString::fromUtf8(c.trustText));
        EXPECT_EQ(card->trustButton()->isDefault(), c.returnTrusts);
        EXPECT_EQ(card->cancelButton()->text(), QStringLiteral("Annuller"));

        // Focus is on the trust button, the usual place for a dialog to turn Return into a click.
        // This is the case the card has to intercept.
        card->trustButton()->setFocus();
        QTest::keyClick(card->trustButton(), Qt::Key_Return);
        QTest::keyClick(card->trustButton(), Qt::Key_Enter);
        // Return and Enter each trust once for a new host, giving 2. For a changed key both are
        // swallowed, giving 0.
        EXPECT_EQ(trusted, c.returnTrusts ? 2 : 0);
        EXPECT_EQ(cancelled, 0);
        EXPECT_TRUE(sheet.isVisible()) << "Return never reaches the dialog's own handling";
        // Escape from inside the card cancels through the card's own signal, not by rejecting the
        // dialog.
        QTest::keyClick(card->trustButton(), Qt::Key_Escape);
        EXPECT_EQ(cancelled, 1);
        card->trustButton()->click();
        // The count continues from the key presses: 2 becomes 3 for a new host and 0 becomes 1 for
        // a changed key.
        EXPECT_EQ(trusted, c.returnTrusts ? 3 : 1) << "a click trusts in both";
    }

    // A placeholder in the host (an IPv6 scope) or in the hash is text like any other: the card
    // names exactly the host, the port and the hash it asks about.
    const struct {
        QString host;
        qint64 port;
        QString fingerprint;
        // The expected text of the origin label. The part of the fingerprint before its first
        // colon names the hash: "SHA256:…" gives "SHA256-fingeraftryk" and "%1:abc" gives
        // "%1-fingeraftryk". A fingerprint without a colon, as in the third row, ends the label
        // after the port.
        QString origin;
    } origins[] = {
        {QStringLiteral("::1%1"), 2522, fingerprint, QStringLiteral("Vært: ::1%1, port 2522 · SHA256-fingeraftryk")},
        {QStringLiteral("fe80::1%2%3"), 22, QStringLiteral("%1:abc"), QStringLiteral("Vært: fe80::1%2%3, port 22 · %1-fingeraftryk")},
        {QStringLiteral("%1"), 22, QStringLiteral("uden kolon"), QStringLiteral("Vært: %1, port 22")},
    };
    // Hosts such as "::1%1" and "%1" would be rewritten if the card built its text with chained
    // QString::arg. The exact label comparison shows each placeholder-like sequence stays as
    // typed.
    for (const auto& o : origins) {
        // No parent and never shown: the label texts are set at construction, so the card is
        // checked without a window.
        HostKeyCard card(o.host, o.port, o.fingerprint, false);
        EXPECT_EQ(card.originLabel()->text(), o.origin);
        EXPECT_TRUE(card.messageLabel()->text().contains(o.host));
        EXPECT_EQ(card.fingerprintLabel()->text(), o.fingerprint);
    }
}

// --- Connect states ---

// An unreadable history.json is set aside, and the window says so, where it is and the
// reader's reason, once: a second window on the same file says nothing more.
TEST_F(WorkspaceWindowTest, AHistorySetAsideIsToldInTheWindowOnce)
{
    {
        QFile f(dir.filePath(QStringLiteral("history.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A valid JSON array whose one object has the key "sql" twice. The history reader refuses
        // it, and its reason, quoted below as 'To værdier ved "[0].sql"', names the path to the
        // duplicate.
        f.write(R"([{"id":"x","sql":"a","sql":"b","date":1}])");
    }
    scriptCatalog(catalog());
    WorkspaceWindow* w = open(stored(postgres()));
    QMessageBox* notice = nullptr;
    // The notice is posted after the window opens, so the test polls for it instead of checking at
    // once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (notice = openQuestion(w)) != nullptr; }));
    // The unreadable file is renamed with the prefix "history.json.unreadable-" and a suffix.
    // Exactly one such file may exist, and its full native path must appear in the notice.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("history.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(notice->informativeText(),
              QStringLiteral("Forespørgselshistorikken kunne ikke læses. Den er gemt som %1, og historikken starter tom.\n\n"
                             "To værdier ved \"[0].sql\"")
                  .arg(QDir::toNativeSeparators(dir.filePath(aside[0]))));
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    // A notice has only "OK": there is nothing to decide, since the history has already been set
    // aside and restarted empty.
    EXPECT_EQ(buttonTexts(notice), QStringList{QStringLiteral("OK")});
    press(notice, QStringLiteral("OK"));

    scriptCatalog(catalog());
    // A second connection, so that a second window opens over the same folder after the file has
    // been set aside. It and the first window must then show no further notice.
    WorkspaceWindow* second = open(stored(postgres(QStringLiteral("Lager"))));
    // Gives the second window the same time to post a notice as the first had, so the absence
    // checked below is meaningful.
    QTest::qWait(200);
    EXPECT_FALSE(openQuestion(second));
    EXPECT_FALSE(openQuestion(w));
}

// A query tabs' file of 3,000 tabs, the first titled by 100,000 characters: the window opens
// every one, their buttons a slice at a time; the long title is shortened to a bounded tab
// (whole in its tooltip), so the tabs after it stay in view.
TEST_F(WorkspaceWindowTest, AFileOfThousandsOfTabsAndALongTitleLeaveTheTabStripUsable)
{
    const ConnectionConfig config = stored(postgres());
    QList<SavedQuery> many;
    for (int i = 0; i < 3000; ++i)
        many.append({QUuid::createUuid(), i == 0 ? QStringLiteral("Titel ").repeated(100000 / 6) : QStringLiteral("Fane %1").arg(i),
                     QStringLiteral("SELECT %1").arg(i)});
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Queries"))));
    {
        // Query tabs are stored per connection in Queries/<connection id>.json. The file is
        // written before the window opens, so the tabs are restored from it.
        QFile f(dir.filePath(QStringLiteral("Queries/%1.json").arg(uuidText(config.id))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(SavedQueries::encode(many));
    }
    scriptCatalog(catalog());
    WorkspaceWindow* w = open(config);
    // The workspace restores all 3000 tabs first. The strip then creates its buttons a slice at a
    // time, and complete() reports when the last slice is done, so the button list is read only
    // after that.
    WAIT_UNTIL(w->workspace()->tabList()->tabs().size() == 3000);
    TabStrip* strip = w->view()->tabStrip();
    ASSERT_TRUE(strip);
    WAIT_UNTIL(strip->complete());
    EXPECT_FALSE(openQuestion(w)) << "every tab came back: nothing to tell";

    const QList<TabButton*> buttons = strip->buttons();
    ASSERT_EQ(buttons.size(), 3000);
    EXPECT_EQ(buttons.last()->titleLabel()->text(), QStringLiteral("Fane 2999"));
    // Selecting the long tab makes it the one the strip shows with its close button. processEvents
    // then applies the layout before any widths are measured.
    w->workspace()->tabList()->setSelectedTabID(w->workspace()->tabList()->tabs().first()->id());
    QApplication::processEvents();
    EXPECT_LT(buttons[0]->width(), strip->width() / 2);
    // Maps the second button's right edge into the strip. If the first button had grown to fit its
    // title, this edge would lie past the strip's width.
    EXPECT_LT(buttons[1]->mapTo(strip, QPoint(buttons[1]->width(), 0)).x(), strip->width()) << "the second tab is out of view";
    // U+2026 is the ellipsis that ends the shortened title.
    EXPECT_TRUE(buttons[0]->titleLabel()->text().endsWith(QChar(0x2026)));
    // The tooltip and accessible name carry the whole title through visibleName. The short "Fane
    // 1" below needs no tooltip.
    EXPECT_EQ(buttons[0]->toolTip(), visibleName(many[0].title));
    EXPECT_EQ(buttons[0]->accessibleName(), visibleName(many[0].title));
    EXPECT_EQ(buttons[1]->titleLabel()->text(), QStringLiteral("Fane 1"));
    EXPECT_TRUE(buttons[1]->toolTip().isEmpty());
    EXPECT_EQ(w->workspace()->tabList()->tabs().first()->query()->title(), many[0].title) << "the title itself is kept whole";
}

TEST_F(WorkspaceWindowTest, EachConnectStateHasItsPageAndTheToolbarFollows)
{
    ConnectionConfig config = stored(postgres());
    // Holds the connect at the scripted engine's gate, so the connecting page stays up long enough
    // to be inspected.
    engine().closeGate();
    WorkspaceWindow* w = open(config);
    ASSERT_TRUE(w->workspace());
    WorkspaceView* view = w->view();
    WAIT_UNTIL((view->page()) == (WorkspaceView::Page::connecting));
    EXPECT_EQ(view->pageWidget()->findChild<QLabel*>(QStringLiteral("connectingText"))->text(),
              QStringLiteral("Forbinder til Butik…"));
    EXPECT_EQ(view->sidebar()->statusText(), QStringLiteral("Forbinder…"));
    // Quick open and refresh need a catalog, so they are off while connecting. The inspector does
    // not depend on the connection.
    EXPECT_FALSE(view->quickOpenAction()->isEnabled());
    EXPECT_FALSE(view->refreshAction()->isEnabled());
    EXPECT_TRUE(view->inspectorAction()->isEnabled());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Butik"));

    // The engine refuses: the failed page shows its message verbatim.
    engine().failConnect(QStringLiteral("CONNECT"), QStringLiteral("<i>forbindelse nægtet</i>"));
    engine().openGate();
    WAIT_UNTIL((view->page()) == (WorkspaceView::Page::failed));
    auto* message = view->pageWidget()->findChild<QLabel*>(QStringLiteral("failureMessage"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QStringLiteral("<i>forbindelse nægtet</i>"));
    // The failure label shows the server's text with its tags visible, not rendered.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->sidebar()->statusText(), QStringLiteral("Ikke forbundet"));
    QStringList buttons;
    for (QPushButton* b : view->pageWidget()->findChildren<QPushButton*>())
        buttons.append(b->text());
    // Exactly two buttons, in this order. Return on the page later acts as the second one.
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Redigér forbindelse…"), QStringLiteral("Prøv igen")}));

    // "Redigér forbindelse…" hands the stored record to the connections window.
    config.name = QStringLiteral("Butik (ny)");
    // The stored record is renamed while the window still holds the old name. The checks below
    // show that both editing and retrying read the store, not the window's copy.
    stored(config);
    // editConnection hands the record to the AppModel, where the connections window picks it up.
    // The name checked here comes from the store.
    view->editConnection();
    ASSERT_TRUE(app->editingConnection());
    EXPECT_EQ(app->editingConnection()->name, QStringLiteral("Butik (ny)"));

    // Return on the failed page is "Prøv igen", which takes the stored record first.
    engine().succeedConnect();
    scriptCatalog(catalog());
    QTest::keyClick(view->pageWidget(), Qt::Key_Return);
    WAIT_UNTIL((view->page()) == (WorkspaceView::Page::connected));
    EXPECT_EQ(w->workspace()->config().name, QStringLiteral("Butik (ny)"));
    // A connected window's title is the connection name, then the database and the server version
    // from server_info.
    WAIT_UNTIL((w->windowTitle()) == (QStringLiteral("Butik (ny) — shop · 15.4")));
    EXPECT_TRUE(view->quickOpenAction()->isEnabled());
    EXPECT_EQ(view->quickOpenAction()->toolTip(), QStringLiteral("Hurtig åbning (Ctrl+P)"));
    EXPECT_EQ(view->sidebar()->statusText(), QStringLiteral("15.4"));
    // No tabs: no strip, and the empty panel offers its two actions.
    EXPECT_FALSE(view->tabStrip()->isVisible());
    QStringList empty;
    for (QPushButton* b : view->tabScreen()->findChildren<QPushButton*>())
        empty.append(b->text());
    EXPECT_EQ(empty, (QStringList{QStringLiteral("Ny forespørgsel"), QStringLiteral("Hurtig åbning…")}));

    // The inspector opens in any state, through the view.
    view->inspectorAction()->trigger();
    EXPECT_TRUE(view->showInspector());
    EXPECT_TRUE(view->inspectorColumn()->isVisible());
    // The scripted engine's open count is still one after the failed connect, the retry and the
    // inspector toggle.
    EXPECT_EQ(engine().openedCount(), 1) << "a second show never connects again";
}

// A name of a thousand letters without a space is shortened on the connecting page, which
// would otherwise widen the window to fit it whole and push the toolbar off the screen.
TEST_F(WorkspaceWindowTest, ALongNameOnTheConnectingPageLeavesTheWindowItsWidth)
{
    // 2000 letters with no space give word wrap no place to break. Without shortening, the label
    // would ask for a width of the whole name.
    const ConnectionConfig config = stored(postgres(QString(2000, QLatin1Char('M'))));
    engine().closeGate();
    WorkspaceWindow* w = open(config);
    WorkspaceView* view = w->view();
    WAIT_UNTIL((view->page()) == (WorkspaceView::Page::connecting));
    auto* line = view->pageWidget()->findChild<QLabel*>(QStringLiteral("connectingText"));
    ASSERT_TRUE(line);
    // The label may break the shortened text over lines. Newlines are turned into spaces so the
    // start and the ellipsis can be checked as one string.
    const QString shown = QString(line->text()).replace(QLatin1Char('\n'), QLatin1Char(' '));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Forbinder til MMM"))) << shown.left(40).toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_LT(shown.size(), 200);
    // The checks on minimum size hints are what keep a window from being forced wider. The label
    // stays within 600 px and the window within 1280 px.
    EXPECT_LE(line->minimumSizeHint().width(), 600);
    EXPECT_LE(w->minimumSizeHint().width(), 1280);
    // Releases the held connect so the window is not left waiting at the gate when TearDown closes
    // it.
    engine().openGate();
}

// The toolbar pill's environment label is drawn in the connection's colour, on the desktop's
// palette and on a dark one, never in the toolbar's button text colour.
TEST_F(WorkspaceWindowTest, ThePillsEnvironmentLabelIsInTheConnectionsColour)
{
    // A palette whose window, button and base colours are all dark grey (0x2b) and whose text
    // colours are all near white (0xf0). A label drawn in the palette's text colour would
    // therefore not pass the colour count below.
    QPalette dark;
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Button, QPalette::Base})
        dark.setColor(role, QColor(0x2b, 0x2b, 0x2b));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        dark.setColor(role, QColor(0xf0, 0xf0, 0xf0));
    const struct {
        const char* name;
        ConnectionColor color;
        bool dark;
    } cases[] = {
        {"blue on the desktop's palette", ConnectionColor::blue, false},
        {"blue on a dark palette", ConnectionColor::blue, true},
        {"red on a dark palette", ConnectionColor::red, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scriptCatalog(catalog());
        ConnectionConfig config = postgres();
        config.environment = ConnectionEnvironment::production;
        config.color = c.color;
        WorkspaceWindow* w = connected(stored(config));
        // The palette is changed after connecting, so the label has to follow a palette change,
        // not only the palette it started with.
        if (c.dark)
            w->setPalette(dark);
        auto* pill = w->findChild<ConnectionPill*>();
        ASSERT_TRUE(pill);
        QLabel* label = pill->environment();
        ASSERT_TRUE(label->isVisible());
        EXPECT_EQ(label->text(), QStringLiteral("PRODUKTION"));
        // Grabbed as ARGB32, so every pixel reads as an exact opaque or translucent colour for the
        // comparison below.
        const QImage image = label->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor want = displayColor(c.color);
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                // A pixel counts when it is fully opaque and within 23 of the connection's display
                // colour in each of red, green and blue. Antialiased glyph edges fall outside
                // this, so only the solid strokes of "PRODUKTION" are counted.
                if (p.alpha() == 255 && std::abs(p.red() - want.red()) < 24 && std::abs(p.green() - want.green()) < 24
                    && std::abs(p.blue() - want.blue()) < 24)
                    ++coloured;
            }
        }
        // More than 20 matching pixels is the threshold used as evidence that the glyphs are drawn
        // in the connection's colour, not in a similar-looking shade.
        EXPECT_GT(coloured, 20) << "the label is not drawn in the connection's colour";
    }
}

TEST_F(WorkspaceWindowTest, AConnectionNoLongerStoredClosesItsWindowWithoutAWorkspace)
{
    const ConnectionConfig config = postgres();  // never stored
    // A QPointer, because WA_DeleteOnClose lets the window delete itself. The pointer turns null
    // once it is gone, which the wait below relies on.
    QPointer<WorkspaceWindow> w = new WorkspaceWindow(config.id, *store, environment(), app.get());
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    // With no record in the store, the central widget is the "no longer exists" notice, not a
    // WorkspaceView, and no workspace is created.
    auto* notice = qobject_cast<ContentUnavailable*>(w->centralWidget());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title(), QStringLiteral("Forbindelsen findes ikke længere"));
    EXPECT_EQ(notice->symbolName(), QStringLiteral("questionmark.folder"));
    EXPECT_FALSE(w->workspace());
    // The window closes and deletes itself without any user action. The engine count then confirms
    // no connect was ever started.
    WAIT_UNTIL(!w);
    EXPECT_EQ(engine().openedCount(), 0);
}

struct SecretCase {
    const char* name;
    // Which secret the prompt asks for. It decides the title, subtitle and Keychain item used in
    // that case.
    ConnectPrompt::Kind kind;
    const char* title;
    const char* subtitle;
    // The keychain item that the typed secret must be kept under for the session.
    Keychain::Item item;
};

TEST_F(WorkspaceWindowTest, SecretPromptsSubmitOnceWithTheToggleAndRestartTheConnect)
{
    const SecretCase cases[] = {
        {"database", ConnectPrompt::Kind::databasePassword, "Adgangskode til databasen", "@db.example", Keychain::Item::database},
        {"ssh", ConnectPrompt::Kind::sshPassword, "SSH-adgangskode", "bo@bastion", Keychain::Item::ssh},
        {"passphrase", ConnectPrompt::Kind::passphrase, "Adgangsfrase til SSH-nøglen", "~/.ssh/id_ø", Keychain::Item::passphrase},
    };
    for (const SecretCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a clean scripted engine, so connectOptions() counts only that
        // case's connects.
        engine().reset();
        ConnectionConfig config = postgres();
        // A fresh id per case makes each case a separate stored connection with its own window.
        config.id = QUuid::createUuid();
        // With no user, the database subtitle is just "@" and the host, i.e. "@db.example".
        config.user.clear();  // "@" and the host
        config.sshUser = QStringLiteral("bo");
        config.sshHost = QStringLiteral("bastion");
        config.sshKeyPath = QStringLiteral("~/.ssh/id_ø");
        // savePassword false is what the "Gem i nøgleringen" toggle starts from, so it starts
        // unchecked.
        config.savePassword = false;
        stored(config);
        // The first connect fails, and the prompt is then set by hand. That way each case shows
        // exactly the prompt kind it names.
        engine().failConnect(QStringLiteral("CONNECT"), QStringLiteral("x"));
        WorkspaceWindow* w = open(config);
        WAIT_UNTIL(kind(w) == ConnectionState::Kind::failed);
        // The prompt carries the kind and the message "Forkert adgangskode". The card must show
        // that message beside the title and subtitle.
        w->workspace()->setState(ConnectionState::needs({c.kind, QStringLiteral("Forkert adgangskode"), {}, false}));
        PromptView* prompt = w->view()->promptView();
        ASSERT_TRUE(prompt);
        QStringList labels;
        for (QLabel* l : prompt->card()->findChildren<QLabel*>()) {
            labels.append(l->text());
            EXPECT_EQ(l->textFormat(), Qt::PlainText);
        }
        EXPECT_TRUE(labels.contains(QString::fromUtf8(c.title))) << labels.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(labels.contains(QString::fromUtf8(c.subtitle))) << labels.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(labels.contains(QStringLiteral("Forkert adgangskode")));
        EXPECT_EQ(prompt->secretField()->placeholderText(), QStringLiteral("Adgangskode"));
        EXPECT_EQ(prompt->secretField()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(prompt->saveToggle()->text(), QStringLiteral("Gem i nøgleringen"));
        EXPECT_FALSE(prompt->saveToggle()->isChecked()) << "the toggle starts from savePassword";
        EXPECT_EQ(prompt->primaryButton()->text(), QStringLiteral("Forbind"));
        EXPECT_TRUE(prompt->primaryButton()->isDefault());
        // The primary button stays disabled until something is typed.
        EXPECT_FALSE(prompt->primaryButton()->isEnabled());

        // Return with nothing typed does nothing.
        QTest::keyClick(prompt->secretField(), Qt::Key_Return);
        EXPECT_EQ(kind(w), ConnectionState::Kind::needs);
        // Still the single connect from opening the window: an empty Return starts nothing.
        EXPECT_EQ(engine().connectOptions().size(), 1u);

        QTest::keyClicks(prompt->secretField(), QStringLiteral("hemmeligt æøå"));
        EXPECT_TRUE(prompt->primaryButton()->isEnabled());
        // The restarted connect is held at the gate, so it can be counted before it finishes.
        engine().closeGate();
        QTest::keyClick(prompt->secretField(), Qt::Key_Return);
        // The secret is stored for the session at once, before the restarted connect runs.
        EXPECT_EQ(w->workspace()->sequence()->sessionSecret(c.item), QStringLiteral("hemmeligt æøå"));
        WAIT_UNTIL((engine().waitingAtGate()) == (1));
        // Return reaches both the field and the default button. Exactly two connects in total
        // means the prompt restarts the connect once, not once per handler.
        EXPECT_EQ(engine().connectOptions().size(), 2u) << "one restarted connect, however Return was delivered";
        engine().openGate();
        // The scripted failure still applies, so the restarted connect fails. The window is back
        // in the failed state before the next case.
        WAIT_UNTIL(kind(w) == ConnectionState::Kind::failed);
    }
}

// Without a keychain the prompt says in Danish why it asks, with the keychain's own words
// after; a password typed with "Gem i nøgleringen" ticked connects, and the window says it was
// not kept, as the connection editor does.
TEST_F(WorkspaceWindowTest, AKeychainThatFailsIsToldAtThePromptAndAfterTheConnect)
{
    // Every keychain call now fails with "no service", so the stored password cannot be read and
    // the connect has to ask for it.
    secretStore->setFailure(SecretStatus::noService);
    ConnectionConfig config = postgres();
    config.savePassword = true;
    stored(config);
    // A refused password without a usable keychain leaves the window needing a password, which the
    // wait below relies on.
    engine().failConnect(QStringLiteral("CONNECT"), QStringLiteral("password authentication failed for user \"ann\""));
    WorkspaceWindow* w = open(config);
    WAIT_UNTIL(kind(w) == ConnectionState::Kind::needs);
    PromptView* prompt = w->view()->promptView();
    ASSERT_TRUE(prompt);
    auto* message = prompt->card()->findChild<QLabel*>(QStringLiteral("promptMessage"));
    ASSERT_TRUE(message);
    // The Danish reason comes first, then a newline and the keychain's own text.
    EXPECT_EQ(message->text(), QStringLiteral("Adgangskoden kunne ikke hentes fra nøgleringen, fordi der ikke kører nogen "
                                              "nøglering.\nThe secret store refused the operation."));
    // savePassword true keeps the toggle checked even though the keychain cannot store anything.
    ASSERT_TRUE(prompt->saveToggle()->isChecked());

    engine().succeedConnect();
    scriptCatalog(catalog());
    QTest::keyClicks(prompt->secretField(), QStringLiteral("hemmeligt"));
    QTest::keyClick(prompt->secretField(), Qt::Key_Return);
    WAIT_UNTIL(kind(w) == ConnectionState::Kind::connected);
    QMessageBox* told = nullptr;
    // The "not kept" notice appears only after the connect succeeds, because saving to the
    // keychain is attempted at that point.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (told = openQuestion(w)) != nullptr; }));
    EXPECT_EQ(told->informativeText(),
              QStringLiteral("Adgangskoden blev ikke gemt i nøgleringen, fordi der ikke kører nogen nøglering.\n"
                             "The secret store refused the operation."));
    EXPECT_EQ(buttonTexts(told), QStringList{QStringLiteral("OK")});
    press(told, QStringLiteral("OK"));
    // Although the keychain refused it, the password still serves this session.
    EXPECT_EQ(w->workspace()->sequence()->sessionSecret(Keychain::Item::database), QStringLiteral("hemmeligt"));
}

TEST_F(WorkspaceWindowTest, HostKeyPromptTrustsOrRefusesThroughTheWorkspace)
{
    ConnectionConfig config = postgres();
    config.useSSH = true;
    config.sshHost = QStringLiteral("bastion");
    config.sshPort = 2200;
    config.sshKeyPath = dir.path() + QStringLiteral("/id_test");
    QFile key(config.sshKeyPath);
    // An empty file is enough for the key path to exist. The scripted engine reports the host-key
    // problem without reading the key.
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.close();
    stored(config);
    // A mismatch with fingerprint "SHA256:abc" makes the prompt a host-key card in its changed-key
    // variant.
    engine().failConnect(QStringLiteral("HOSTKEY_MISMATCH"), QStringLiteral("changed"), QStringLiteral("SHA256:abc"));
    WorkspaceWindow* w = open(config);
    WAIT_UNTIL(kind(w) == ConnectionState::Kind::needs);
    PromptView* prompt = w->view()->promptView();
    // On failure, the prompt kind is printed to show which prompt came instead of the host-key
    // card.
    ASSERT_TRUE(prompt && prompt->hostKeyCard()) << int(w->workspace()->state().prompt->kind);
    EXPECT_TRUE(prompt->hostKeyCard()->changed());
    EXPECT_EQ(prompt->hostKeyCard()->originLabel()->text(), QStringLiteral("Vært: bastion, port 2200 · SHA256-fingeraftryk"));
    QTest::keyClick(prompt->hostKeyCard()->trustButton(), Qt::Key_Return);
    // Return on a changed key is swallowed. The window still needs an answer, and no key is
    // stored.
    EXPECT_EQ(kind(w), ConnectionState::Kind::needs) << "Return never trusts a changed key";
    EXPECT_FALSE(store->connection(config.id)->sshTrustedHostKey);
    QTest::keyClick(prompt->hostKeyCard()->trustButton(), Qt::Key_Escape);
    // Escape refuses the key. The workspace fails with its own message and does not reconnect.
    WAIT_UNTIL(kind(w) == ConnectionState::Kind::failed);
    EXPECT_EQ(w->workspace()->state().message, QStringLiteral("Værtsnøglen blev ikke godkendt."));
    EXPECT_EQ(engine().connectOptions().size(), 1u) << "a refused key connects no more";

    // A new host: Return trusts, stores the key and connects again.
    engine().failConnect(QStringLiteral("HOSTKEY_UNKNOWN"), QStringLiteral("new"), QStringLiteral("SHA256:new"));
    // retry() connects again, and that connect now reports an unknown host with a new fingerprint.
    w->view()->retry();
    WAIT_UNTIL(kind(w) == ConnectionState::Kind::needs);
    // Scripted before trusting, so the connect that trusting starts succeeds and loads the
    // catalog.
    engine().succeedConnect();
    scriptCatalog(catalog());
    prompt = w->view()->promptView();
    ASSERT_TRUE(prompt && prompt->hostKeyCard());
    // Return is sent to the card itself, not to its button. For a new host the card still trusts,
    // stores the fingerprint and reconnects.
    QTest::keyClick(prompt->hostKeyCard(), Qt::Key_Return);
    WAIT_UNTIL(kind(w) == ConnectionState::Kind::connected);
    EXPECT_EQ(store->connection(config.id)->sshTrustedHostKey, QStringLiteral("SHA256:new"));
}

TEST_F(WorkspaceWindowTest, FilePromptsAskThePickerAndCancellingChangesNothing)
{
    ConnectionConfig config;
    config.name = QStringLiteral("Fil");
    config.kind = DatabaseKind::sqlite;
    // The folder name has a space and the file name a non-ASCII letter. The prompt texts below
    // must show both unchanged.
    config.sqlitePath = dir.path() + QStringLiteral("/data mappe/bøger.sqlite");
    // An SSH host is set only so the SSH key prompt can name it in its text.
    config.sshHost = QStringLiteral("bastion");
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/data mappe")));
    QFile file(config.sqlitePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    stored(config);
    // The first connect fails, so every prompt in this test is put up by hand through show().
    engine().failConnect(QStringLiteral("CONNECT"), QStringLiteral("x"));
    WorkspaceWindow* w = open(config);
    WAIT_UNTIL(kind(w) == ConnectionState::Kind::failed);

    std::vector<FilePickRequest> asked;
    std::optional<QString> answer;
    // Records every request and returns the current `answer`. An empty optional is what a
    // cancelled picker returns.
    FilePicker::setPicker([&](QWidget*, const FilePickRequest& r) {
        asked.push_back(r);
        return answer;
    });
    auto show = [&](ConnectPrompt::Kind k) {
        // ConnectPrompt::of(k) builds the prompt with its default texts. The lambda returns the
        // view that the new state puts up.
        w->workspace()->setState(ConnectionState::needs(ConnectPrompt::of(k)));
        return w->view()->promptView();
    };
    auto body = [](PromptView* p) {
        QStringList texts;
        for (QLabel* l : p->card()->findChildren<QLabel*>())
            texts.append(l->text());
        return texts.join(QLatin1Char('|'));
    };

    PromptView* p = show(ConnectPrompt::Kind::chooseSQLiteFile);
    EXPECT_TRUE(body(p).contains(QStringLiteral("Find databasefilen")));
    EXPECT_TRUE(body(p).contains(QStringLiteral("Ovrin må kun åbne filer, du selv vælger. Vælg bøger.sqlite for at fortsætte.")));
    EXPECT_EQ(p->primaryButton()->text(), QStringLiteral("Vælg fil…"));
    // Return on the card acts as the primary "Vælg fil…" button and asks the picker once. The
    // picker starts in the folder of the stored path and chooses files, not folders.
    QTest::keyClick(p->card(), Qt::Key_Return);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(asked[0].chooseFolders);
    EXPECT_EQ(asked[0].directory, dir.path() + QStringLiteral("/data mappe"));
    EXPECT_EQ(engine().connectOptions().size(), 1u) << "a cancelled pick starts no connect";
    // A cancelled pick keeps the same prompt view. It is neither rebuilt nor replaced by a
    // connect.
    EXPECT_EQ(w->view()->promptView(), p);

    p = show(ConnectPrompt::Kind::grantSQLiteFolder);
    EXPECT_TRUE(body(p).contains(QStringLiteral("Giv Ovrin adgang til mappen “data mappe” – det sker kun én gang.")));
    EXPECT_EQ(p->secondaryButton()->text(), QStringLiteral("Åbn skrivebeskyttet"));
    // The picker now answers with a folder, so granting it stores a bookmark and reconnects.
    answer = dir.path();
    p->primaryButton()->click();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].chooseFolders);
    // The picker's accept button reads "Giv adgang" for a folder grant.
    EXPECT_EQ(asked[1].acceptLabel, QStringLiteral("Giv adgang"));
    WAIT_UNTIL((engine().connectOptions().size()) == (2u));
    WAIT_UNTIL(kind(w) == ConnectionState::Kind::failed);
    EXPECT_TRUE(store->connection(config.id)->sqliteFolderBookmark);

    p = show(ConnectPrompt::Kind::grantSQLiteFolder);
    p->secondaryButton()->click();
    // "Åbn skrivebeskyttet" changes only the window's copy of the config. The stored record keeps
    // readOnly false, and one more connect is started.
    EXPECT_TRUE(w->workspace()->config().readOnly);
    EXPECT_FALSE(store->connection(config.id)->readOnly) << "read-only is this window's only";
    WAIT_UNTIL((engine().connectOptions().size()) == (3u));
    WAIT_UNTIL(kind(w) == ConnectionState::Kind::failed);

    // The key panel starts in the real home's .ssh and shows hidden files.
    p = show(ConnectPrompt::Kind::chooseSSHKey);
    EXPECT_TRUE(body(p).contains(QStringLiteral("Vælg den private nøgle, du logger ind på bastion med.")));
    // A cancelled pick again, so only the key picker's request is checked here, not a connect.
    answer.reset();
    p->primaryButton()->click();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(asked[2].showHidden);
    // The key picker starts in the real home's .ssh folder from AppPaths, with hidden files shown.
    EXPECT_EQ(asked[2].directory, AppPaths::realHomeDirectory() + QStringLiteral("/.ssh"));

    // A key file that could not be read: the card says why, in the warning colour, under its text.
    ConnectPrompt unreadable = ConnectPrompt::of(ConnectPrompt::Kind::chooseSSHKey);
    // A prompt that carries a message shows it in the card's "promptMessage" label as plain text.
    unreadable.message = QStringLiteral("SSH-nøglen /dev/zero kunne ikke læses: Ikke en almindelig fil");
    w->workspace()->setState(ConnectionState::needs(unreadable));
    p = w->view()->promptView();
    auto* message = p->card()->findChild<QLabel*>(QStringLiteral("promptMessage"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), *unreadable.message);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(p->primaryButton()->text(), QStringLiteral("Vælg nøgle…"));
}

// --- Sidebar ---

TEST_F(WorkspaceWindowTest, SidebarSectionsCountsFilterAndPickers)
{
    scriptCatalog(catalog());
    WorkspaceWindow* w = connected(stored(postgres()));
    SidebarView* sidebar = w->view()->sidebar();
    SidebarModel* model = sidebar->model();
    // Only non-empty sections appear, in this fixed order.
    EXPECT_EQ(model->sectionTitles(), (QStringList{QStringLiteral("Tabeller"), QStringLiteral("Visninger"), QStringLiteral("Funktioner")}));
    EXPECT_EQ(model->sectionCount(0), 3);
    // Column 1 of a section row holds its object count: two tables and the foreign table make 3.
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("3"));
    const QModelIndex books = model->index(0, 0, model->index(0, 0));
    EXPECT_EQ(books.data().toString(), QStringLiteral("bøger"));
    // Column 1 of an object row holds the estimated row count. An estimate of 0 leaves it empty,
    // not "0".
    EXPECT_FALSE(model->index(0, 1, model->index(0, 0)).data().toString().isEmpty()) << "estimated rows shown";
    EXPECT_TRUE(model->index(1, 1, model->index(0, 0)).data().toString().isEmpty()) << "0 rows shows no number";
    const QModelIndex foreign = model->index(2, 0, model->index(0, 0));
    EXPECT_EQ(foreign.data(SidebarModel::SymbolRole).toString(), QStringLiteral("tablecells"));
    const QModelIndex matview = model->index(0, 0, model->index(1, 0));
    EXPECT_EQ(matview.data(SidebarModel::SymbolRole).toString(), QStringLiteral("eye.square"));
    // Functions are in section 2. Their display adds the argument list in parentheses, while the
    // tooltip keeps the bare name.
    const QModelIndex f = model->index(0, 0, model->index(2, 0));
    EXPECT_EQ(f.data().toString(), QStringLiteral("f(integer)"));
    EXPECT_EQ(f.data(Qt::ToolTipRole).toString(), QStringLiteral("f"));
    EXPECT_EQ(model->index(1, 0, model->index(2, 0)).data().toString(), QStringLiteral("g()"));

    // The filter is the workspace's; a filter that hides everything shows no empty text.
    QTest::keyClicks(sidebar->filterField(), QStringLiteral("lån"));
    EXPECT_EQ(w->workspace()->catalog()->sidebarFilter(), QStringLiteral("lån"));
    EXPECT_EQ(model->sectionTitles(), (QStringList{QStringLiteral("Tabeller"), QStringLiteral("Visninger")}));
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("1"));
    sidebar->filterField()->setText(QStringLiteral("zzz"));
    // When a filter hides every section, no "no tables" text is shown, because the schema is not
    // actually empty.
    EXPECT_TRUE(model->sectionTitles().isEmpty());
    EXPECT_FALSE(sidebar->emptyText()->isVisible());
    // Clearing the filter restores all three sections for the picker checks below.
    sidebar->filterField()->clear();

    // Pickers: PostgreSQL with two databases and two schemas; the check mark at the shown one.
    EXPECT_TRUE(sidebar->databasePicker()->isVisible());
    EXPECT_EQ(sidebar->databasePicker()->title(), QStringLiteral("shop"));
    EXPECT_EQ(sidebar->databasePicker()->toolTip(), QStringLiteral("Database"));
    EXPECT_TRUE(sidebar->schemaPicker()->isVisible());
    const QList<QAction*> schemaItems = sidebar->schemaPicker()->menu()->actions();
    ASSERT_EQ(schemaItems.size(), 2);
    // The schema shown, "public" from server_info, is the checked item.
    EXPECT_TRUE(schemaItems[0]->isChecked());
    EXPECT_FALSE(schemaItems[1]->isChecked());
    // Only the shown one has a mark: the others' rows draw nothing before their names (no empty box).
    for (SidebarMenu* picker : {sidebar->databasePicker(), sidebar->schemaPicker()}) {
        QMenu* menu = picker->menu();
        menu->ensurePolished();
        menu->adjustSize();
        const QImage drawn = menu->grab().toImage();
        // Action geometry is in logical pixels, while the grabbed image may be scaled by its
        // device pixel ratio. Coordinates are multiplied by it before sampling.
        const qreal scale = drawn.devicePixelRatio();
        for (QAction* item : menu->actions()) {
            SCOPED_TRACE(item->text().toStdString());
            const QRect row = menu->actionGeometry(item);
            // The column the mark stands in: from the row's start to where its name begins.
            const QRect markColumn(row.left() + 2, row.top() + 2, menu->fontMetrics().height() + 6, row.height() - 4);
            QSet<QRgb> colours;
            for (int y = markColumn.top(); y <= markColumn.bottom(); ++y)
                for (int x = markColumn.left(); x <= markColumn.right(); ++x)
                    colours.insert(drawn.pixel(int(x * scale), int(y * scale)));
            EXPECT_EQ(colours.size() > 1, item->text() == picker->title()) << colours.size() << " colours";
        }
    }
    // Picking the current schema again reloads it.
    const size_t before = engine().requestsOf(QStringLiteral("objects")).size();
    schemaItems[0]->trigger();
    WAIT_UNTIL((engine().requestsOf(QStringLiteral("objects")).size()) == (before + 1));

    // An objects error is the red first row; an empty schema says so.
    engine().fail(QStringLiteral("objects"), QStringLiteral("QUERY"), QStringLiteral("<b>ingen adgang</b>"));
    w->workspace()->catalog()->loadObjects();
    WAIT_UNTIL(w->workspace()->catalog()->objectsError());
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("<b>ingen adgang</b>"));
    // One of a megabyte shows its beginning in the row, and in the tooltip no more than an excerpt.
    const QString longError = QStringLiteral("ERROR:  ") + QStringLiteral("ingen adgang\n").repeated(80000);
    engine().fail(QStringLiteral("objects"), QStringLiteral("QUERY"), longError);
    w->workspace()->catalog()->loadObjects();
    WAIT_UNTIL(w->workspace()->catalog()->objectsError() == longError);
    // In the row, the line feed shows as the code <U+000A> and the text is cut below 2000
    // characters. The tooltip keeps the real line feed, cut to the same bound.
    EXPECT_TRUE(model->index(0, 0).data().toString().startsWith(QStringLiteral("ERROR:  ingen adgang<U+000A>ingen adgang")));
    EXPECT_LT(model->index(0, 0).data().toString().size(), 2000);
    EXPECT_TRUE(model->index(0, 0).data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("ERROR:  ingen adgang\n")));
    EXPECT_LT(model->index(0, 0).data(Qt::ToolTipRole).toString().size(), 2000);
    engine().reply(QStringLiteral("objects"), QJsonArray{});
    w->workspace()->catalog()->loadObjects();
    WAIT_UNTIL(w->workspace()->catalog()->objects().isEmpty() && !w->workspace()->catalog()->objectsError());
    // Once an empty schema loads without an error, the sidebar shows its empty text.
    EXPECT_TRUE(sidebar->emptyText()->isVisible());
    EXPECT_EQ(sidebar->emptyText()->text(), QStringLiteral("Ingen tabeller i dette skema"));
}

TEST_F(WorkspaceWindowTest, SidebarMenusClipboardClicksAndFollowingTabs)
{
    scriptCatalog(catalog());
    WorkspaceWindow* w = connected(stored(postgres()));
    Workspace* ws = w->workspace();
    SidebarView* sidebar = w->view()->sidebar();
    SidebarModel* model = sidebar->model();
    const QModelIndex books = model->index(0, 0, model->index(0, 0));
    const QModelIndex f = model->index(0, 0, model->index(2, 0));

    // The test deletes each menu that menuFor returns, after reading its items. A separator reads
    // as "-".
    auto texts = [](QMenu* menu) {
        QStringList t;
        for (QAction* a : menu->actions())
            t.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        delete menu;
        return t;
    };
    // A table's menu offers a SELECT query; a function's menu does not. Both end with a separator
    // and "Opdatér listen".
    EXPECT_EQ(texts(sidebar->menuFor(books, sidebar)),
              (QStringList{QStringLiteral("Åbn"), QStringLiteral("Forespørg (SELECT)"), QStringLiteral("Kopiér navn"),
                           QStringLiteral("-"), QStringLiteral("Opdatér listen")}));
    EXPECT_EQ(texts(sidebar->menuFor(f, sidebar)),
              (QStringList{QStringLiteral("Åbn"), QStringLiteral("Kopiér navn"), QStringLiteral("-"), QStringLiteral("Opdatér listen")}));
    EXPECT_FALSE(sidebar->menuFor(model->index(0, 0), sidebar)) << "a section header has no menu";
    QMenu* menu = sidebar->menuFor(f, sidebar);
    // Item 1 of a function's menu is "Kopiér navn". It copies the bare name "f", not the shown
    // "f(integer)".
    menu->actions()[1]->trigger();
    delete menu;
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("f"));

    // A click opens the preview; a double click keeps it.
    const QRect row = sidebar->list()->visualRect(books);
    // One click opens the table as a preview tab. The double click that follows keeps that same
    // tab instead of opening a second one.
    QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_EQ(ws->tabList()->tabs().size(), 1);
    EXPECT_TRUE(ws->tabList()->tabs()[0]->isPreview());
    QTest::mouseDClick(sidebar->list()->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_EQ(ws->tabList()->tabs().size(), 1);
    EXPECT_FALSE(ws->tabList()->tabs()[0]->isPreview());

    // A query tab leaves the selection; selections made to follow tabs open nothing.
    QueryDocument* query = ws->newQuery();
    ASSERT_TRUE(query);
    EXPECT_EQ(sidebar->selection(), books.data(SidebarModel::ObjectIdRole).toString());
    const qsizetype tabs = ws->tabList()->tabs().size();
    // Going back to the table tab reselects its row and leaves the tab count unchanged.
    ws->tabList()->setSelectedTabID(ws->tabList()->tabs()[0]->id());
    EXPECT_EQ(ws->tabList()->tabs().size(), tabs);
    EXPECT_EQ(sidebar->list()->selectionModel()->selectedRows().value(0), books);

    // A table of the same name in another schema is not this list's row.
    ws->catalog()->setCurrentSchema(QStringLiteral("salg"));
    WAIT_UNTIL(!ws->catalog()->objectsLoading());
    ws->openTable(object(QStringLiteral("forfattere")), true);
    ws->catalog()->setCurrentSchema(QStringLiteral("public"));
    ws->catalog()->loadObjects();
    WAIT_UNTIL(!ws->catalog()->objectsLoading());
    const qsizetype now = ws->tabList()->tabs().size();
    WorkspaceTab* other = nullptr;
    for (WorkspaceTab* t : ws->tabList()->tabs()) {
        // Finds the tab by its reference's schema, since two tables now share the name.
        if (t->table() && t->table()->ref().schema == QStringLiteral("salg"))
            other = t;
    }
    ASSERT_TRUE(other);
    ws->tabList()->setSelectedTabID(ws->tabList()->tabs().first()->id());
    EXPECT_TRUE(sidebar->selection());
    ws->tabList()->setSelectedTabID(other->id());
    // A tab for the same name in another schema must not select the row of the "public" table.
    EXPECT_FALSE(sidebar->selection()) << "the salg table is not the public one of the same name";
    EXPECT_TRUE(sidebar->list()->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(ws->tabList()->tabs().size(), now) << "following a tab never opens or replaces one";
}

// A click on the row already highlighted brings its object's tab forward from a query tab, as a
// click on the tab does, and opens it again once its tab is closed; it never opens a second tab.
TEST_F(WorkspaceWindowTest, AClickOnTheHighlightedRowBringsItsTabForward)
{
    scriptCatalog(catalog());
    WorkspaceWindow* w = connected(stored(postgres()));
    Workspace* ws = w->workspace();
    SidebarView* sidebar = w->view()->sidebar();
    SidebarModel* model = sidebar->model();
    // The same behaviour is checked for a table and for a materialized view, each with its own row
    // index.
    const struct {
        const char* name;
        QModelIndex row;
    } cases[] = {
        {"table", model->index(0, 0, model->index(0, 0))},
        {"materialized view", model->index(0, 0, model->index(1, 0))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.row.isValid());
        const QPoint at = sidebar->list()->visualRect(c.row).center();
        QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, at);
        WorkspaceTab* table = ws->tabList()->selectedTab();
        ASSERT_TRUE(table && table->table());
        EXPECT_EQ(table->table()->ref().name, c.row.data(Qt::DisplayRole).toString());
        // A query tab now covers the object's tab while the row stays highlighted, which is the
        // state the next click is about.
        ws->newQuery();
        const qsizetype tabs = ws->tabList()->tabs().size();
        ASSERT_FALSE(ws->tabList()->selectedTab()->table());
        ASSERT_EQ(sidebar->list()->selectionModel()->selectedRows().value(0), c.row) << "the row is no longer highlighted";

        // Waits two double-click intervals, so the next click is read as a new single click and
        // not as the second half of a double click.
        QTest::qWait(2 * QApplication::doubleClickInterval());
        QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(ws->tabList()->selectedTab(), table) << "the table's tab did not come forward";
        EXPECT_EQ(ws->tabList()->tabs().size(), tabs);

        // Its tab closed, the row still highlighted: a click opens it again.
        ws->closeTab(table);
        ASSERT_EQ(sidebar->list()->selectionModel()->selectedRows().value(0), c.row);
        QTest::qWait(2 * QApplication::doubleClickInterval());
        QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(ws->tabList()->selectedTab() && ws->tabList()->selectedTab()->table());
        EXPECT_EQ(ws->tabList()->selectedTab()->table()->ref().name, c.row.data(Qt::DisplayRole).toString());
        EXPECT_EQ(ws->tabList()->tabs().size(), tabs);
    }
}

// One gesture, one tab: the click of a double click already opens a function's definition,
// and the double click that completes it opens no second tab; a later double click opens one.
TEST_F(WorkspaceWindowTest, DoubleClickingAFunctionOpensOneTab)
{
    // A single table plus function f. Section 0 is "Tabeller" and section 1 "Funktioner", which is
    // why f is looked up under index 1.
    scriptCatalog({objectJson(QStringLiteral("bøger")),
                   objectJson(QStringLiteral("f"), QStringLiteral("function"),
                              {{QStringLiteral("oid"), QStringLiteral("16401")}, {QStringLiteral("arguments"), QStringLiteral("integer")}})});
    // The definition reply lets the function's tab open without a failed request.
    engine().reply(QStringLiteral("function_definition"),
                   QJsonObject{{QStringLiteral("definition"), QStringLiteral("CREATE FUNCTION f(integer)")}});
    WorkspaceWindow* w = connected(stored(postgres()));
    Workspace* ws = w->workspace();
    SidebarView* sidebar = w->view()->sidebar();
    SidebarModel* model = sidebar->model();
    const QModelIndex f = model->index(0, 0, model->index(1, 0));
    ASSERT_TRUE(f.isValid());
    const QPoint at = sidebar->list()->visualRect(f).center();

    QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, at);
    // A click followed by a double click at the same spot, as a real double click arrives.
    QTest::mouseDClick(sidebar->list()->viewport(), Qt::LeftButton, {}, at);
    WAIT_UNTIL(ws->tabList()->tabs().size() >= 1);
    // After the first tab appears, a short wait gives any second tab time to appear before the
    // count is checked.
    QTest::qWait(100);
    EXPECT_EQ(ws->tabList()->tabs().size(), 1) << "a double click on a function opened more than one tab";

    // More than two double-click intervals later, the next double click is its own gesture and
    // opens one more tab.
    QTest::qWait(2 * QApplication::doubleClickInterval() + 50);
    QTest::mouseDClick(sidebar->list()->viewport(), Qt::LeftButton, {}, at);
    WAIT_UNTIL(ws->tabList()->tabs().size() >= 2);
    QTest::qWait(100);
    EXPECT_EQ(ws->tabList()->tabs().size(), 2) << "a new double click on the selected function opens it again";
}

// Every unit boundary, in English and Danish: halves round up on the count itself, and a count
// that rounds to a thousand of a unit is shown in the next one.
TEST(SidebarModel, CompactNumbers)
{
    // Traced with the rule above: 1,050 is 1.05 thousand, rounded half up to "1.1K". 9,950 rounds
    // to 10.0, which from 10 on is shown without a decimal. 999,500 rounds to 1,000K and so moves
    // to "1M". The maximum qint64 stays in trillions as "9,223,372T".
    const struct {
        qint64 value;
        const char* english;
        const char* danish;
    } cases[] = {
        {1, "1", "1"},
        {999, "999", "999"},
        {1'000, "1K", "1 t."},
        {1'049, "1K", "1 t."},
        {1'050, "1.1K", "1,1 t."},
        {1'150, "1.2K", "1,2 t."},
        {1'250, "1.3K", "1,3 t."},
        {9'949, "9.9K", "9,9 t."},
        {9'950, "10K", "10 t."},
        {12'500, "13K", "13 t."},
        {99'499, "99K", "99 t."},
        {99'500, "100K", "100 t."},
        {999'499, "999K", "999 t."},
        {999'500, "1M", "1 mio."},
        {999'950, "1M", "1 mio."},
        {999'999, "1M", "1 mio."},
        {1'000'000, "1M", "1 mio."},
        {1'049'999, "1M", "1 mio."},
        {3'400'000, "3.4M", "3,4 mio."},
        {9'950'000, "10M", "10 mio."},
        {999'499'999, "999M", "999 mio."},
        {999'500'000, "1B", "1 mia."},
        {999'999'999, "1B", "1 mia."},
        {1'000'000'000, "1B", "1 mia."},
        {999'499'999'999, "999B", "999 mia."},
        {999'999'999'999, "1T", "1 bio."},
        {1'000'000'000'000, "1T", "1 bio."},
        {12'345'678'901'234, "12T", "12 bio."},
        // No unit above: the count of the largest goes on in thousands.
        {999'500'000'000'000, "1,000T", "1.000 bio."},
        {std::numeric_limits<qint64>::max(), "9,223,372T", "9.223.372 bio."},
    };
    // Both locales run on every value. Danish writes the decimal comma, "." for thousands and its
    // own unit words.
    const QLocale en(QLocale::English);
    const QLocale da(QLocale::Danish);
    for (const auto& c : cases) {
        EXPECT_EQ(SidebarModel::compactNumber(c.value, en), QString::fromUtf8(c.english)) << c.value;
        EXPECT_EQ(SidebarModel::compactNumber(c.value, da), QString::fromUtf8(c.danish)) << c.value;
    }
}

// --- Quick open ---

TEST(QuickOpenMatches, RanksByKindOfMatchThenLengthThenLoadedOrder)
{
    // Ranked for "ord": "ord" is an exact match, then "orders" matches by prefix. Next come "word"
    // and "customer_orders", which contain it and go shortest first. Last is "o_r_d", whose
    // letters only appear in order.
    const QList<DBObject> loaded = {object(QStringLiteral("customer_orders")), object(QStringLiteral("ord")),
                                    object(QStringLiteral("o_r_d")), object(QStringLiteral("orders")),
                                    object(QStringLiteral("word"))};
    const QStringList expected = {QStringLiteral("ord"), QStringLiteral("orders"), QStringLiteral("word"),
                                  QStringLiteral("customer_orders"), QStringLiteral("o_r_d")};
    EXPECT_EQ(names(quickOpenMatches(loaded, QStringLiteral("ord"))), expected);
    // Matching ignores case, so the uppercase query gives the same order.
    EXPECT_EQ(names(quickOpenMatches(loaded, QStringLiteral("ORD"))), expected);

    // "xab" and "yab" tie on kind and length, so they keep their loaded order. "a b" matches "ab"
    // only with a gap, and is the one name that matches a space.
    const QList<DBObject> ties = {object(QStringLiteral("xab")), object(QStringLiteral("yab")), object(QStringLiteral("a b"))};
    EXPECT_EQ(names(quickOpenMatches(ties, QStringLiteral("ab"))),
              (QStringList{QStringLiteral("xab"), QStringLiteral("yab"), QStringLiteral("a b")}));
    EXPECT_EQ(names(quickOpenMatches(ties, QStringLiteral(" "))), (QStringList{QStringLiteral("a b")}));
    // Whole characters: "e" is not the first half of "é" written as e + combining accent.
    const QList<DBObject> accents = {object(QStringLiteral("cafe\u0301")), object(QStringLiteral("café")),
                                     object(QStringLiteral("ÆBLE"))};
    // "cafe" matches neither name: in the decomposed one the "e" belongs to "é".
    EXPECT_EQ(names(quickOpenMatches(accents, QStringLiteral("cafe"))), (QStringList{}));
    // A letter typed composed finds it stored decomposed, and the other way round.
    EXPECT_EQ(names(quickOpenMatches(accents, QStringLiteral("CAFÉ"))), (QStringList{QStringLiteral("cafe\u0301"), QStringLiteral("café")}));
    EXPECT_EQ(names(quickOpenMatches(accents, QStringLiteral("cafe\u0301"))), (QStringList{QStringLiteral("cafe\u0301"), QStringLiteral("café")}));
    EXPECT_EQ(names(quickOpenMatches(accents, QStringLiteral("æb"))), (QStringList{QStringLiteral("ÆBLE")}));

    QList<DBObject> many;
    // Names t000 to t119, zero-padded so all have the same length and the prefix "t0" matches 100
    // of them.
    for (int i = 0; i < 120; ++i)
        many.append(object(QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0'))));
    // An empty query lists objects in loaded order, capped at 50, so the last is t049. The 100
    // prefix hits for "t0" are cut to 50 as well.
    EXPECT_EQ(quickOpenMatches(many, {}).size(), 50);
    EXPECT_EQ(quickOpenMatches(many, {}).last().name, QStringLiteral("t049"));
    EXPECT_EQ(quickOpenMatches(many, QStringLiteral("t0")).size(), 50);
}

// Each row shows the current schema at its trailing side, not only in its tooltip.
TEST_F(WorkspaceWindowTest, QuickOpenRowsShowTheCurrentSchemaAtTheTrailingSide)
{
    scriptCatalog(catalog());
    WorkspaceWindow* w = connected(stored(postgres()));
    w->view()->quickOpenAction()->trigger();
    QuickOpenView* panel = w->view()->quickOpen();
    ASSERT_TRUE(panel);
    QListWidget* list = panel->list();
    ASSERT_GT(list->count(), 1);
    // Each row carries its schema in schemaRole, besides drawing it.
    EXPECT_EQ(list->item(1)->data(QuickOpenView::schemaRole).toString(), QStringLiteral("public"));

    // Drawn: ink in the row's trailing quarter, beyond where its short name ends.
    const QRect row = list->visualItemRect(list->item(1));
    const QImage shot = list->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const qreal ratio = shot.devicePixelRatio();
    // The background is sampled one pixel inside the row's top-right corner, where nothing is
    // drawn.
    const QRgb background = shot.pixel(int((row.right() - 1) * ratio), int((row.top() + 1) * ratio));
    int ink = 0;
    for (int y = int(row.top() * ratio); y < int((row.bottom() + 1) * ratio); ++y) {
        // Scans the row's last quarter. A pixel counts as ink when its grey level is more than 40
        // away from the background, whichever palette is in use.
        for (int x = int((row.right() - row.width() / 4) * ratio); x < int(row.right() * ratio); ++x)
            ink += qGray(shot.pixel(x, y)) < qGray(background) - 40 || qGray(shot.pixel(x, y)) > qGray(background) + 40;
    }
    EXPECT_GT(ink, 10) << "the trailing side is empty";
}

TEST_F(WorkspaceWindowTest, QuickOpenKeysOpenAPermanentTabAndEscapeOpensNothing)
{
    QJsonArray objects = catalog();
    // A system object, which the quick open list includes as well.
    objects.append(objectJson(QStringLiteral("pg_hidden"), QStringLiteral("table"), {{QStringLiteral("system"), true}}));
    scriptCatalog(objects);
    WorkspaceWindow* w = connected(stored(postgres()));
    Workspace* ws = w->workspace();
    // The sidebar filter is set so that its effect on quick open can be seen. The seven rows below
    // (six catalog objects plus pg_hidden) show it is ignored.
    ws->catalog()->setSidebarFilter(QStringLiteral("bøger"));
    w->view()->quickOpenAction()->trigger();
    QuickOpenView* panel = w->view()->quickOpen();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->searchField()->placeholderText(), QStringLiteral("Gå til tabel, visning eller funktion"));
    EXPECT_EQ(panel->list()->count(), 7) << "neither the sidebar's filter nor the system setting applies";

    QLineEdit* field = panel->searchField();
    // Up on the first row stays at 0. Two Downs move to 2.
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(panel->selected(), 0);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(panel->selected(), 2);
    // Typing puts the highlight back on the first row. With the filter "zz", Down then leaves it
    // at -1, past any row.
    QTest::keyClicks(field, QStringLiteral("zz"));
    EXPECT_EQ(panel->selected(), 0) << "typing moves back to the first row";
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(panel->selected(), -1);
    // Return with the highlight at -1 opens nothing and keeps the panel open.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(panel->isVisible()) << "nothing at the highlight: the panel stays";
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(panel->selected(), 0);

    // "hidden" matches only pg_hidden. Return opens it as a permanent tab and closes the panel.
    field->setText(QStringLiteral("hidden"));
    ASSERT_EQ(panel->list()->count(), 1);
    QTest::keyClick(field, Qt::Key_Return);
    WAIT_UNTIL(!w->view()->quickOpen());
    EXPECT_FALSE(w->view()->showQuickOpen());
    ASSERT_EQ(ws->tabList()->tabs().size(), 1);
    EXPECT_FALSE(ws->tabList()->tabs()[0]->isPreview());
    EXPECT_EQ(ws->tabList()->tabs()[0]->table()->ref().name, QStringLiteral("pg_hidden"));

    w->view()->setShowQuickOpen(true);
    panel = w->view()->quickOpen();
    ASSERT_TRUE(panel);
    // Each opening of the panel starts with an empty search field, not with the previous query.
    EXPECT_TRUE(panel->searchField()->text().isEmpty()) << "every panel starts empty";
    // Escape closes the panel without opening a tab, leaving the one from before.
    QTest::keyClick(panel->searchField(), Qt::Key_Escape);
    WAIT_UNTIL(!w->view()->quickOpen());
    EXPECT_FALSE(w->view()->showQuickOpen());
    EXPECT_EQ(ws->tabList()->tabs().size(), 1);
}

// --- Names that hold direction controls ---

TEST(VisibleName, EveryDirectionControlAndLineBreakShowsAsItsCodeAndNothingElseChanges)
{
    const struct {
        QString stored;
        QString name;
        QString message;
        // The expected output of the three functions for `stored`. visibleName is for one-line
        // names, visibleMessage for multi-line messages, and visibleValue for cell values drawn on
        // one line.
        QString value;
    } cases[] = {
        {QStringLiteral("bøger"), QStringLiteral("bøger"), QStringLiteral("bøger"), QStringLiteral("bøger")},
        {QStringLiteral("txt\u202Eexe.doc"), QStringLiteral("txt<U+202E>exe.doc"), QStringLiteral("txt<U+202E>exe.doc"),
         QStringLiteral("txt<U+202E>exe.doc")},
        {QString::fromUtf16(u"\u202A\u202B\u202C\u202D\u202E"), QStringLiteral("<U+202A><U+202B><U+202C><U+202D><U+202E>"),
         QStringLiteral("<U+202A><U+202B><U+202C><U+202D><U+202E>"), QStringLiteral("<U+202A><U+202B><U+202C><U+202D><U+202E>")},
        {QString::fromUtf16(u"\u2066a\u2067b\u2068c\u2069"), QStringLiteral("<U+2066>a<U+2067>b<U+2068>c<U+2069>"),
         QStringLiteral("<U+2066>a<U+2067>b<U+2068>c<U+2069>"), QStringLiteral("<U+2066>a<U+2067>b<U+2068>c<U+2069>")},
        // The marks that right-to-left text uses are codes in a name, and stay in a value.
        {QString::fromUtf16(u"\u200Ex\u200Fy\u061Cz"), QStringLiteral("<U+200E>x<U+200F>y<U+061C>z"),
         QStringLiteral("<U+200E>x<U+200F>y<U+061C>z"), QString::fromUtf16(u"\u200Ex\u200Fy\u061Cz")},
        // A break would cut a one-line row after it, and U+2029 would not show at all; a
        // message keeps its line feeds (a CR LF pair as one), a value is drawn on one line anyway.
        {QString::fromUtf16(u"a\nb\r\nc\u2028d\u2029e\rf"), QStringLiteral("a<U+000A>b<U+000D><U+000A>c<U+2028>d<U+2029>e<U+000D>f"),
         QStringLiteral("a\nb\nc<U+2028>d<U+2029>e<U+000D>f"), QString::fromUtf16(u"a\nb\r\nc\u2028d\u2029e\rf")},
        // A NUL is named in a value, and is a code in a name and a message as every control
        // character but the tab is.
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("a<U+0000>b"),
         QStringLiteral("a<U+0000>b"), QString::fromUtf16(u"a\u2400b")},
        // A format character that draws as nothing is a code in a name and a message, so
        // "pro<U+200B>d" does not read as "prod"; a value keeps it (one outside the first plane too).
        {QString::fromUtf16(u"pro\u200Bd\u2060x\u00ADy\uFEFFz\U000E0001"),
         QStringLiteral("pro<U+200B>d<U+2060>x<U+00AD>y<U+FEFF>z<U+E0001>"),
         QStringLiteral("pro<U+200B>d<U+2060>x<U+00AD>y<U+FEFF>z<U+E0001>"),
         QString::fromUtf16(u"pro\u200Bd\u2060x\u00ADy\uFEFFz\U000E0001")},
        // Joiners inside words and emoji, the tags of a flag and other characters that do not
        // reorder are left alone.
        {QString::fromUtf16(u"c\u00A0c\u05D0\td\U0001F469\u200D\U0001F4BB\u0915\u094D\u200D\u0937\u06CC\u200C\u062E"
                            u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"),
         QString::fromUtf16(u"c\u00A0c\u05D0\td\U0001F469\u200D\U0001F4BB\u0915\u094D\u200D\u0937\u06CC\u200C\u062E"
                            u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"),
         QString::fromUtf16(u"c\u00A0c\u05D0\td\U0001F469\u200D\U0001F4BB\u0915\u094D\u200D\u0937\u06CC\u200C\u062E"
                            u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"),
         QString::fromUtf16(u"c\u00A0c\u05D0\td\U0001F469\u200D\U0001F4BB\u0915\u094D\u200D\u0937\u06CC\u200C\u062E"
                            u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F")},
        // Where they join nothing (between Latin letters, tags that make no flag) they draw as
        // nothing, and are codes too; a value keeps them.
        {QString::fromUtf16(u"a\u200Db\u200Cc\u034Fd\U0001F3F4\U000E0067\U000E0062\U000E007F"),
         QStringLiteral("a<U+200D>b<U+200C>c<U+034F>d\U0001F3F4<U+E0067><U+E0062><U+E007F>"),
         QStringLiteral("a<U+200D>b<U+200C>c<U+034F>d\U0001F3F4<U+E0067><U+E0062><U+E007F>"),
         QString::fromUtf16(u"a\u200Db\u200Cc\u034Fd\U0001F3F4\U000E0067\U000E0062\U000E007F")},
    };
    // Every case checks all three functions, with the expected name printed to identify a failing
    // row.
    for (const auto& c : cases) {
        EXPECT_EQ(visibleName(c.stored), c.name) << c.name.toStdString();
        EXPECT_EQ(visibleMessage(c.stored), c.message) << c.name.toStdString();
        EXPECT_EQ(visibleValue(c.stored), c.value) << c.name.toStdString();
    }
    // The largest code point, U+10FFFF, is written with all six of its hex digits.
    EXPECT_EQ(characterCode(0x10FFFF), QStringLiteral("<U+10FFFF>"));
}

// A selection of a shown text maps back to the stored characters, a code as a whole.
TEST(VisibleName, AShownSpanNamesTheStoredCharactersBehindIt)
{
    const QString stored = QString::fromUtf16(u"ab\u202Ecd\r\nef");
    ShownText shown;
    shown.appendName(QStringView(stored).first(4), 0);
    shown.appendMessage(QStringView(stored).sliced(4), 4);
    ASSERT_EQ(shown.text(), QStringLiteral("ab<U+202E>cd\nef"));
    const struct {
        // `from` and `to` are shown positions, and `first` and `end` the stored span they map back
        // to. For example, shown 11 to 13 is "d" plus a "\n" made from CR LF, so it maps to stored
        // 4 to 7.
        qsizetype from, to, first, end;
    } cases[] = {
        {0, 2, 0, 2},    // "ab"
        {1, 4, 1, 3},    // "b<U" takes the whole control
        {5, 11, 2, 4},   // inside the code to "c"
        {2, 10, 2, 3},   // the code alone
        {11, 13, 4, 7},  // "d\n": the line break is CR LF
        {13, 15, 7, 9},  // "ef"
        {0, 15, 0, 9},
        {7, 7, 2, 2},
    };
    for (const auto& c : cases) {
        // A span that touches any part of the eight-character code maps to the whole control
        // character. An empty span inside the code maps to an empty span at the control.
        const auto [first, end] = shown.originalSpan(c.from, c.to);
        EXPECT_EQ(first, c.first) << c.from << "-" << c.to;
        EXPECT_EQ(end, c.end) << c.from << "-" << c.to;
    }
}

TEST_F(WorkspaceWindowTest, NamesWithDirectionControlsReadAsStoredInTitlesSidebarTabsAndQuickOpen)
{
    const QString table = QString::fromUtf16(u"rapport\u202Etxt.exe");
    const QString shown = QStringLiteral("rapport<U+202E>txt.exe");
    QJsonArray objects = catalog();
    objects.append(objectJson(table));
    // A schema name holding U+202B checks the schema picker's menu items as well.
    scriptCatalog(objects, {QStringLiteral("public"), QString::fromUtf16(u"salg\u202Bny")});
    // The connection name holds U+2067, so the window title starts with the code.
    WorkspaceWindow* w = connected(stored(postgres(QString::fromUtf16(u"Butik\u2067kladde"))));
    Workspace* ws = w->workspace();
    WAIT_UNTIL(w->windowTitle().startsWith(QStringLiteral("Butik<U+2067>kladde")));
    QStringList schemaChoices;
    for (QAction* action : w->view()->sidebar()->schemaPicker()->menu()->actions())
        schemaChoices.append(action->text());
    EXPECT_TRUE(schemaChoices.contains(QStringLiteral("salg<U+202B>ny"))) << schemaChoices.join(QLatin1Char('|')).toStdString();

    SidebarModel* model = w->view()->sidebar()->model();
    const QModelIndex tables = model->index(0, 0);
    QStringList rows;
    for (int r = 0; r < model->rowCount(tables); ++r)
        rows.append(model->index(r, 0, tables).data().toString());
    EXPECT_TRUE(rows.contains(shown)) << rows.join(QLatin1Char('|')).toStdString();

    w->view()->quickOpenAction()->trigger();
    QuickOpenView* panel = w->view()->quickOpen();
    ASSERT_TRUE(panel);
    // The search matches the stored name, and the single hit's row shows the coded form.
    panel->searchField()->setText(QStringLiteral("rapport"));
    ASSERT_EQ(panel->list()->count(), 1);
    EXPECT_EQ(panel->list()->item(0)->text(), shown);
    QTest::keyClick(panel->searchField(), Qt::Key_Return);
    WAIT_UNTIL(!w->view()->quickOpen());

    ASSERT_EQ(ws->tabList()->tabs().size(), 1);
    // Only what is shown is coded. The tab's table reference keeps the exact stored name that
    // queries use.
    EXPECT_EQ(ws->tabList()->tabs()[0]->table()->ref().name, table) << "the engine gets the name as stored";
    EXPECT_EQ(tabTitle(*ws->tabList()->tabs()[0]), shown);
    const QList<TabButton*> buttons = w->view()->tabStrip()->buttons();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->accessibleName(), shown);
}

// A server's texts are shown as it sent them, in their stored order: a failure message keeps
// its line breaks, a one-line text (the version in the title and the sidebar's footer) shows
// its breaks as codes.
TEST_F(WorkspaceWindowTest, ServerTextsWithDirectionControlsReadAsSentOnTheFailurePanelTitleAndFooter)
{
    // A connection name with a line feed. The connecting page is a one-line text, so the line feed
    // shows as <U+000A>.
    ConnectionConfig config = stored(postgres(QStringLiteral("Butik\nkladde")));
    engine().closeGate();
    WorkspaceWindow* w = open(config);
    WorkspaceView* view = w->view();
    WAIT_UNTIL((view->page()) == (WorkspaceView::Page::connecting));
    EXPECT_EQ(view->pageWidget()->findChild<QLabel*>(QStringLiteral("connectingText"))->text(),
              QStringLiteral("Forbinder til Butik<U+000A>kladde…"));

    engine().failConnect(QStringLiteral("CONNECT"),
                         QString::fromUtf16(u"database \"evil\u202Etxt.exe\" does not exist\r\nHint: x\u2066y\u2028z"));
    engine().openGate();
    WAIT_UNTIL((view->page()) == (WorkspaceView::Page::failed));
    auto* message = view->pageWidget()->findChild<QLabel*>(QStringLiteral("failureMessage"));
    ASSERT_TRUE(message);
    // On the failure page CR LF becomes one line feed. The controls U+202E, U+2066 and U+2028 show
    // as codes.
    EXPECT_EQ(message->text(), QStringLiteral("database \"evil<U+202E>txt.exe\" does not exist\nHint: x<U+2066>y<U+2028>z"));

    engine().succeedConnect();
    scriptCatalog(catalog());
    // Replaces the server_info reply that scriptCatalog queued. The checks below show the retry
    // gets this version and database name.
    engine().reply(QStringLiteral("server_info"),
                   QJsonObject{{QStringLiteral("version"), QString::fromUtf16(u"15.4\u202E (evil)\nbuild")},
                               {QStringLiteral("database"), QString::fromUtf16(u"shop\u2067")},
                               {QStringLiteral("schema"), QStringLiteral("public")}});
    view->retry();
    WAIT_UNTIL(view->sidebar()->statusText().startsWith(QStringLiteral("15.4")));
    // The version is one-line text in the sidebar's footer, so its line feed is coded too.
    EXPECT_EQ(view->sidebar()->statusText(), QStringLiteral("15.4<U+202E> (evil)<U+000A>build"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Butik<U+000A>kladde — shop<U+2067> · 15.4<U+202E> (evil)<U+000A>build"));
}

// A server's message of any length leaves the failed page and the password prompt the size of
// their window: past a screenful it scrolls inside the page, the buttons stay in view, and a
// copy of all of it is the whole message.
TEST_F(WorkspaceWindowTest, ALongServerMessageScrollsInsideThePageAndIsCopiedWhole)
{
    QString lines;
    // Lines are added until the text reaches a million characters. At about 55 characters each,
    // that is roughly eighteen thousand lines.
    for (int i = 0; lines.size() < 1000000; ++i)
        lines += QStringLiteral("FATAL:  linje %1 af en meget lang fejl fra serveren\n").arg(i);
    const struct {
        const char* name;
        QString message;
    } cases[] = {
        {"1 MB of lines", lines},
        {"one line of 1 MB", QStringLiteral("FATAL:  ") + QString(1000000, QLatin1Char('x'))},
    };
    // Closed before opening, so the first case also starts from a held connect.
    engine().closeGate();
    WorkspaceWindow* w = open(stored(postgres()));
    WorkspaceView* view = w->view();
    const QRect screen = w->screen()->availableGeometry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WAIT_UNTIL(view->page() == WorkspaceView::Page::connecting);
        // Measured while connecting, so the failed page is checked not to make the window any
        // taller than it was.
        const QSize before = w->size();
        engine().failConnect(QStringLiteral("CONNECT"), c.message);
        engine().openGate();
        WAIT_UNTIL(view->page() == WorkspaceView::Page::failed);
        QTest::qWait(50);
        EXPECT_LE(w->height(), before.height());
        EXPECT_LE(w->minimumSizeHint().height(), screen.height());
        // Everything on the page, the message and both buttons, lies inside the window.
        for (QWidget* shown : view->pageWidget()->findChildren<QWidget*>()) {
            if (shown->isVisible()) {
                EXPECT_TRUE(w->rect().contains(QRect(shown->mapTo(w, QPoint(0, 0)), shown->size())))
                    << shown->metaObject()->className() << " " << shown->objectName().toStdString();
            }
        }
        EXPECT_EQ(view->pageWidget()->findChildren<QPushButton*>().size(), 2);
        // The message sits in a plain text view with a vertical scroll range. Copying all of it
        // gives back exactly the server's text.
        auto* text = view->pageWidget()->findChild<QPlainTextEdit*>();
        ASSERT_TRUE(text && text->isVisible());
        EXPECT_GT(text->verticalScrollBar()->maximum(), 0);
        text->selectAll();
        text->copy();
        EXPECT_EQ(QApplication::clipboard()->text(), c.message);

        engine().closeGate();
        // The gate is closed again before retrying, so the next case starts from the connecting
        // page.
        view->retry();
    }
    engine().openGate();
    // Releases the last retry, which fails with the last scripted message, before the prompt is
    // checked.
    WAIT_UNTIL(view->page() == WorkspaceView::Page::failed);

    // The password prompt that a refused password brings shows the server's reason the same way.
    w->workspace()->setState(ConnectionState::needs(ConnectPrompt::databasePassword(lines)));
    WAIT_UNTIL(view->page() == WorkspaceView::Page::prompt);
    QCoreApplication::processEvents();
    auto* card = view->pageWidget()->findChild<QFrame*>(QStringLiteral("promptCard"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(w->rect().contains(QRect(card->mapTo(w, QPoint(0, 0)), card->size())));
    auto* text = card->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(text && text->isVisible());
    EXPECT_GT(text->verticalScrollBar()->maximum(), 0);
    text->selectAll();
    text->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), lines);
}

// --- Tab strip and pending edits ---

EditSession oneChange()
{
    // One inserted row with no values is the smallest pending change. It is enough to mark a table
    // tab as edited.
    EditSession edits;
    edits.inserts.append(CellValues{});
    return edits;
}

TEST_F(WorkspaceWindowTest, TabStripShowsPreviewEditsHoverAndFollowsTheSelection)
{
    scriptCatalog(catalog());
    WorkspaceWindow* w = connected(stored(postgres()));
    Workspace* ws = w->workspace();
    // A fixed window size, so the tab and "+" button positions compared below do not move with the
    // screen.
    w->resize(900, 600);
    // Opened without keeping, as a preview tab, which the strip shows with an italic title.
    ws->openTable(object(QStringLiteral("bøger")), false);
    TabStrip* strip = w->view()->tabStrip();
    ASSERT_TRUE(strip);
    EXPECT_TRUE(strip->isVisible());
    ASSERT_EQ(strip->buttons().size(), 1);
    TabButton* button = strip->buttons()[0];
    EXPECT_EQ(button->titleLabel()->text(), QStringLiteral("bøger"));
    EXPECT_TRUE(button->titleLabel()->font().italic());
    EXPECT_EQ(button->symbolName(), QStringLiteral("tablecells"));
    EXPECT_TRUE(button->closeButton()->isVisible()) << "the selected tab shows its close button";
    EXPECT_EQ(strip->newQueryButton()->toolTip(), QStringLiteral("Ny forespørgsel (Ctrl+T)"));

    // Double-clicking the tab keeps it: the italic goes, and the tab is no longer a preview.
    QTest::mouseDClick(button, Qt::LeftButton);
    EXPECT_FALSE(button->titleLabel()->font().italic());
    EXPECT_FALSE(ws->tabList()->tabs()[0]->isPreview());

    // "+" follows the tab as it grows and shrinks, never lying over it.
    const auto gap = [&] {
        QCoreApplication::processEvents();
        return strip->newQueryButton()->x() - button->mapTo(strip, QPoint(button->width(), 0)).x();
    };
    const int apart = gap();
    EXPECT_GE(apart, 0);
    WorkspaceTab* table = ws->tabList()->tabs()[0];
    // Pending edits show the dot on the tab and mark the whole window as modified. The "+" button
    // keeps the same gap from the tab.
    table->table()->setEdits(oneChange());
    EXPECT_TRUE(button->editedDot()->isVisible());
    EXPECT_TRUE(w->isWindowModified());
    EXPECT_EQ(gap(), apart);
    table->table()->setEdits({});
    EXPECT_FALSE(button->editedDot()->isVisible());
    EXPECT_FALSE(w->isWindowModified());
    // Without pending edits the title carries no modified marker.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Butik — shop · 15.4"));
    EXPECT_EQ(gap(), apart);
    // However the tab grows, with nothing else in the window changing.
    button->editedDot()->show();
    EXPECT_EQ(gap(), apart);
    button->editedDot()->hide();
    EXPECT_EQ(gap(), apart);

    // An unselected tab shows its close button only under the pointer, keeping its width.
    ws->newQuery();
    ASSERT_EQ(strip->buttons().size(), 2);
    EXPECT_EQ(strip->buttons()[1]->symbolName(), QStringLiteral("terminal"));
    EXPECT_FALSE(strip->buttons()[1]->editedDot()->isVisible());
    const int width = button->width();
    EXPECT_FALSE(button->closeButton()->isVisible());
    // Synthetic enter and leave events stand in for the pointer moving over the tab and away
    // again.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(button, &enter);
    EXPECT_TRUE(button->closeButton()->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_FALSE(button->closeButton()->isVisible());
    EXPECT_EQ(button->width(), width);

    // Many tabs: selecting one out of view scrolls it fully into view.
    for (int i = 0; i < 14; ++i)
        ws->newQuery();
    QTest::qWait(20);
    ws->tabList()->setSelectedTabID(ws->tabList()->tabs()[0]->id());
    QTest::qWait(20);
    EXPECT_EQ(strip->horizontalScrollBar()->value(), 0);
    ws->tabList()->setSelectedTabID(ws->tabList()->tabs().last()->id());
    // Selecting the last tab scrolls the strip until that tab lies fully inside the viewport.
    WAIT_UNTIL(strip->horizontalScrollBar()->value() > 0);
    TabButton* last = strip->button(ws->tabList()->tabs().last()->id());
    const QRect shown = QRect(last->mapTo(strip->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(strip->viewport()->rect().contains(shown));

    // Closing the last tab hides the strip.
    while (!ws->tabList()->tabs().isEmpty())
        strip->closeTab(ws->tabList()->tabs().last());
    WAIT_UNTIL(!strip->isVisible());
}

TEST_F(WorkspaceWindowTest, DroppingPendingEditsAsksFirst)
{
    scriptCatalog(catalog());
    WorkspaceWindow* w = connected(stored(postgres()));
    Workspace* ws = w->workspace();
    // Two kept tabs, with pending edits only on the first.
    ws->openTable(object(QStringLiteral("bøger")), true);
    ws->openTable(object(QStringLiteral("forfattere")), true);
    WorkspaceTab* edited = ws->tabList()->tabs()[0];
    edited->table()->setEdits(oneChange());

    // Closing the tab: cancel keeps it and its edits.
    w->view()->tabStrip()->closeTab(edited);
    QMessageBox* box = openQuestion(w);
    ASSERT_TRUE(box);
    // The first paragraph of the question names the tab's table.
    EXPECT_EQ(box->informativeText().split(QStringLiteral("\n\n")).constFirst(),
              QStringLiteral("Vil du gemme ændringerne i “bøger”?"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    for (const char* text : {"Gem", "Kassér ændringer", "Annuller"})
        EXPECT_TRUE(buttonTexts(box).contains(QString::fromUtf8(text))) << text;
    // Cancel leaves both tabs open and the edits still pending.
    press(box, QStringLiteral("Annuller"));
    QTest::qWait(10);
    EXPECT_EQ(ws->tabList()->tabs().size(), 2);
    EXPECT_TRUE(edited->hasUnsavedEdits());

    // Refresh drops no edit, so it asks nothing: the catalog reloads, the edited tab stays.
    const size_t before = engine().requestsOf(QStringLiteral("schemas")).size();
    w->view()->refreshAction()->trigger();
    EXPECT_FALSE(openQuestion(w));
    WAIT_UNTIL((engine().requestsOf(QStringLiteral("schemas")).size()) == (before + 1));
    EXPECT_TRUE(edited->hasUnsavedEdits());

    // Switching database: a save that fails keeps everything where it was.
    edited->table()->setEdits(oneChange());
    bool saveSucceeds = false;
    int saves = 0;
    // Stands in for the real save. It counts calls and reports the outcome at once. On success it
    // clears the browser's edits, as a real save would.
    TabScreens::setSaver([&](TableBrowser* browser, QWidget*, std::function<void(bool, const QString&)> done) {
        ++saves;
        if (saveSucceeds)
            browser->setEdits({});
        done(saveSucceeds, QString());
    });
    SidebarMenu* databases = w->view()->sidebar()->databasePicker();
    // Item 1 is "lager", the second database in scriptCatalog. Switching database would drop the
    // pending edits, so it asks first.
    databases->menu()->actions()[1]->trigger();  // "lager"
    box = openQuestion(w);
    ASSERT_TRUE(box);
    EXPECT_TRUE(buttonTexts(box).contains(QStringLiteral("Gem")));
    press(box, QStringLiteral("Gem"));
    QTest::qWait(10);
    EXPECT_EQ(saves, 1);
    // After a failed save, the switch does not happen: both tabs stay, the edits stay, and a
    // notice says so.
    EXPECT_EQ(ws->tabList()->tabs().size(), 2) << "a failed save switches nothing";
    EXPECT_TRUE(edited->hasUnsavedEdits());
    box = openQuestion(w);
    ASSERT_TRUE(box) << "a failed save says so";
    EXPECT_EQ(box->informativeText(), QStringLiteral("Ændringerne i “bøger” blev ikke gemt. De er der stadig."));
    press(box, QStringLiteral("OK"));

    // Closing the window: save, then close and disconnect.
    saveSucceeds = true;
    QPointer<WorkspaceWindow> guard = w;
    // close() returns false while the question is open. The window closes only after "Gem" has
    // saved.
    EXPECT_FALSE(w->close());
    press(openQuestion(w), QStringLiteral("Gem"));
    WAIT_UNTIL(!w->isVisible());
    EXPECT_EQ(saves, 2);
    EXPECT_FALSE(edited->hasUnsavedEdits());
    // The closed window disconnects, which the scripted engine counts once.
    WAIT_UNTIL((engine().closedCount()) == (1));
}

// Closing a connection's window for good (its connection is being deleted) asks about pending
// edits like any close; a cancel keeps the window and tells the caller nothing.
TEST_F(WorkspaceWindowTest, ClosingForGoodAsksAboutPendingEditsAndACancelKeepsTheWindow)
{
    scriptCatalog(catalog());
    const ConnectionConfig config = stored(postgres());
    // The group opens windows through the factory and finds them by connection id.
    WorkspaceWindowGroup group(*store);
    group.setWindowFactory([this](const ConnectionConfig& c) {
        return new WorkspaceWindow(c.id, *store, environment(), app.get());
    });
    group.open(config.id);
    auto* w = qobject_cast<WorkspaceWindow*>(group.window(config.id));
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return w->workspace() && w->workspace()->state().kind == ConnectionState::Kind::connected && !w->workspace()->catalog()->objects().isEmpty();
    },
                                20000));
    Workspace* ws = w->workspace();
    ws->openTable(object(QStringLiteral("bøger")), true);
    WorkspaceTab* edited = ws->tabList()->tabs()[0];
    edited->table()->setEdits(oneChange());

    int closed = 0;
    // closeAsking runs its callback only when the window actually closes. Cancel leaves the window
    // in the group and the edits pending.
    group.closeAsking(config.id, [&] { ++closed; });
    press(openQuestion(w), QStringLiteral("Annuller"));
    QTest::qWait(10);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(group.window(config.id), w);
    EXPECT_TRUE(edited->hasUnsavedEdits());

    QPointer<WorkspaceWindow> guard = w;
    group.closeAsking(config.id, [&] { ++closed; });
    // Discarding the edits lets the window close and delete itself. The callback runs once, and
    // the group no longer knows the window.
    press(openQuestion(w), QStringLiteral("Kassér ændringer"));
    WAIT_UNTIL(closed == 1);
    WAIT_UNTIL(!guard);
    EXPECT_EQ(group.window(config.id), nullptr);

    // Nothing pending: closed at once.
    group.open(config.id);
    ASSERT_TRUE(group.window(config.id));
    // Nothing is pending, so the window closes at once and the callback runs before closeAsking
    // returns.
    group.closeAsking(config.id, [&] { ++closed; });
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(group.window(config.id), nullptr);
}

// --- End to end on a real SQLite file ---

TEST_F(WorkspaceWindowTest, ARealSQLiteFileOpensWithItsTablesInTheSidebar)
{
    const QString path = dir.path() + QStringLiteral("/bibliotek.sqlite");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // Two tables and a view, so the sidebar should show two sections with "Tabeller" counting 2.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE bøger(id INTEGER PRIMARY KEY, titel TEXT);"
                               "CREATE TABLE lån(id INTEGER PRIMARY KEY);"
                               "CREATE VIEW udlånte AS SELECT * FROM lån;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto window = openSQLiteFile(QStringLiteral("Bibliotek"), path);
    // The real engine reads these three objects from the file.
    WAIT_UNTIL(window->workspace() && window->workspace()->state().kind == ConnectionState::Kind::connected && window->workspace()->catalog()->objects().size() == 3);
    SidebarModel* model = window->view()->sidebar()->model();
    EXPECT_EQ(model->sectionTitles(), (QStringList{QStringLiteral("Tabeller"), QStringLiteral("Visninger")}));
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("2"));
    // SQLite has no database choice, so the picker is hidden.
    EXPECT_FALSE(window->view()->sidebar()->databasePicker()->isVisible());
    WAIT_UNTIL(window->workspace()->catalog()->server());
    // For SQLite the title is the name and the version, with no database part.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Bibliotek — ") + window->workspace()->catalog()->server()->version);
    window->close();
}

// Closing the window (Ctrl+W; quitting closes each window the same way) while a table tab's
// save waits for another connection's write lock on a real SQLite file: the question is about
// the running save. "Vent" keeps the window until the save is through, then closes it; "Stop
// gemningen" stops the save, which saves nothing, and closes.
TEST_F(WorkspaceWindowTest, ClosingTheWindowWhileASaveWaitsForALockWaitsForItOrStopsIt)
{
    const struct {
        const char* answer;
        const char* stored;
    } cases[] = {{"Vent", "changed"}, {"Stop gemningen", "c1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const QString path = dir.path() + QStringLiteral("/held-%1.sqlite").arg(c.stored);
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &holder), SQLITE_OK);
        // The holder connection creates the row the window will edit, and later holds the lock and
        // reads back the result.
        ASSERT_EQ(sqlite3_exec(holder, "CREATE TABLE t(id INTEGER PRIMARY KEY, code TEXT); INSERT INTO t VALUES (1, 'c1');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        auto window = openSQLiteFile(QStringLiteral("Lager"), path);
        WAIT_UNTIL(window->workspace() && window->workspace()->state().kind == ConnectionState::Kind::connected && window->workspace()->catalog()->objects().size() == 1);
        Workspace* ws = window->workspace();
        ws->openTable(object(QStringLiteral("t")), true);
        TableBrowser* browser = ws->tabList()->selectedTab()->table();
        WAIT_UNTIL(browser->result() && !browser->loading());
        browser->changeSaver()->setLockProbe(std::chrono::milliseconds(50));
        qint64 code = -1;
        // Finds the grid column index of "code" by name; row 0 in that column is then changed.
        for (const GridColumn& column : browser->gridColumns())
            code = column.name == QStringLiteral("code") ? column.index : code;
        browser->setValue(QStringLiteral("changed"), 0, code);
        ASSERT_TRUE(browser->hasUnsavedEdits());

        // BEGIN IMMEDIATE takes SQLite's write lock on the holder connection. The window's save
        // then waits for it.
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        // Posts the commit for this browser, which starts the save that now waits for the lock.
        CommitChangesNotice::shared().post(browser);
        WAIT_UNTIL(browser->changeSaver()->waitsForLock());
        // close() returns false while the question about the running save is open.
        EXPECT_FALSE(window->close());
        QMessageBox* box = openQuestion(window.get());
        ASSERT_TRUE(box);
        EXPECT_EQ(box->informativeText().split(QStringLiteral("\n\n")).constFirst(),
                  QStringLiteral("Ændringerne i “t” er ved at blive gemt. Gemningen venter på en lås, som en anden "
                                 "session holder."));
        press(box, QString::fromUtf8(c.answer));
        // Under "Vent" the window is still open and saving. Rolling back the holder's transaction
        // frees the lock, and the save can go through.
        if (QString::fromUtf8(c.answer) == QStringLiteral("Vent")) {
            QTest::qWait(50);
            EXPECT_TRUE(window->isVisible()) << "the window waits for its save";
            EXPECT_TRUE(browser->changeSaver()->saving());
            ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        WAIT_UNTIL(!window->isVisible());
        // sqlite3_get_autocommit returns 0 while the holder still has an open transaction. That is
        // the case after "Stop gemningen", so it is rolled back before reading the row.
        if (sqlite3_get_autocommit(holder) == 0)
            ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt* read = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(holder, "SELECT code FROM t WHERE id = 1", -1, &read, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)), c.stored);
        sqlite3_finalize(read);
        sqlite3_close(holder);
    }
}

// A right click shows the row's menu and opens nothing: copying a big table's name loads
// no page of it, and the selection stays where it was.
TEST_F(WorkspaceWindowTest, ARightClickOnASidebarRowShowsItsMenuAndOpensNothing)
{
    scriptCatalog(catalog());
    WorkspaceWindow* w = connected(stored(postgres()));
    Workspace* ws = w->workspace();
    SidebarView* sidebar = w->view()->sidebar();
    SidebarModel* model = sidebar->model();
    const QModelIndex books = model->index(0, 0, model->index(0, 0));
    ASSERT_EQ(books.data().toString(), QStringLiteral("bøger"));
    QWidget* viewport = sidebar->list()->viewport();
    QWindow* handle = w->windowHandle();
    // Through the window, as the window system delivers it, so the menu event follows the press.
    const QPoint at = handle->mapFromGlobal(viewport->mapToGlobal(sidebar->list()->visualRect(books).center()));
    // The number of engine requests is recorded, to show later that copying the name sent none.
    const size_t requests = engine().requests().size();

    // The row's menu is the application's active popup while it is open.
    auto openMenu = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
    QTest::mouseClick(handle, Qt::RightButton, {}, at);
    WAIT_UNTIL(openMenu());
    QStringList items;
    for (QAction* a : openMenu()->actions())
        items.append(a->text());
    EXPECT_TRUE(items.contains(QStringLiteral("Kopiér navn"))) << items.join(u'|').toStdString();
    // The right click alone opened no tab and selected no row.
    EXPECT_TRUE(ws->tabList()->tabs().isEmpty());
    EXPECT_FALSE(sidebar->selection());
    EXPECT_TRUE(sidebar->list()->selectionModel()->selectedRows().isEmpty());
    for (QAction* a : openMenu()->actions())
        if (a->text() == QStringLiteral("Kopiér navn"))
            a->trigger();
    // Closing the menu after the trigger lets the copy's clipboard write settle during the wait
    // below.
    openMenu()->close();
    QTest::qWait(50);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("bøger"));
    EXPECT_TRUE(ws->tabList()->tabs().isEmpty()) << "no page of the table was loaded";
    EXPECT_EQ(engine().requests().size(), requests);

    // With a row open, a right click on another leaves the open one selected.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, sidebar->list()->visualRect(books).center());
    ASSERT_EQ(ws->tabList()->tabs().size(), 1);
    const QModelIndex authors = model->index(1, 0, model->index(0, 0));
    QTest::mouseClick(handle, Qt::RightButton, {},
                      handle->mapFromGlobal(viewport->mapToGlobal(sidebar->list()->visualRect(authors).center())));
    WAIT_UNTIL(openMenu());
    openMenu()->close();
    EXPECT_EQ(ws->tabList()->tabs().size(), 1);
    EXPECT_EQ(sidebar->list()->selectionModel()->selectedRows().value(0), books);
    EXPECT_EQ(ws->tabList()->selectedTab()->table()->ref().name, QStringLiteral("bøger"));
}

// A saved SQLite connection whose file is gone (moved, or its drive not mounted) fails and
// says so; nothing is made in its place. Back in place, "Prøv igen" opens it. A file made on
// purpose for a new database still opens as an empty one.
TEST_F(WorkspaceWindowTest, ASavedSQLiteFileThatIsGoneFailsAndMakesNothing)
{
    WorkspaceEnvironment env = environment();
    // The real engine, so opening a missing file is checked against what really happens on disk.
    env.engineCalls = EngineCalls::real();
    // Lists hidden and system entries as well, so a journal or WAL file made beside the database
    // would show up.
    auto folderEntries = [](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "read-write");
        QTemporaryDir folder;
        QTemporaryDir away;
        const QString path = folder.filePath(QStringLiteral("kunder.sqlite"));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE kunder(id INTEGER PRIMARY KEY);", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        const QString moved = away.filePath(QStringLiteral("kunder.sqlite"));
        // The file is moved away after it is made, so the stored path names a file that existed
        // but is now gone.
        ASSERT_TRUE(QFile::rename(path, moved));
        ConnectionConfig config;
        config.name = QStringLiteral("Kunder");
        config.kind = DatabaseKind::sqlite;
        config.sqlitePath = path;
        config.readOnly = readOnly;
        stored(config);

        auto window = std::make_unique<WorkspaceWindow>(config.id, *store, env, app.get());
        window->show();
        WAIT_UNTIL(window->workspace() && kind(window.get()) == ConnectionState::Kind::failed);
        EXPECT_EQ(window->view()->page(), WorkspaceView::Page::failed);
        auto* message = window->view()->pageWidget()->findChild<QLabel*>(QStringLiteral("failureMessage"));
        ASSERT_TRUE(message);
        // The message names the stored path and the likely causes.
        EXPECT_EQ(message->text(), QStringLiteral("Databasefilen %1 findes ikke. Den kan være flyttet eller slettet, "
                                                  "eller drevet, den ligger på, er ikke tilsluttet.")
                                       .arg(path));
        WAIT_UNTIL(message->isVisible());
        // The label is at least as tall as its wrapped text needs, so no line is cut off.
        EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "every line of it shows";
        EXPECT_EQ(folderEntries(folder.path()), QStringList()) << "no file, journal or WAL was made";

        // With the file back, "Prøv igen" connects and finds its one table.
        ASSERT_TRUE(QFile::rename(moved, path));
        for (QPushButton* b : window->view()->pageWidget()->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Prøv igen"))
                b->click();
        WAIT_UNTIL(kind(window.get()) == ConnectionState::Kind::connected && window->workspace()->catalog()->objects().size() == 1);
        window->close();
    }

    // The new-database flow makes its empty file first; that opens as an empty database.
    QTemporaryDir folder;
    const QString fresh = folder.filePath(QStringLiteral("ny.sqlite"));
    // createEmptyDatabaseFile makes the file first. The connection with no name then opens it as
    // an empty database, not as a missing file.
    ASSERT_TRUE(createEmptyDatabaseFile(fresh).has_value());
    ConnectionConfig config;
    config.kind = DatabaseKind::sqlite;
    config.sqlitePath = fresh;
    stored(config);
    auto window = std::make_unique<WorkspaceWindow>(config.id, *store, env, app.get());
    window->show();
    WAIT_UNTIL(window->workspace() && kind(window.get()) == ConnectionState::Kind::connected);
    window->close();
}

}  // namespace

// A separate fixture name, so the screenshots run as their own test with the same setup.
class WorkspaceScreenshots : public WorkspaceWindowTest {};

TEST_F(WorkspaceScreenshots, EachState)
{
    // Without the folder variable, or off the X11 platform, the test is skipped.
    const QString folder = qEnvironmentVariable("OVRIN_SCREENSHOTS");
    if (folder.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "screenshots need OVRIN_SCREENSHOTS and an X server";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Waits 150 ms so that layout and painting settle, then grabs the widget and saves it as a PNG
    // named after the state.
    auto shoot = [&](QWidget* window, const QString& name) {
        QTest::qWait(150);
        const QPixmap image = window->grab();
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
    };
    // Non-ASCII letters in the name, the SSH host and the user, with a red production colour, so
    // the screenshots show them on every page.
    ConnectionConfig config = postgres(QStringLiteral("Bibliotek “Søndergård”"));
    config.environment = ConnectionEnvironment::production;
    config.color = ConnectionColor::red;
    config.useSSH = true;
    config.sshHost = QStringLiteral("bastion.ærø.dk");
    config.user = QStringLiteral("bjørn");
    config.sshKeyPath = dir.path() + QStringLiteral("/id_test");
    QFile key(config.sshKeyPath);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.close();
    stored(config);

    // The connect is held at the gate, so the first shot shows the connecting page.
    engine().closeGate();
    WorkspaceWindow* w = open(config);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    WAIT_UNTIL((engine().waitingAtGate()) == (1));
    shoot(w, QStringLiteral("1-forbinder"));

    engine().failConnect(QStringLiteral("CONNECT"), QStringLiteral("adgangskode mangler"));
    engine().openGate();
    // After the connect leaves the connecting state, each prompt and the failure are put up by
    // hand for their shots.
    WAIT_UNTIL(kind(w) != ConnectionState::Kind::connecting);
    w->workspace()->setState(ConnectionState::needs(ConnectPrompt::databasePassword(QStringLiteral("Forkert adgangskode for “bjørn”"))));
    shoot(w, QStringLiteral("2-adgangskode"));
    w->workspace()->setState(ConnectionState::needs(ConnectPrompt::trustHostKey(
        QStringLiteral("SHA256:q3Zk0xXbTq1m+Kf7Yb2bq8d5jJv8bC6iXrR1Ff2u2pE"), true)));
    shoot(w, QStringLiteral("3-vaertsnoegle-aendret"));
    w->workspace()->setState(ConnectionState::needs(ConnectPrompt::trustHostKey(
        QStringLiteral("SHA256:q3Zk0xXbTq1m+Kf7Yb2bq8d5jJv8bC6iXrR1Ff2u2pE"), false)));
    shoot(w, QStringLiteral("4-vaertsnoegle-ny"));
    w->workspace()->setState(ConnectionState::failed(QStringLiteral("Kunne ikke nå “db.example”: forbindelsen blev afvist (æ, ø, å).")));
    shoot(w, QStringLiteral("5-fejlet"));

    engine().succeedConnect();
    scriptCatalog(catalog());
    w->view()->retry();
    WAIT_UNTIL(kind(w) == ConnectionState::Kind::connected && !w->workspace()->catalog()->objects().isEmpty());
    w->workspace()->openTable(object(QStringLiteral("bøger")), true);
    w->workspace()->newQuery(QStringLiteral("SELECT 1"), QStringLiteral("Forespørgsel “år”"));
    w->workspace()->openTable(object(QStringLiteral("forfattere")), false);
    // The first table tab gets pending edits, so the connected shot shows the dot. The edits are
    // cleared again after quick open.
    w->workspace()->tabList()->tabs()[0]->table()->setEdits(oneChange());
    shoot(w, QStringLiteral("6-forbundet"));
    w->view()->setShowQuickOpen(true);
    WAIT_UNTIL(w->view()->quickOpen());
    QTest::keyClicks(w->view()->quickOpen()->searchField(), QStringLiteral("ø"));
    QTest::qWait(150);
    EXPECT_TRUE(w->view()->quickOpen()->grab().save(folder + QStringLiteral("/7-hurtig-aabning.png")));
    w->view()->setShowQuickOpen(false);
    w->workspace()->tabList()->tabs()[0]->table()->setEdits({});

    // The schema picker's menu, a mark at the shown schema only, on the desktop's palette and a dark one.
    QPalette dark;
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Button, QPalette::Base})
        dark.setColor(role, QColor(0x2b, 0x2b, 0x2b));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        dark.setColor(role, QColor(0xf0, 0xf0, 0xf0));
    SidebarMenu* picker = w->view()->sidebar()->schemaPicker();
    // The first pair copies the menu's palette before it is changed, and the second uses a dark
    // palette built as in the pill test.
    for (const auto& [name, palette] : {std::pair{QStringLiteral("8-skemavaelger-lys"), picker->menu()->palette()},
                                        std::pair{QStringLiteral("9-skemavaelger-moerk"), dark}}) {
        picker->menu()->setPalette(palette);
        // The menu pops up just under the picker and is waited on until visible before it is
        // grabbed.
        picker->menu()->popup(picker->mapToGlobal(QPoint(0, picker->height())));
        WAIT_UNTIL(picker->menu()->isVisible());
        shoot(picker->menu(), name);
        picker->menu()->hide();
    }
}

TEST(PlainText, TooltipsShowMarkupAsWritten)
{
    EXPECT_EQ(plainToolTip(QStringLiteral("bøger")), QStringLiteral("bøger"));
    // plainToolTip escapes the markup. Rendered as HTML, the tooltip then reads back as the
    // literal "<b>x</b>".
    const QString tip = plainToolTip(QStringLiteral("<b>x</b>"));
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;"))) << tip.toStdString();
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(), QStringLiteral("<b>x</b>"));
}
