// The shell's models without windows: relative dates, the search and sections of the
// connections list, the application model over a real store, command-line files and the
// one-instance hand-over over a real local socket.
#include "base/VisibleName.h"
#include "connections/AppModel.h"
#include "connections/SampleDatabase.h"
#include "connections/SQLiteOpenName.h"
#include "engine_await.h"
#include "platform/Bookmark.h"
#include "platform/FileArguments.h"
#include "platform/MemorySecretStore.h"
#include "shell/ConnectionListModel.h"
#include "shell/ConnectionSections.h"
#include "shell/SingleInstance.h"
#include "ui/RelativeDate.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
    ASSERT_TRUE(store.upsert(c).has_value());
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
    ASSERT_TRUE(store.upsert(server).has_value());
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

// A hand-over of thousands of paths naming hundreds of files (a launch with a whole folder's
// files, each named several times): each file opens once, at most `maxHandedFiles` of them,
// in the order named, and the rest are named in one message.
TEST_F(AppModelTest, AHandOverOpensEachFileOnceAndAtMostSoMany)
{
    QStringList distinct;
    for (int i = 0; i < 300; ++i)
        distinct << file(QStringLiteral("fil%1.db").arg(i, 3, 10, QLatin1Char('0')));
    QStringList handed;
    for (int round = 0; round < 33; ++round)
        handed += distinct;
    handed.insert(1, distinct.first());
    QSignalSpy left(&app, &AppModel::handedFilesLeft);
    app.openHandedFiles(handed);

    ASSERT_EQ(store.connections().size(), AppModel::maxHandedFiles);
    QList<QUuid> expected;
    for (qsizetype i = 0; i < AppModel::maxHandedFiles; ++i) {
        EXPECT_EQ(store.connections().at(i).sqlitePath, distinct.at(i));
        expected.append(store.connections().at(i).id);
    }
    EXPECT_EQ(app.pendingOpen(), expected);
    ASSERT_EQ(left.count(), 1);
    EXPECT_EQ(left.first().first().toString(),
              QStringLiteral("Ovrin åbner højst 20 filer ad gangen. 280 filer blev ikke åbnet: fil020.db, fil021.db, "
                             "fil022.db, fil023.db, fil024.db, fil025.db, fil026.db, fil027.db, fil028.db, fil029.db "
                             "… og 270 flere."));

    // Within the limit nothing is said.
    app.setPendingOpen({});
    app.openHandedFiles(distinct.first(AppModel::maxHandedFiles));
    EXPECT_EQ(app.pendingOpen().size(), AppModel::maxHandedFiles);
    EXPECT_EQ(left.count(), 1);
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

// --- Names as the connections list, titles and pickers show them ---

QString utf16(const char16_t* characters)
{
    return QStringView(characters).toString();
}

// Names that differ never read alike: a joiner between Latin letters, U+034F, a variation
// selector that selects nothing, a Hangul filler and tags outside a flag draw as nothing, so
// each shows as its code, as does a control character (ESC and BEL in a file name). Where a
// joiner, a selector or tags change what is drawn they stay: emoji sequences, conjuncts and
// joining letters, the flags of England, Scotland and Wales.
TEST(ShownName, NamesThatDifferNeverReadAlikeAndJoinersThatJoinStay)
{
    const struct {
        QString stored;
        QString shown;
    } cases[] = {
        {QStringLiteral("prod"), QStringLiteral("prod")},
        {utf16(u"pro\u200Dd"), QStringLiteral("pro<U+200D>d")},
        {utf16(u"pro\u200Cd"), QStringLiteral("pro<U+200C>d")},
        {utf16(u"pro\u034Fd"), QStringLiteral("pro<U+034F>d")},
        {utf16(u"prod\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"),
         QStringLiteral("prod<U+E0067><U+E0062><U+E0065><U+E006E><U+E0067><U+E007F>")},
        {utf16(u"pro\uFE0Fd"), QStringLiteral("pro<U+FE0F>d")},
        {utf16(u"pro\u3164d"), QStringLiteral("pro<U+3164>d")},
        {utf16(u"\u200Dprod\u200C"), QStringLiteral("<U+200D>prod<U+200C>")},
        {utf16(u"p\u200D\u200Drod"), QStringLiteral("p<U+200D><U+200D>rod")},
        {QStringLiteral("rapport\x1B[2Jx\x07.db"), QStringLiteral("rapport<U+001B>[2Jx<U+0007>.db")},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b\x7F") + QChar(0x85) + QStringLiteral("\tc"),
         QStringLiteral("a<U+0000>b<U+007F><U+0085>\tc")},
        // An emoji sequence needs nothing further: the ZWJ and the selector add nothing after
        // a pictograph that is an emoji already, or before a letter.
        {utf16(u"\U0001F600\uFE0F\u200Dx"), QStringLiteral("\U0001F600<U+FE0F><U+200D>x")},
        // A black flag with tags that name no flag shows them.
        {utf16(u"\U0001F3F4\U000E0067\U000E0062\U000E007F"), QStringLiteral("\U0001F3F4<U+E0067><U+E0062><U+E007F>")},
        // A database's name whose bytes are not UTF-8 comes byte-coded, and reads as a cell does.
        {utf16(u"t\U0010FFE6"), QStringLiteral("t<0xE6>")},
        {utf16(u"n\U0010FFF8\U0010FF80\nx"), QStringLiteral("n<0xF8><0x80><U+000A>x")},
    };
    const QString kept[] = {
        utf16(u"\U0001F469\u200D\U0001F4BB dev"),                                          // woman technologist
        utf16(u"\U0001F44B\U0001F3FD\u200D\u2640\uFE0F"),                                  // a skin tone, then a ZWJ
        utf16(u"\u2764\uFE0F drift"),                                                      // emoji presentation of a text heart
        utf16(u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"),  // England
        utf16(u"\u0915\u094D\u200D\u0937"),                                                // Devanagari half form
        utf16(u"\u0915\u094D\u200C\u0937"),                                                // explicit virama
        utf16(u"\u0930\u200D\u094D\u092F"),                                                // eyelash ra
        utf16(u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"),                        // Persian, a ZWNJ between joining letters
        utf16(u"\u0647\u200D"),                                                            // an Arabic letter joined to nothing
        utf16(u"\u1820\u180B"),                                                            // a Mongolian letter's variant
        utf16(u"t\uFFFD"),                                                                 // a real U+FFFD
    };
    QStringList shown;
    for (const auto& c : cases) {
        EXPECT_EQ(visibleName(c.stored), c.shown) << c.shown.toStdString();
        shown.append(visibleName(c.stored));
    }
    for (const QString& name : kept) {
        EXPECT_EQ(visibleName(name), name) << name.toStdString();
        shown.append(visibleName(name));
    }
    EXPECT_EQ(QSet<QString>(shown.cbegin(), shown.cend()).size(), shown.size()) << "two names read alike";

    // The connections list's rows read so, on the accessibility bus too.
    QList<ConnectionConfig> connections;
    ConnectionSectionRows section;
    for (const auto& c : cases) {
        ConnectionConfig config;
        config.name = c.stored;
        section.items.append(connections.size());
        connections.append(config);
    }
    ConnectionListModel model;
    model.setSections(connections, {section}, QDateTime::currentDateTime());
    for (int row = 0; row < int(std::size(cases)); ++row)
        EXPECT_EQ(model.index(row + (section.title ? 1 : 0)).data(Qt::AccessibleTextRole).toString(), cases[row].shown);
}

// A name is cut to what a row, title or tab can show before anything lays it out: after the
// last whole character that fits in `shownNameLength`, a letter with its marks and an emoji
// sequence kept whole, never half a surrogate pair; a letter with more marks than that is cut
// inside. Shorter names are shown whole.
TEST(ShownName, ALongNameIsCutAtAWholeCharacterBeforeItIsLaidOut)
{
    const QString ellipsis(QChar(0x2026));
    const QString decomposed = utf16(u"e\u0301");
    const QString family = utf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467");  // 8 units
    const struct {
        const char* what;
        QString stored;
        QString shown;
    } cases[] = {
        {"fits", QString(shownNameLength, u'x'), QString(shownNameLength, u'x')},
        {"one too many", QString(shownNameLength + 1, u'x'), QString(shownNameLength, u'x') + ellipsis},
        {"a megabyte", QStringLiteral("Kunde ").repeated(1000000 / 6), QStringLiteral("Kunde ").repeated(166) + QStringLiteral("Kund") + ellipsis},
        {"marks kept with their letter", QString(shownNameLength - 1, u'x') + decomposed, QString(shownNameLength - 1, u'x') + ellipsis},
        {"an emoji sequence kept whole", QString(shownNameLength - 4, u'x') + family + QStringLiteral("y"),
         QString(shownNameLength - 4, u'x') + ellipsis},
        {"50,000 marks on one letter", QStringLiteral("a") + QString(50000, QChar(0x0301)),
         QStringLiteral("a") + QString(shownNameLength - 1, QChar(0x0301)) + ellipsis},
        {"a pair never halved", QStringLiteral("a") + utf16(u"\U000101FD").repeated(600),
         QStringLiteral("a") + utf16(u"\U000101FD").repeated(499) + ellipsis},
        {"codes after the cut", QString(shownNameLength, u'x') + QChar(0x200B), QString(shownNameLength, u'x') + ellipsis},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(visibleName(c.stored), c.shown) << visibleName(c.stored).size();
    }
    // Inside a message a name is cut shorter, the same way.
    EXPECT_EQ(visibleName(QString(79, u'x') + decomposed, 80), QString(79, u'x') + ellipsis);
    EXPECT_EQ(visibleName(utf16(u"pro\u200Dd"), 80), QStringLiteral("pro<U+200D>d"));
}

// A saved file reaches SQLite as a path, and opening never creates a missing file.
TEST(SQLiteOpenName, APathIsAPathAndAMissingFileStaysMissing)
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
        ASSERT_TRUE(connected.outcome && connected.outcome->has_value()) << readOnly;
        auto rows = awaitQuery(*connected.outcome->value(), QStringLiteral("SELECT x FROM t"));
        ASSERT_TRUE(rows.outcome && rows.outcome->has_value());
        EXPECT_EQ(rows.outcome->value()->rowCount(), 2);
        connected.outcome->value()->close();
    }

    const QString missing = dir.filePath(QStringLiteral("missing.db"));
    const QJsonObject options{{QStringLiteral("kind"), QStringLiteral("sqlite")},
                              {QStringLiteral("path"), sqliteOpenName(missing, false)}};
    auto refused = awaitConnect(options, Dialect::sqlite);
    ASSERT_TRUE(refused.outcome);
    EXPECT_FALSE(refused.outcome->has_value());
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

// A file name whose bytes are not UTF-8 has no text: decoded, it would name the file whose
// name holds U+FFFD instead. It is left out, and said; the other arguments stay as they are.
TEST(FileArguments, AnArgumentThatIsNotUtf8IsLeftOutNotDecoded)
{
    const char* argv[] = {"ovrin", "/tmp/other\xff.db", "/tmp/ø.db", "/tmp/other\xef\xbf\xbd.db", "\xc3"};
    QList<QByteArray> skipped;
    EXPECT_EQ(textArguments(5, argv, &skipped),
              (QStringList{QStringLiteral("ovrin"), QStringLiteral("/tmp/ø.db"), QStringLiteral("/tmp/other\uFFFD.db")}));
    EXPECT_EQ(skipped, (QList<QByteArray>{QByteArray("/tmp/other\xff.db"), QByteArray("\xc3")}));
}

// The files arrive as named, a name that starts with U+FEFF too: dropped as a byte-order mark,
// the character would leave the name of another file.
TEST(SingleInstance, ALaterLaunchHandsItsFilesToTheFirst)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("ovrin.socket"));
    SingleInstance first(socket);
    ASSERT_FALSE(first.handOverOrListen({}));
    ASSERT_TRUE(first.isListening());
    QSignalSpy activated(&first, &SingleInstance::activated);

    // The later launch blocks while it waits for the answer, so it runs on its own thread.
    const QStringList files{QStringLiteral("/tmp/a.db"), QStringLiteral("/tmp/ø b.db"), QStringLiteral("\uFEFFa.db"),
                            QStringLiteral("\uFEFF")};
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

// The data folder's lock file is emptied and written with the socket's path: never through a
// link, and never unless it is the user's own regular file with no other name. A link (to
// another file, or to none), a pipe, a folder, another user's file or a second name of another
// file is left as it is, and so is what it leads to; the lock is not taken, and the launch says
// why and does not start. Tests run as root: another user's file is chowned.
TEST(SingleInstance, ALockFileThatIsNotTheUsersOwnIsLeftAloneAndTheLaunchSaysWhy)
{
    QTemporaryDir data;
    QTemporaryDir session;
    QTemporaryDir elsewhere;
    const QString socket = session.filePath(QStringLiteral("ovrin.socket"));
    const QString lock = data.filePath(QStringLiteral("instance.lock"));
    const QByteArray lockName = QFile::encodeName(lock);
    const QByteArray victim = QFile::encodeName(elsewhere.filePath(QStringLiteral("notes.txt")));
    const QByteArray gone = QFile::encodeName(elsewhere.filePath(QStringLiteral("gone")));
    const QByteArray precious = "the user's own notes\n";
    const auto bytesOf = [](const QByteArray& path) {
        QFile f(QFile::decodeName(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    };
    const auto fill = [](const QByteArray& path, const QByteArray& bytes) {
        QFile f(QFile::decodeName(path));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    const struct {
        const char* what;
        std::function<bool()> make;
        const char* why;
    } cases[] = {
        {"a link to another file", [&] { return ::symlink(victim.constData(), lockName.constData()) == 0; },
         "er et symbolsk link"},
        {"a link to no file", [&] { return ::symlink(gone.constData(), lockName.constData()) == 0; }, "er et symbolsk link"},
        {"a named pipe", [&] { return ::mkfifo(lockName.constData(), 0600) == 0; }, "er ikke en almindelig fil"},
        {"a folder", [&] { return ::mkdir(lockName.constData(), 0700) == 0; }, "er ikke en almindelig fil"},
        {"another user's file",
         [&] { return fill(lockName, precious) && ::chown(lockName.constData(), 12345, 12345) == 0; },
         "ejes af en anden bruger (uid 12345)"},
        {"a second name of another file", [&] { return ::link(victim.constData(), lockName.constData()) == 0; },
         "har også andre navne (hårde links)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fill(victim, precious));
        ASSERT_TRUE(c.make());
        struct stat before {};
        ASSERT_EQ(::lstat(lockName.constData(), &before), 0);
        {
            SingleInstance launch(socket, data.path());
            EXPECT_FALSE(launch.handOverOrListen({}));
            EXPECT_FALSE(launch.isListening());
            EXPECT_FALSE(launch.dataFolderInUse());
            EXPECT_EQ(launch.lockRefusal(), QStringLiteral("Ovrin kan ikke låse sin datamappe: låsefilen %1 %2. Ovrin ændrer ikke "
                                                           "filen. Flyt eller slet den, og start Ovrin igen.")
                                                .arg(lock, QString::fromUtf8(c.why)));
        }
        EXPECT_EQ(bytesOf(victim), precious) << "the file the lock leads to was written";
        EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(gone))) << "a file was made where the link leads";
        struct stat after {};
        ASSERT_EQ(::lstat(lockName.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_FALSE(QFileInfo::exists(socket));
        ASSERT_EQ(::remove(lockName.constData()), 0);
    }

    // The user's own lock file is taken as before.
    SingleInstance launch(socket, data.path());
    EXPECT_FALSE(launch.handOverOrListen({}));
    EXPECT_TRUE(launch.isListening());
    EXPECT_TRUE(launch.lockRefusal().isEmpty());
    EXPECT_EQ(bytesOf(lockName), QFile::encodeName(socket));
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

// ---------------------------------------------------------------------------------------
// The hand-over socket against other local users and floods of connections

constexpr uid_t otherUid = 65534;

sockaddr_un unixAddress(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    return address;
}

// Makes the calling thread look like another user's process to a socket's peer (its
// effective user), while its file access stays this process's, so it still reaches folders
// only we may enter. Linux keeps credentials per thread; the raw system calls change only
// this thread's (the C library's wrappers would change every thread's).
void becomeOtherUser()
{
    ASSERT_EQ(::syscall(SYS_setresuid, -1, otherUid, -1), 0);
    ::syscall(SYS_setfsuid, 0);
}

// A listener that is no instance: one connection at a time, each line answered with the
// acknowledgement, every byte kept. With `otherUser` it listens as another user.
class FakeListener {
public:
    FakeListener(const QString& path, bool otherUser)
    {
        std::promise<void> listening;
        std::future<void> ready = listening.get_future();
        thread_ = std::thread([this, path, otherUser, &listening] {
            if (otherUser)
                becomeOtherUser();
            const sockaddr_un address = unixAddress(path);
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            ::listen(fd_, 8);
            listening.set_value();
            while (!stop_) {
                pollfd wait{fd_, POLLIN, 0};
                if (::poll(&wait, 1, 50) != 1)
                    continue;
                const int peer = ::accept(fd_, nullptr, nullptr);
                if (peer < 0)
                    continue;
                char chunk[256];
                for (ssize_t got; (got = ::recv(peer, chunk, sizeof chunk, 0)) > 0;) {
                    std::lock_guard lock(mutex_);
                    received_.append(chunk, got);
                    if (received_.endsWith('\n'))
                        break;
                }
                ::send(peer, "ok\n", 3, MSG_NOSIGNAL);
                ::close(peer);
            }
        });
        ready.wait();
    }
    ~FakeListener()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    QByteArray received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int fd_ = -1;
    mutable std::mutex mutex_;
    QByteArray received_;
};

// Sets an environment variable (or removes it) until it goes.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const std::optional<QString>& value)
        : name_(name), saved_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    ~EnvironmentValue()
    {
        if (saved_)
            qputenv(name_, *saved_);
        else
            qunsetenv(name_);
    }
    void set(const std::optional<QString>& value)
    {
        if (value)
            qputenv(name_, QFile::encodeName(*value));
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    std::optional<QByteArray> saved_;
};

bool privateFolder(const QString& path)
{
    struct stat folder {};
    return ::lstat(QFile::encodeName(path).constData(), &folder) == 0 && S_ISDIR(folder.st_mode)
        && folder.st_uid == ::geteuid() && (folder.st_mode & 07777) == 0700;
}

QString folderWithMode(const QTemporaryDir& base, const char* name, mode_t mode)
{
    const QString path = base.filePath(QString::fromLatin1(name));
    EXPECT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    return path;
}

// The socket goes only into a folder of the user's own: the session's runtime folder when it
// is one, else a folder made for it in the temporary folder, never that shared folder itself;
// and nowhere when the one to make is already there and not the user's.
TEST(SingleInstance, TheSocketGoesOnlyIntoAFolderOfTheUsersOwn)
{
    QTemporaryDir base;
    const QString shared = folderWithMode(base, "tmp", 01777);
    const QString open = folderWithMode(base, "open", 0777);
    const QString runtime = folderWithMode(base, "runtime", 0700);
    const QString linked = base.filePath(QStringLiteral("linked"));
    ASSERT_EQ(::symlink(QFile::encodeName(runtime).constData(), QFile::encodeName(linked).constData()), 0);
    const QString own = shared + QStringLiteral("/ovrin-") + QString::number(::geteuid());
    EnvironmentValue tmp("TMPDIR", shared);
    EnvironmentValue runtimeDir("XDG_RUNTIME_DIR", std::nullopt);

    struct Case {
        const char* what;
        std::optional<QString> runtimeFolder;
        QString expected;
    };
    const Case cases[] = {
        {"no runtime folder", std::nullopt, own + QStringLiteral("/ovrin.socket")},
        {"a runtime folder others may enter", open, own + QStringLiteral("/ovrin.socket")},
        {"a link to a runtime folder", linked, own + QStringLiteral("/ovrin.socket")},
        {"a runtime folder of the user's own", runtime, runtime + QStringLiteral("/ovrin.socket")},
    };
    for (const Case& c : cases) {
        runtimeDir.set(c.runtimeFolder);
        const QString socket = SingleInstance::defaultSocketPath();
        EXPECT_EQ(socket, c.expected) << c.what;
        EXPECT_TRUE(privateFolder(QFileInfo(socket).absolutePath())) << c.what;
        EXPECT_TRUE(SingleInstance::inPrivateFolder(socket)) << c.what;
    }

    // The folder to make is there already, as a link or as another user's folder: no socket,
    // and a launch starts on its own.
    runtimeDir.set(std::nullopt);
    ASSERT_EQ(::rmdir(QFile::encodeName(own).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(runtime).constData(), QFile::encodeName(own).constData()), 0);
    EXPECT_EQ(SingleInstance::defaultSocketPath(), QString()) << "a link in its place";
    if (::geteuid() == 0) {
        ASSERT_EQ(::unlink(QFile::encodeName(own).constData()), 0);
        ASSERT_EQ(::mkdir(QFile::encodeName(own).constData(), 0700), 0);
        ASSERT_EQ(::chown(QFile::encodeName(own).constData(), otherUid, otherUid), 0);
        EXPECT_EQ(SingleInstance::defaultSocketPath(), QString()) << "another user's folder";
    }
    // The data folder still names the socket of an instance that has ended: no launch from
    // another session is sent there while this one runs.
    QTemporaryDir data;
    QFile recorded(data.filePath(QStringLiteral("instance.lock")));
    ASSERT_TRUE(recorded.open(QIODevice::WriteOnly));
    recorded.write(QFile::encodeName(runtime + QStringLiteral("/ovrin.socket")));
    recorded.close();
    SingleInstance launch(SingleInstance::defaultSocketPath(), data.path());
    EXPECT_FALSE(launch.handOverOrListen({QStringLiteral("/tmp/a.db")}));
    EXPECT_FALSE(launch.isListening());
    EXPECT_FALSE(launch.dataFolderInUse());
    EXPECT_EQ(recorded.size(), 0);
}

// A listener in a folder others may enter could be anyone's: a launch hands it nothing, does
// not listen there either, and starts on its own.
TEST(SingleInstance, NothingIsHandedToASocketInASharedFolder)
{
    QTemporaryDir base;
    for (mode_t mode : {mode_t(01777), mode_t(0755), mode_t(0770)}) {
        QTemporaryDir folder(base.filePath(QStringLiteral("shared-XXXXXX")));
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), mode), 0);
        const QString socket = folder.filePath(QStringLiteral("ovrin.socket"));
        FakeListener listener(socket, false);
        SingleInstance launch(socket);
        EXPECT_FALSE(launch.handOverOrListen({QStringLiteral("/home/me/private.db")})) << std::oct << mode;
        EXPECT_FALSE(launch.isListening()) << std::oct << mode;
        EXPECT_TRUE(listener.received().isEmpty()) << std::oct << mode;
    }
}

// Each end checks who the other runs as: a listener of another user gets no paths (the launch
// takes the place instead), and a peer of another user gets no answer and opens nothing.
TEST(SingleInstance, ListenerAndPeersOfAnotherUserAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as a second user needs root";
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("ovrin.socket"));
    {
        FakeListener listener(socket, true);
        SingleInstance launch(socket);
        EXPECT_FALSE(launch.handOverOrListen({QStringLiteral("/home/me/private.db")}));
        EXPECT_TRUE(listener.received().isEmpty());
        EXPECT_TRUE(launch.isListening());
    }

    SingleInstance first(socket);
    ASSERT_FALSE(first.handOverOrListen({}));
    ASSERT_TRUE(first.isListening());
    QSignalSpy activated(&first, &SingleInstance::activated);
    std::atomic<bool> done = false;
    QByteArray answer;
    std::thread other([&] {
        becomeOtherUser();
        const sockaddr_un address = unixAddress(socket);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            static constexpr char message[] = "[\"/tmp/injected.db\"]\n";
            ::send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
            char chunk[16];
            for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
                answer.append(chunk, got);
        } else {
            answer = "not connected";
        }
        ::close(fd);
        done = true;
    });
    const bool ended = waitUntil([&] { return done.load(); }, 20000);
    other.join();
    ASSERT_TRUE(ended);
    QCoreApplication::processEvents();
    EXPECT_EQ(answer, QByteArray());
    EXPECT_EQ(activated.count(), 0);
}

// Whether the instance has closed a client's connection.
bool closedByInstance(int client)
{
    char byte = 0;
    return ::recv(client, &byte, 1, MSG_DONTWAIT) == 0;
}

// A launch sends at once: idle peers are few (the oldest make room for newcomers) and go
// when their time is up.
TEST(SingleInstance, IdlePeersAreFewAndGoInTime)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("ovrin.socket"));
    SingleInstance first(socket);
    ASSERT_FALSE(first.handOverOrListen({}));
    const sockaddr_un address = unixAddress(socket);
    const auto dial = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    std::vector<int> clients;
    for (int i = 0; i < 40; ++i)
        clients.push_back(dial());
    const int dropped = 40 - SingleInstance::maxPeers;
    const auto closedCount = [&] {
        return int(std::count_if(clients.begin(), clients.end(), [](int fd) { return closedByInstance(fd); }));
    };
    EXPECT_TRUE(waitUntil([&] { return closedCount() >= dropped; }, 10000));
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(closedByInstance(clients[size_t(i)]), i < dropped) << "client " << i;

    first.setPeerTimeout(std::chrono::milliseconds(100));
    const int idle = dial();
    EXPECT_TRUE(waitUntil([&] { return closedByInstance(idle); }, 5000));
    ::close(idle);
    for (int fd : clients)
        ::close(fd);
}

// The open descriptors of this process, in order.
std::vector<int> openDescriptors()
{
    std::vector<int> fds;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return fds;
    for (const dirent* entry; (entry = ::readdir(folder));) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != ::dirfd(folder))
            fds.push_back(fd);
    }
    ::closedir(folder);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Lowers this process's descriptor limit so that exactly `free` more can be opened, until it
// goes or is restored.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int free)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const std::vector<int> open = openDescriptors();
        rlim_t limit = 0;
        for (int room = 0;; ++limit) {
            const bool taken = std::binary_search(open.begin(), open.end(), int(limit));
            if (!taken && room++ == free)
                break;
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~DescriptorLimit() { restore(); }
    void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// The share of a core this thread spends while its event loop runs for `ms`.
double eventLoopLoad(int ms)
{
    const auto cpuMs = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    const double before = cpuMs();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return (cpuMs() - before) / double(std::max<qint64>(wall.elapsed(), 1));
}

// Another process of this user that connects to the socket when told to, so its descriptors
// do not count against this process's limit: 'f' opens a flood of idle connections (answers
// 'd'), 'l' hands over one file (answers '1' when acknowledged, '0' otherwise). After the fork
// it makes system calls only.
class ConnectingProcess {
public:
    static constexpr int floodSize = 1030;

    explicit ConnectingProcess(const QString& socket) : address_(unixAddress(socket))
    {
        EXPECT_EQ(::pipe2(commands_, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(replies_, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0)
            serve();
        ::close(commands_[0]);
        ::close(replies_[1]);
    }
    ~ConnectingProcess()
    {
        ::close(commands_[1]);
        ::close(replies_[0]);
        ::waitpid(pid_, nullptr, 0);
    }
    void tell(char command) { EXPECT_EQ(::write(commands_[1], &command, 1), 1); }
    // Its answer to the last command, while the event loop runs meanwhile.
    char answer()
    {
        char got = '?';
        waitUntil([&] {
            pollfd wait{replies_[0], POLLIN, 0};
            return ::poll(&wait, 1, 0) == 1 && ::read(replies_[0], &got, 1) == 1;
        });
        return got;
    }

private:
    [[noreturn]] void serve()
    {
        ::close(commands_[1]);
        ::close(replies_[0]);
        rlimit room{};
        ::getrlimit(RLIMIT_NOFILE, &room);
        room.rlim_cur = room.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &room);
        for (char command; ::read(commands_[0], &command, 1) == 1;) {
            const char reply = command == 'f' ? flood() : launch();
            if (::write(replies_[1], &reply, 1) != 1)
                break;
        }
        ::_exit(0);
    }
    static double seconds()
    {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }
    char flood()
    {
        const double end = seconds() + 3;
        for (int opened = 0; opened < floodSize && seconds() < end;) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0)
                break;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0) {
                ++opened;  // kept open, idle, until the process ends
                continue;
            }
            ::close(fd);
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
        return 'd';
    }
    char launch()
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        static constexpr char message[] = "[\"/tmp/flood.db\"]\n";
        char answer[8] = {};
        ssize_t got = 0;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0
            && ::send(fd, message, sizeof message - 1, MSG_NOSIGNAL) == ssize_t(sizeof message - 1)) {
            for (ssize_t n; got < 3 && (n = ::recv(fd, answer + got, size_t(3 - got), 0)) > 0;)
                got += n;
        }
        ::close(fd);
        return got == 3 && std::memcmp(answer, "ok\n", 3) == 0 ? '1' : '0';
    }

    const sockaddr_un address_;
    int commands_[2] = {-1, -1};
    int replies_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// Out of descriptors, the instance neither spins nor stops taking launches: with none to
// spare it rests between tries until one is free again; with a flood of idle connections
// (as under `prlimit --nofile=1024` with 1,030 of them) the oldest make room for the newest.
TEST(SingleInstance, OutOfDescriptorsItNeitherSpinsNorStopsTakingLaunches)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("ovrin.socket"));
    ConnectingProcess other(socket);
    SingleInstance first(socket);
    ASSERT_FALSE(first.handOverOrListen({}));
    QSignalSpy activated(&first, &SingleInstance::activated);

    {
        DescriptorLimit limit(0);
        other.tell('l');
        EXPECT_LT(eventLoopLoad(400), 0.5) << "no descriptor to spare";
    }
    EXPECT_EQ(other.answer(), '1');
    EXPECT_EQ(activated.count(), 1);

    {
        DescriptorLimit limit(4);
        other.tell('f');
        EXPECT_EQ(other.answer(), 'd');
        EXPECT_LT(eventLoopLoad(400), 0.5) << "after the flood";
        other.tell('l');
        EXPECT_EQ(other.answer(), '1');
    }
    ASSERT_EQ(activated.count(), 2);
    EXPECT_EQ(activated.last().first().toStringList(), QStringList{QStringLiteral("/tmp/flood.db")});
}

}  // namespace
