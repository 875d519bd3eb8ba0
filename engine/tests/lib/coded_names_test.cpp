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

// A SQL_ASCII database of the test's own, made and read back by the super user with bytes as
// they are, and the engine connection to it.
class CodedNamesSqlAscii : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SERVER();
        auto opened = pg::connect(pgtest::super());
        ASSERT_TRUE(opened) << opened.error().message;
        admin = std::move(opened).value();
        (void)pg::simple_rows(*admin, "DROP DATABASE IF EXISTS " + name);
        ASSERT_TRUE(pg::simple_rows(*admin, "CREATE DATABASE " + name + " ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"));
        auto options = pgtest::super();
        options.database = name;
        auto own = pg::connect(options);
        ASSERT_TRUE(own) << own.error().message;
        db = std::move(own).value();
        for (const std::string& table : {std::string("\"t\xE6\""), "\"t" + fffd + "\""})
            run("CREATE TABLE " + table + "(id int PRIMARY KEY, \"n\xE6\" text, \"n\xF8\" text CONSTRAINT \"short\xE6\" CHECK (length(\"n\xF8\") < 10));"
                                          "INSERT INTO "
                + table + " VALUES (1, 'a', 'b')");
        run("CREATE TABLE k(k text PRIMARY KEY, n int); INSERT INTO k VALUES ('caf\xE9', 1), ('caf" + byte_code(0xE9) + "', 1)");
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
