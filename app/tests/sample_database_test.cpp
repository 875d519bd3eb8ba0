// The sample library database, built through the real engine into real SQLite files.
#include "connections/SampleDatabase.h"
#include "platform/Bookmark.h"
#include "platform/MemorySecretStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

// Reads a finished sample file straight through SQLite, apart from the engine that made it.
class SampleFile {
public:
    explicit SampleFile(const QString& path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    }
    ~SampleFile() { sqlite3_close(db_); }

    // The first column of every row, joined by ",", NULL as "NULL".
    std::string column(const char* sql) const
    {
        sqlite3_stmt* statement = nullptr;
        // A statement that fails to prepare returns "error: " and SQLite's message in place of
        // values, so a wrong query fails the comparison instead of reading as empty. A query with
        // no rows gives "".
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
            return std::string("error: ") + sqlite3_errmsg(db_);
        std::string out;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            // Rows holding 1, 2 and NULL give "1,2,NULL".
            out += (out.empty() ? "" : ",") + std::string(text ? text : "NULL");
        }
        sqlite3_finalize(statement);
        return out;
    }

    // The error of running the statement, or "" when it ran.
    std::string failureOf(const char* sql) const
    {
        char* message = nullptr;
        // sqlite3_exec runs every statement in sql. The message it allocates is copied and then
        // freed with sqlite3_free, and "?" stands in when no message came.
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
            return "";
        std::string text = message ? message : "?";
        sqlite3_free(message);
        return text;
    }

private:
    sqlite3* db_ = nullptr;
};

class SampleDatabaseTest : public ::testing::Test {
protected:
    // Each test gets a fresh MemorySecretStore as the shared store, cleared again afterwards, so
    // no test sees another's secrets.
    void SetUp() override { SecretStore::setShared(std::make_unique<MemorySecretStore>()); }
    void TearDown() override { SecretStore::setShared(nullptr); }

    // Starts the build and turns the event loop until the callback runs. The result is the
    // callback's id, or std::nullopt when the callback reported failure or never came before
    // waitFor gave up.
    std::optional<QUuid> create(const SampleDatabase::Recipe& recipe)
    {
        bool finished = false;
        std::optional<QUuid> id;
        SampleDatabase::create(recipe, store, MainThread::Receiver::unguarded(), [&](std::optional<QUuid> result) {
            finished = true;
            id = result;
        });
        waitFor([&] { return finished; });
        return id;
    }
    std::optional<QUuid> create(bool danish) { return create(SampleDatabase::recipe(danish)); }

    // Events are processed in passes of at most 50 ms until the condition holds or 60 seconds
    // pass. The ASSERT only returns from waitFor, so the caller goes on with whatever it has.
    static void waitFor(const std::function<bool()>& condition)
    {
        // A safety net against a hang, not a speed check.
        QDeadlineTimer deadline(60000);
        while (!condition() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(condition()) << "the sample database was never finished";
    }

    QString samples() const { return dir.filePath(QStringLiteral("Samples")); }
    // Hidden files are listed too, so a hidden file left in Samples would also break the equality
    // checks.
    QStringList samplesEntries() const { return QDir(samples()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
    // Members are built in declaration order, so dir exists before store is made over its path.
    ConnectionStore store{dir.path()};
};

}  // namespace

TEST_F(SampleDatabaseTest, EnglishSampleIsBuiltAndRegistered)
{
    const std::optional<QUuid> id = create(false);
    ASSERT_TRUE(id);
    const QString path = samples() + "/library.sqlite";
    EXPECT_EQ(samplesEntries(), QStringList{"library.sqlite"});

    const std::optional<ConnectionConfig> c = store.connection(*id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "Sample: Library");
    EXPECT_EQ(c->kind, DatabaseKind::sqlite);
    EXPECT_EQ(c->sqlitePath, path);
    EXPECT_EQ(c->environment, ConnectionEnvironment::local);
    EXPECT_EQ(c->color, ConnectionColor::teal);
    EXPECT_FALSE(c->importedFrom);
    ASSERT_TRUE(c->sqliteBookmark && c->sqliteFolderBookmark);
    EXPECT_EQ(Bookmark::resolve(*c->sqliteBookmark), path);
    EXPECT_EQ(Bookmark::resolve(*c->sqliteFolderBookmark), samples());
    // A second store read from the same directory lists the same connections, which shows the
    // first store wrote them out.
    EXPECT_EQ(ConnectionStore(dir.path()).connections(), store.connections());  // saved

    const SampleFile db(path);
    EXPECT_EQ(db.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              "authors,books,borrowers,loans");
    EXPECT_EQ(db.column("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'loans_book'"),
              "CREATE INDEX loans_book ON loans(book_id)");
    EXPECT_EQ(db.column("SELECT count(*) FROM sqlite_master WHERE type IN ('view', 'trigger')"), "0");
    // The counts are in the order authors, books, borrowers, loans.
    EXPECT_EQ(
        db.column("SELECT (SELECT count(*) FROM authors) || '/' || (SELECT count(*) FROM books) || '/' || "
                  "(SELECT count(*) FROM borrowers) || '/' || (SELECT count(*) FROM loans)"),
        "12/18/5/7");
    EXPECT_EQ(db.column("SELECT country || ':' || count(*) FROM authors GROUP BY country ORDER BY country"),
              "England:7,USA:5");
    EXPECT_EQ(db.column("SELECT min(born) >= 1775 AND max(born) <= 1975 FROM authors"), "1");
    EXPECT_EQ(
        db.column("SELECT title || '|' || author_id || '|' || year || '|' || pages || '|' || isbn FROM books "
                  "WHERE id IN (1, 2, 13) ORDER BY id"),
        "Pride and Prejudice|1|1813|432|978-0-14-143951-8,Emma|1|1815|474|978-0-14-143958-7,"
        "Frankenstein|10|1818|280|978-0-14-143947-1");
    EXPECT_EQ(db.column("SELECT id FROM books WHERE on_shelf = 0 ORDER BY id"), "2,5,8,13,16");
    EXPECT_EQ(db.column("SELECT count(DISTINCT author_id) FROM books"), "12");
    EXPECT_EQ(db.column("SELECT book_id FROM loans WHERE returned IS NULL ORDER BY book_id"), "2,5,13,16");
    EXPECT_EQ(db.column("SELECT ifnull(email, 'NULL') FROM borrowers WHERE id = 5"), "NULL");
    // isbn is unique, so a second book with an ISBN already in use is refused.
    EXPECT_NE(
        db.failureOf("INSERT INTO books (title, isbn) VALUES ('Copy', '978-0-14-143958-7')").find("UNIQUE"),
        std::string::npos);
    EXPECT_NE(db.failureOf("INSERT INTO loans (book_id, borrower_id, lent) VALUES (99, 1, '2026-01-01')")
                  .find("FOREIGN KEY"),
              std::string::npos);
}

TEST_F(SampleDatabaseTest, DanishSampleSitsBesideTheEnglishOne)
{
    // The two builds run one after the other, each to its own file in the same Samples folder.
    const std::optional<QUuid> english = create(false);
    const std::optional<QUuid> danish = create(true);
    ASSERT_TRUE(english && danish);
    EXPECT_NE(*english, *danish);
    EXPECT_EQ(samplesEntries(), (QStringList{"bibliotek.sqlite", "library.sqlite"}));
    EXPECT_EQ(store.connection(*danish)->name, "Eksempel: Bibliotek");

    const SampleFile db(samples() + "/bibliotek.sqlite");
    EXPECT_EQ(db.column("SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE "
                        "'sqlite_%' ORDER BY name"),
              "boeger,forfattere,laanere,udlaan,udlaan_bog");
    EXPECT_EQ(
        db.column(
            "SELECT (SELECT count(*) FROM forfattere) || '/' || (SELECT count(*) FROM boeger) || '/' || "
            "(SELECT count(*) FROM laanere) || '/' || (SELECT count(*) FROM udlaan)"),
        "12/18/5/7");
    EXPECT_EQ(db.column("SELECT land || ':' || count(*) FROM forfattere GROUP BY land ORDER BY land"),
              "Danmark:9,Norge:1,Sverige:2");
    EXPECT_EQ(db.column("SELECT min(foedt) || '-' || max(foedt) FROM forfattere"), "1805-1957");
    EXPECT_EQ(db.column("SELECT id FROM boeger WHERE paa_hylde = 0 ORDER BY id"), "2,5,8,13,16");
    EXPECT_EQ(db.column("SELECT count(DISTINCT forfatter_id) FROM boeger"), "12");
    EXPECT_EQ(db.column("SELECT id FROM laanere WHERE email IS NULL"), "5");
    EXPECT_EQ(db.column("SELECT sql FROM sqlite_master WHERE name = 'udlaan_bog'"),
              "CREATE INDEX udlaan_bog ON udlaan(bog_id)");
    EXPECT_EQ(
        db.column(
            "SELECT titel || '|' || forfatter_id || '|' || aar || '|' || sider || '|' || isbn || '|' || "
            "paa_hylde FROM boeger WHERE id IN (1, 2, 7, 13) ORDER BY id"),
        "Den afrikanske farm|1|1937|402|978-87-02-00001-1|1,"
        "Babettes g\xC3\xA6stebud|1|1958|96|978-87-02-00002-8|0,"
        "Fr\xC3\xB8ken Smillas fornemmelse for sne|4|1992|480|978-87-02-00007-3|1,"
        "Det|9|1969|256|978-87-02-00013-4|0");
    // Every ISBN must follow one pattern: for id 7, '978-87-02-000' || '07' || '-' || its own last
    // digit gives 978-87-02-00007-3. A count of 18 means all rows fit.
    EXPECT_EQ(
        db.column("SELECT count(*) FROM boeger WHERE isbn = '978-87-02-000' || printf('%02d', id) || '-' || "
                  "substr(isbn, -1)"),
        "18");
    // Loans in id order, with '-' where afleveret is NULL.
    EXPECT_EQ(
        db.column("SELECT bog_id || ':' || laaner_id || ':' || udlaant || ':' || ifnull(afleveret, '-') "
                  "FROM udlaan ORDER BY id"),
        "2:1:2026-09-01:-,5:2:2026-09-12:-,8:3:2026-08-20:2026-09-15,13:4:2026-09-20:-,"
        "16:5:2026-09-25:-,1:2:2026-07-03:2026-07-30,7:1:2026-06-14:2026-07-01");
    EXPECT_NE(
        db.failureOf("INSERT INTO boeger (titel, isbn) VALUES ('Kopi', '978-87-02-00001-1')").find("UNIQUE"),
        std::string::npos);
}

TEST_F(SampleDatabaseTest, LaterCallsFindTheSameConnectionAndKeepTheFile)
{
    const std::optional<QUuid> first = create(false);
    ASSERT_TRUE(first);
    const QString path = samples() + "/library.sqlite";
    // One extra borrower marks this copy of the file: 6 borrowers later show it was kept, 5 that
    // it was built anew.
    ASSERT_EQ(SampleFile(path).failureOf("INSERT INTO borrowers (name) VALUES ('Marker')"), "");

    ConnectionConfig renamed = *store.connection(*first);
    // The new name means the later match cannot rest on the name the sample gave the connection.
    renamed.name = QStringLiteral("Mine");
    ASSERT_TRUE(store.upsert(renamed).has_value());
    EXPECT_EQ(create(false), first);
    EXPECT_EQ(store.connections().size(), 1);
    EXPECT_EQ(store.connection(*first)->name, "Mine");
    EXPECT_EQ(SampleFile(path).column("SELECT count(*) FROM borrowers"), "6");  // not rebuilt

    // Without the file, it is built again for the connection that remains.
    QFile::remove(path);
    EXPECT_EQ(create(false), first);
    EXPECT_EQ(SampleFile(path).column("SELECT count(*) FROM borrowers"), "5");

    // Without the connection, the file that remains gets a new one.
    ASSERT_TRUE(store.remove(*first).has_value());
    const std::optional<QUuid> again = create(false);
    ASSERT_TRUE(again);
    // The old id is gone from the store, so the file found in place is registered under a new one.
    // The file still has the 5 borrowers it got when it was rebuilt above.
    EXPECT_NE(*again, *first);
    EXPECT_EQ(SampleFile(path).column("SELECT count(*) FROM borrowers"), "5");
}

TEST_F(SampleDatabaseTest, UsersOwnConnectionToTheFileCounts)
{
    QDir().mkpath(samples());
    ConnectionConfig own;
    own.kind = DatabaseKind::sqlite;
    own.name = QStringLiteral("Opened by hand");
    own.sqlitePath = samples() + "/bibliotek.sqlite";
    ASSERT_TRUE(store.upsert(own).has_value());
    // A connection the user made to the path the Danish sample would use is the one returned. No
    // second connection is added, and the file, absent until now, is built with its 18 books.
    EXPECT_EQ(create(true), own.id);
    EXPECT_EQ(store.connections().size(), 1);
    EXPECT_EQ(SampleFile(own.sqlitePath).column("SELECT count(*) FROM boeger"), "18");
}

TEST_F(SampleDatabaseTest, ConcurrentCallsShareOneFileAndOneConnection)
{
    std::optional<QUuid> a;
    std::optional<QUuid> b;
    int finished = 0;
    // Both builds start before the events that would finish either are processed. The comma
    // expression stores the id and also counts the callback.
    SampleDatabase::create(false, store, MainThread::Receiver::unguarded(), [&](std::optional<QUuid> id) { a = id, ++finished; });
    SampleDatabase::create(false, store, MainThread::Receiver::unguarded(), [&](std::optional<QUuid> id) { b = id, ++finished; });
    waitFor([&] { return finished == 2; });
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(store.connections().size(), 1);
    EXPECT_EQ(samplesEntries(), QStringList{"library.sqlite"});
    EXPECT_EQ(SampleFile(samples() + "/library.sqlite").column("SELECT count(*) FROM books"), "18");
}

TEST_F(SampleDatabaseTest, FailedBuildLeavesNothingBehind)
{
    SampleDatabase::Recipe broken = SampleDatabase::recipe(false);
    // An insert into a table that does not exist makes the script fail at its last statement.
    broken.script += QStringLiteral("\nINSERT INTO nowhere VALUES (1);");
    EXPECT_FALSE(create(broken));
    // Neither a file, hidden or not, nor a connection is left behind.
    EXPECT_TRUE(samplesEntries().isEmpty());
    EXPECT_TRUE(store.connections().isEmpty());

    // The next, sound build is not held back by the failed one.
    EXPECT_TRUE(create(false));
    EXPECT_EQ(samplesEntries(), QStringList{"library.sqlite"});

    // No folder for the file: nothing is built and nothing registered.
    QTemporaryDir other;
    // A plain file named Samples takes the folder's place, so the folder for the sample cannot be
    // made.
    QFile blocker(other.filePath(QStringLiteral("Samples")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ConnectionStore elsewhere(other.path());
    bool finished = false;
    // id starts as a fresh uuid, so the check below fails unless the callback really sets
    // std::nullopt.
    std::optional<QUuid> id = QUuid::createUuid();
    SampleDatabase::create(true, elsewhere, MainThread::Receiver::unguarded(), [&](std::optional<QUuid> result) {
        id = result;
        finished = true;
    });
    waitFor([&] { return finished; });
    EXPECT_FALSE(id);
    EXPECT_TRUE(elsewhere.connections().isEmpty());
}

TEST(SampleDatabaseRecipe, ScriptsHaveNineStatementsOnTheirOwnLines)
{
    for (bool danish : {false, true}) {
        const QString script = SampleDatabase::recipe(danish).script;
        // Eight ";\n" plus the final ';' make nine statements. With four CREATE TABLE and four
        // INSERT INTO, one statement remains, and the line check below lets it only be another
        // CREATE, such as the index.
        EXPECT_EQ(script.count(QStringLiteral(";\n")), 8);
        EXPECT_TRUE(script.endsWith(QLatin1Char(';')));
        EXPECT_EQ(script.count(QStringLiteral("CREATE TABLE")), 4);
        EXPECT_EQ(script.count(QStringLiteral("INSERT INTO")), 4);
        // Every line is either a statement's start or a row of values indented by two spaces
        // before '('.
        for (const QString& line : script.split(QLatin1Char('\n')))
            EXPECT_TRUE(line.startsWith(QStringLiteral("CREATE "))
                        || line.startsWith(QStringLiteral("INSERT ")) || line.startsWith(QStringLiteral("  (")))
                << line.toStdString();
    }
    // Latin-1 and UTF-8 bytes agree only for ASCII. Characters from U+0080 up take two bytes or
    // more in UTF-8, and toLatin1 turns those beyond Latin-1 into '?', so this holds only if the
    // English script is all ASCII.
    EXPECT_TRUE(
        SampleDatabase::recipe(false).script.toLatin1() == SampleDatabase::recipe(false).script.toUtf8());
}
