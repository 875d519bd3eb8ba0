// Names and values whose bytes are not UTF-8, both ways through the twelve functions: every
// name the engine hands out (objects, columns, structure, a result's columns, messages) is
// byte-coded as cells are, never U+FFFD, and every name, key, value and filter handed back is
// read back into the bytes it stands for. Two objects whose names differ only in such bytes
// stay two objects; what is saved is read back byte for byte from the real database.
#include "pg/connection.h"
#include "pg/pg_server.h"
#include "pg/session.h"
#include "sqlite/engine_calls.h"
#include "sqlite/scratch_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

using namespace ovrin;
using namespace ovrin::test;

namespace {

// The byte's code: the code point U+10FF00 plus the byte, as UTF-8.
std::string byte_code(unsigned char byte)
{
    return {'\xF4', '\x8F', static_cast<char>(0xBE | ((byte >> 6) & 1)), static_cast<char>(0x80 | (byte & 0x3F))};
}

const std::string fffd = "\xEF\xBF\xBD";  // a real U+FFFD

std::string hex(std::string_view bytes)
{
    std::string out;
    for (unsigned char b : bytes)
        out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
    return out;
}

// The names of a reply's entries ("objects", "columns").
std::vector<std::string> names(const Json& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e["name"].get<std::string>());
    return out;
}

std::vector<std::string> column_names(const Ran& ran)
{
    return names(ran.meta["columns"]);
}

Json page(const std::string& table, Json more = Json::object())
{
    Json browse = {{"table", table}};
    browse.update(more);
    return {{"browse", browse}, {"max_rows", 1000}};
}

// [column, value] pairs, as a change carries them.
Json pairs(std::initializer_list<std::pair<std::string, Json>> entries)
{
    Json out = Json::array();
    for (const auto& [column, value] : entries)
        out.push_back(Json::array({column, value}));
    return out;
}

Json update(const std::string& table, Json key, Json set)
{
    return {{"op", "apply_changes"}, {"table", table}, {"changes", {{{"kind", "update"}, {"key", key}, {"set", set}}}}};
}

// ---- SQLite ---------------------------------------------------------------------------

// The file is made and read back with SQLite itself, bytes as they are.
class CodedNamesSqlite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, \"" + fffd + "\" TEXT, \"\xE9\" TEXT);"
                                                                          "INSERT INTO t VALUES (1, 'v', 'fffd-col', 'e9-col'), (2, 'w', 'x', CAST(x'636166e9' AS TEXT));"
                                                                          "CREATE TABLE \"s\xE6\"(id INTEGER PRIMARY KEY, label TEXT);"
                                                                          "INSERT INTO \"s\xE6\" VALUES (1, 'e6-table');"
                                                                          "CREATE TABLE \"s"
             + fffd
             + "\"(id INTEGER PRIMARY KEY, label TEXT);"
               "INSERT INTO \"s"
             + fffd
             + "\" VALUES (1, 'fffd-table');"
               "CREATE TABLE k(k TEXT PRIMARY KEY, n INT CONSTRAINT \"small\xE9\" CHECK (n < 10));"
               "INSERT INTO k VALUES (CAST(x'636166e9' AS TEXT), 1), ('caf"
             + byte_code(0xE9) + "', 1);");
        ASSERT_EQ(conn.connect_error(), "");
    }
    void TearDown() override { sqlite3_close(db); }

    void exec(const std::string& sql)
    {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    }
    // Each row's values as hex(), joined by "|" and rows by " ".
    std::string hex_rows(const std::string& select)
    {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, select.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        std::string out;
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            if (!out.empty())
                out += ' ';
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                out += (c ? "|" : "") + hex(text ? std::string_view(text, sqlite3_column_bytes(s, c)) : "NULL");
            }
        }
        sqlite3_finalize(s);
        return out;
    }

    ScratchDir dir;
    std::string path = dir.file("names.db");
    sqlite3* db = nullptr;
    EngineConnection conn{sqlite_options(path)};
};

}  // namespace

// The columns named with a real U+FFFD and with the byte E9 are two columns in the columns
// reply, the structure and a page's result, and a save of the fourth cell changes the fourth.
TEST_F(CodedNamesSqlite, ColumnsNamedWithBytesStayTwoColumns)
{
    const std::vector<std::string> expected{"id", "v", fffd, byte_code(0xE9)};
    EXPECT_EQ(names(conn.request({{"op", "columns"}, {"table", "t"}})["ok"]["columns"]), expected);
    EXPECT_EQ(names(conn.request({{"op", "structure"}, {"table", "t"}})["ok"]["columns"]), expected);
    const Ran ran = conn.query_json(page("t").dump());
    ASSERT_EQ(ran.error, "");
    EXPECT_EQ(column_names(ran), expected);
    EXPECT_EQ(conn.query("SELECT * FROM t").meta["columns"], ran.meta["columns"]);

    const Json saved = conn.request(update("t", pairs({{"id", "1"}}), pairs({{byte_code(0xE9), "changed"}})));
    ASSERT_EQ(saved["ok"]["affected"], Json::array({1})) << saved.dump();
    EXPECT_EQ(hex_rows("SELECT v, \"" + fffd + "\", \"\xE9\" FROM t WHERE id = 1"),
              hex("v") + "|" + hex("fffd-col") + "|" + hex("changed"));
}

// Tables whose names differ only in such bytes are listed apart, and each name opens, counts
// and saves its own table.
TEST_F(CodedNamesSqlite, TablesNamedWithBytesStayTwoTables)
{
    const std::vector<std::string> listed = names(conn.request({{"op", "objects"}, {"schema", "main"}})["ok"]);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "s" + byte_code(0xE6)), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "s" + fffd), listed.end());
    const std::pair<std::string, std::string> tables[] = {{"s" + byte_code(0xE6), "\"s\xE6\""}, {"s" + fffd, "\"s" + fffd + "\""}};
    for (const auto& [name, quoted] : tables) {
        SCOPED_TRACE(quoted);
        const std::string before = hex_rows("SELECT label FROM " + quoted);
        const Ran ran = conn.query_json(page(name).dump());
        ASSERT_EQ(ran.error, "");
        ASSERT_EQ(ran.rows.size(), 1u);
        EXPECT_EQ(hex(*ran.rows[0][1]), before);
        EXPECT_EQ(conn.request({{"op", "count"}, {"browse", {{"table", name}}}})["ok"]["count"], 1);
        EXPECT_EQ(conn.request(update(name, pairs({{"id", "1"}}), pairs({{"label", "saved in " + name}})))["ok"]["affected"], Json::array({1}));
    }
    EXPECT_EQ(hex_rows("SELECT label FROM \"s\xE6\""), hex("saved in s\xE6"));
    EXPECT_EQ(hex_rows("SELECT label FROM \"s" + fffd + "\""), hex("saved in s" + fffd));
    const std::string ddl = conn.request({{"op", "structure"}, {"table", "s" + byte_code(0xE6)}})["ok"]["ddl"];
    EXPECT_NE(ddl.find("\"s" + byte_code(0xE6) + "\""), std::string::npos) << ddl;
}

// A value, a key, a filter and a sort key holding such bytes name those bytes; a value holding
// a real U+10FF80 comes byte-coded like any other and is kept as that character.
TEST_F(CodedNamesSqlite, ValuesKeysAndFiltersNameTheirBytes)
{
    const Json filter = {{"filters", {{{"column", byte_code(0xE9)}, {"op", "="}, {"value", "caf" + byte_code(0xE9)}}}},
                         {"order", {{{"column", byte_code(0xE9)}, {"descending", true}}}}};
    const Ran filtered = conn.query_json(page("t", filter).dump());
    ASSERT_EQ(filtered.error, "");
    ASSERT_EQ(filtered.rows.size(), 1u);
    EXPECT_EQ(filtered.rows[0][0], "2");
    EXPECT_EQ(conn.request({{"op", "count"}, {"browse", {{"table", "t"}, {"filters", filter["filters"]}}}})["ok"]["count"], 1);

    const std::string u10ff80 = "\xF4\x8F\xBE\x80";
    const Json saved = conn.request(update("t", pairs({{"id", "2"}}), pairs({{byte_code(0xE9), "n" + byte_code(0xE6)}, {"v", byte_code(0xF4) + byte_code(0x8F) + byte_code(0xBE) + byte_code(0x80)}})));
    ASSERT_EQ(saved["ok"]["affected"], Json::array({1})) << saved.dump();
    EXPECT_EQ(hex_rows("SELECT v, \"\xE9\" FROM t WHERE id = 2"), hex(u10ff80) + "|" + hex("n\xE6"));

    // Of two keys that differ only in those bytes, each names its own row.
    const Json keyed = conn.request(update("k", pairs({{"k", "caf" + byte_code(0xE9)}}), pairs({{"n", "2"}})));
    ASSERT_EQ(keyed["ok"]["affected"], Json::array({1})) << keyed.dump();
    EXPECT_EQ(hex_rows("SELECT k, n FROM k ORDER BY k"), hex("caf\xE9") + "|" + hex("2") + " " + hex("caf" + byte_code(0xE9)) + "|" + hex("1"));
}

// SQL the front end builds from names it was handed says so and names those bytes; SQL a user
// wrote is run as written, a character U+10FF80–U+10FFFF as itself.
TEST_F(CodedNamesSqlite, OnlySqlBuiltFromHandedOutNamesIsReadBack)
{
    const std::string select = "SELECT \"" + byte_code(0xE9) + "\", '" + byte_code(0xE6) + "' FROM t WHERE id = 1";
    const Ran built = conn.query_json(Json{{"sql", select}, {"byte_coded", true}}.dump());
    ASSERT_EQ(built.error, "");
    ASSERT_EQ(built.rows.size(), 1u);
    EXPECT_EQ(built.rows[0], (std::vector<std::optional<std::string>>{"e9-col", byte_code(0xE6)}));
    EXPECT_EQ(column_names(built)[0], byte_code(0xE9));
    const Ran typed = conn.query("SELECT hex('" + byte_code(0xE6) + "')");
    ASSERT_EQ(typed.error, "");
    EXPECT_EQ(typed.rows[0][0], "F48FBFA6");
    const Ran written = conn.query(select);
    ASSERT_EQ(written.rows.size(), 1u);
    EXPECT_NE(written.rows[0][0], "e9-col");
}

// A message naming something whose bytes are not UTF-8 keeps them, byte-coded.
TEST_F(CodedNamesSqlite, MessagesKeepTheBytes)
{
    const Json refused = conn.request(update("k", pairs({{"k", "caf" + byte_code(0xE9)}}), pairs({{"n", "20"}})));
    EXPECT_NE(refused.dump().find("small" + byte_code(0xE9)), std::string::npos) << refused.dump();
    EXPECT_EQ(refused.dump().find(fffd), std::string::npos) << refused.dump();
}

// ---- PostgreSQL, a SQL_ASCII database ----------------------------------------------------

namespace {

// A database of the test's own in `encoding`, made and read back by the super user with bytes
// as they are, and the engine connection to it.
class OwnDatabase : public ::testing::Test {
protected:
    void make(const std::string& encoding)
    {
        SKIP_WITHOUT_SERVER();
        auto opened = pg::connect(pgtest::super());
        ASSERT_TRUE(opened) << opened.error().message;
        admin = std::move(opened).value();
        (void)pg::simple_rows(*admin, "DROP DATABASE IF EXISTS " + name);
        ASSERT_TRUE(pg::simple_rows(*admin, "CREATE DATABASE " + name + " ENCODING '" + encoding + "' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"));
        auto options = pgtest::super();
        options.database = name;
        auto own = pg::connect(options);
        ASSERT_TRUE(own) << own.error().message;
        db = std::move(own).value();
    }
    void connect_engine()
    {
        engine.emplace(Json{{"kind", "postgres"},
                            {"host", pgtest::env("OVRIN_PG_HOST")},
                            {"port", pgtest::port()},
                            {"user", pgtest::env("OVRIN_PG_SUPER_USER")},
                            {"database", name},
                            {"connect_timeout", 10}}
                           .dump());
        ASSERT_EQ(engine->connect_error(), "");
    }
    void TearDown() override
    {
        engine.reset();
        db.reset();
        if (admin)
            (void)pg::simple_rows(*admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    }

    void run(const std::string& sql)
    {
        auto done = pg::simple_rows(*db, sql);
        EXPECT_TRUE(done) << sql << ": " << done.error().message;
    }
    // The one row a select gives, each text as its bytes in hex, joined by "|".
    std::string hex_row(const std::string& select)
    {
        auto rows = pg::simple_rows(*db, select);
        EXPECT_TRUE(rows) << select << ": " << rows.error().message;
        std::string out;
        if (rows && rows->size() == 1)
            for (const auto& cell : rows->front())
                out += (out.empty() ? "" : "|") + (cell ? hex(*cell) : "NULL");
        return out;
    }

    std::string name = "ovrin_coded_names_" + std::to_string(getpid());
    std::shared_ptr<pg::Connection> admin;
    std::shared_ptr<pg::Connection> db;
    std::optional<EngineConnection> engine;
};

class CodedNamesSqlAscii : public OwnDatabase {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(make("SQL_ASCII"));
        if (IsSkipped())
            return;
        for (const std::string& table : {std::string("\"t\xE6\""), "\"t" + fffd + "\""})
            run("CREATE TABLE " + table + "(id int PRIMARY KEY, \"n\xE6\" text, \"n\xF8\" text CONSTRAINT \"short\xE6\" CHECK (length(\"n\xF8\") < 10));"
                                          "INSERT INTO "
                + table + " VALUES (1, 'a', 'b')");
        run("CREATE TABLE k(k text PRIMARY KEY, n int); INSERT INTO k VALUES ('caf\xE9', 1), ('caf" + byte_code(0xE9) + "', 1)");
        ASSERT_NO_FATAL_FAILURE(connect_engine());
    }
};

}  // namespace

// The tables "t\xE6" and "t<U+FFFD>" are listed apart; each opens, lists its columns and saves
// its own rows, and the columns "n\xE6" and "n\xF8" stay two columns.
TEST_F(CodedNamesSqlAscii, TablesAndColumnsNamedWithBytesStayApart)
{
    const std::vector<std::string> listed = names(engine->request({{"op", "objects"}, {"schema", "public"}})["ok"]);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "t" + byte_code(0xE6)), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "t" + fffd), listed.end());
    const std::vector<std::string> columns{"id", "n" + byte_code(0xE6), "n" + byte_code(0xF8)};
    const std::pair<std::string, std::string> tables[] = {{"t" + byte_code(0xE6), "\"t\xE6\""}, {"t" + fffd, "\"t" + fffd + "\""}};
    for (const auto& [table, quoted] : tables) {
        SCOPED_TRACE(quoted);
        EXPECT_EQ(names(engine->request({{"op", "columns"}, {"schema", "public"}, {"table", table}})["ok"]["columns"]), columns);
        EXPECT_EQ(names(engine->request({{"op", "structure"}, {"schema", "public"}, {"table", table}})["ok"]["columns"]), columns);
        const Ran ran = engine->query_json(page(table, {{"schema", "public"}}).dump());
        ASSERT_EQ(ran.error, "");
        EXPECT_EQ(column_names(ran), columns);
        const Json saved = engine->request(update(table, pairs({{"id", "1"}}), pairs({{"n" + byte_code(0xF8), "in " + table}})));
        EXPECT_EQ(saved["ok"]["affected"], Json::array({1})) << saved.dump();
    }
    EXPECT_EQ(hex_row("SELECT \"n\xE6\", \"n\xF8\" FROM \"t\xE6\""), hex("a") + "|" + hex("in t\xE6"));
    EXPECT_EQ(hex_row("SELECT \"n\xE6\", \"n\xF8\" FROM \"t" + fffd + "\""), hex("a") + "|" + hex("in t" + fffd));
}

// Values, keys and filters holding such bytes save and find exactly those bytes, a value given
// as its bytes too; a message naming such a constraint keeps its bytes.
TEST_F(CodedNamesSqlAscii, ValuesKeysAndFiltersNameTheirBytes)
{
    const std::string table = "t" + byte_code(0xE6);
    const Json insert = {{"op", "apply_changes"},
                         {"schema", "public"},
                         {"table", table},
                         {"changes",
                          {{{"kind", "insert"}, {"values", pairs({{"id", "2"}, {"n" + byte_code(0xE6), "x" + byte_code(0xE6) + "y"}, {"n" + byte_code(0xF8), {{"text_bytes", "e9fe27"}}}})}}}}};
    const Json inserted = engine->request(insert);
    ASSERT_EQ(inserted["ok"]["affected"], Json::array({1})) << inserted.dump();
    EXPECT_EQ(hex_row("SELECT \"n\xE6\", \"n\xF8\" FROM \"t\xE6\" WHERE id = 2"), "78e679|e9fe27");

    const Json filters = {{{"column", "n" + byte_code(0xF8)}, {"op", "="}, {"value", byte_code(0xE9) + byte_code(0xFE) + "'"}}};
    const Ran found = engine->query_json(page(table, {{"schema", "public"}, {"filters", filters}}).dump());
    ASSERT_EQ(found.error, "");
    ASSERT_EQ(found.rows.size(), 1u);
    EXPECT_EQ(found.rows[0][0], "2");
    EXPECT_EQ(engine->request({{"op", "count"}, {"browse", {{"schema", "public"}, {"table", table}, {"filters", filters}}}})["ok"]["count"], 1);

    const Json keyed = engine->request(update("k", pairs({{"k", "caf" + byte_code(0xE9)}}), pairs({{"n", "2"}})));
    ASSERT_EQ(keyed["ok"]["affected"], Json::array({1})) << keyed.dump();
    EXPECT_EQ(hex_row("SELECT string_agg(encode(k::bytea, 'hex') || ':' || n, ' ' ORDER BY k) FROM k"),
              hex("636166e9:2 " + hex("caf" + byte_code(0xE9)) + ":1"));

    const Json refused = engine->request(update(table, pairs({{"id", "1"}}), pairs({{"n" + byte_code(0xF8), "far too long"}})));
    EXPECT_NE(refused.dump().find("short" + byte_code(0xE6)), std::string::npos) << refused.dump();
}

// ---- PostgreSQL, an EUC_JP database ------------------------------------------------------

// EUC_JP holds some characters twice (NEC's and JIS's "≒", AD F0 and A2 E2); the server shows
// both as the one character and reads it back as JIS's. A column named with NEC's shows as
// "≒", but a statement writing "≒" reaches the column named with JIS's: each save naming such
// a column is refused, and one naming a column whose name reads back is saved.
TEST_F(OwnDatabase, ASaveNamingAColumnWhoseNameReadsAsAnothersIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(make("EUC_JP"));
    if (IsSkipped())
        return;
    run("DO $$ BEGIN EXECUTE format('CREATE TABLE ec(id int PRIMARY KEY, %I text, %I text, v text)', "
        "convert_from('\\xadf0', 'EUC_JP'), convert_from('\\xa2e2', 'EUC_JP')); END $$; "
        "INSERT INTO ec VALUES (1, 'nec', 'jis', 'v')");
    ASSERT_NO_FATAL_FAILURE(connect_engine());
    const Ran ran = engine->query_json(page("ec", {{"schema", "public"}}).dump());
    ASSERT_EQ(ran.error, "");
    ASSERT_EQ(column_names(ran), (std::vector<std::string>{"id", "\u2252", "\u2252", "v"}));
    const auto save = [&](const std::string& column) {
        Json request = update("ec", pairs({{"id", "1"}}), pairs({{column, "EDITED"}}));
        request["schema"] = "public";
        request["definition"] = ran.meta["definition"];
        return engine->request(request);
    };
    const Json refused = save("\u2252");
    EXPECT_EQ(refused["error"]["message"], "The column \"\u2252\" the page showed is not the one its name reaches (the "
                                           "database's encoding reads another column's name as the same characters), so "
                                           "nothing was saved")
        << refused.dump();
    EXPECT_EQ(save("v")["ok"]["affected"], Json::array({1}));
    const auto bytes = [](const std::string& text) { return hex(text); };
    EXPECT_EQ(hex_row("SELECT * FROM ec"), bytes("1") + "|" + bytes("nec") + "|" + bytes("jis") + "|" + bytes("EDITED"));
}

// Keys alike: the rows keyed NEC's and JIS's "≒" both show the key "≒", which reaches JIS's
// row. On a page holding NEC's, a save naming a row by text other than ASCII is refused, and
// by an ASCII key it saves; a page of texts that all read back saves by any key.
TEST_F(OwnDatabase, AKeyWhoseTextReadsAsAnothersNamesNoRow)
{
    ASSERT_NO_FATAL_FAILURE(make("EUC_JP"));
    if (IsSkipped())
        return;
    run("CREATE TABLE ek(k text PRIMARY KEY, v text); INSERT INTO ek VALUES (convert_from('\\xadf0', 'EUC_JP'), 'nec'), "
        "(convert_from('\\xa2e2', 'EUC_JP'), 'jis'), ('a', 'ascii'), (convert_from('\\xa4a2', 'EUC_JP'), 'hiragana')");
    ASSERT_NO_FATAL_FAILURE(connect_engine());
    const auto read = [&](const Json& filters) {
        const Ran ran = engine->query_json(page("ek", {{"schema", "public"}, {"filters", filters}, {"order", {{{"column", "v"}}}}}).dump());
        EXPECT_EQ(ran.error, "");
        return ran;
    };
    const auto save = [&](const Ran& ran, const std::string& key, const std::string& value) {
        Json request = update("ek", pairs({{"k", key}}), pairs({{"v", value}}));
        request["schema"] = "public";
        request["definition"] = ran.meta["definition"];
        return engine->request(request);
    };
    const Ran all = read(Json::array());
    ASSERT_EQ(all.rows.size(), 4u);
    EXPECT_EQ(all.rows[0][0], "a");
    EXPECT_EQ(all.rows[2][0], "\u2252");  // NEC's, shown as the character JIS's is
    const Json refused = save(all, "\u2252", "edited");
    EXPECT_EQ(refused["error"]["message"], "The key column \"k\" names the row by text that the database's encoding may hold "
                                           "in more than one way (a text of the page did not read back as the bytes the "
                                           "database holds), so the key may reach another row and nothing was saved")
        << refused.dump();
    EXPECT_EQ(save(all, "a", "edited a")["ok"]["affected"], Json::array({1}));

    const Ran kana = read({{{"column", "v"}, {"op", "="}, {"value", "hiragana"}}});
    ASSERT_EQ(kana.rows.size(), 1u);
    EXPECT_EQ(save(kana, "\u3042", "edited kana")["ok"]["affected"], Json::array({1}));
    EXPECT_EQ(hex_row("SELECT string_agg(encode(convert_to(k, 'EUC_JP'), 'hex') || ':' || v, ' ' ORDER BY k) FROM ek"),
              hex("61:edited a a2e2:jis a4a2:edited kana adf0:nec"));
}
