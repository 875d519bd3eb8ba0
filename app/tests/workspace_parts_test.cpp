// The parts a workspace is made of, each on its own: the tab list, the catalog (over a real
// SQLite file) and the saved query tabs (in a real folder). What the window does with them
// together is in workspace_test.cpp.
#include "browser/TableBrowser.h"
#include "editor/QueryDocument.h"
#include "fake_tab_host.h"
#include "platform/Settings.h"
#include "workspace/Catalog.h"
#include "workspace/SavedQueries.h"
#include "workspace/SavedQueryTabs.h"
#include "workspace/TabList.h"
#include "workspace/WorkspaceTab.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

WorkspaceTab* queryTab(TabHost* host, const QString& text = QString())
{
    return new WorkspaceTab(new QueryDocument(QStringLiteral("q"), text, host));
}

WorkspaceTab* tableTab(TabHost* host, const QString& name)
{
    return new WorkspaceTab(new TableBrowser(TableRef{QStringLiteral("main"), name, ObjectKind::table}, host), false);
}

QStringList names(const QList<DBObject>& objects)
{
    QStringList n;
    for (const DBObject& o : objects)
        n.append(o.name);
    return n;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// --- TabList ---

TEST(TabList, CloseSelectsTheNeighbour)
{
    FakeTabHost host;
    TabList list;
    for (int i = 0; i < 3; ++i)
        list.insert(queryTab(&host), list.tabs().size());
    const QList<WorkspaceTab*> t = list.tabs();

    list.setSelectedTabID(t[0]->id());
    list.close(t[0]);  // first of three: the former second
    EXPECT_EQ(list.selectedTabID(), t[1]->id());
    list.close(t[0]);  // no longer there: nothing
    EXPECT_EQ(list.tabs().size(), 2);

    list.setSelectedTabID(t[2]->id());
    list.close(t[1]);  // unselected: selection kept
    EXPECT_EQ(list.selectedTabID(), t[2]->id());

    WorkspaceTab* last = queryTab(&host);
    list.insert(last, list.tabs().size());
    list.setSelectedTabID(last->id());
    list.close(last);  // selected last: the one before it
    EXPECT_EQ(list.selectedTabID(), t[2]->id());
    list.close(t[2]);
    EXPECT_TRUE(list.tabs().isEmpty());
    EXPECT_FALSE(list.selectedTabID());
}

TEST(TabList, SelectAdjacentWraps)
{
    FakeTabHost host;
    TabList list;
    list.selectAdjacent(1);
    for (int i = 0; i < 3; ++i)
        list.insert(queryTab(&host), list.tabs().size());
    const QList<WorkspaceTab*> t = list.tabs();
    list.setSelectedTabID(t[2]->id());
    list.selectAdjacent(1);
    EXPECT_EQ(list.selectedTabID(), t[0]->id());
    list.selectAdjacent(-1);
    EXPECT_EQ(list.selectedTabID(), t[2]->id());
    list.setSelectedTabID(std::nullopt);
    list.selectAdjacent(1);
    EXPECT_FALSE(list.selectedTabID());
}

// Each change is told once, and only a real change is told.
TEST(TabList, ChangesAreToldOnce)
{
    FakeTabHost host;
    TabList list;
    QSignalSpy tabs(&list, &TabList::tabsChanged);
    QSignalSpy selected(&list, &TabList::selectedTabIDChanged);
    WorkspaceTab* query = queryTab(&host);
    WorkspaceTab* table = tableTab(&host, QStringLiteral("a"));
    list.insert(query, 0);
    list.insert(table, 0);  // clamped: first
    EXPECT_EQ(list.tabs(), (QList<WorkspaceTab*>{table, query}));
    EXPECT_EQ(query->parent(), &list);
    EXPECT_EQ(tabs.count(), 2);
    list.setSelectedTabID(table->id());
    list.setSelectedTabID(table->id());
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(list.queryCount(), 1);

    // Another database: the table tab goes, and the query tab is selected in its place.
    QPointer<WorkspaceTab> gone = table;
    list.keepQueryTabs();
    EXPECT_EQ(list.tabs(), QList<WorkspaceTab*>{query});
    EXPECT_EQ(list.selectedTabID(), query->id());
    EXPECT_EQ(tabs.count(), 3);
    list.keepQueryTabs();
    EXPECT_EQ(tabs.count(), 3);
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone) << "a tab that left the list is deleted once the views are done with it";

    // Appended tabs: the first is selected when none is.
    list.setSelectedTabID(QUuid::createUuid());
    WorkspaceTab* a = queryTab(&host);
    WorkspaceTab* b = queryTab(&host);
    list.append({a, b});
    EXPECT_EQ(list.tabs(), (QList<WorkspaceTab*>{query, a, b}));
    EXPECT_EQ(list.selectedTabID(), a->id());
    list.append({});
    EXPECT_EQ(list.selectedTabID(), a->id());
}

// --- Catalog ---

class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(host.open(dir.filePath(QStringLiteral("c.sqlite"))));
        ASSERT_TRUE(host.run(QStringLiteral("CREATE TABLE ordrer (id INTEGER PRIMARY KEY)")));
        ASSERT_TRUE(host.run(QStringLiteral("CREATE TABLE kunder (id INTEGER PRIMARY KEY)")));
        ASSERT_TRUE(host.run(QStringLiteral("CREATE VIEW store_ordrer AS SELECT * FROM ordrer")));
    }

    // Runs a step and waits until its `done` has run.
    static void await(const std::function<void(std::function<void()>)>& step)
    {
        bool done = false;
        step([&done] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    }

    QTemporaryDir dir;
    FakeTabHost host;
    Settings settings{dir.filePath(QStringLiteral("settings.ini"))};
    Catalog catalog{[this] { return host.connection; }, [] { return DatabaseKind::sqlite; }, settings};
};

TEST_F(CatalogTest, LoadAllReadsTheFileAndPicksMain)
{
    QSignalSpy objects(&catalog, &Catalog::objectsChanged);
    QSignalSpy loading(&catalog, &Catalog::objectsLoadingChanged);
    await([this](auto done) { catalog.loadAll(done); });
    ASSERT_TRUE(catalog.server());
    EXPECT_TRUE(catalog.databases().isEmpty()) << "a file has no databases to pick";
    EXPECT_TRUE(catalog.schemas().contains(QStringLiteral("main")));
    EXPECT_EQ(catalog.currentSchema(), QStringLiteral("main"));
    EXPECT_FALSE(catalog.objectsLoading());
    EXPECT_FALSE(catalog.objectsError());
    EXPECT_EQ(objects.count(), 1);
    EXPECT_EQ(loading.count(), 2);
    QStringList sorted = names(catalog.objects());
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{QStringLiteral("kunder"), QStringLiteral("ordrer"), QStringLiteral("store_ordrer")}));
    EXPECT_EQ(catalog.objectNames(), names(catalog.objects()));

    catalog.setSidebarFilter(QStringLiteral("ORDRER"));
    QStringList visible = names(catalog.visibleObjects());
    visible.sort();
    EXPECT_EQ(visible, (QStringList{QStringLiteral("ordrer"), QStringLiteral("store_ordrer")}));

    // Read again, nothing changed: nothing told.
    await([this](auto done) { catalog.loadObjects(done); });
    EXPECT_EQ(objects.count(), 1);
}

TEST_F(CatalogTest, AnswersForAConnectionThatWentAreDropped)
{
    const EngineConnection::Pointer open = host.connection;
    host.connection.reset();
    // Without a connection a step ends at once and asks nothing.
    bool ended = false;
    catalog.loadAll([&ended] { ended = true; });
    EXPECT_TRUE(ended);
    catalog.loadObjects([&ended] { ended = false; });
    EXPECT_FALSE(ended);
    EXPECT_FALSE(catalog.objectsLoading());

    // Asked on one connection, answered after the window let it go.
    host.connection = open;
    QSignalSpy objects(&catalog, &Catalog::objectsChanged);
    bool done = false;
    catalog.loadObjects([&done] { done = true; });
    EXPECT_TRUE(catalog.objectsLoading());
    host.connection.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(objects.count(), 0);
    EXPECT_TRUE(catalog.objects().isEmpty());
    catalog.stopLoading();
    EXPECT_FALSE(catalog.objectsLoading());
    open->close();
}

// --- SavedQueryTabs ---

TEST(SavedQueryTabs, NothingIsWrittenBeforeTheFileWasReadThenTheTabsAreKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Queries/q.json"));
    FakeTabHost host;
    TabList list;
    SavedQueryTabs saved([path] { return path; }, list,
                         [&host](const SavedQuery& q) { return new WorkspaceTab(new QueryDocument(q.id, q.title, q.text, &host)); },
                         std::chrono::milliseconds(20));
    WorkspaceTab* typed = queryTab(&host, QStringLiteral("SELECT 0"));
    list.insert(typed, 0);

    // Not read yet: the texts are refused, the file is not made.
    std::optional<Expected<void, QString>> before;
    saved.save([&before](const Expected<void, QString>& r) { before = r; });
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->has_value());
    EXPECT_FALSE(QFile::exists(path));

    const QList<SavedQuery> file{{QUuid::createUuid(), QStringLiteral("Rapport"), QStringLiteral("SELECT 1")},
                                 {QUuid::createUuid(), QStringLiteral("Tom"), QStringLiteral("  ")}};
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Queries"))));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(SavedQueries::encode(file));
    }
    bool restored = false;
    saved.restore([&restored] { restored = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return restored; }, 10000));
    ASSERT_EQ(list.tabs().size(), 3);
    EXPECT_EQ(list.tabs()[1]->query()->id(), file[0].id);
    EXPECT_EQ(list.tabs()[2]->query()->title(), QStringLiteral("Tom"));
    EXPECT_EQ(list.selectedTabID(), list.tabs()[1]->id());
    // The typed tab is not in the file yet: a write follows after the quiet time.
    EXPECT_TRUE(saved.scheduled());
    QSignalSpy written(&saved, &SavedQueryTabs::saved);
    ASSERT_TRUE(written.wait(10000));
    EXPECT_EQ(readFile(path), SavedQueries::encode({{typed->query()->id(), QStringLiteral("q"), QStringLiteral("SELECT 0")}, file[0]}));

    // The file holds these very texts: the answer comes at once.
    std::optional<Expected<void, QString>> again;
    saved.save([&again](const Expected<void, QString>& r) { again = r; });
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->has_value());
}

// Every tab of the file comes back, however many (3,000 written by another program, or by
// hand), and a file that reads fine stays where it is: the next write holds them all. An
// unreadable file is kept aside with a notice that says where, and the next write holds the
// window's tabs only, beside it.
TEST(SavedQueryTabs, EveryTabComesBackAndOnlyAnUnreadableFileIsKeptAside)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Queries"))));
    const QString path = dir.filePath(QStringLiteral("Queries/q.json"));
    QList<SavedQuery> many;
    for (int i = 0; i < 3000; ++i)
        many.append({QUuid::createUuid(), QStringLiteral("Fane %1").arg(i), QStringLiteral("SELECT %1").arg(i)});
    const struct {
        const char* what;
        QByteArray bytes;
        qsizetype restored;
        QString notice;  // with %1 for where the file is kept; empty when it is not
        QString detail;  // the reader's reason
    } cases[] = {
        {"3,000 tabs", SavedQueries::encode(many), 3000, QString(), QString()},
        {"101 tabs", SavedQueries::encode(many.first(101)), 101, QString(), QString()},
        {"an unreadable file", QByteArray("[{\"id\": 1}]"), 0,
         QStringLiteral("Filen med forespørgselsfanerne kunne ikke læses. Den er gemt som %1, og vinduet åbner uden fanerne."),
         QStringLiteral("Forventede et UUID ved \"[0].id\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bytes);
        }
        FakeTabHost host;
        TabList list;
        SavedQueryTabs saved([path] { return path; }, list,
                             [&host](const SavedQuery& q) { return new WorkspaceTab(new QueryDocument(q.id, q.title, q.text, &host)); },
                             std::chrono::milliseconds(20));
        QSignalSpy notRestored(&saved, &SavedQueryTabs::notRestored);
        bool restored = false;
        saved.restore([&restored] { restored = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return restored; }, 10000));
        ASSERT_EQ(list.tabs().size(), c.restored);
        if (c.restored > 0) {
            EXPECT_EQ(list.tabs().first()->query()->id(), many.first().id);
            EXPECT_EQ(list.tabs().last()->query()->id(), many[c.restored - 1].id);
            EXPECT_EQ(list.tabs().last()->query()->title(), QStringLiteral("Fane %1").arg(c.restored - 1));
            EXPECT_EQ(list.tabs().last()->query()->text(), QStringLiteral("SELECT %1").arg(c.restored - 1));
        }
        const QStringList aside = QDir(dir.filePath(QStringLiteral("Queries"))).entryList({QStringLiteral("q.json.unreadable-*")});
        if (c.notice.isEmpty()) {
            EXPECT_TRUE(aside.isEmpty()) << "a file that reads fine is not unreadable";
            EXPECT_EQ(notRestored.count(), 0);
            EXPECT_EQ(readFile(path), c.bytes);
        } else {
            ASSERT_EQ(aside.size(), 1);
            const QString asidePath = dir.filePath(QStringLiteral("Queries/") + aside[0]);
            EXPECT_EQ(readFile(asidePath), c.bytes);
            ASSERT_EQ(notRestored.count(), 1);
            EXPECT_EQ(notRestored[0][0].toString(), c.notice.arg(QDir::toNativeSeparators(asidePath)));
            EXPECT_EQ(notRestored[0][1].toString(), c.detail);
            QFile::remove(asidePath);
        }

        // The next write holds every tab of the window.
        list.tabs().isEmpty() ? list.insert(queryTab(&host, QStringLiteral("SELECT 0")), 0)
                              : list.tabs().first()->query()->setText(QStringLiteral("SELECT 'ændret'"));
        std::optional<Expected<void, QString>> written;
        saved.save([&written](const Expected<void, QString>& r) { written = r; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return written.has_value(); }, 10000));
        ASSERT_TRUE(written->has_value()) << written->error().toStdString();
        EXPECT_EQ(SavedQueries::decode(readFile(path))->size(), std::max<qsizetype>(c.restored, 1));
    }
}
