// A script that changes client_encoding in its own text is refused before any of it runs,
// through the twelve functions on the real server: the server reports a change only as the
// script ends, so one that changes it and sets it back, or ends a transaction that set it
// locally, would send its rows in another encoding unnoticed. A DO block or a function is
// still caught once it has run.
#include "sqlite/engine_calls.h"

#include <gtest/gtest.h>

#include "engine_text.h"

#include <unistd.h>

using namespace ovrin::test;

namespace {

#define SKIP_WITHOUT_SERVER()         \
    if (env("OVRIN_PG_PORT").empty()) \
    GTEST_SKIP() << "no PostgreSQL fixture (tests/fixtures/postgres.fixture)"

Json options(const std::string& role, const std::string& database = env("OVRIN_PG_DATABASE"))
{
    Json o = {{"kind", "postgres"},
              {"host", env("OVRIN_PG_HOST")},
              {"port", std::stoi(env("OVRIN_PG_PORT"))},
              {"user", env(("OVRIN_PG_" + role + "_USER").c_str())},
              {"database", database},
              {"connect_timeout", 10}};
    if (const std::string password = env(("OVRIN_PG_" + role + "_PASSWORD").c_str()); !password.empty())
        o["password"] = password;
    return o;
}

std::string refused(const std::string& asked, const std::string& kept)
{
    return Json{{"error", {{"code", "QUERY"}, {"message", "The script sets client_encoding" + (asked.empty() ? "" : " to " + asked) + ", which Ovrin does not follow: it keeps the connection's client encoding at " + kept + ", so that text crosses unchanged. Nothing of the script was run"}}}}
        .dump();
}

std::string changed(const std::string& asked, const std::string& kept)
{
    return Json{{"error", {{"code", "QUERY"}, {"message", "The script set client_encoding to " + asked + ", which Ovrin does not follow: it keeps the connection's client encoding at " + kept + " and has set it back, so that text crosses unchanged. The script ran, but what it returned is not shown"}}}}
        .dump();
}

// The one cell of a query that must run.
std::string one(EngineConnection& conn, const std::string& sql)
{
    const Ran ran = conn.query(sql);
    EXPECT_EQ(ran.error, "") << sql;
    return ran.rows.size() == 1 && ran.rows[0].size() == 1 && ran.rows[0][0] ? *ran.rows[0][0] : "<none>";
}

}  // namespace

// Each script is refused whole: the row it would insert first is not there, the session is
// outside any transaction and still in UTF8. Scripts that only look like such a change run.
TEST(PgEncodingScript, AScriptThatChangesClientEncodingIsRefusedBeforeItRuns)
{
    SKIP_WITHOUT_SERVER();
    EngineConnection conn(options("SCRAM").dump());
    ASSERT_EQ(conn.connect_error(), "");
    const std::string table = "enc_script_" + std::to_string(getpid());
    ASSERT_EQ(conn.query("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + "(n int)").error, "");
    const std::string first = "INSERT INTO " + table + " VALUES (1); ";
    struct Case {
        std::string script;  // after an INSERT that must not run
        std::string asked;   // the encoding the refusal names; empty when not a literal
    };
    const Case cases[] = {
        {"SET client_encoding='WIN1252'; SELECT 'é'; RESET client_encoding", "WIN1252"},
        {"BEGIN; SET LOCAL client_encoding TO 'LATIN1'; SELECT 'é'; COMMIT", "LATIN1"},
        {"SELECT set_config('client_encoding', 'LATIN1', true), 'é'", "LATIN1"},
        {"SELECT pg_catalog.set_config ( /* name */ 'Client_Encoding',\n'SJIS', false)", "SJIS"},
        {"SELECT set_config(E'client\\x5fencoding', E'EUC\\x5fJP', false)", "EUC_JP"},
        {"SELECT \"set_config\"(E'CLIENT_ENCODING', $$KOI8R$$, false)", "KOI8R"},
        {"SELECT upper(set_config('client_encoding', 'LAT' || 'IN1', false))", ""},
        {"SELECT set_config('client_encoding', current_setting('client_encoding'), false)", ""},
        {"SET SESSION client_encoding = 'SJIS'; SELECT 1; SET client_encoding = 'UTF8'", "SJIS"},
        {"set local \"Client_Encoding\" to latin1", "latin1"},
        {"SET NAMES 'KOI8R'; SELECT 'ж'; SET NAMES 'UTF8'", "KOI8R"},
        {"SET LOCAL NAMES 'WIN1251'", "WIN1251"},
        {"/* first */ -- a note\n SET client_encoding = \"BIG5\"", "BIG5"},
        {"SELECT 1;\nset CLIENT_ENCODING='GB18030'", "GB18030"},
        {"SET client_encoding = 'LATIN1'; SET client_encoding = 'UTF8'; SELECT 'é'", "LATIN1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Ran ran = conn.query(first + c.script);
        EXPECT_EQ(ran.error, refused(c.asked, "UTF8"));
        EXPECT_EQ(one(conn, "SELECT count(*) FROM " + table), "0");
        EXPECT_EQ(one(conn, "SHOW client_encoding"), "UTF8");
        // Outside a transaction: a COMMIT has none to end.
        EXPECT_EQ(one(conn, "SELECT now() = statement_timestamp()"), "t");
    }
    // They run: the encoding they name is the one kept, or they change nothing of the session's.
    const std::pair<std::string, std::string> runs[] = {
        {"SHOW client_encoding", "UTF8"},
        {"SET client_encoding = 'UTF8'; SELECT 'æ'", "æ"},
        {"SET client_encoding TO 'utf-8'; SELECT 'æ'", "æ"},
        {"SET client_encoding = unicode; SELECT 'æ'", "æ"},
        {"RESET client_encoding; SELECT 'æ'", "æ"},
        {"SET client_encoding TO DEFAULT; SELECT 'æ'", "æ"},
        {"SELECT set_config('client_encoding', 'UTF8', false) || 'æ'", "UTF8æ"},
        {"SELECT 'SET client_encoding = ''LATIN1'''", "SET client_encoding = 'LATIN1'"},
        {"-- SET client_encoding = 'LATIN1'\nSELECT 'æ'", "æ"},
        {"SELECT set_config('search_path', current_setting('search_path'), false) IS NOT NULL", "t"},
        {"SELECT current_setting('client_encoding')", "UTF8"},
        {"SELECT length('set_config(''client_encoding'', ''LATIN1'', false)')", "46"},
        {"CREATE FUNCTION pg_temp.latin() RETURNS text LANGUAGE sql SET client_encoding = 'LATIN1' AS $$SELECT 'é'$$; "
         "SELECT pg_temp.latin()",
         "é"},
    };
    for (const auto& [script, cell] : runs) {
        SCOPED_TRACE(script);
        EXPECT_EQ(one(conn, script), cell);
        EXPECT_EQ(one(conn, "SHOW client_encoding"), "UTF8");
    }
    // What text cannot show is caught once it has run, and set back.
    const Ran inside = conn.query(first + "DO $$BEGIN PERFORM set_config('client_encoding', 'LATIN1', false); END$$");
    EXPECT_EQ(inside.error, changed("LATIN1", "UTF8"));
    EXPECT_EQ(one(conn, "SHOW client_encoding"), "UTF8");
    EXPECT_EQ(one(conn, "SELECT count(*) FROM " + table), "1");
    EXPECT_EQ(conn.query("DROP TABLE " + table).error, "");
}

// The startup SQL is refused the same way: the connect fails before it runs.
TEST(PgEncodingScript, TheStartupSqlThatChangesClientEncodingIsRefusedBeforeItRuns)
{
    SKIP_WITHOUT_SERVER();
    const std::string table = "enc_startup_" + std::to_string(getpid());
    EngineConnection admin(options("SCRAM").dump());
    ASSERT_EQ(admin.connect_error(), "");
    ASSERT_EQ(admin.query("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + "(n int)").error, "");
    Json o = options("SCRAM");
    o["startup_sql"] = "INSERT INTO " + table + " VALUES (1); SET client_encoding = 'LATIN1'; SELECT 1; RESET client_encoding";
    EngineConnection refusedConn(o.dump());
    EXPECT_EQ(refusedConn.connect_error(),
              Json({{"error", {{"code", "CONNECT"}, {"message", "The startup SQL sets client_encoding to LATIN1, which Ovrin does not follow: it keeps the connection's client encoding at UTF8. Remove that setting from the startup SQL"}}}}).dump());
    EXPECT_EQ(one(admin, "SELECT count(*) FROM " + table), "0");
    o["startup_sql"] = "INSERT INTO " + table + " VALUES (1); SET client_encoding = 'UTF8'";
    EngineConnection opened(o.dump());
    EXPECT_EQ(opened.connect_error(), "");
    EXPECT_EQ(one(admin, "SELECT count(*) FROM " + table), "1");
    EXPECT_EQ(admin.query("DROP TABLE " + table).error, "");
}

// On a SQL_ASCII database the session keeps SQL_ASCII: a setting back to the login's UTF8
// (RESET, DEFAULT) is a change there, and refused; one to SQL_ASCII is none.
TEST(PgEncodingScript, ASqlAsciiDatabaseKeepsSqlAscii)
{
    SKIP_WITHOUT_SERVER();
    const std::string database = "ovrin_enc_script_" + std::to_string(getpid());
    EngineConnection super(options("SUPER").dump());
    ASSERT_EQ(super.connect_error(), "");
    ASSERT_EQ(super.query("DROP DATABASE IF EXISTS " + database).error, "");
    ASSERT_EQ(super.query("CREATE DATABASE " + database + " ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0").error, "");
    {
        EngineConnection conn(options("SUPER", database).dump());
        ASSERT_EQ(conn.connect_error(), "");
        EXPECT_EQ(one(conn, "SHOW client_encoding"), "SQL_ASCII");
        EXPECT_EQ(conn.query("RESET client_encoding; SELECT 1").error, refused("UTF8", "SQL_ASCII"));
        EXPECT_EQ(conn.query("SET NAMES DEFAULT").error, refused("UTF8", "SQL_ASCII"));
        EXPECT_EQ(conn.query("SET client_encoding = 'UTF8'").error, refused("UTF8", "SQL_ASCII"));
        EXPECT_EQ(one(conn, "SET client_encoding = 'sql-ascii'; SELECT convert_from('\\x63e9'::bytea, 'SQL_ASCII')"),
                  "c\xf4\x8f\xbf\xa9");
        EXPECT_EQ(one(conn, "SHOW client_encoding"), "SQL_ASCII");
    }
    EXPECT_EQ(super.query("DROP DATABASE " + database + " WITH (FORCE)").error, "");
}
