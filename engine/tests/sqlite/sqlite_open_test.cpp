// Opening SQLite files from connection options: flags, the probe, startup SQL, and what
// every connection is set to.
#include "sqlite/connection.h"
#include "sqlite/script.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ovrin;

namespace {

// Builds SQLite options with the kind set, so each test names only the path, the read-only flag
// and any startup SQL.
config::Config options(const std::string& path, bool readonly = false,
                       std::optional<std::string> startup = std::nullopt)
{
    config::Config c;
    c.kind = config::DbKind::sqlite;
    c.path = path;
    c.readonly = readonly;
    c.startup_sql = std::move(startup);
    return c;
}

std::string first_cell(sqlite::Connection& conn, const std::string& sql)
{
    auto rows = sqlite::run_sql(conn, sql);
    if (!rows)
        return "error: " + rows.error().message;
    if (rows->empty() || rows->front().empty() || !rows->front()[0])
        return "<none>";
    return *rows->front()[0];
}

}  // namespace

TEST(SqliteOpen, MissingFileReadOnlyFailsAndReadWriteCreates)
{
    test::ScratchDir dir;
    const std::string path = dir.file("new.db");

    auto ro = sqlite::open(options(path, true));
    ASSERT_FALSE(ro);
    // The message names the path, then SQLite's text, then the path again.
    EXPECT_EQ(ro.error(), CoreError::make(code::connect, "Could not open " + path + ": unable to open database file: " + path));

    auto rw = sqlite::open(options(path));
    ASSERT_TRUE(rw) << rw.error().message;
    EXPECT_EQ(first_cell(**rw, "SELECT count(*) FROM sqlite_schema"), "0");
    EXPECT_TRUE(std::ifstream(path).good());
}

// A text file is read far enough to be refused as no database, not as a failed open. A path with a
// NUL is refused, with the NUL's position counted in the whole path.
TEST(SqliteOpen, RefusesFilesThatAreNoDatabaseAndPathsWithNul)
{
    test::ScratchDir dir;
    const std::string text = dir.file("notes.txt");
    std::ofstream(text) << "This is a text file, long enough to be read as a database header and refused.\n";
    auto not_db = sqlite::open(options(text));
    ASSERT_FALSE(not_db);
    EXPECT_EQ(not_db.error(),
              CoreError::make(code::connect, text + " is not a usable SQLite database: file is not a database"));

    const std::string with_nul = dir.file(std::string("a\0b.db", 6));
    auto nul = sqlite::open(options(with_nul));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().code, "CONNECT");
    EXPECT_EQ(nul.error().message, "Could not open " + with_nul + ": nul byte found in provided data at position: " + std::to_string(with_nul.find('\0')));
}

// A database or a journal beside it that is no plain file is refused before anything is read:
// reading a FIFO waits for a writer for ever, and a device reads as an empty database. The
// refusal comes at once, and nothing is made beside the file.
TEST(SqliteOpen, RefusesADatabaseOrAJournalThatIsNoPlainFile)
{
    // The real database gets a table inside a scope, so its connection is closed before the
    // refusals are tried.
    test::ScratchDir dir;
    const std::string db = dir.file("real.db");
    {
        auto made = sqlite::open(options(db));
        ASSERT_TRUE(made) << made.error().message;
        ASSERT_EQ(first_cell(**made, "CREATE TABLE t (x); SELECT 'made'"), "made");
    }
    const std::string fifo = dir.file("fifo.db");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string path;
        std::string side;  // made a FIFO beside the database first, when not empty
        std::string refusal;
    } cases[] = {
        {"a FIFO", fifo, "", "Could not open " + fifo + ": it is not a plain file: " + fifo},
        {"a FIFO named by a URI", "file:" + fifo + "?mode=ro", "", "Could not open file:" + fifo + "?mode=ro: it is not a plain file: " + fifo},
        {"a device", "/dev/zero", "", "Could not open /dev/zero: it is not a plain file: /dev/zero"},
        {"a directory", dir.file(""), "", ""},
        {"a FIFO as the journal", db, db + "-journal", "Could not open " + db + ": its journal is not a plain file: " + db + "-journal"},
        {"a FIFO as the write-ahead log", db, db + "-wal", "Could not open " + db + ": its journal is not a plain file: " + db + "-wal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.side.empty())
            ASSERT_EQ(::mkfifo(c.side.c_str(), 0600), 0);
        // Read-write and read-only opens must both refuse, so neither mode reaches the blocking
        // read.
        for (const bool readonly : {false, true}) {
            auto opened = sqlite::open(options(c.path, readonly));
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().code, "CONNECT");
            if (!c.refusal.empty())
                EXPECT_EQ(opened.error().message, c.refusal);
        }
        // The FIFO beside the database is removed, so the next case and the closing open find only
        // the plain file.
        if (!c.side.empty())
            ASSERT_EQ(::unlink(c.side.c_str()), 0);
    }
    EXPECT_NE(::access("/dev/zero-journal", F_OK), 0);
    // After every refusal, the real database still opens and its empty table is intact.
    auto plain = sqlite::open(options(db));
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(first_cell(**plain, "SELECT count(*) FROM t"), "0");
}

// Foreign keys are on for a bare in-memory connection, and load_extension is refused as a query
// error before any file is looked for.
TEST(SqliteOpen, EveryConnectionEnforcesForeignKeysAndLoadsNoExtensions)
{
    auto conn = sqlite::open(options(":memory:"));
    ASSERT_TRUE(conn);
    EXPECT_EQ(first_cell(**conn, "PRAGMA foreign_keys"), "1");
    auto load = sqlite::run_sql(**conn, "SELECT load_extension('/nonexistent/ext')");
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error(), CoreError::make(code::query, "not authorized"));
}

TEST(SqliteOpen, UriNamesAndMemory)
{
    test::ScratchDir dir;
    const std::string path = dir.file("uri.db");
    {
        auto rw = sqlite::open(options(path, false, "CREATE TABLE t(a)"));
        ASSERT_TRUE(rw) << rw.error().message;
    }
    // mode=ro in the URI makes the connection read-only even though the readonly option is false,
    // so the insert fails as a query error.
    auto uri = sqlite::open(options("file:" + path + "?mode=ro"));
    ASSERT_TRUE(uri) << uri.error().message;
    EXPECT_EQ(first_cell(**uri, "SELECT count(*) FROM t"), "0");
    auto write = sqlite::query(**uri, "INSERT INTO t VALUES (1)", 10);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), CoreError::make(code::query, "attempt to write a readonly database"));

    auto memory = sqlite::open(options(":memory:"));
    ASSERT_TRUE(memory);
    EXPECT_EQ(first_cell(**memory, "SELECT count(*) FROM sqlite_schema"), "0");
}

TEST(SqliteOpen, StartupSqlRunsAsBatch)
{
    test::ScratchDir dir;
    const std::string path = dir.file("startup.db");

    // Blanks run nothing; a statement with rows runs to its first row only.
    auto blank = sqlite::open(options(path, false, " \n\t "));
    ASSERT_TRUE(blank);
    // The journal mode is read back through a separate connection, so WAL was written into the
    // file. A trailing comment after the last statement is not an error.
    auto wal = sqlite::open(options(path, false, "PRAGMA journal_mode=WAL; CREATE TABLE seen(x); "
                                                 "-- trailing comment\n"));
    ASSERT_TRUE(wal) << wal.error().message;
    EXPECT_EQ(first_cell(**wal, "PRAGMA journal_mode"), "wal");

    // A failure ends the open with the statement's own error; what ran before it stays.
    auto misspelt = sqlite::open(options(path, false, "CREATE TABLE before_error(x);\nSELEC 1"));
    ASSERT_FALSE(misspelt);
    // The SQL shown starts just after the ";" at the newline, so the misspelt word sits at offset
    // 1 of that text.
    EXPECT_EQ(misspelt.error(), CoreError::make(code::query, "near \"SELEC\": syntax error in \nSELEC 1 at offset 1"));
    // This open has no startup SQL, so it sees the file exactly as the failed open left it.
    auto after = sqlite::open(options(path));
    ASSERT_TRUE(after);
    EXPECT_EQ(first_cell(**after, "SELECT count(*) FROM sqlite_schema WHERE name = 'before_error'"), "1");

    auto first = sqlite::open(options(path, false, "SELEC 1"));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "near \"SELEC\": syntax error in SELEC 1 at offset 0");
}

TEST(SqliteOpen, StartupSqlWithNulStopsInsteadOfSpinning)
{
    // The NULs sit at bytes 18, 10 and 0 of the whole startup text, and the message counts from
    // its start. The explicit lengths keep the text after each NUL.
    for (const std::string& startup : {std::string("CREATE TABLE a(x);\0CREATE TABLE b(x)", 37),
                                       std::string("SELECT 1; \0", 11), std::string("\0", 1)}) {
        auto conn = sqlite::open(options(":memory:", false, startup));
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), CoreError::make(code::query, "The SQL contains a NUL character at byte offset " + std::to_string(startup.find('\0')) + "; SQLite cannot read past it"));
    }
}

// A database another connection keeps locked past the busy time-out is said to be locked: it
// cannot be opened now, which is not to say the file is no usable database.
TEST(SqliteOpen, LockedDatabaseFailsAfterTheBusyTimeOut)
{
    test::ScratchDir dir;
    const std::string path = dir.file("locked.db");
    // The exec returns with the exclusive transaction still open, so the holder keeps the write
    // lock until it closes.
    const char* hold = "CREATE TABLE IF NOT EXISTS t(a); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)";
    const CoreError locked = CoreError::make(code::connect, "Could not open " + path + ": database is locked");

    {
        SCOPED_TRACE("a connection of this process");
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, hold, nullptr, nullptr, nullptr), SQLITE_OK);
        auto conn = sqlite::open(options(path));
        // The holder is closed before the assertions, so a failing ASSERT cannot leave the lock
        // held. Closing it also ends the open transaction.
        sqlite3_close(holder);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), locked);
    }
    {
        SCOPED_TRACE("another process");
        // "ready" tells the parent the child holds the lock, and "release" tells the child to let
        // go.
        int ready[2], release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child closes the ends it does not use and reports 'y' or 'n'. It then blocks until
        // the parent writes or closes "release". _exit skips the forked copy's static destructors
        // and atexit handlers.
        if (child == 0) {
            close(ready[0]);
            close(release[1]);
            sqlite3* holder = nullptr;
            const bool held = sqlite3_open(path.c_str(), &holder) == SQLITE_OK
                && sqlite3_exec(holder, hold, nullptr, nullptr, nullptr) == SQLITE_OK;
            const char answer = held ? 'y' : 'n';
            char done = 0;
            if (write(ready[1], &answer, 1) == 1)
                (void)!read(release[0], &done, 1);
            _exit(held ? 0 : 1);
        }
        close(ready[1]);
        close(release[0]);
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1);
        ASSERT_EQ(answer, 'y');
        auto conn = sqlite::open(options(path));
        // Closing the write end without writing gives the child end-of-file. It exits, and its
        // lock goes with the process. waitpid reaps it.
        close(release[1]);
        int status = 0;
        waitpid(child, &status, 0);
        close(ready[0]);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), locked);
    }
}
