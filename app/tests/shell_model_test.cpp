// The shell's models without windows: relative dates, the search and sections of the
// connections list, the application model over a real store, command-line files and the
// one-instance hand-over over a real local socket.
#include "connections/AppModel.h"
#include "connections/SampleDatabase.h"
#include "connections/SqliteOpenName.h"
#include "engine_await.h"
#include "platform/Bookmark.h"
#include "platform/FileArguments.h"
#include "platform/MemorySecretStore.h"
#include "shell/ConnectionSections.h"
#include "shell/SingleInstance.h"
#include "ui/RelativeDate.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <future>
#include <memory>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

QDateTime at(int y, int mo, int d, int h = 12, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

struct RelativeCase {
    QDateTime date;
    const char* expected;
};

TEST(RelativeDate, NamesTheLargestWholeUnitPastOrFuture)
{
    const QDateTime now = at(2026, 3, 15, 12, 0, 0);
    const RelativeCase cases[] = {
        {now, "nu"},
        {at(2026, 3, 15, 11, 59, 30), "nu"},
        {at(2026, 3, 15, 11, 59, 0), "for 1 minut siden"},
        {at(2026, 3, 15, 11, 15, 0), "for 45 minutter siden"},
        {at(2026, 3, 15, 11, 0, 0), "for 1 time siden"},
        {at(2026, 3, 14, 13, 0, 0), "for 23 timer siden"},
        {at(2026, 3, 14, 12, 0, 0), "i går"},
        {at(2026, 3, 13, 9, 0, 0), "i forgårs"},
        {at(2026, 3, 12), "for 3 dage siden"},
        {at(2026, 3, 8), "sidste uge"},
        {at(2026, 3, 1), "for 2 uger siden"},
        {at(2026, 2, 15), "sidste måned"},
        {at(2025, 12, 15), "for 3 måneder siden"},
        {at(2025, 3, 15), "sidste år"},
        {at(2021, 3, 14), "for 5 år siden"},
        {at(2026, 3, 15, 12, 10, 0), "om 10 minutter"},
        {at(2026, 3, 15, 14, 0, 0), "om 2 timer"},
        {at(2026, 3, 16), "i morgen"},
        {at(2026, 3, 17), "i overmorgen"},
        {at(2026, 3, 20), "om 5 dage"},
        {at(2026, 4, 15), "næste måned"},
        {at(2027, 4, 1), "næste år"},
    };
    for (const RelativeCase& c : cases)
        EXPECT_EQ(relativeDate(c.date, now).toStdString(), c.expected) << c.date.toString(Qt::ISODate).toStdString();
}

TEST(RelativeDate, MonthsAreCalendarSteps)
{
    // 28 February to 31 March is one whole month; 15 February to 14 March is not.
    EXPECT_EQ(relativeDate(at(2026, 2, 28), at(2026, 3, 31)), QStringLiteral("sidste måned"));
    EXPECT_EQ(relativeDate(at(2026, 2, 15), at(2026, 3, 14)), QStringLiteral("for 3 uger siden"));
}

class SectionsTest : public ::testing::Test {
protected:
    ConnectionConfig add(const QString& name, std::optional<QUuid> group = std::nullopt, const QString& host = QStringLiteral("db"))
    {
        ConnectionConfig c;
        c.name = name;
        c.host = host;
        c.groupID = group;
        connections.append(c);
        return c;
    }
    QUuid group(const QString& name)
    {
        groups.append({QUuid::createUuid(), name});
        return groups.last().id;
    }
    QStringList names(const QString& search) const
    {
        QStringList out;
        for (const ConnectionConfig& c : filteredConnections(connections, groups, search))
            out.append(c.name);
        return out;
    }
    // "title: a, b | …", untitled as "-".
    QString layout(const QString& search = {}) const
    {
        QStringList parts;
        for (const ConnectionSection& s : connectionSections(connections, groups, search)) {
            QStringList items;
            for (const ConnectionConfig& c : s.items)
                items.append(c.name);
            parts.append(s.title.value_or(QStringLiteral("-")) + QStringLiteral(": ") + items.join(QStringLiteral(", ")));
        }
        return parts.join(QStringLiteral(" | "));
    }

    QList<ConnectionConfig> connections;
    QList<ConnectionGroup> groups;
};

TEST_F(SectionsTest, SearchRules)
{
    const QUuid team = group(QStringLiteral("Kunder"));
    add(QStringLiteral("prod-db"));
    add(QStringLiteral("Café"));
    add(QStringLiteral("Cafe\u0301 decomposed"));
    add(QStringLiteral("alpha"), team);
    add(QStringLiteral("beta"), team);
    ConnectionConfig tunnel = add(QStringLiteral("tunnel"));
    connections.last().useSSH = true;
    connections.last().sshHost = QStringLiteral("bastion.example");
    add(QStringLiteral("lost group"), QUuid::createUuid());

    struct Case {
        QString search;
        QStringList expected;
    } cases[] = {
        {QString(), {"prod-db", "Café", "Cafe\u0301 decomposed", "alpha", "beta", "tunnel", "lost group"}},
        {QStringLiteral("PROD"), {"prod-db"}},
        {QStringLiteral("cafe"), {}},
        // Composed and decomposed forms find each other.
        {QStringLiteral("Café"), {"Café", "Cafe\u0301 decomposed"}},
        {QStringLiteral("CAFE\u0301"), {"Café", "Cafe\u0301 decomposed"}},
        // A group's name lists the whole group.
        {QStringLiteral("kund"), {"alpha", "beta"}},
        // The subtitle: the SSH host of a tunnelled connection.
        {QStringLiteral("bastion"), {"tunnel"}},
        // Spaces are part of what is sought.
        {QStringLiteral(" prod"), {}},
        {QStringLiteral("lost group"), {"lost group"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(c.search), c.expected) << c.search.toStdString();
    // A group id that names no group contributes no text.
    groups.append({QUuid::createUuid(), QStringLiteral("Ghost")});
    EXPECT_EQ(names(QStringLiteral("ghost")), QStringList());
}

TEST_F(SectionsTest, UngroupedFirstThenGroupsByNameWithNumbersAsNumbers)
{
    const QUuid t10 = group(QStringLiteral("Test 10"));
    const QUuid beta = group(QStringLiteral("beta"));
    const QUuid alpha = group(QStringLiteral("Alpha"));
    const QUuid t9 = group(QStringLiteral("Test 9"));
    group(QStringLiteral("Empty"));
    add(QStringLiteral("a"), t10);
    add(QStringLiteral("b"), beta);
    add(QStringLiteral("c"), alpha);
    add(QStringLiteral("d"), t9);
    add(QStringLiteral("e"));
    add(QStringLiteral("f"), alpha);
    add(QStringLiteral("g"), QUuid::createUuid());
    EXPECT_EQ(layout(), QStringLiteral("-: e, g | Alpha: c, f | beta: b | Test 9: d | Test 10: a"));
    // A group whose connections all fail the search gets no section.
    EXPECT_EQ(layout(QStringLiteral("test")), QStringLiteral("Test 9: d | Test 10: a"));

    connections.removeIf([](const ConnectionConfig& c) { return !c.groupID || c.name == QLatin1String("g"); });
    EXPECT_EQ(layout().left(8), QStringLiteral("Alpha: c"));
}

TEST_F(SectionsTest, EqualGroupNamesKeepStoredOrder)
{
    const QUuid first = group(QStringLiteral("same"));
    const QUuid second = group(QStringLiteral("SAME"));
    add(QStringLiteral("two"), second);
    add(QStringLiteral("one"), first);
    EXPECT_EQ(layout(), QStringLiteral("same: one | SAME: two"));
}

class AppModelTest : public ::testing::Test {
protected:
    void SetUp() override { SecretStore::setShared(std::make_unique<MemorySecretStore>()); }
    void TearDown() override { SecretStore::setShared(nullptr); }

    QString file(const QString& name)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }

    QTemporaryDir dir;
    QTemporaryDir files;
    ConnectionStore store{dir.path()};
    AppModel app{store};
};

TEST_F(AppModelTest, OpeningAFileRegistersItOnceAndQueuesItEachTime)
{
    const QString path = file(QStringLiteral("shop.sqlite"));
    const QUuid id = app.openSQLite(path).value();
    ASSERT_EQ(store.connections().size(), 1);
    ConnectionConfig c = store.connections().first();
    EXPECT_EQ(c.name, QStringLiteral("shop"));
    EXPECT_EQ(c.kind, DatabaseKind::sqlite);
    EXPECT_EQ(c.sqlitePath, path);
    EXPECT_EQ(c.environment, ConnectionEnvironment::local);
    EXPECT_EQ(c.color, ConnectionColor::teal);
    EXPECT_EQ(c.sqliteBookmark, Bookmark::create(path));

    // Renamed and its bookmark lost: the second opening refreshes the bookmark only.
    c.name = QStringLiteral("Butik");
    c.sqliteBookmark.reset();
    ASSERT_TRUE(store.upsert(c).ok());
    EXPECT_EQ(app.openSQLite(path), id);
    ASSERT_EQ(store.connections().size(), 1);
    EXPECT_EQ(store.connections().first().name, QStringLiteral("Butik"));
    EXPECT_EQ(store.connections().first().sqliteBookmark, Bookmark::create(path));
    EXPECT_EQ(app.pendingOpen(), (QList<QUuid>{id, id}));
}

TEST_F(AppModelTest, OnlySQLiteRecordsWithTheSamePathTextMatch)
{
    const QString path = file(QStringLiteral("archive.tar.db"));
    ConnectionConfig server;
    server.sqlitePath = path;  // a PostgreSQL record, whatever it holds here
    ASSERT_TRUE(store.upsert(server).ok());
    const QUuid id = app.openSQLite(path).value();
    EXPECT_NE(id, server.id);
    EXPECT_EQ(store.connection(id)->name, QStringLiteral("archive.tar"));
    EXPECT_EQ(app.openSQLite(files.path() + QStringLiteral("/./archive.tar.db")), id)
        << "a path is cleaned before it is compared";
    // Another letter case is another path, so another connection.
    file(QStringLiteral("ARCHIVE.tar.db"));
    EXPECT_NE(app.openSQLite(files.filePath(QStringLiteral("ARCHIVE.tar.db"))), id);
    EXPECT_EQ(store.connection(app.openSQLite(file(QStringLiteral("noext"))).value())->name, QStringLiteral("noext"));
}

TEST_F(AppModelTest, ARelativePathIsStoredAbsoluteSoSQLiteNeverReadsItAsAURI)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(files.path());
    file(QStringLiteral("file:x.db"));
    const QUuid id = app.openSQLite(QStringLiteral("file:x.db")).value();
    QDir::setCurrent(previous);
    EXPECT_EQ(store.connection(id)->sqlitePath, files.path() + QStringLiteral("/file:x.db"));
}

TEST_F(AppModelTest, HandedFilesOpenOnlyAbsolutePathsOfExistingRegularFiles)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(files.path());
    file(QStringLiteral("relative.db"));
    const QString good = file(QStringLiteral("good.db"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/environ"), files.filePath(QStringLiteral("environ.db"))));
    const QStringList ignored = {
        QString(),
        QStringLiteral("relative.db"),
        QStringLiteral("./relative.db"),
        QStringLiteral("/proc/self/environ"),
        files.filePath(QStringLiteral("environ.db")),
        files.path(),
        files.filePath(QStringLiteral("missing.db")),
    };
    for (const QString& path : ignored) {
        app.openHandedFiles({path});
        EXPECT_TRUE(store.connections().isEmpty()) << path.toStdString();
        EXPECT_TRUE(app.pendingOpen().isEmpty()) << path.toStdString();
    }
    app.openHandedFiles(ignored + QStringList{good});
    QDir::setCurrent(previous);
    ASSERT_EQ(store.connections().size(), 1);
    EXPECT_EQ(store.connections().first().sqlitePath, good);
    EXPECT_FALSE(QFileInfo::exists(files.filePath(QStringLiteral("missing.db"))));
    EXPECT_TRUE(fileArguments({QStringLiteral("/proc/self/environ")}, QString()).isEmpty());
}

TEST_F(AppModelTest, AFileThatCannotBeSavedIsReportedAndNotQueued)
{
    // A folder where connections.json belongs: the store's write cannot replace it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("connections.json")));
    QSignalSpy failed(&app, &AppModel::storeFailed);
    EXPECT_FALSE(app.openSQLite(file(QStringLiteral("shop.db"))));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_FALSE(failed.first().first().toString().isEmpty());
    EXPECT_TRUE(store.connections().isEmpty());
    EXPECT_TRUE(app.pendingOpen().isEmpty());
}

TEST_F(AppModelTest, EqualValuesNotifyNobody)
{
    QSignalSpy pending(&app, &AppModel::pendingOpenChanged);
    QSignalSpy newConnection(&app, &AppModel::showNewConnectionChanged);
    QSignalSpy import(&app, &AppModel::showImportChanged);
    QSignalSpy editing(&app, &AppModel::editingConnectionChanged);
    app.setPendingOpen({});
    app.setShowNewConnection(false);
    app.setShowImport(false);
    app.setEditingConnection(std::nullopt);
    EXPECT_EQ(pending.count() + newConnection.count() + import.count() + editing.count(), 0);

    ConnectionConfig c;
    app.setShowNewConnection(true);
    app.setShowNewConnection(true);
    app.setShowImport(true);
    app.setEditingConnection(c);
    app.setEditingConnection(c);
    EXPECT_EQ(newConnection.count(), 1);
    EXPECT_EQ(import.count(), 1);
    EXPECT_EQ(editing.count(), 1);
    c.port = 6543;
    app.setEditingConnection(c);
    EXPECT_EQ(editing.count(), 2);
}

TEST_F(AppModelTest, TheSampleDatabaseIsQueuedOnceBuilt)
{
    app.openSample(true);
    QTRY_COMPARE_WITH_TIMEOUT(app.pendingOpen().size(), 1, 60000);
    const std::optional<ConnectionConfig> sample = store.connection(app.pendingOpen().first());
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->name, SampleDatabase::recipe(true).connectionName);
    EXPECT_TRUE(QFileInfo::exists(sample->sqlitePath));
}

// A saved file reaches SQLite as a path, and opening never creates a missing file.
TEST(SqliteOpenName, APathIsAPathAndAMissingFileStaysMissing)
{
    QTemporaryDir dir;
    // Given as SQLite would read a URI: relative, beginning with "file:", with parameters.
    const QString odd = QStringLiteral("file:a?mode=memory&vfs=unix-none#x %41 æ.db");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QString openName[] = {sqliteOpenName(odd, false), sqliteOpenName(odd, true)};
    QDir::setCurrent(previous);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(dir.filePath(odd)).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    for (bool readOnly : {false, true}) {
        const QJsonObject options{{QStringLiteral("kind"), QStringLiteral("sqlite")},
                                  {QStringLiteral("path"), openName[readOnly ? 1 : 0]},
                                  {QStringLiteral("readonly"), readOnly}};
        auto connected = awaitConnect(options, Dialect::sqlite);
        ASSERT_TRUE(connected.outcome && connected.outcome->ok()) << readOnly;
        auto rows = awaitQuery(*connected.outcome->value(), QStringLiteral("SELECT x FROM t"));
        ASSERT_TRUE(rows.outcome && rows.outcome->ok());
        EXPECT_EQ(rows.outcome->value()->rowCount(), 2);
        connected.outcome->value()->close();
    }

    const QString missing = dir.filePath(QStringLiteral("missing.db"));
    const QJsonObject options{{QStringLiteral("kind"), QStringLiteral("sqlite")},
                              {QStringLiteral("path"), sqliteOpenName(missing, false)}};
    auto refused = awaitConnect(options, Dialect::sqlite);
    ASSERT_TRUE(refused.outcome);
    EXPECT_FALSE(refused.outcome->ok());
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(FileArguments, OnlyExistingFilesAsAbsolutePathsInOrder)
{
    QTemporaryDir dir;
    for (const char* name : {"a.db", "b.sqlite", "with space.db"}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        f.open(QIODevice::WriteOnly);
    }
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    const QStringList arguments{
        QStringLiteral("b.sqlite"),
        QStringLiteral("https://example.com/a.db"),
        QStringLiteral("--verbose"),
        QStringLiteral("missing.db"),
        QStringLiteral("folder"),
        QUrl::fromLocalFile(dir.filePath(QStringLiteral("with space.db"))).toString(),
        dir.filePath(QStringLiteral("a.db")),
        QStringLiteral("./a.db"),
        QString(),
    };
    EXPECT_EQ(fileArguments(arguments, dir.path()),
              (QStringList{dir.filePath(QStringLiteral("b.sqlite")), dir.filePath(QStringLiteral("with space.db")),
                           dir.filePath(QStringLiteral("a.db")), dir.filePath(QStringLiteral("a.db"))}));
}

TEST(SingleInstance, ALaterLaunchHandsItsFilesToTheFirst)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("ovrin.socket"));
    SingleInstance first(socket);
    ASSERT_FALSE(first.handOverOrListen({}));
    ASSERT_TRUE(first.isListening());
    QSignalSpy activated(&first, &SingleInstance::activated);

    // The later launch blocks while it waits for the answer, so it runs on its own thread.
    const QStringList files{QStringLiteral("/tmp/a.db"), QStringLiteral("/tmp/ø b.db")};
    std::future<bool> second = std::async(std::launch::async, [&] {
        SingleInstance later(socket);
        return later.handOverOrListen(files);
    });
    QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 20000);
    EXPECT_EQ(activated.first().first().toStringList(), files);
    while (second.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents();
    EXPECT_TRUE(second.get());
}

// Two sessions of one user have two runtime folders but one data folder: a launch from the
// other session hands over through the socket the data folder's lock names, and when that
// instance cannot be reached, it does not start beside it.
TEST(SingleInstance, ALaunchFromAnotherSessionHandsOverThroughTheDataFolderOrDoesNotStart)
{
    QTemporaryDir data;
    QTemporaryDir sessionA;
    QTemporaryDir sessionB;
    const QString socketA = sessionA.filePath(QStringLiteral("ovrin.socket"));
    const QString socketB = sessionB.filePath(QStringLiteral("ovrin.socket"));
    auto first = std::make_unique<SingleInstance>(socketA, data.path());
    ASSERT_FALSE(first->handOverOrListen({}));
    ASSERT_TRUE(first->isListening());
    EXPECT_FALSE(first->dataFolderInUse());
    QSignalSpy activated(first.get(), &SingleInstance::activated);

    const QStringList files{QStringLiteral("/tmp/e.db")};
    std::future<bool> other = std::async(std::launch::async, [&] {
        SingleInstance later(socketB, data.path());
        return later.handOverOrListen(files) && !later.isListening();
    });
    while (other.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents();
    EXPECT_TRUE(other.get());
    QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 20000);
    EXPECT_EQ(activated.first().first().toStringList(), files);

    // The first instance cannot be reached (its socket is gone): the launch does not start.
    ASSERT_TRUE(QFile::remove(socketA));
    {
        SingleInstance blocked(socketB, data.path());
        EXPECT_FALSE(blocked.handOverOrListen(files));
        EXPECT_TRUE(blocked.dataFolderInUse());
        EXPECT_FALSE(blocked.isListening());
    }

    // Once the first has ended, the folder is free for the next launch.
    first.reset();
    SingleInstance next(socketB, data.path());
    EXPECT_FALSE(next.handOverOrListen({}));
    EXPECT_FALSE(next.dataFolderInUse());
    EXPECT_TRUE(next.isListening());
}

// A launch right after a crash: the ended instance's lock (naming this session's own socket)
// is dropped a moment later, when the dying process is gone; the launch waits for it and starts.
TEST(SingleInstance, ALockThatIsDroppedMomentsLaterDoesNotStopTheLaunch)
{
    QTemporaryDir data;
    QTemporaryDir session;
    const QString socket = session.filePath(QStringLiteral("ovrin.socket"));
    const QByteArray lockPath = QFile::encodeName(data.filePath(QStringLiteral("instance.lock")));
    const int held = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const QByteArray recorded = QFile::encodeName(socket);
    ASSERT_EQ(::write(held, recorded.constData(), size_t(recorded.size())), recorded.size());
    std::thread ending([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(held);
    });

    SingleInstance launch(socket, data.path());
    EXPECT_FALSE(launch.handOverOrListen({}));
    ending.join();
    EXPECT_FALSE(launch.dataFolderInUse());
    EXPECT_TRUE(launch.isListening());
}

// Peers that go away without a whole message, or send far too much, are dropped without an
// activation, and the instance goes on answering real launches.
TEST(SingleInstance, BrokenPeersAreDroppedAndLaterLaunchesStillHandOver)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("ovrin.socket"));
    SingleInstance first(socket);
    ASSERT_FALSE(first.handOverOrListen({}));
    QSignalSpy activated(&first, &SingleInstance::activated);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket);
    std::memcpy(address.sun_path, path.constData(), path.size());
    const QByteArray tooMuch((1 << 20) + 4096, '[');
    for (const QByteArray& sent : {QByteArray(), QByteArray("[\"/tmp/half"), tooMuch}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        qsizetype written = 0;
        // The instance reads on this thread, so the sender gives way to its event loop.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                while (written < sent.size()) {
                    const ssize_t n = ::send(fd, sent.constData() + written, sent.size() - written, MSG_NOSIGNAL);
                    if (n <= 0)
                        return errno != EAGAIN;
                    written += n;
                }
                return true;
            }(),
            20000);
        ::close(fd);
    }
    const QStringList files{QStringLiteral("/tmp/c.db")};
    std::future<bool> second = std::async(std::launch::async, [&] {
        SingleInstance later(socket);
        return later.handOverOrListen(files);
    });
    while (second.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents();
    EXPECT_TRUE(second.get());
    QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 20000);
    EXPECT_EQ(activated.first().first().toStringList(), files);
}

// An instance that stopped answering is replaced; when it ends at last, the socket of the one
// that took over stays and goes on answering.
TEST(SingleInstance, AnEndingInstanceLeavesTheSocketOfTheOneThatTookOver)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("ovrin.socket"));
    auto stale = std::make_unique<SingleInstance>(socket);
    ASSERT_FALSE(stale->handOverOrListen({}));
    // Gone from the folder, as when a launch found it silent and took the place.
    ASSERT_TRUE(QFile::remove(socket));
    SingleInstance current(socket);
    ASSERT_FALSE(current.handOverOrListen({}));
    QSignalSpy activated(&current, &SingleInstance::activated);

    stale.reset();
    ASSERT_TRUE(QFileInfo::exists(socket));
    std::future<bool> later = std::async(std::launch::async, [&] {
        SingleInstance launch(socket);
        return launch.handOverOrListen({QStringLiteral("/tmp/d.db")});
    });
    while (later.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents();
    EXPECT_TRUE(later.get());
    QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 20000);
}

TEST(SingleInstance, ASocketLeftByAProcessThatIsGoneIsTakenOver)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("ovrin.socket"));
    // A bound socket whose process went away without removing it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket);
    std::memcpy(address.sun_path, path.constData(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socket));

    SingleInstance instance(socket);
    EXPECT_FALSE(instance.handOverOrListen({}));
    EXPECT_TRUE(instance.isListening());
}

}  // namespace
