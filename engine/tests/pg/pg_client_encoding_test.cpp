// A session's client_encoding stays UTF8 (SQL_ASCII on a SQL_ASCII database), whatever the
// user sets: every text reaches the server as itself or nothing is shown of the run that
// changed it, under every client encoding the server offers, and a SQL_ASCII database's bytes
// that are not UTF-8 are read, counted and saved around as they are stored.
#include "pg/client_encoding.h"
#include "pg/connection.h"
#include "pg/session.h"
#include "pg_server.h"
#include "sql/browse_select.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <optional>

using namespace ovrin;

namespace {

using pgtest::Rows;
using pgtest::rows_of;

std::string utf_8(char32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

std::string hex(std::string_view bytes)
{
    std::string out;
    for (unsigned char b : bytes)
        out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
    return out;
}

// Every code point U+0080–U+FFFF but the surrogates, and characters that draw as nothing or
// join beyond it (variation selectors, tags, an emoji with its selector).
std::string every_character()
{
    std::string s;
    for (char32_t c = 0x80; c <= 0xFFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            s += utf_8(c);
    for (char32_t c : {0xE0100, 0xE01EF, 0xE0001, 0xE0067, 0x1F600, 0x1F3F4, 0x10FF7F})
        s += utf_8(c);
    return s + utf_8(0x1F600) + utf_8(0xFE0F);
}

// A database of its own for the test, made by the super user and dropped afterwards.
class OwnDatabase {
public:
    OwnDatabase(const std::string& name, const std::string& encoding) : name_(name)
    {
        auto admin = pg::connect(pgtest::super());
        EXPECT_TRUE(admin) << admin.error().message;
        if (!admin)
            return;
        admin_ = std::move(admin).value();
        (void)pg::simple_rows(*admin_, "DROP DATABASE IF EXISTS \"" + name_ + "\"");
        auto made = pg::simple_rows(*admin_, "CREATE DATABASE \"" + name_ + "\" ENCODING '" + encoding + "' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
        EXPECT_TRUE(made) << made.error().message;
    }
    ~OwnDatabase()
    {
        if (admin_)
            (void)pg::simple_rows(*admin_, "DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)");
    }
    config::Config options(std::optional<std::string> startup = std::nullopt) const
    {
        auto c = pgtest::super();
        c.database = name_;
        c.startup_sql = std::move(startup);
        return c;
    }

private:
    std::string name_;
    std::shared_ptr<pg::Connection> admin_;
};

// The error of a call that failed, absent when it did not.
template <class T>
std::optional<CoreError> failure_of(const Result<T>& r)
{
    if (r)
        return std::nullopt;
    return r.error();
}

class PgClientEncoding : public ::testing::Test {
protected:
    std::unique_ptr<result::ResultSet> run(const std::string& sql)
    {
        auto r = pg::query(*conn, sql, 1000);
        EXPECT_TRUE(r) << sql.substr(0, 200) << ": " << r.error().message;
        return r ? std::move(r).value() : nullptr;
    }
    std::string one(const std::string& sql)
    {
        auto r = run(sql);
        return r && r->rows == 1 && r->cell(0, 0) ? std::string(*r->cell(0, 0)) : "<none>";
    }
    std::string suffix = std::to_string(getpid());
    std::shared_ptr<pg::Connection> conn;
};

}  // namespace

// Under every client encoding the server offers: a script whose text sets it is refused
// before it runs, and writes nothing; one that sets it where the text does not show it (a DO
// block) is failed once it has run, with what it asked for or with the server's own error when
// a text cannot cross into that encoding, and the encoding is set back; what it returned is
// never shown. What it wrote reached the server as typed (the server read the script whole
// under the session's encoding); a later SELECT reads every character back as itself.
TEST_F(PgClientEncoding, EveryClientEncodingEitherCarriesTheTextOrShowsNothing)
{
    SKIP_WITHOUT_SERVER();
    const std::string text = every_character();
    for (const char* kind : {"UTF8", "SQL_ASCII"}) {
        SCOPED_TRACE(kind);
        OwnDatabase db("ovrin_enc_" + std::string(kind) + "_" + suffix, kind);
        auto opened = pg::connect(db.options());
        ASSERT_TRUE(opened) << opened.error().message;
        conn = std::move(opened).value();
        const std::string kept = kind;
        EXPECT_EQ(one("SHOW client_encoding"), kept);
        run("CREATE TABLE t(e text PRIMARY KEY, v text)");
        auto listed = run("SELECT DISTINCT pg_encoding_to_char(contoencoding) FROM pg_conversion "
                          "WHERE conforencoding = pg_char_to_encoding('UTF8') UNION SELECT 'UTF8' UNION SELECT 'SQL_ASCII' "
                          "ORDER BY 1");
        ASSERT_TRUE(listed);
        ASSERT_GT(listed->rows, 30u);
        const auto stored = [&](const std::string& encoding) {
            return one("SELECT encode(convert_to(v, current_setting('server_encoding')), 'hex') FROM t WHERE e = '" + encoding + "'");
        };
        const auto selected = [&](std::string sql) -> std::string {
            auto r = pg::query(*conn, sql, 10);
            if (!r)
                return "error: " + r.error().message;
            return r.value()->rows == 1 && r.value()->cell(0, 0) ? std::string(*r.value()->cell(0, 0)) : "<rows>";
        };
        for (const auto& row : rows_of(*listed)) {
            const std::string encoding = *row[0];
            SCOPED_TRACE(encoding);
            const bool same = pg::same_encoding(encoding, kept);
            const std::string set = "SET client_encoding = '" + encoding + "'; ";
            const std::string unseen = "DO $$BEGIN PERFORM set_config('client_encoding', '" + encoding + "', false); END$$; ";
            const std::string insert = "INSERT INTO t VALUES ('" + encoding + "', '" + text + "') RETURNING 'inserted'";
            const std::string select = "SELECT v FROM t WHERE e = '" + encoding + "'";
            const std::string changed = "error: " + pg::encoding_changed_text(encoding, kept);
            const std::string wrote = selected(set + insert);
            if (same) {
                EXPECT_EQ(wrote, "inserted");
            } else {
                EXPECT_EQ(wrote, "error: " + pg::refused_encoding_setting(set, kept, false).value_or("none"));
                EXPECT_EQ(stored(encoding), "<none>");
                EXPECT_EQ(selected(unseen + insert), changed);
            }
            EXPECT_EQ(one("SHOW client_encoding"), kept);
            // What reached the server, byte for byte.
            EXPECT_TRUE(stored(encoding) == hex(text));
            // Read back under the encoding: never another text.
            const std::string read = selected(unseen + select);
            if (same)
                EXPECT_TRUE(read == text);
            else
                EXPECT_TRUE(read == changed || read.rfind("error: character with byte sequence", 0) == 0
                            || read.rfind("error: invalid byte sequence for encoding", 0) == 0)
                    << read.substr(0, 300);
            EXPECT_EQ(one("SHOW client_encoding"), kept);
            const std::string again = selected(select);
            EXPECT_TRUE(again == text) << again.substr(0, 300);
        }
        conn.reset();
    }
}

// The issue's steps: a SET of client_encoding in a query of its own is refused, so the
// statements after it name the rows the user typed; SET LOCAL, set_config and SET NAMES
// alike, before a transaction or a non-ASCII column name too. One the text does not show (a
// DO block) is undone once it has run, inside a transaction too; a ROLLBACK or COMMIT after
// it leaves UTF8.
TEST_F(PgClientEncoding, ASetOfTheUsersIsRefusedAndUndoneAtOnce)
{
    SKIP_WITHOUT_SERVER();
    auto opened = pg::connect(pgtest::scram());
    ASSERT_TRUE(opened) << opened.error().message;
    conn = std::move(opened).value();
    const std::string zwsp = utf_8(0x200B), shy = utf_8(0xAD), m_acute = utf_8(0x1E3F);
    const auto unseen = [](const std::string& encoding, bool local) {
        return "DO $$BEGIN PERFORM set_config('client_encoding', '" + encoding + "', " + (local ? "true" : "false") + "); END$$";
    };
    struct Case {
        std::string set;    // run alone, refused
        std::string asked;  // the encoding named in the refusal
        bool ran;           // it ran and was undone, rather than refused
        std::string then;   // run after it
        Rows rows;          // the table afterwards
        char status;        // the session's transaction status after `then`
    };
    const Case cases[] = {
        {"SET client_encoding = 'WIN1252'", "WIN1252", false, "UPDATE zw SET note = 'hit' WHERE k = 'a" + zwsp + "b'", {{"ab", "plain"}, {"a" + zwsp + "b", "hit"}}, 'I'},
        {"SET client_encoding = 'WIN1252'", "WIN1252", false, "INSERT INTO zw VALUES ('x" + zwsp + "y', 'new')", {{"ab", "plain"}, {"a" + zwsp + "b", "zwsp"}, {"x" + zwsp + "y", "new"}}, 'I'},
        {"SET client_encoding = 'SJIS'", "SJIS", false, "DELETE FROM zw WHERE k = 'a" + shy + "b'", {{"ab", "plain"}, {"a" + zwsp + "b", "zwsp"}}, 'I'},
        {"SET client_encoding = 'GB18030'", "GB18030", false, "INSERT INTO zw VALUES ('" + m_acute + "', 'm')", {{"ab", "plain"}, {"a" + zwsp + "b", "zwsp"}, {m_acute, "m"}}, 'I'},
        {"SET client_encoding = 'BIG5'", "BIG5", false, "UPDATE zw SET note = '" + utf_8(0xAF) + "' WHERE k = 'ab'", {{"ab", utf_8(0xAF)}, {"a" + zwsp + "b", "zwsp"}}, 'I'},
        {"BEGIN; SET LOCAL client_encoding = 'LATIN1'", "LATIN1", false, "UPDATE zw SET note = 'æ' WHERE k = 'ab'", {{"ab", "æ"}, {"a" + zwsp + "b", "zwsp"}}, 'I'},
        {"SELECT set_config('client_encoding', 'EUC_JP', false), 1 AS \"kål\"", "EUC_JP", false, "SELECT 1", {{"ab", "plain"}, {"a" + zwsp + "b", "zwsp"}}, 'I'},
        {"SET client_encoding = 'LATIN1'; SELECT 'æble' AS \"kål\"", "LATIN1", false, "SELECT 1", {{"ab", "plain"}, {"a" + zwsp + "b", "zwsp"}}, 'I'},
        {"SET NAMES 'KOI8R'", "KOI8R", false, "SELECT 1", {{"ab", "plain"}, {"a" + zwsp + "b", "zwsp"}}, 'I'},
        {unseen("WIN1252", false), "WIN1252", true, "UPDATE zw SET note = 'hit' WHERE k = 'a" + zwsp + "b'", {{"ab", "plain"}, {"a" + zwsp + "b", "hit"}}, 'I'},
        {"BEGIN; " + unseen("LATIN1", true), "LATIN1", true, "UPDATE zw SET note = 'æ' WHERE k = 'ab'", {{"ab", "æ"}, {"a" + zwsp + "b", "zwsp"}}, 'T'},
        {"BEGIN; " + unseen("LATIN1", false), "LATIN1", true, "ROLLBACK", {{"ab", "plain"}, {"a" + zwsp + "b", "zwsp"}}, 'I'},
        {"BEGIN; " + unseen("LATIN1", false), "LATIN1", true, "COMMIT", {{"ab", "plain"}, {"a" + zwsp + "b", "zwsp"}}, 'I'},
        {unseen("EUC_JP", false) + "; SELECT 1 AS \"kål\"", "EUC_JP", true, "SELECT 1", {{"ab", "plain"}, {"a" + zwsp + "b", "zwsp"}}, 'I'},
        // A setting that keeps the encoding does not let the ones after it through.
        {"INSERT INTO zw VALUES ('ny', 'æ'); SET client_encoding = 'UTF8'; SET client_encoding = 'LATIN1'; SELECT 'é'", "LATIN1", false, "SELECT 1", {{"ab", "plain"}, {"a" + zwsp + "b", "zwsp"}}, 'I'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set + " / " + c.then);
        run("DROP TABLE IF EXISTS zw; CREATE TABLE zw(k text PRIMARY KEY, note text); "
            "INSERT INTO zw VALUES ('ab', 'plain'), (U&'a\\200Bb', 'zwsp')");
        auto refused = pg::query(*conn, c.set, 10);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), CoreError::make("QUERY", c.ran ? pg::encoding_changed_text(c.asked, "UTF8") : pg::refused_encoding_setting(c.set, "UTF8", false).value_or("none")));
        if (!c.ran)
            EXPECT_NE(refused.error().message.find(" to " + c.asked + ","), std::string::npos);
        EXPECT_EQ(one("SHOW client_encoding"), "UTF8");
        run(c.then);
        EXPECT_EQ(conn->session()->client->transaction_status(), c.status);
        EXPECT_EQ(rows_of(*run("SELECT k, note FROM zw ORDER BY k")), c.rows);
        if (c.status == 'T')
            run("COMMIT");
        EXPECT_EQ(one("SHOW client_encoding"), "UTF8");
    }
    // A setting that changes nothing is no change.
    EXPECT_EQ(one("SET client_encoding = 'UTF8'; SELECT 'æ'"), "æ");
}

// The startup SQL that sets client_encoding fails the connect and says what to remove, whether
// its text shows it or not; one that sets it to what the session keeps connects.
TEST_F(PgClientEncoding, TheStartupSqlKeepsTheEncoding)
{
    SKIP_WITHOUT_SERVER();
    auto config = pgtest::scram();
    config.startup_sql = "SET DateStyle = 'ISO'; SET client_encoding = 'LATIN1'";
    auto refused = pg::connect(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CoreError::make("CONNECT", pg::startup_encoding_text("LATIN1", "UTF8")));
    config.startup_sql = "DO $$BEGIN PERFORM set_config('client_encoding', 'LATIN1', false); END$$";
    auto changed = pg::connect(config);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), CoreError::make("CONNECT", pg::startup_encoding_text("LATIN1", "UTF8")));
    config.startup_sql = "SET client_encoding = 'UTF8'";
    auto opened = pg::connect(config);
    ASSERT_TRUE(opened) << opened.error().message;
}

// A SQL_ASCII database holding bytes that are not UTF-8: its page opens, byte-coded where it
// must be, its rows count, and a save of another column leaves those bytes as they were.
TEST_F(PgClientEncoding, ASqlAsciiDatabasesBytesAreReadAndKept)
{
    SKIP_WITHOUT_SERVER();
    OwnDatabase db("ovrin_enc_bytes_" + suffix, "SQL_ASCII");
    auto opened = pg::connect(db.options());
    ASSERT_TRUE(opened) << opened.error().message;
    conn = std::move(opened).value();
    run("CREATE TABLE zw(k text PRIMARY KEY, note text, raw text); "
        "INSERT INTO zw VALUES ('a', 'plain', convert_from('\\x636166e9ff'::bytea, 'SQL_ASCII')), "
        "('b', 'plain', 'æble')");
    auto page = pg::query_page(*conn, "SELECT k, note, raw FROM zw ORDER BY k", 100);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(rows_of(**page), (Rows{{"a", "plain", "caf\xf4\x8f\xbf\xa9\xf4\x8f\xbf\xbf"}, {"b", "plain", "æble"}}));
    EXPECT_TRUE((*page)->columns[2].byte_codes);
    EXPECT_FALSE((*page)->columns[1].byte_codes);
    auto count = pg::request(*conn, "count", json::Value{{"browse", {{"schema", "public"}, {"table", "zw"}}}});
    ASSERT_TRUE(count) << count.error().message;
    EXPECT_EQ((*count)["count"], 2);
    auto saved = pg::request(*conn, "apply_changes",
                             json::Value{{"schema", "public"}, {"table", "zw"}, {"changes", json::Value::parse(R"([{"kind":"update","key":[["k","a"]],"set":[["note","ændret"]]}])")}});
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(rows_of(*run("SELECT k, encode(convert_to(note, 'SQL_ASCII'), 'hex'), encode(convert_to(raw, 'SQL_ASCII'), 'hex') "
                           "FROM zw ORDER BY k")),
              (Rows{{"a", hex("ændret"), "636166e9ff"}, {"b", "706c61696e", hex("æble")}}));
}

// A change of client_encoding behind a table tab's call (a trigger of the table a save
// changes, for the rest of the session or its transaction; a function the page's or count's
// free filter calls, which the read's rollback undoes) is set back at once and fails the
// call: the save is rolled back and says why, a page or count shows nothing of what it read.
// The rows are as they were, byte for byte, and a later query tab and save on the connection
// write and read text as itself.
TEST_F(PgClientEncoding, AChangeBehindATableTabsCallIsSetBackAndFailsIt)
{
    SKIP_WITHOUT_SERVER();
    auto opened = pg::connect(pgtest::scram());
    ASSERT_TRUE(opened) << opened.error().message;
    conn = std::move(opened).value();
    const std::string table = "enc_behind_" + suffix;
    const std::string trigger = "enc_behind_trg_" + suffix;
    const auto recreate = [&](bool local) {
        run("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + "(id int PRIMARY KEY, v text); INSERT INTO "
            + table + " VALUES (1, 'a'), (2, 'b'); CREATE OR REPLACE FUNCTION " + trigger
            + "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN PERFORM set_config('client_encoding', 'LATIN1', "
            + (local ? "true" : "false") + "); RETURN NEW; END$$; CREATE TRIGGER t BEFORE UPDATE ON " + table
            + " FOR EACH ROW WHEN (NEW.id = 1) EXECUTE FUNCTION " + trigger + "()");
    };
    const auto stored = [&] { return one("SELECT string_agg(id || ':' || encode(convert_to(v, 'UTF8'), 'hex'), ' ' ORDER BY id) FROM " + table); };
    const auto save = [&](const char* changes) {
        return pg::request(*conn, "apply_changes", json::Value{{"schema", "public"}, {"table", table}, {"changes", json::Value::parse(changes)}});
    };
    const std::string first = "UPDATE \"public\".\"" + table + "\" SET \"v\" = 'é1' WHERE \"id\" = '1'";
    const std::string filter = "set_config('client_encoding', 'LATIN1', false) IS NOT NULL";
    const json::Value filtered = {{"schema", "public"}, {"table", table}, {"raw_filter", filter}};
    request::Browse browse;
    browse.schema = "public";
    browse.table = table;
    browse.raw_filter = filter;
    browse.limit = 10;
    const std::string page = sql::browse_select(browse, true);
    const CoreError saving = CoreError::make("QUERY", pg::save_encoding_text("LATIN1", "UTF8") + first);
    const CoreError reading = CoreError::make("QUERY", pg::read_encoding_text("LATIN1", "UTF8"));
    const struct {
        const char* what;
        bool local;           // the trigger sets it for the save's transaction only
        bool in_transaction;  // the call comes inside the user's open transaction
        std::function<std::optional<CoreError>()> call;
        CoreError error;
    } cases[] = {
        {"a save", false, false, [&] { return failure_of(save(R"([{"kind":"update","key":[["id","1"]],"set":[["v","é1"]]}, {"kind":"update","key":[["id","2"]],"set":[["v","é2"]]}])")); }, saving},
        {"a save, for its transaction", true, false, [&] { return failure_of(save(R"([{"kind":"update","key":[["id","1"]],"set":[["v","é1"]]}, {"kind":"update","key":[["id","2"]],"set":[["v","é2"]]}])")); }, saving},
        {"a page", false, false, [&] { return failure_of(pg::query_page(*conn, page, 10)); }, reading},
        {"a page in the user's transaction", false, true, [&] { return failure_of(pg::query_page(*conn, page, 10)); }, reading},
        {"a count", false, false, [&] { return failure_of(pg::request(*conn, "count", json::Value{{"browse", filtered}})); }, reading},
        {"a count in the user's transaction", false, true, [&] { return failure_of(pg::request(*conn, "count", json::Value{{"browse", filtered}})); }, reading},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recreate(c.local);
        if (c.in_transaction)
            run("BEGIN");
        EXPECT_EQ(c.call(), c.error);
        EXPECT_EQ(conn->session()->client->transaction_status(), c.in_transaction ? 'T' : 'I');
        if (c.in_transaction)
            run("ROLLBACK");
        EXPECT_EQ(one("SHOW client_encoding"), "UTF8");
        EXPECT_EQ(stored(), "1:61 2:62");
        // What the connection writes next is what was typed.
        run("UPDATE " + table + " SET v = 'é' WHERE id = 2");
        EXPECT_EQ(stored(), "1:61 2:c3a9");
        auto saved = save(R"([{"kind":"update","key":[["id","2"]],"set":[["v","ø2"]]}])");
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(stored(), "1:61 2:c3b832");
        EXPECT_EQ(one("SELECT v FROM " + table + " WHERE id = 2"), "ø2");
    }
    run("DROP TABLE " + table + "; DROP FUNCTION " + trigger + "()");
}
