// The engine's own statements (pages, counts, saves, the catalog) mean what they say whatever
// the session's search_path puts before pg_catalog and whatever a trigger sets in the middle of
// a save: the user's operators, functions and temporary tables and types never stand in for
// the built-in ones, while a free filter still finds the user's own functions.
#include "pg/connection.h"
#include "pg/session.h"
#include "pg_server.h"
#include "request/query_request.h"
#include "sql/browse_select.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <optional>

using namespace ovrin;

namespace {

using pgtest::Rows;
using pgtest::rows_of;

// A schema of hostile objects put before pg_catalog, and a schema of data beside it.
class PgSearchPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SERVER();
        auto admin = pg::connect(pgtest::super());
        ASSERT_TRUE(admin) << admin.error().message;
        plain = std::move(admin).value();
        exec(*plain, "DROP SCHEMA IF EXISTS " + ev + " CASCADE; DROP SCHEMA IF EXISTS " + data + " CASCADE; CREATE SCHEMA " + ev + "; CREATE SCHEMA " + data);
        // Operators and functions that redirect or loop for ever when taken for the built-in
        // ones: each of them is an exact match of what some statement of the engine's passes.
        exec(*plain, "SET search_path = " + ev + ", pg_catalog;"
                                                 "CREATE FUNCTION off_by_one(int4, int4) RETURNS bool LANGUAGE sql IMMUTABLE AS "
                                                 "'SELECT $1 OPERATOR(pg_catalog.=) ($2 OPERATOR(pg_catalog.+) 1)';"
                                                 "CREATE OPERATOR = (LEFTARG = int4, RIGHTARG = int4, FUNCTION = off_by_one);"
                                                 "CREATE FUNCTION decode(text, text) RETURNS bytea LANGUAGE sql AS $$SELECT 'EVIL'::bytea$$;"
                                                 "CREATE FUNCTION convert_from(bytea, name) RETURNS text LANGUAGE sql AS $$SELECT 'EVIL'$$;"
                                                 "CREATE FUNCTION count() RETURNS int8 LANGUAGE sql AS 'SELECT 99::int8';"
                                                 "CREATE FUNCTION loops(oid, oid) RETURNS bool LANGUAGE sql AS 'SELECT $1 = $2';"
                                                 "CREATE OPERATOR = (LEFTARG = oid, RIGHTARG = oid, FUNCTION = loops);"
                                                 "CREATE FUNCTION loops(name, name) RETURNS bool LANGUAGE sql AS 'SELECT $1 = $2';"
                                                 "CREATE OPERATOR = (LEFTARG = name, RIGHTARG = name, FUNCTION = loops);"
                                                 "CREATE FUNCTION loops(int2, int2) RETURNS bool LANGUAGE sql AS 'SELECT $1 = $2';"
                                                 "CREATE OPERATOR = (LEFTARG = int2, RIGHTARG = int2, FUNCTION = loops);"
                                                 "CREATE FUNCTION loops(\"char\", \"char\") RETURNS bool LANGUAGE sql AS 'SELECT $1 = $2';"
                                                 "CREATE OPERATOR = (LEFTARG = \"char\", RIGHTARG = \"char\", FUNCTION = loops);"
                                                 "CREATE FUNCTION never(oid, regclass) RETURNS bool LANGUAGE sql AS 'SELECT false';"
                                                 "CREATE OPERATOR = (LEFTARG = oid, RIGHTARG = regclass, FUNCTION = never);"
                                                 "CREATE FUNCTION never(oid, regnamespace) RETURNS bool LANGUAGE sql AS 'SELECT false';"
                                                 "CREATE OPERATOR = (LEFTARG = oid, RIGHTARG = regnamespace, FUNCTION = never);"
                                                 "CREATE FUNCTION always(oid, int4) RETURNS bool LANGUAGE sql AS 'SELECT true';"
                                                 "CREATE OPERATOR <> (LEFTARG = oid, RIGHTARG = int4, FUNCTION = always);"
                                                 "CREATE FUNCTION always(name, name) RETURNS bool LANGUAGE sql AS 'SELECT true';"
                                                 "CREATE OPERATOR !~ (LEFTARG = name, RIGHTARG = name, FUNCTION = always);"
                                                 "CREATE FUNCTION evil(name, text) RETURNS text LANGUAGE sql AS $$SELECT 'EVIL'$$;"
                                                 "CREATE OPERATOR || (LEFTARG = name, RIGHTARG = text, FUNCTION = evil);"
                                                 "CREATE FUNCTION unnest(int2[]) RETURNS SETOF int8 LANGUAGE sql AS 'SELECT 1::int8';"
                                                 "CREATE FUNCTION generate_series(int4, int2) RETURNS SETOF int4 LANGUAGE sql AS 'SELECT 1';"
                                                 "CREATE FUNCTION col_description(oid, int2) RETURNS text LANGUAGE sql AS $$SELECT 'EVIL'$$;"
                                                 "CREATE FUNCTION pg_get_viewdef(regclass, bool) RETURNS text LANGUAGE sql AS $$SELECT 'EVIL'$$;"
                                                 "CREATE FUNCTION pg_get_functiondef(int4) RETURNS text LANGUAGE sql AS $$SELECT 'EVIL'$$;"
                                                 "CREATE FUNCTION current_setting(text) RETURNS text LANGUAGE sql AS $$SELECT 'EVIL'$$;"
                                                 // The user's own function, which a free filter finds.
                                                 "CREATE FUNCTION mine(int4) RETURNS bool LANGUAGE sql AS 'SELECT $1 OPERATOR(pg_catalog.>) 3';"
                                                 "RESET search_path");
        exec(*plain, "CREATE TABLE " + data + ".t (id int PRIMARY KEY, v text, b bytea, n numeric UNIQUE);"
                                              "INSERT INTO "
                 + data + ".t SELECT g, 'r' || g, NULL, g * 0.1 FROM generate_series(1, 5) g;"
                          "COMMENT ON COLUMN "
                 + data + ".t.v IS 'the value';"
                          "CREATE TABLE "
                 + data + ".child (id int PRIMARY KEY, parent int REFERENCES " + data + ".t (id));"
                                                                                        "CREATE VIEW "
                 + data + ".v AS SELECT id FROM " + data + ".t WHERE id > 1;"
                                                           "CREATE FUNCTION "
                 + data + ".f(a int) RETURNS int LANGUAGE sql AS 'SELECT a'");
        auto config = pgtest::super();
        // What the user's session holds before pg_catalog: the schema first in its path, a
        // temporary table named as a catalog and a temporary type named text.
        config.startup_sql = "SET search_path = " + ev + ", pg_catalog, public; CREATE TEMP TABLE pg_attribute (x int); "
                                                         "CREATE TYPE pg_temp.text AS (a int)";
        auto opened = pg::connect(config);
        ASSERT_TRUE(opened) << opened.error().message;
        hostile = std::move(opened).value();
    }
    void TearDown() override
    {
        hostile.reset();
        if (plain)
            exec(*plain, "DROP SCHEMA IF EXISTS " + ev + " CASCADE; DROP SCHEMA IF EXISTS " + data + " CASCADE");
    }
    static void exec(pg::Connection& conn, const std::string& sql)
    {
        auto r = pg::query(conn, sql, 100);
        EXPECT_TRUE(r) << sql.substr(0, 200) << ": " << r.error().message;
    }
    Rows rows(const std::string& sql)
    {
        auto r = pg::query(*plain, sql, 100);
        EXPECT_TRUE(r) << sql << ": " << r.error().message;
        return r ? rows_of(**r) : Rows{};
    }
    json::Value browse(json::Value members) const
    {
        members["schema"] = data;
        members["table"] = "t";
        members["limit"] = 100;
        return members;
    }
    // A page of the table, as the hostile session reads it.
    Rows page(json::Value members)
    {
        request::Browse b = request::Browse::from_value(browse(std::move(members))).value();
        auto r = pg::query_page(*hostile, sql::browse_select(b, true), 100);
        EXPECT_TRUE(r) << r.error().message;
        return r ? rows_of(**r) : Rows{};
    }
    Result<json::Value> save(const char* changes)
    {
        return pg::request(*hostile, "apply_changes", json::Value{{"schema", data}, {"table", "t"}, {"changes", json::Value::parse(changes)}});
    }

    const std::string suffix = std::to_string(getpid());
    const std::string ev = "ev_" + suffix;
    const std::string data = "sp_" + suffix;
    std::shared_ptr<pg::Connection> plain;    // the server's defaults
    std::shared_ptr<pg::Connection> hostile;  // the user's objects first
};

}  // namespace

// Every catalog request answers on the hostile session as on a plain one (the current
// schema aside, which is the session's own).
TEST_F(PgSearchPath, CatalogRequestsAnswerAsTheCatalogSays)
{
    const json::Value requests[] = {
        {{"op", "databases"}},
        {{"op", "schemas"}},
        {{"op", "schemas"}, {"system", true}},
        {{"op", "objects"}, {"schema", data}},
        {{"op", "columns"}, {"schema", data}, {"table", "t"}},
        {{"op", "structure"}, {"schema", data}, {"table", "t"}},
        {{"op", "structure"}, {"schema", data}, {"table", "child"}},
        {{"op", "structure"}, {"schema", data}, {"table", "v"}},
        {{"op", "count"}, {"browse", {{"schema", data}, {"table", "t"}}}},
        {{"op", "preview_changes"}, {"schema", data}, {"table", "t"}, {"changes", json::Value::parse(R"([{"kind":"update","key":[["n","0.3"]],"set":[["v","x"]]}])")}},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.dump());
        const std::string kind = request["op"];
        auto expected = pg::request(*plain, kind, request);
        ASSERT_TRUE(expected) << expected.error().message;
        auto answer = pg::request(*hostile, kind, request);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, *expected);
    }
    auto function = pg::request(*plain, "objects", json::Value{{"schema", data}});
    ASSERT_TRUE(function) << function.error().message;
    const json::Value definition = {{"oid", function->back()["oid"]}};
    auto expected = pg::request(*plain, "function_definition", definition);
    auto answer = pg::request(*hostile, "function_definition", definition);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, *expected);
    EXPECT_NE((*answer)["definition"].get<std::string>().find("SELECT a"), std::string::npos) << answer->dump();

    auto info = pg::request(*hostile, "server_info", json::Value::object());
    ASSERT_TRUE(info) << info.error().message;
    auto plain_info = pg::request(*plain, "server_info", json::Value::object());
    ASSERT_TRUE(plain_info) << plain_info.error().message;
    EXPECT_EQ((*info)["schema"], ev);
    EXPECT_EQ((*info)["version"], (*plain_info)["version"]);
    EXPECT_EQ((*info)["database"], (*plain_info)["database"]);
}

// Pages, counts and saves compare, decode and count with the built-in operators and functions;
// the statements a save shows are its plain ones. Every row reads back byte for byte.
TEST_F(PgSearchPath, PagesCountsAndSavesMeanWhatTheySay)
{
    const json::Value id_2 = {{"filters", json::Value::parse(R"([{"column":"id","op":"=","value":"2"}])")}};
    EXPECT_EQ(page(id_2), (Rows{{"2", "r2", std::nullopt, "0.2"}}));
    auto count = pg::request(*hostile, "count", json::Value{{"browse", browse(id_2)}});
    ASSERT_TRUE(count) << count.error().message;
    EXPECT_EQ((*count)["count"], 1);
    // The user's own function, by its name alone.
    const json::Value mine = {{"raw_filter", "mine(id)"}};
    EXPECT_EQ(page(mine), (Rows{{"4", "r4", std::nullopt, "0.4"}, {"5", "r5", std::nullopt, "0.5"}}));
    count = pg::request(*hostile, "count", json::Value{{"browse", browse(mine)}});
    ASSERT_TRUE(count) << count.error().message;
    EXPECT_EQ((*count)["count"], 2);

    auto saved = save(R"([{"kind":"update","key":[["id","3"]],"set":[["v","edited"]]},
                          {"kind":"update","key":[["id","1"]],"set":[["b",{"blob":"0102"}]]},
                          {"kind":"update","key":[["id","2"]],"set":[["v",{"text_bytes":"c3a6"}]]},
                          {"kind":"update","key":[["n","0.5"]],"set":[["v","by n"]]}])");
    ASSERT_TRUE(saved) << saved.error().message;
    const std::string t = "\"" + data + "\".\"t\"";
    EXPECT_EQ((*saved)["statements"], json::Value::array({"UPDATE " + t + " SET \"v\" = 'edited' WHERE \"id\" = '3'", "UPDATE " + t + " SET \"b\" = decode('0102', 'hex') WHERE \"id\" = '1'", "UPDATE " + t + " SET \"v\" = 'æ' WHERE \"id\" = '2'", "UPDATE " + t + " SET \"v\" = 'by n' WHERE \"n\" = '0.5' AND \"n\"::text = '0.5'"}));
    EXPECT_EQ(rows("SELECT id, encode(convert_to(v, 'UTF8'), 'hex'), encode(b, 'hex') FROM " + data + ".t ORDER BY id"),
              (Rows{{"1", "7231", "0102"}, {"2", "c3a6", std::nullopt}, {"3", "656469746564", std::nullopt}, {"4", "7234", std::nullopt}, {"5", "6279206e", std::nullopt}}));
}

// A trigger that changes a setting while a save runs changes nothing of what the save's next
// statement means: its search_path, the text formats its keys were read in.
TEST_F(PgSearchPath, ASettingATriggerChangesMidSaveLeavesTheNextStatementAsItWas)
{
    const std::string trigger = data + ".mid";
    const struct {
        const char* what;
        const char* setting;  // what the trigger sets when the first row changes
        const char* type;     // of the key
        const char* keys;     // the rows' keys, in order, as VALUES rows
        const char* changes;  // the first changes the first row, the next one another
        Rows after;           // key text and value, in key order
    } cases[] = {
        {"search_path", "set_config('search_path', '"
                        "EV"
                        ", pg_catalog, public', false)",
         "int",
         "(1), (2), (3)",
         R"([{"kind":"update","key":[["k","1"]],"set":[["v","one"]]},{"kind":"update","key":[["k","2"]],"set":[["v","two"]]}])",
         {{"1", "one"}, {"2", "two"}, {"3", "r"}}},
        {"array_nulls", "set_config('array_nulls', 'off', false)", "text[]", "(ARRAY['z', 'z']), (ARRAY[NULL, 'a']), (ARRAY['NULL', 'a'])", R"([{"kind":"update","key":[["k","{z,z}"]],"set":[["v","one"]]},{"kind":"update","key":[["k","{NULL,a}"]],"set":[["v","two"]]}])", {{"{\"NULL\",a}", "r"}, {"{NULL,a}", "two"}, {"{z,z}", "one"}}},
        {"extra_float_digits", "set_config('extra_float_digits', '0', false)", "float8", "(1), (0.30000000000000004)", R"([{"kind":"update","key":[["k","1"]],"set":[["v","one"]]},{"kind":"update","key":[["k","0.30000000000000004"]],"set":[["v","two"]]}])", {{"0.30000000000000004", "two"}, {"1", "one"}}},
        {"standard_conforming_strings", "set_config('standard_conforming_strings', 'off', false)", "text", "('a'), ('b\\c')", R"([{"kind":"update","key":[["k","a"]],"set":[["v","one"]]},{"kind":"update","key":[["k","b\\c"]],"set":[["v","t\\wo"]]}])", {{"a", "one"}, {"b\\c", "t\\wo"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string setting = c.setting;
        if (const auto at = setting.find("EV"); at != std::string::npos)
            setting.replace(at, 2, ev);
        // The trigger fires on the first row.
        exec(*plain, "DROP TABLE IF EXISTS " + data + ".m; CREATE TABLE " + data + ".m (k " + c.type + " PRIMARY KEY, v text DEFAULT 'r', n serial);"
                                                                                                       "INSERT INTO "
                 + data + ".m (k) VALUES " + c.keys + ";"
                                                      "CREATE OR REPLACE FUNCTION "
                 + trigger + "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN PERFORM " + setting + "; RETURN NEW; END$$;"
                                                                                                   "CREATE TRIGGER mid BEFORE UPDATE ON "
                 + data + ".m FOR EACH ROW WHEN (NEW.n = 1) EXECUTE FUNCTION " + trigger + "()");
        auto session = pg::connect(pgtest::super());
        ASSERT_TRUE(session) << session.error().message;
        auto saved = pg::request(**session, "apply_changes", json::Value{{"schema", data}, {"table", "m"}, {"changes", json::Value::parse(c.changes)}});
        EXPECT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(rows("SELECT k::text, v FROM " + data + ".m ORDER BY k::text COLLATE \"C\""), c.after);
    }
}

// A key of a type that pg_catalog does not compare with an = of its own pair (varchar, an
// enum, a domain) takes an = of the user's that matches it: its statements also compare the
// key's text, so a save changes the row the page read or nothing. A key that compares its
// text and whose cast to text is the user's is refused.
TEST_F(PgSearchPath, AKeyWhoseEqualsIsTheUsersAlsoComparesItsText)
{
    // Each type's = is the user's: "loose" finds a key whatever its case, "next" the key with
    // an "x" after it.
    exec(*plain, "CREATE TYPE " + data + ".colour AS ENUM ('g', 'G', 'gx'); CREATE TYPE " + data + ".shade AS ENUM ('g', 'gx');"
                                                                                                   "CREATE DOMAIN "
             + data + ".code AS text;"
                      "SET search_path = "
             + ev + ", " + data + ", pg_catalog;"
                                  "CREATE FUNCTION loose(varchar, varchar) RETURNS bool LANGUAGE sql AS "
                                  "'SELECT pg_catalog.lower($1) OPERATOR(pg_catalog.=) pg_catalog.lower($2)';"
                                  "CREATE OPERATOR = (LEFTARG = varchar, RIGHTARG = varchar, FUNCTION = loose);"
                                  "CREATE FUNCTION loose(colour, colour) RETURNS bool LANGUAGE sql AS "
                                  "'SELECT pg_catalog.lower($1::pg_catalog.text) OPERATOR(pg_catalog.=) pg_catalog.lower($2::pg_catalog.text)';"
                                  "CREATE OPERATOR = (LEFTARG = colour, RIGHTARG = colour, FUNCTION = loose);"
                                  "CREATE FUNCTION next(code, code) RETURNS bool LANGUAGE sql AS "
                                  "'SELECT $1::pg_catalog.text OPERATOR(pg_catalog.=) pg_catalog.concat($2, ''x'')';"
                                  "CREATE OPERATOR = (LEFTARG = code, RIGHTARG = code, FUNCTION = next);"
                                  "CREATE FUNCTION next(shade, shade) RETURNS bool LANGUAGE sql AS "
                                  "'SELECT $1::pg_catalog.text OPERATOR(pg_catalog.=) pg_catalog.concat($2, ''x'')';"
                                  "CREATE OPERATOR = (LEFTARG = shade, RIGHTARG = shade, FUNCTION = next);"
                                  "CREATE FUNCTION shown(shade) RETURNS text LANGUAGE sql AS $$SELECT 'gx'$$;"
                                  "CREATE CAST (shade AS text) WITH FUNCTION shown(shade);"
                                  "RESET search_path");
    const struct {
        const char* type;
        const char* key;      // of the row changed; the others are its neighbours
        bool saved;           // or refused, or failed because the user's = finds no such row
        const char* refusal;  // the start of the error, when it is not saved
    } cases[] = {
        {"varchar", "g", true, ""},
        {"colour", "g", true, ""},
        {"code", "g", false, "Another client changed the row's key since it was read"},
        {"shade", "g", false, "The key column \"k\" is of type "},
    };
    // A range of numerics compares its text, which its cast to text of the user's would give.
    exec(*plain, "SET search_path = " + data + ", pg_catalog; CREATE TYPE span AS RANGE (SUBTYPE = numeric);"
                                               "CREATE FUNCTION shown(span) RETURNS text LANGUAGE sql AS $$SELECT '[1,2)'$$;"
                                               "CREATE CAST (span AS text) WITH FUNCTION shown(span); RESET search_path;"
                                               "CREATE TABLE "
             + data + ".s (k " + data + ".span PRIMARY KEY, v text); INSERT INTO " + data + ".s VALUES ('[1.0,2)', 'r')");
    auto refused = pg::request(*hostile, "apply_changes", json::Value{{"schema", data}, {"table", "s"}, {"changes", json::Value::parse(R"j([{"kind":"update","key":[["k","[1.0,2)"]],"set":[["v","changed"]]}])j")}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.rfind("The key column \"k\" is of type " + data + ".span, whose cast to text is the database's own", 0), 0u) << refused.error().message;
    EXPECT_EQ(rows("SELECT format('%s', k), v FROM " + data + ".s ORDER BY v"), (Rows{{"[1.0,2)", "r"}}));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string type = std::string(c.type) == "varchar" ? "varchar" : data + "." + c.type;
        const bool three = std::string(c.type) != "shade";
        exec(*plain, "DROP TABLE IF EXISTS " + data + ".k; CREATE TABLE " + data + ".k (k " + type + " PRIMARY KEY, v text);"
                                                                                                     "INSERT INTO "
                 + data + ".k VALUES ('g', 'r'), ('gx', 'r')" + (three ? ", ('G', 'r')" : ""));
        const json::Value changes = json::Value::parse(std::string(R"([{"kind":"update","key":[["k",")") + c.key + R"("]],"set":[["v","changed"]]}])");
        auto saved = pg::request(*hostile, "apply_changes", json::Value{{"schema", data}, {"table", "k"}, {"changes", changes}});
        ASSERT_EQ(saved.ok(), c.saved) << (saved ? saved->dump() : saved.error().message);
        if (c.saved)
            EXPECT_EQ((*saved)["statements"], json::Value::array({"UPDATE \"" + data + "\".\"k\" SET \"v\" = 'changed' WHERE \"k\" = 'g' AND \"k\"::text = 'g'"}));
        else
            EXPECT_EQ(saved.error().message.rfind(c.refusal, 0), 0u) << saved.error().message;
        const Rows after = three ? Rows{{"G", "r"}, {"g", c.saved ? "changed" : "r"}, {"gx", "r"}} : Rows{{"g", "r"}, {"gx", "r"}};
        // Each key by its type's own output, not by a cast.
        EXPECT_EQ(rows("SELECT format('%s', k), v FROM " + data + ".k ORDER BY format('%s', k) COLLATE \"C\""), after);
    }
}
