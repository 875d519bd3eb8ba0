// The read-only question against the servers themselves: each text is judged, then run on
// PostgreSQL (psql, whose splitting follows the server's lexer; each statement in a savepoint,
// all in a transaction rolled back) and on a SQLite file (SQLite's own statement loop, rolled
// back). A text judged read-only must change nothing there; and each row says what the check
// answers and whether the server writes, so the table shows the texts that walked past it.
#include "tab/SQLText.h"
#include "test_servers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Both answers are kept because they may differ in one direction only. The check may say "not
// read-only" where the server writes nothing, as with a Unicode space before DELETE in SQLite. A
// text judged read-only that still writes fails the test.
struct ServerCase {
    const char* what;
    QString text;   // "T" stands for the test's table
    bool readOnly;  // the check's answer
    bool writes;    // what the server does with it
};

// Replaces every "FROM T", so "DELETE FROM T" becomes "DELETE FROM ro_t"; a T written any other
// way is left alone.
QString withTable(QString text, const QString& table)
{
    return text.replace(QStringLiteral("FROM T"), QStringLiteral("FROM ") + table);
}

// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+0085: the
// Unicode spaces, each a name character to both servers.
QList<QChar> unicodeSpaces()
{
    QList<QChar> out = {QChar(0x00A0), QChar(0x1680), QChar(0x2028), QChar(0x2029), QChar(0x202F),
                        QChar(0x205F), QChar(0x3000), QChar(0x0085)};
    // 0x2000 through 0x200A inclusive adds 11 spaces to the 8 listed, 19 in all, and each one
    // yields two cases per dialect.
    for (char16_t c = 0x2000; c <= 0x200A; ++c)
        out.append(QChar(c));
    return out;
}

std::vector<ServerCase> postgresCases()
{
    // Read each row as check, then server: true, false is a text both see as harmless, and false,
    // true is one both see as writing.
    std::vector<ServerCase> cases = {
        {"plain read", QStringLiteral("SELECT count(*) FROM T"), true, false},
        {"plain delete", QStringLiteral("DELETE FROM T"), false, true},
        {"a line comment ends at CR", QStringLiteral("SELECT 1; -- x\rDELETE FROM T"), false, true},
        {"a line comment ends at LF", QStringLiteral("SELECT 1; -- x\nDELETE FROM T"), false, true},
        {"a dollar quote holds a delete", QStringLiteral("SELECT $a$ ; DELETE FROM T; $a$"), true, false},
        {"tags compare with their case", QStringLiteral("SELECT $a$ $A$; DELETE FROM T; $a$"), true, false},
        {"a non-ASCII tag", QStringLiteral("SELECT $\u00e9$ ; DELETE FROM T; $\u00e9$"), true, false},
        {"a $ inside a name opens nothing", QStringLiteral("SELECT 1 AS x$a$; DELETE FROM T; SELECT $a$"), false, true},
        {"$1 is a parameter, not a tag", QStringLiteral("SELECT $1$; DELETE FROM T; $1$"), false, true},
        {"E'' escapes its quote", QStringLiteral("SELECT E'\\'; DELETE FROM T; --'"), true, false},
        {"E'' ends after an escaped backslash", QStringLiteral("SELECT e'\\\\'; DELETE FROM T; --'"), false, true},
        {"'' takes a backslash as it is", QStringLiteral("SELECT 'a\\'; DELETE FROM T; --'"), false, true},
        {"U&'' takes a backslash as it is", QStringLiteral("SELECT U&'\\'; DELETE FROM T; --'"), false, true},
        {"comments nest", QStringLiteral("/* /* */ DELETE FROM T */ SELECT 1"), true, false},
        {"a nested comment ends later", QStringLiteral("/* /* */ SELECT 1 */ DELETE FROM T"), false, true},
        {"a quoted name holds a delete", QStringLiteral("SELECT 1 AS \"x; DELETE FROM T; --\""), true, false},
    };
    // The space joins x into the name, so $a$ cannot open a dollar quote there and the DELETE
    // runs. A check that took the space as white space would see one quote running up to --$a$ and
    // answer read-only.
    for (QChar space : unicodeSpaces()) {
        cases.push_back({"Unicode space before a tag (CTE)",
                         QStringLiteral("WITH y AS (SELECT 1 AS x%1$a$), z AS (DELETE FROM T RETURNING 1) SELECT 1 --$a$")
                             .arg(space),
                         false, true});
        cases.push_back({"Unicode space before a tag (statements)",
                         QStringLiteral("SELECT 1 AS x%1$a$; DELETE FROM T; SELECT 1 --$a$").arg(space), false, true});
    }
    return cases;
}

std::vector<ServerCase> sqliteCases()
{
    // In SQLite only LF ends a -- comment, so after CR the DELETE stays inside the comment.
    // Brackets and double quotes hold a name, and a parameter's (...) part holds the rest of the
    // text.
    std::vector<ServerCase> cases = {
        {"plain read", QStringLiteral("SELECT count(*) FROM T"), true, false},
        {"plain delete", QStringLiteral("DELETE FROM T"), false, true},
        {"a line comment runs over CR", QStringLiteral("SELECT 1; -- x\rDELETE FROM T"), true, false},
        {"a line comment ends at LF", QStringLiteral("SELECT 1; -- x\nDELETE FROM T"), false, true},
        {"brackets quote a name", QStringLiteral("SELECT [a;DELETE FROM T;]"), true, false},
        {"backticks quote a name", QStringLiteral("SELECT `a`; DELETE FROM T"), false, true},
        {"\"\" holds a delete", QStringLiteral("SELECT \"a;DELETE FROM T;\""), true, false},
        {"no E'' strings", QStringLiteral("SELECT E'a\\'; DELETE FROM T; --'"), false, true},
        {"comments do not nest", QStringLiteral("/* /* */ DELETE FROM T; */ SELECT 1"), false, true},
        {"a $ inside a name", QStringLiteral("SELECT 1 AS x$a; DELETE FROM T"), false, true},
        {"a parameter with a (...) part", QStringLiteral("SELECT $a(x;DELETE)"), true, false},
    };
    // In the first case the space makes x and the space one name, so -- starts a comment that
    // hides the DELETE. In the second, the space and DELETE read as one name, so the statement
    // fails to prepare and nothing is deleted, while the check still answers not read-only.
    for (QChar space : unicodeSpaces()) {
        cases.push_back({"Unicode space is a name character, not white space before a comment",
                         QStringLiteral("SELECT 1 AS x%1--; DELETE FROM T").arg(space), true, false});
        cases.push_back({"Unicode space before a keyword", QStringLiteral("SELECT 1;%1DELETE FROM T").arg(space), false,
                         false});
    }
    return cases;
}

// Writes each control or non-ASCII character as <U+hhhh> in lowercase hex, so "x\r" shows as
// x<U+000d> and failure messages stay readable.
std::string show(const QString& text)
{
    QString out;
    for (QChar c : text)
        out += c.unicode() < 0x20 || c.unicode() >= 0x7f ? QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QLatin1Char('0'))
                                                         : QString(c);
    return out.toStdString();
}

TEST(ReadOnlyAgainstServer, PostgreSQL)
{
    SKIP_WITHOUT_POSTGRES();
    const QString psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    if (psql.isEmpty())
        GTEST_SKIP() << "psql not found";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The table name joins the process id and the time in milliseconds, so runs that share one
    // server do not meet.
    const QString table = QStringLiteral("ro_check_%1_%2").arg(QCoreApplication::applicationPid()).arg(QDateTime::currentMSecsSinceEpoch());
    // -X skips the startup file, and -q, -A and -t leave bare value lines in the output.
    // ON_ERROR_ROLLBACK=on puts each statement in a savepoint, so a statement that fails does not
    // abort the transaction and the next one still runs.
    const QStringList connection = {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                                    QStringLiteral("-h"), qEnvironmentVariable("OVRIN_PG_HOST"),
                                    QStringLiteral("-p"), qEnvironmentVariable("OVRIN_PG_PLAIN_PORT"),
                                    QStringLiteral("-U"), qEnvironmentVariable("OVRIN_PG_TRUST_USER"),
                                    QStringLiteral("-d"), qEnvironmentVariable("OVRIN_PG_DATABASE"),
                                    QStringLiteral("-v"), QStringLiteral("ON_ERROR_ROLLBACK=on")};
    // Only standard output is returned, so error messages from the cases never reach the marker
    // search. Each run may take up to 30 seconds.
    const auto run = [&](const QStringList& args) {
        QProcess p;
        p.start(psql, connection + args);
        EXPECT_TRUE(p.waitForFinished(30000));
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // Three rows give a DELETE something to remove, so a delete takes a transaction id.
    run({QStringLiteral("-c"), QStringLiteral("CREATE TABLE %1 AS SELECT generate_series(1, 3) AS id").arg(table)});
    // One session for every case: BEGIN, the text from a file of its own, whether a transaction
    // id was taken (anything that writes takes one), ROLLBACK.
    const std::vector<ServerCase> cases = postgresCases();
    QStringList args;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each text goes through its own file and -f, so psql splits it as it splits a script. The
        // BEGIN before and the ROLLBACK after keep every case on the same three rows.
        QFile file(dir.filePath(QStringLiteral("case%1.sql").arg(i)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(withTable(cases[i].text, table).toUtf8());
        file.close();
        args << QStringLiteral("-c") << QStringLiteral("BEGIN") << QStringLiteral("-f") << file.fileName()
             << QStringLiteral("-c")
             << QStringLiteral("SELECT 'XID%1=' || coalesce(txid_current_if_assigned()::text, 'none')").arg(i)
             << QStringLiteral("-c") << QStringLiteral("ROLLBACK");
    }
    const QString out = run(args);
    for (size_t i = 0; i < cases.size(); ++i) {
        const ServerCase& c = cases[i];
        const bool judged = isReadOnlySQL(withTable(c.text, table), Dialect::postgres);
        const QString marker = QStringLiteral("XID%1=").arg(i);
        // The trailing = keeps the markers apart: XID1= is not found inside XID10=.
        const qsizetype at = out.indexOf(marker);
        ASSERT_GE(at, 0) << out.toStdString();
        const bool wrote = !out.mid(at + marker.size()).startsWith(QLatin1String("none"));
        EXPECT_EQ(judged, c.readOnly) << c.what << ": " << show(c.text);
        EXPECT_EQ(wrote, c.writes) << "server: " << c.what << ": " << show(c.text);
        EXPECT_FALSE(judged && wrote) << "judged read-only, but the server wrote: " << show(c.text);
    }
    run({QStringLiteral("-c"), QStringLiteral("DROP TABLE %1").arg(table)});
}

// The state a write would change: the rows, the schema, the user version, the change count.
QString sqliteState(sqlite3* db, const char* table)
{
    QString out;
    for (const QByteArray& q : {QByteArray("SELECT group_concat(id) FROM ") + table, QByteArray("PRAGMA schema_version"),
                                QByteArray("PRAGMA user_version")}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, q.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            out += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + u'|';
        sqlite3_finalize(st);
    }
    return out + QString::number(sqlite3_total_changes64(db));
}

TEST(ReadOnlyAgainstServer, SQLite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.filePath(QStringLiteral("t.db")).toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE ro_t(id INTEGER); INSERT INTO ro_t VALUES (1), (2), (3);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    for (const ServerCase& c : sqliteCases()) {
        const QString text = withTable(c.text, QStringLiteral("ro_t"));
        const bool judged = isReadOnlySQL(text, Dialect::sqlite);
        // The transaction opens before the first snapshot, so the ROLLBACK below restores the
        // three rows for the next case.
        ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        const QString before = sqliteState(db, "ro_t");
        // SQLite's own statement loop; a statement that fails to prepare ends the text, one that
        // fails to run does not.
        const QByteArray utf8 = text.toUtf8();
        const char* rest = utf8.constData();
        while (rest && *rest) {
            sqlite3_stmt* st = nullptr;
            const char* tail = nullptr;
            // A text of only white space or comments prepares with no statement, so st stays null
            // and the step loop skips it. An error whose tail did not move past rest ends the
            // text.
            if (sqlite3_prepare_v2(db, rest, -1, &st, &tail) != SQLITE_OK && (!tail || tail <= rest))
                break;
            while (st && sqlite3_step(st) == SQLITE_ROW) {
            }
            sqlite3_finalize(st);
            rest = tail;
        }
        // Any difference in the rows, the schema version, the user version or the change count
        // counts as a write.
        const bool wrote = sqliteState(db, "ro_t") != before;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        EXPECT_EQ(judged, c.readOnly) << c.what << ": " << show(c.text);
        EXPECT_EQ(wrote, c.writes) << "server: " << c.what << ": " << show(c.text);
        EXPECT_FALSE(judged && wrote) << "judged read-only, but the server wrote: " << show(c.text);
    }
    sqlite3_close(db);
}

}  // namespace
