// Previewing and applying row changes on a SQLite file through the engine's C functions:
// one transaction, all or nothing.
#include "sqlite/engine_calls.h"
#include "sqlite/hard_doubles.h"
#include "sqlite/scratch_dir.h"
#include "lib/definition_case.h"
#include "json/writer.h"
#include "utf8/byte_codes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace ovrin::test;

namespace {

class SqliteEngineChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(conn.connect_error(), "");
        ASSERT_EQ(conn.query("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                             "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
                             "  parent INT REFERENCES parent (id));"
                             "INSERT INTO parent VALUES (1);"
                             "INSERT INTO people VALUES (1, 'Ask', 1), (2, 'Bøg', NULL), (3, 'Eg', NULL);")
                      .error,
                  "");
    }

    // The people as "id:name" lines, to see what a batch left behind.
    std::string people()
    {
        const Ran ran = conn.query("SELECT group_concat(id || ':' || name, ' ') FROM people ORDER BY id");
        return ran.rows.empty() || !ran.rows[0][0] ? "" : *ran.rows[0][0];
    }

    Json batch(const char* op, Json changes)
    {
        return {{"op", op}, {"table", "people"}, {"changes", std::move(changes)}};
    }

    ScratchDir dir;
    EngineConnection conn{sqlite_options(dir.file("changes.db"))};
};

const Json rename_ask = Json::parse(R"({"kind":"update","key":[["id","1"]],"set":[["name","Ahorn"]]})");
const Json add_elm = Json::parse(R"({"kind":"insert","values":[["id","4"],["name","Elm"]]})");
const Json drop_eg = Json::parse(R"({"kind":"delete","key":[["id","3"]]})");

}  // namespace

TEST_F(SqliteEngineChanges, PreviewRunsNothing)
{
    const Json reply = conn.request(batch("preview_changes", {rename_ask, add_elm, drop_eg}));
    ASSERT_EQ(reply["ok"]["statements"].size(), 3u) << reply.dump();
    EXPECT_EQ(reply["ok"]["statements"][0], "UPDATE \"people\" SET \"name\" = 'Ahorn' WHERE \"id\" = '1'");
    EXPECT_EQ(people(), "1:Ask 2:Bøg 3:Eg");
    EXPECT_EQ(conn.request_text(batch("preview_changes", {Json::parse(R"({"kind":"update","key":[],"set":[["name","x"]]})")})),
              R"({"error":{"code":"QUERY","message":"Cannot update a row without a primary key"}})");
}

TEST_F(SqliteEngineChanges, ApplyRunsEveryStatementInOneTransaction)
{
    const Json reply = conn.request(batch("apply_changes", {rename_ask, add_elm, drop_eg}));
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["affected"], (Json{1, 1, 1}));
    EXPECT_EQ(reply["ok"]["statements"].size(), 3u);
    EXPECT_EQ(people(), "1:Ahorn 2:Bøg 4:Elm");
    EXPECT_EQ(conn.request_text(batch("apply_changes", Json::array())), R"({"ok":{"affected":[],"statements":[]}})");
}

// The user's PRAGMA case_sensitive_like, set in a query tab: a page's and a count's "contains",
// "starts with" and "ends with" still find letters of either case, and the user's LIKE is
// case-sensitive again after.
TEST_F(SqliteEngineChanges, TheUsersCaseSensitiveLikeLeavesAPagesFiltersAsTheyAre)
{
    ASSERT_EQ(conn.query("CREATE TABLE w (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO w VALUES (1, 'Alpha'), (2, 'alpha'), "
                         "(3, 'BETA'); PRAGMA case_sensitive_like = 1")
                  .error,
              "");
    const struct {
        const char* op;
        const char* value;
        std::vector<std::string> ids;
    } cases[] = {
        {"contains", "ALP", {"1", "2"}},
        {"not_contains", "alp", {"3"}},
        {"starts_with", "al", {"1", "2"}},
        {"ends_with", "TA", {"3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        const Json browse = {{"schema", "main"}, {"table", "w"}, {"filters", Json::array({{{"column", "v"}, {"op", c.op}, {"value", c.value}}})}};
        const Ran page = conn.query_json(Json{{"browse", browse}}.dump());
        ASSERT_EQ(page.error, "");
        std::vector<std::string> ids;
        for (const auto& row : page.rows)
            ids.push_back(row.at(0).value_or("NULL"));
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(conn.request({{"op", "count"}, {"browse", browse}})["ok"]["count"], c.ids.size());
    }
    EXPECT_EQ(conn.query("SELECT 'a' LIKE 'A'").rows, (std::vector<std::vector<std::optional<std::string>>>{{"0"}}));
}

// The user's own settings of the connection, set in a query tab: under count_changes each
// change answers its count as a row, which the save passes over; full_column_names names a
// result's columns "table.column", which a page would take for its columns' names (and a save
// write to the column so named); the page still names the table's columns, and the user's
// settings stay.
TEST_F(SqliteEngineChanges, TheUsersSettingsOfTheConnectionLeaveASaveAsItIs)
{
    ASSERT_EQ(conn.query("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, \"t.v\" TEXT); INSERT INTO t VALUES (1, 'v1', 'tv1');"
                         "PRAGMA full_column_names = 1; PRAGMA short_column_names = 0")
                  .error,
              "");
    const Ran page = conn.query_json(R"({"browse":{"schema":"main","table":"t"}})");
    ASSERT_EQ(page.error, "");
    Json names = Json::array();
    for (size_t i = page.meta["hidden_leading"].get<size_t>(); i < page.meta["columns"].size(); ++i)
        names.push_back(page.meta["columns"][i]["name"]);
    EXPECT_EQ(names, Json::parse(R"(["id", "v", "t.v"])"));
    const Json edit = conn.request({{"op", "apply_changes"}, {"schema", "main"}, {"table", "t"}, {"definition", page.meta["definition"]}, {"changes", Json::parse(R"([{"kind":"update","key":[["id","1"]],"set":[["v","USER"]],"shown":["v1"]}])")}});
    EXPECT_EQ(edit["ok"]["affected"], Json{1}) << edit.dump();
    EXPECT_EQ(conn.query("SELECT v || '|' || \"t.v\" FROM t").rows, (std::vector<std::vector<std::optional<std::string>>>{{"USER|tv1"}}));
    EXPECT_EQ(conn.query("PRAGMA full_column_names").rows, (std::vector<std::vector<std::optional<std::string>>>{{"1"}}));
    EXPECT_EQ(conn.query("PRAGMA short_column_names").rows, (std::vector<std::vector<std::optional<std::string>>>{{"0"}}));

    ASSERT_EQ(conn.query("PRAGMA count_changes = 1").error, "");
    const Json reply = conn.request(batch("apply_changes", {rename_ask, add_elm, drop_eg}));
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["affected"], (Json{1, 1, 1}));
    EXPECT_EQ(people(), "1:Ahorn 2:Bøg 4:Elm");
    const Json gone = conn.request(batch("apply_changes", Json::array({drop_eg})));
    EXPECT_EQ(gone["error"]["message"], "No row has this key any more (another client deleted the row or changed its key since it "
                                        "was read), so nothing was saved: DELETE FROM \"people\" WHERE \"id\" = '3'")
        << gone.dump();
    EXPECT_EQ(people(), "1:Ahorn 2:Bøg 4:Elm");
}

TEST_F(SqliteEngineChanges, RowIdentityKeysAnEdit)
{
    const Json by_rowid = Json::parse(R"({"kind":"update","key":[["__ovrin_rowid__","2"]],"set":[["name","Birk"]]})");
    const Json reply = conn.request(batch("apply_changes", {by_rowid}));
    EXPECT_EQ(reply["ok"]["affected"], (Json{1})) << reply.dump();
    EXPECT_EQ(people(), "1:Ask 2:Birk 3:Eg");
}

TEST_F(SqliteEngineChanges, AFailingStatementRollsTheBatchBack)
{
    const struct {
        Json changes;
        std::string error;
    } cases[] = {
        {{rename_ask, Json::parse(R"({"kind":"insert","values":[["id","5"],["name",null]]})")},
         R"({"error":{"code":"QUERY","message":"NOT NULL constraint failed: people.name"}})"},
        {{rename_ask, Json::parse(R"({"kind":"insert","values":[["id","5"],["name","x"],["parent","99"]]})")},
         R"({"error":{"code":"QUERY","message":"FOREIGN KEY constraint failed"}})"},
        // The row was deleted meanwhile: saving the edit must not look like success.
        {{rename_ask, Json::parse(R"({"kind":"update","key":[["id","77"]],"set":[["name","x"]]})"), add_elm},
         R"({"error":{"code":"QUERY","message":"No row has this key any more (another client deleted the row or changed its key since it was read), so nothing was saved: UPDATE \"people\" SET \"name\" = 'x' WHERE \"id\" = '77'"}})"},
        {{drop_eg, Json::parse(R"({"kind":"delete","key":[["id","77"]]})")},
         R"({"error":{"code":"QUERY","message":"No row has this key any more (another client deleted the row or changed its key since it was read), so nothing was saved: DELETE FROM \"people\" WHERE \"id\" = '77'"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(conn.request_text(batch("apply_changes", c.changes)), c.error);
        EXPECT_EQ(people(), "1:Ask 2:Bøg 3:Eg");
        EXPECT_EQ(conn.query("BEGIN; COMMIT").error, "") << "a transaction was left open";
    }
}

TEST_F(SqliteEngineChanges, AFailingCommitRollsTheBatchBack)
{
    // A deferred foreign key is checked only at COMMIT, which then fails with the
    // transaction still open.
    ASSERT_EQ(conn.query("CREATE TABLE pets (id INTEGER PRIMARY KEY, owner INT"
                         "  REFERENCES people (id) DEFERRABLE INITIALLY DEFERRED)")
                  .error,
              "");
    const Json orphan = Json::parse(R"({"kind":"insert","values":[["id","1"],["owner","99"]]})");
    EXPECT_EQ(conn.request_text({{"op", "apply_changes"}, {"table", "pets"}, {"changes", Json::array({orphan})}}),
              R"({"error":{"code":"QUERY","message":"FOREIGN KEY constraint failed"}})");
    EXPECT_EQ(conn.query("SELECT count(*) FROM pets").rows[0][0], "0");
    EXPECT_EQ(conn.query("BEGIN; COMMIT").error, "") << "the batch's transaction was left open";
}

TEST_F(SqliteEngineChanges, RefusedInsideTheUsersTransaction)
{
    ASSERT_EQ(conn.query("BEGIN; UPDATE people SET name = 'Mine' WHERE id = 2").error, "");
    EXPECT_EQ(conn.request_text(batch("apply_changes", {rename_ask})),
              R"({"error":{"code":"QUERY","message":"cannot start a transaction within a transaction"}})");
    EXPECT_EQ(people(), "1:Ask 2:Mine 3:Eg");
    ASSERT_EQ(conn.query("ROLLBACK").error, "") << "the user's transaction was still open";
    EXPECT_EQ(people(), "1:Ask 2:Bøg 3:Eg");
}

TEST_F(SqliteEngineChanges, ForeignKeysAreEnforcedInScriptsToo)
{
    EXPECT_EQ(conn.query("INSERT INTO people VALUES (9, 'Lind', 42)").error,
              R"({"error":{"code":"QUERY","message":"FOREIGN KEY constraint failed"}})");
}

// A blob, numbers in a column without type (where a text would stay text) and a text whose
// bytes are not UTF-8 are saved with their own storage class and bytes.
TEST_F(SqliteEngineChanges, BlobsAndNumbersKeepTheirStorageClass)
{
    ASSERT_EQ(conn.query("CREATE TABLE loose (id INTEGER PRIMARY KEY, b BLOB, t TEXT, u, v)").error, "");
    const Json insert = Json::parse(R"({"kind":"insert","values":[["id","1"],["b",{"blob":"00FF41"}],)"
                                    R"(["t",{"blob":"4142"}],["u",{"number":"5"}],["v",{"number":"-2.5"}]]})");
    const Json second = Json::parse(R"({"kind":"insert","values":[["id","2"],["b","0x4142"],["u","5"],)"
                                    R"(["v",{"number":"-9223372036854775808"}],["t",{"text_bytes":"41FF42"}]]})");
    const Json reply = conn.request({{"op", "apply_changes"}, {"table", "loose"}, {"changes", Json::array({insert, second})}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const Ran ran = conn.query("SELECT group_concat(typeof(b) || ':' || hex(b) || ' ' || typeof(t) || ':' || hex(t) || ' '"
                               " || typeof(u) || ':' || hex(u) || ' ' || typeof(v) || ':' || v, ' | ') FROM loose");
    ASSERT_EQ(ran.error, "");
    EXPECT_EQ(ran.rows[0][0], "blob:00FF41 blob:4142 integer:35 real:-2.5 | text:307834313432 text:41FF42 text:35 "
                              "integer:-9223372036854775808");
}

// A number the page read names its storage class where the column keeps it: an integer that
// another client turned into the real of the same value (or back) is no longer the value read,
// though = finds it. A column with a type keeps no such pair, and its statement names no class.
TEST_F(SqliteEngineChanges, ANumberNamesTheStorageClassThePageRead)
{
    const struct {
        const char* name;
        const char* setup;
        const char* key;
        const char* meanwhile;
        bool saved;
        const char* after;
    } cases[] = {
        {"an integer of a row without key", "CREATE TABLE t (a, v TEXT); INSERT INTO t VALUES (1, 'x')",
         R"([["__ovrin_rowid__","1"],["a",{"number":"1"}],["v","x"]])", "", true, "integer:1|edited"},
        {"an integer of a row without key, a real meanwhile", "CREATE TABLE t (a, v TEXT); INSERT INTO t VALUES (1, 'x')",
         R"([["__ovrin_rowid__","1"],["a",{"number":"1"}],["v","x"]])", "UPDATE t SET a = 1.0", false, "real:1.0|x"},
        {"a real key, an integer meanwhile", "CREATE TABLE t (a PRIMARY KEY, v TEXT) WITHOUT ROWID; INSERT INTO t VALUES (2.0, 'x')",
         R"([["a",{"number":"2.0"}]])", "UPDATE t SET a = 2", false, "integer:2|x"},
        {"an ANY key of a STRICT table, a real meanwhile", "CREATE TABLE t (a ANY PRIMARY KEY, v TEXT) STRICT; INSERT INTO t VALUES (3, 'x')",
         R"([["a",{"number":"3"}]])", "UPDATE t SET a = 3.0", false, "real:3.0|x"},
        {"a REAL column keeps reals only", "CREATE TABLE t (a REAL, v TEXT); INSERT INTO t VALUES (1, 'x')",
         R"([["__ovrin_rowid__","1"],["a",{"number":"1"}],["v","x"]])", "", true, "real:1.0|edited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(conn.query("DROP TABLE IF EXISTS t; " + std::string(c.setup)).error, "");
        if (*c.meanwhile) {
            EngineConnection other{sqlite_options(dir.file("changes.db"))};
            ASSERT_EQ(other.query(c.meanwhile).error, "");
        }
        const Json change{{"kind", "update"}, {"key", Json::parse(c.key)}, {"set", Json::parse(R"([["v", "edited"]])")}};
        const Json reply = conn.request({{"op", "apply_changes"}, {"table", "t"}, {"changes", {change}}});
        EXPECT_EQ(reply.contains("ok"), c.saved) << reply.dump();
        const Ran after = conn.query("SELECT typeof(a) || ':' || a || '|' || v FROM t");
        ASSERT_EQ(after.error, "");
        EXPECT_EQ(after.rows.at(0).at(0), c.after);
    }
}

// What a save writes and names is the stored double itself, whatever SQLite's own reading of
// its text gives: an edit and a deletion reach the row whose key the page read (typed REAL or
// without type, as the table tab sends them: its text, or {"number"}), a row without key is
// named by its values, and an insert or a set value stores the double the text reads as.
TEST_F(SqliteEngineChanges, ADoubleIsSavedAndNamedAsTheStoredDouble)
{
    RawFile raw(dir.file("changes.db"));
    for (const HardDouble& d : hard_doubles) {
        SCOPED_TRACE(d.name);
        // The text the page shows, and what the table tab sends for it.
        raw.run("DROP TABLE IF EXISTS shown; CREATE TABLE shown (r)");
        raw.run("INSERT INTO shown VALUES (?)", {d.value});
        const std::string text = *conn.query("SELECT r FROM shown").rows.at(0).at(0);
        if (d.misread)
            EXPECT_EQ(std::bit_cast<uint64_t>(raw.literal(text)), std::bit_cast<uint64_t>(*d.misread)) << text << " is no hazard";
        const Json number{{"number", text}};
        // A twin of each row as binding the double stores it.
        raw.run("DROP TABLE IF EXISTS twin; CREATE TABLE twin (k REAL, u, v TEXT)");
        raw.run("INSERT INTO twin VALUES (?, ?, 'a')", {d.value, d.value});
        const std::string real_a = raw.rows("SELECT k, v FROM twin").at(0);
        const std::string untyped_a = raw.rows("SELECT u, v FROM twin").at(0);

        const struct {
            const char* name;
            const char* table;
            Json key;
            bool remove;
        } keyed[] = {
            {"REAL key, edited", "CREATE TABLE t (k REAL PRIMARY KEY, v TEXT)", Json::array({Json::array({"k", text})}), false},
            {"REAL key, deleted", "CREATE TABLE t (k REAL PRIMARY KEY, v TEXT)", Json::array({Json::array({"k", text})}), true},
            {"key without type, edited", "CREATE TABLE t (k PRIMARY KEY, v TEXT)", Json::array({Json::array({"k", number})}), false},
            {"key without type, deleted", "CREATE TABLE t (k PRIMARY KEY, v TEXT)", Json::array({Json::array({"k", number})}), true},
            {"no key, REAL column, edited", "CREATE TABLE t (k REAL, v TEXT)", Json::array({Json::array({"__ovrin_rowid__", "1"}), Json::array({"k", text}), Json::array({"v", "a"})}), false},
            {"no key, REAL column, deleted", "CREATE TABLE t (k REAL, v TEXT)", Json::array({Json::array({"__ovrin_rowid__", "1"}), Json::array({"k", text}), Json::array({"v", "a"})}), true},
            {"no key, column without type, edited", "CREATE TABLE t (k, v TEXT)", Json::array({Json::array({"__ovrin_rowid__", "1"}), Json::array({"k", number}), Json::array({"v", "a"})}), false},
        };
        for (const auto& c : keyed) {
            SCOPED_TRACE(c.name);
            const bool real = std::string(c.table).find("REAL") != std::string::npos;
            // A REAL column keeps no negative zero.
            if (real && std::signbit(d.value) && d.value == 0)
                continue;
            raw.run(std::string("DROP TABLE IF EXISTS t; ") + c.table);
            raw.run("INSERT INTO t (rowid, k, v) VALUES (1, ?, 'a')", {d.value});
            if (d.misread)
                raw.run("INSERT INTO t (rowid, k, v) VALUES (2, ?, 'b')", {*d.misread});
            std::vector<std::string> expected = raw.rows("SELECT k, v FROM t ORDER BY rowid");
            ASSERT_EQ(expected.front(), real ? real_a : untyped_a);
            Json change{{"kind", c.remove ? "delete" : "update"}, {"key", c.key}};
            if (c.remove) {
                expected.erase(expected.begin());
            } else {
                change["set"] = Json::parse(R"([["v", "edited"]])");
                expected.front().replace(expected.front().rfind('|'), std::string::npos, "|text:656469746564");
            }
            const Json reply = conn.request({{"op", "apply_changes"}, {"table", "t"}, {"changes", Json::array({change})}});
            EXPECT_EQ(reply["ok"]["affected"], Json::array({1})) << reply.dump();
            EXPECT_EQ(raw.rows("SELECT k, v FROM t ORDER BY rowid"), expected);
        }

        // Inserted and set: the text into a REAL column (a typed value), {"number"} into one
        // without type (a copy), each the double itself.
        raw.run("DROP TABLE IF EXISTS t; CREATE TABLE t (k REAL, u, v TEXT)");
        const auto pair = [](const char* column, const Json& value) { return Json::array({column, value}); };
        const Json insert{{"kind", "insert"}, {"values", Json::array({pair("k", text), pair("u", number), pair("v", "a")})}};
        const Json set{{"kind", "update"}, {"key", Json::array({pair("__ovrin_rowid__", "1")})}, {"set", Json::array({pair("k", text), pair("u", number)})}};
        ASSERT_EQ(conn.query("INSERT INTO t (rowid, k, u, v) VALUES (1, 0.5, 0.5, 'a')").error, "");
        const Json reply = conn.request({{"op", "apply_changes"}, {"table", "t"}, {"changes", Json::array({set, insert})}});
        EXPECT_EQ(reply["ok"]["affected"], Json::array({1, 1})) << reply.dump();
        const std::vector<std::string> twin = raw.rows("SELECT k, u, v FROM twin");
        EXPECT_EQ(raw.rows("SELECT k, u, v FROM t ORDER BY rowid"), (std::vector<std::string>{twin.front(), twin.front()}));
    }
}

TEST_F(SqliteEngineChanges, UnreadableBatchesAreRefused)
{
    const Json reply = conn.request({{"op", "apply_changes"}, {"table", "people"}});
    EXPECT_EQ(reply["error"]["code"], "REQUEST") << reply.dump();
    EXPECT_EQ(people(), "1:Ask 2:Bøg 3:Eg");
}

namespace {

// One case of the rule that a keyed change reaches exactly the row its page read.
struct RowCase {
    const char* name;
    const char* setup;
    // The page row the change names: the one whose column v shows this text.
    const char* row_v;
    // The key columns the change names the row by; none: the row identity, with every stored
    // value of the row as the page read it.
    std::vector<std::string> key;
    // What another process does between the page and the save.
    const char* meanwhile;
    bool remove = false;  // a delete, else an update of v to 'edited'
    // Empty for a save; else the start of the error message.
    const char* refusal;
    // Every row afterwards, "k|v" in rowid order.
    const char* after;
};

}  // namespace

// Every row is read back after the save: either exactly the row the page showed changed, or
// nothing did and the save says why.
TEST_F(SqliteEngineChanges, AKeyedChangeReachesExactlyTheRowItsPageRead)
{
    const char* gone = "No row has this key any more";
    const char* key_changed = "Another client changed the row's key since it was read";
    const char* two_rows = "The key reaches more than one row, so nothing was saved";
    const char* row_changed = "Another client changed the row since it was read";
    const char* row_deleted = "Another client deleted the row since it was read";
    const RowCase cases[] = {
        {"one row", "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b')", "a", {"k"}, "", false, "", "1|edited 2|b"},
        {"no row: deleted meanwhile", "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b')", "a", {"k"}, "DELETE FROM t WHERE k = 1", false, gone, "2|b"},
        {"two rows: a key that is no key", "CREATE TABLE t (k TEXT, v TEXT); INSERT INTO t VALUES (1, 'a'), (1, 'b')", "a", {"k"}, "", false, two_rows, "1|a 1|b"},
        {"two rows, deleting", "CREATE TABLE t (k TEXT, v TEXT); INSERT INTO t VALUES (1, 'a'), (1, 'b')", "a", {"k"}, "", true, two_rows, "1|a 1|b"},
        {"rowid: deleted and another row inserted under it", "CREATE TABLE t (k INT, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')", "c", {}, "DELETE FROM t WHERE v = 'c'; INSERT INTO t (rowid, k, v) VALUES (3, 9, 'z')", false, row_changed, "1|a 2|b 9|z 4|d"},
        {"rowid: another row under it that differs only in its last column", "CREATE TABLE t (k INT, v TEXT); INSERT INTO t VALUES (1, 'a'), (3, 'c')", "c", {}, "DELETE FROM t WHERE v = 'c'; INSERT INTO t (rowid, k, v) VALUES (2, 3, 'C')", true, row_changed, "1|a 3|C"},
        {"rowid: deleted meanwhile", "CREATE TABLE t (k INT, v TEXT); INSERT INTO t VALUES (1, 'a'), (3, 'c')", "c", {}, "DELETE FROM t WHERE v = 'c'", false, row_deleted, "1|a"},
        {"rowid: renumbered by VACUUM", "CREATE TABLE t (k INT, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'); DELETE FROM t WHERE v = 'b'", "c", {}, "VACUUM", false, row_changed, "1|a 3|c 4|d"},
        {"rowid: renumbered by VACUUM, deleting", "CREATE TABLE t (k INT, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'); DELETE FROM t WHERE v = 'b'", "c", {}, "VACUUM", true, row_changed, "1|a 3|c 4|d"},
        {"rowid: two rows alike, the one named", "CREATE TABLE t (k INT, v TEXT); INSERT INTO t VALUES (1, 'a'), (1, 'a')", "a", {}, "", false, "", "1|edited 1|a"},
        {"rowid: a value compared under a collation of its own", "CREATE TABLE t (k INT, v TEXT COLLATE NOCASE); INSERT INTO t VALUES (1, 'a')", "a", {}, "UPDATE t SET v = 'A'", false, row_changed, "1|A"},
        {"a key whose column compares without case",
         "CREATE TABLE t (k TEXT COLLATE NOCASE, v TEXT, PRIMARY KEY (k COLLATE BINARY)); INSERT INTO t VALUES ('abc', 'a'), ('ABC', 'b')",
         "a",
         {"k"},
         "",
         false,
         "",
         "abc|edited ABC|b"},
        {"a key whose column ignores trailing blanks, changed meanwhile", "CREATE TABLE t (k TEXT COLLATE RTRIM PRIMARY KEY, v TEXT); INSERT INTO t VALUES ('x ', 'b')", "b", {"k"}, "UPDATE t SET k = 'x' WHERE v = 'b'", false, key_changed, "x|b"},
        {"a key changed to a value the text shows alike", "CREATE TABLE t (k PRIMARY KEY, v TEXT); INSERT INTO t VALUES ('1', 'a')", "a", {"k"}, "UPDATE t SET k = 1", false, gone, "1|a"},
        {"a column named like the row identity as the key",
         "CREATE TABLE t (__ovrin_rowid__ TEXT PRIMARY KEY, v TEXT); INSERT INTO t (rowid, __ovrin_rowid__, v) VALUES (1, '2', 'a'), (2, '1', 'b')",
         "a",
         {"__ovrin_rowid__"},
         "",
         false,
         "",
         "2|edited 1|b"},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(conn.query("DROP TABLE IF EXISTS t; " + std::string(c.setup)).error, "");
        const bool rowid = c.key.empty();
        const Ran page = conn.query_json(Json{{"browse", {{"table", "t"}, {"limit", 100}, {"with_rowid", rowid}}}}.dump());
        ASSERT_EQ(page.error, "");
        const size_t hidden = page.meta["hidden_leading"];
        ASSERT_EQ(hidden, rowid ? 1u : 0u);
        const auto& names = page.meta["columns"];
        const auto column_of = [&](const std::string& name) {
            for (size_t i = hidden; i < names.size(); ++i)
                if (names[i]["name"] == name)
                    return i;
            return size_t(0);
        };
        const auto shown = std::find_if(page.rows.begin(), page.rows.end(), [&](const auto& row) { return row[column_of("v")] == c.row_v; });
        ASSERT_NE(shown, page.rows.end());
        Json key = Json::array();
        if (rowid) {
            key.push_back({"__ovrin_rowid__", *(*shown)[0]});
            for (size_t i = hidden; i < names.size(); ++i)
                key.push_back({names[i]["name"], (*shown)[i] ? Json(*(*shown)[i]) : Json()});
        }
        for (const auto& name : c.key)
            key.push_back({name, *(*shown)[column_of(name)]});
        Json change{{"kind", c.remove ? "delete" : "update"}, {"key", key}};
        if (!c.remove)
            change["set"] = Json::parse(R"([["v", "edited"]])");
        if (*c.meanwhile) {
            EngineConnection other{sqlite_options(dir.file("changes.db"))};
            ASSERT_EQ(other.query(c.meanwhile).error, "");
        }
        const Json reply = conn.request({{"op", "apply_changes"}, {"table", "t"}, {"changes", {change}}});
        if (*c.refusal) {
            ASSERT_TRUE(reply.contains("error")) << reply.dump();
            EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind(c.refusal, 0), 0u) << reply.dump();
        } else {
            EXPECT_EQ(reply["ok"]["affected"], Json{1}) << reply.dump();
        }
        const Ran after = conn.query("SELECT group_concat(__k || '|' || v, ' ') FROM (SELECT CAST(" + std::string(c.key.empty() || c.key[0] != "__ovrin_rowid__" ? "k" : "__ovrin_rowid__")
                                     + " AS TEXT) AS __k, v FROM t ORDER BY rowid)");
        EXPECT_EQ(after.rows.at(0).at(0).value_or(""), c.after);
        EXPECT_EQ(conn.query("BEGIN; COMMIT").error, "") << "a transaction was left open";
    }
}

// Without values beside it a keyed change must still reach exactly one row.
TEST_F(SqliteEngineChanges, AKeyedChangeMustReachOneRow)
{
    ASSERT_EQ(conn.query("CREATE TABLE t (k TEXT, v TEXT); INSERT INTO t VALUES (1, 'a'), (1, 'b'), (2, 'c')").error, "");
    for (const char* change : {R"({"kind":"update","key":[["k","1"]],"set":[["v","x"]]})", R"({"kind":"delete","key":[["k","1"]]})"}) {
        const Json reply = conn.request({{"op", "apply_changes"}, {"table", "t"}, {"changes", {Json::parse(change)}}});
        EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind("The key reaches more than one row, so nothing was saved: ", 0), 0u)
            << reply.dump();
        EXPECT_EQ(*conn.query("SELECT group_concat(k || v, ' ') FROM t").rows[0][0], "1a 1b 2c");
    }
}

namespace {

// A save on a table whose definition or triggers could make it delete, replace, skip or reach
// other rows than the user's: the batch, and either what it left or why it saved nothing.
struct TableCase {
    const char* name;
    const char* setup;
    const char* changes;
    // Empty for a save; else the start of the error message.
    const char* refusal;
    // Every row afterwards, as "SELECT group_concat(...)" of `read` gives them.
    const char* after;
    const char* read = "SELECT group_concat(k || '|' || coalesce(v, 'NULL'), ' ') FROM (SELECT * FROM t ORDER BY rowid)";
};

}  // namespace

// Whatever conflict clause a table declares, a save never deletes, replaces or ignores a row the
// user did not change; an insert or change the database skips is told, with its true reason.
TEST_F(SqliteEngineChanges, ConflictClausesTriggersAndTheSavesOwnChanges)
{
    const char* unique = "UNIQUE constraint failed";
    // SQLite has triggers, but neither rules nor row security policies.
    const char* skipped = "The database skipped this change, though the row is still there (a trigger of the table declined "
                          "it), so nothing was saved: ";
    const TableCase cases[] = {
        {"INTEGER PRIMARY KEY ON CONFLICT REPLACE: a key changed to another row's",
         "CREATE TABLE t (k INTEGER PRIMARY KEY ON CONFLICT REPLACE, v TEXT); INSERT INTO t VALUES (1, 'one'), (2, 'two')",
         R"([{"kind":"update","key":[["k","1"]],"set":[["k","2"]]}])", unique, "1|one 2|two"},
        {"UNIQUE ON CONFLICT REPLACE: a value changed to another row's",
         "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT UNIQUE ON CONFLICT REPLACE); INSERT INTO t VALUES (1, 'a'), (2, 'b')",
         R"([{"kind":"update","key":[["k","1"]],"set":[["v","b"]]}])", unique, "1|a 2|b"},
        {"WITHOUT ROWID, PRIMARY KEY ON CONFLICT REPLACE: a duplicate inserted",
         "CREATE TABLE t (k TEXT PRIMARY KEY ON CONFLICT REPLACE, v TEXT) WITHOUT ROWID; INSERT INTO t VALUES ('a', 'precious')",
         R"([{"kind":"insert","values":[["k","a"],["v","copy"]]}])", unique, "a|precious",
         "SELECT group_concat(k || '|' || v, ' ') FROM t"},
        {"a row deleted and a copy with its key added in one save",
         "CREATE TABLE t (k INTEGER PRIMARY KEY ON CONFLICT REPLACE, v TEXT); INSERT INTO t VALUES (1, 'old'), (2, 'two')",
         R"([{"kind":"insert","values":[["k","1"],["v","new"]]},{"kind":"delete","key":[["k","1"]]}])", unique, "1|old 2|two"},
        {"a row deleted and another's key changed to it in one save",
         "CREATE TABLE t (k INTEGER PRIMARY KEY ON CONFLICT REPLACE, v TEXT); INSERT INTO t VALUES (1, 'A'), (2, 'B')",
         R"([{"kind":"update","key":[["k","2"]],"set":[["k","1"]]},{"kind":"delete","key":[["k","1"]]}])", unique, "1|A 2|B"},
        {"NOT NULL ON CONFLICT REPLACE: set to NULL",
         "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL ON CONFLICT REPLACE DEFAULT 'dflt'); INSERT INTO t VALUES (1, 'a')",
         R"([{"kind":"update","key":[["k","1"]],"set":[["v",null]]}])", "NOT NULL constraint failed", "1|a"},
        {"NOT NULL ON CONFLICT IGNORE: set to NULL",
         "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL ON CONFLICT IGNORE); INSERT INTO t VALUES (1, 'a')",
         R"([{"kind":"update","key":[["k","1"]],"set":[["v",null]]}])", "NOT NULL constraint failed", "1|a"},
        {"PRIMARY KEY ON CONFLICT IGNORE: a duplicate inserted",
         "CREATE TABLE t (k INTEGER PRIMARY KEY ON CONFLICT IGNORE, v TEXT); INSERT INTO t VALUES (1, 'a')",
         R"([{"kind":"insert","values":[["k","1"],["v","b"]]}])", unique, "1|a"},
        {"a trigger that ignores an insert",
         "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT); CREATE TRIGGER no BEFORE INSERT ON t BEGIN SELECT RAISE(IGNORE); END",
         R"([{"kind":"insert","values":[["k","1"],["v","a"]]}])",
         "The database skipped this insert (a trigger of the table declined it), so nothing was saved: ", ""},
        {"a trigger that ignores an update",
         "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a'); CREATE TRIGGER no BEFORE UPDATE ON t BEGIN SELECT RAISE(IGNORE); END",
         R"([{"kind":"update","key":[["k","1"]],"set":[["v","b"]]}])", skipped, "1|a"},
        {"a trigger that ignores a delete after an insert",
         "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a'); CREATE TRIGGER no BEFORE DELETE ON t BEGIN SELECT RAISE(IGNORE); END",
         R"([{"kind":"insert","values":[["k","2"],["v","b"]]},{"kind":"delete","key":[["k","1"]]}])", skipped, "1|a"},
        {"a keyless row changed by the save's own trigger first",
         "CREATE TABLE t (k INT, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b');"
         "CREATE TRIGGER touch AFTER UPDATE ON t WHEN new.v = 'x' BEGIN UPDATE t SET v = 'b!' WHERE v = 'b'; END",
         R"([{"kind":"update","key":[["__ovrin_rowid__","1"],["k","1"],["v","a"]],"set":[["v","x"]]},)"
         R"({"kind":"update","key":[["__ovrin_rowid__","2"],["k","2"],["v","b"]],"set":[["v","y"]]}])",
         "An earlier change of this save (or a trigger it set off) changed this row first", "1|a 2|b"},
        {"a key that ignores trailing blanks, named by bytes that are not UTF-8, changed meanwhile to its twin without the blank",
         "CREATE TABLE t (k TEXT COLLATE RTRIM PRIMARY KEY, v TEXT); INSERT INTO t VALUES (CAST(X'78FF' AS TEXT), 'b')",
         R"([{"kind":"update","key":[["k",{"text_bytes":"78FF20"}]],"set":[["v","x"]]}])",
         "Another client changed the row's key since it was read", "78FF|b", "SELECT group_concat(hex(k) || '|' || v, ' ') FROM t"},
        {"a table without conflict clauses keeps the plain statements",
         "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT, note TEXT DEFAULT 'on conflict replace'); INSERT INTO t VALUES (1, 'a', 'x')",
         R"([{"kind":"update","key":[["k","1"]],"set":[["v","b"]]}])", "", "1|b"},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(conn.query("DROP TABLE IF EXISTS t; " + std::string(c.setup)).error, "");
        const Json reply = conn.request({{"op", "apply_changes"}, {"table", "t"}, {"changes", Json::parse(c.changes)}});
        if (*c.refusal) {
            ASSERT_TRUE(reply.contains("error")) << reply.dump();
            EXPECT_EQ(reply["error"]["message"].get<std::string>().find(c.refusal), 0u) << reply.dump();
        } else {
            EXPECT_TRUE(reply.contains("ok")) << reply.dump();
        }
        EXPECT_EQ(conn.query(c.read).rows.at(0).at(0).value_or(""), c.after);
        EXPECT_EQ(conn.query("BEGIN; COMMIT").error, "") << "a transaction was left open";
    }
    // The last table's clause words sit only in a DEFAULT string: its save succeeding does not
    // show whether an OR ABORT was added, its preview does.
    const Json plain = conn.request({{"op", "preview_changes"}, {"table", "t"}, {"changes", Json::parse(R"([{"kind":"update","key":[["k","1"]],"set":[["v","c"]]}])")}});
    EXPECT_EQ(plain["ok"]["statements"], Json::array({R"(UPDATE "t" SET "v" = 'c' WHERE "k" = '1')"})) << plain.dump();
    // What runs is what the preview shows: the statement's own conflict clause where the
    // table declares one that could replace or skip rows.
    ASSERT_EQ(conn.query("DROP TABLE t; CREATE TABLE t (k INTEGER PRIMARY KEY ON CONFLICT REPLACE, v TEXT)").error, "");
    const Json preview = conn.request({{"op", "preview_changes"}, {"table", "t"}, {"changes", Json::parse(R"([{"kind":"update","key":[["k","1"]],"set":[["v","b"]]},{"kind":"insert","values":[]}])")}});
    EXPECT_EQ(preview["ok"]["statements"], (Json{R"(UPDATE OR ABORT "t" SET "v" = 'b' WHERE "k" = '1')", R"(INSERT OR ABORT INTO "t" DEFAULT VALUES)"}));
}

// The worked examples, byte for byte through the engine's functions: the statements of a batch
// (the row identity named by its own name), and the replies' shapes; a page whose SELECT is the
// worked one reads what that text reads.
TEST_F(SqliteEngineChanges, WorkedExamplesComeOutAsWritten)
{
    ASSERT_EQ(conn.query("CREATE TABLE books (title TEXT, year INT, author_id INT, isbn TEXT, pages INT);"
                         "INSERT INTO books VALUES ('it''s 50% off', 1960, 7, 'x', 300), ('Other', 1960, 7, 'x', 300),"
                         "  ('it''s 50% on', 1949, 3, 'y', 300);"
                         "ALTER TABLE people ADD COLUMN note TEXT; ALTER TABLE people ADD COLUMN age INT;"
                         "ALTER TABLE people ADD COLUMN a INT; ALTER TABLE people ADD COLUMN b INT; ALTER TABLE people ADD COLUMN c TEXT")
                  .error,
              "");
    const Json batch = Json::parse(R"({"op": "preview_changes", "schema": "main", "table": "people", "changes": [
        {"kind": "update", "key": [["id", "7"]], "set": [["name", "it's"], ["note", null]]},
        {"kind": "insert", "values": [["name", "Oak"], ["age", "30"]]},
        {"kind": "insert", "values": []},
        {"kind": "delete", "key": [["id", "9"]]},
        {"kind": "delete", "key": [["__ovrin_rowid__", "12"]]},
        {"kind": "update", "key": [["a", "1"], ["b", null]], "set": [["c", "x"]]},
        {"kind": "update", "key": [["id", "1"]], "set": []}]})");
    EXPECT_EQ(conn.request_text(batch), R"j({"ok":{"statements":["UPDATE \"main\".\"people\" SET \"name\" = 'it''s', \"note\" = NULL WHERE \"id\" = '7'",)j"
                                        R"j("INSERT INTO \"main\".\"people\" (\"name\", \"age\") VALUES ('Oak', '30')","INSERT INTO \"main\".\"people\" DEFAULT VALUES",)j"
                                        R"j("DELETE FROM \"main\".\"people\" WHERE \"id\" = '9'","DELETE FROM \"main\".\"people\" WHERE rowid = '12'",)j"
                                        R"j("UPDATE \"main\".\"people\" SET \"c\" = 'x' WHERE \"a\" = '1' AND \"b\" IS NULL"]}})j");
    // Replies: the kinds' shapes, members in byte order.
    const std::pair<Json, std::string> replies[] = {
        {Json::array(), R"({"error":{"code":"REQUEST","message":"Unknown request "}})"},
        {Json::object(), R"({"error":{"code":"REQUEST","message":"Unknown request "}})"},
        {{{"op", "OBJECTS"}}, R"({"error":{"code":"REQUEST","message":"Unknown request OBJECTS"}})"},
        {{{"op", "switch_database"}, {"database", "x"}}, R"({"error":{"code":"REQUEST","message":"Unknown request switch_database"}})"},
        {{{"op", "databases"}}, R"({"ok":[]})"},
        {{{"op", "apply_changes"}, {"table", "t"}, {"changes", Json::array()}}, R"({"ok":{"affected":[],"statements":[]}})"},
        {{{"op", "count"}, {"browse", {{"table", "books"}}}}, R"({"ok":{"count":3,"estimated":false}})"},
        {{{"op", "count"}}, R"({"error":{"code":"REQUEST","message":"invalid type: null, expected struct Browse"}})"},
        {{{"op", "columns"}, {"table", "books"}},
         R"({"ok":{"columns":[{"comment":null,"default":null,"name":"title","nullable":true,"numeric":false,"primary_key":0,"type":"TEXT"},)"
         R"({"comment":null,"default":null,"name":"year","nullable":true,"numeric":true,"primary_key":0,"type":"INT"},)"
         R"({"comment":null,"default":null,"name":"author_id","nullable":true,"numeric":true,"primary_key":0,"type":"INT"},)"
         R"({"comment":null,"default":null,"name":"isbn","nullable":true,"numeric":false,"primary_key":0,"type":"TEXT"},)"
         R"({"comment":null,"default":null,"name":"pages","nullable":true,"numeric":true,"primary_key":0,"type":"INT"}],"rowid":true}})"},
    };
    for (const auto& [request, text] : replies)
        EXPECT_EQ(conn.request_text(request), text) << request.dump();

    // The worked page reads exactly what its text reads, the row identity leading.
    const Json browse = Json::parse(R"({"schema": "main", "table": "books", "limit": 200, "offset": 0, "with_rowid": true,
        "order": [{"column": "year", "descending": true}, {"column": "title", "descending": false}],
        "filters": [{"column": "title", "op": "contains", "value": "it's 50%"}, {"column": "year", "op": ">=", "value": "1950"},
                    {"column": "author_id", "op": "in", "value": "3, 7,,12"}, {"column": "isbn", "op": "is_not_empty"},
                    {"column": "pages", "op": "between", "value": "1"}],
        "raw_filter": "  pages > 100  "})");
    const Ran page = conn.query_json(Json{{"browse", browse}}.dump());
    const Ran worked = conn.query(R"(SELECT rowid AS "__ovrin_rowid__", * FROM "main"."books" WHERE "title" LIKE '%it''s 50\%%' ESCAPE '\' AND "year" >= '1950' AND "author_id" IN ('3', '7', '12') AND "isbn" <> '' AND (pages > 100) ORDER BY "year" DESC, "title" ASC LIMIT 200)");
    ASSERT_EQ(page.error, "");
    ASSERT_EQ(worked.error, "");
    EXPECT_EQ(page.rows, worked.rows);
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.meta["hidden_leading"], 1);
}

namespace {

// A table as "names: row row ...", each row its cells joined with "|" (NULL as "NULL"), in the
// order of its first column.
std::string table_text(EngineConnection& conn, const std::string& table)
{
    const Ran ran = conn.query("SELECT * FROM " + table + " ORDER BY 1");
    if (!ran.error.empty())
        return ran.error;
    std::string out;
    for (const auto& column : ran.meta["columns"])
        out += (out.empty() ? "" : ",") + column["name"].get<std::string>();
    out += ":";
    for (const auto& row : ran.rows) {
        out += " ";
        for (size_t i = 0; i < row.size(); ++i)
            out += (i ? "|" : "") + row[i].value_or("NULL");
    }
    return out;
}

// A change of the page row whose first column shows `id`, as the table browser sends it: an
// update names the row by its key and carries the page's text of each cell it sets.
Json page_change(const Ran& page, const char* kind, const char* id, const char* column, const char* value)
{
    const Json& names = page.meta["columns"];
    const size_t hidden = page.meta["hidden_leading"].get<size_t>();
    const Json key_name = names[hidden]["name"];
    const auto pair = [](const Json& name, const Json& v) { return Json::array({name, v}); };
    const auto row = std::find_if(page.rows.begin(), page.rows.end(), [&](const auto& r) { return r[hidden] == id; });
    Json change = Json::object();
    change["kind"] = kind;
    if (std::string(kind) == "insert") {
        change["values"] = Json::array({pair(key_name, id), pair(column, value)});
        return change;
    }
    change["key"] = Json::array({pair(key_name, id)});
    if (std::string(kind) == "delete")
        return change;
    change["set"] = Json::array({pair(column, value)});
    change["shown"] = Json::array();
    for (size_t i = hidden; i < names.size(); ++i)
        if (names[i]["name"] == column)
            change["shown"].push_back((*row)[i] ? Json(*(*row)[i]) : Json());
    return change;
}

}  // namespace

// The page's definition travels with the save, which refuses when a column it writes or names is
// no longer the one the page showed, however the other process changed the table; a change of
// the file's schema that leaves the columns and the row as they were saves.
TEST_F(SqliteEngineChanges, ASaveReachesOnlyTheColumnsThePageShowed)
{
    const std::string column_b = column_refusal("b");
    const std::string table_t = table_refusal("\"main\".\"t\"");
    const char* cell_b = "The table's definition changed since the page was read, and the column \"b\" of this row no longer "
                         "holds what the page showed (another client may have dropped the column and added it again), so "
                         "nothing was saved: UPDATE \"main\".\"t\" SET \"b\" = 'USER-B' WHERE \"id\" = '1'";
    const DefinitionCase cases[] = {
        {"nothing changed", "", "update", "1", "b", "", "id,a,b: 1|a1|USER-B 2|a2|NULL"},
        {"a and b swapped their names", "ALTER TABLE t RENAME a TO x; ALTER TABLE t RENAME b TO a; ALTER TABLE t RENAME x TO b",
         "update", "1", "b", column_b.c_str(), "id,b,a: 1|a1|b1 2|a2|NULL"},
        {"a new row after a and b swapped their names", "ALTER TABLE t RENAME a TO x; ALTER TABLE t RENAME b TO a; ALTER TABLE t RENAME x TO b",
         "insert", "3", "b", column_b.c_str(), "id,b,a: 1|a1|b1 2|a2|NULL"},
        {"b dropped and added again", "ALTER TABLE t DROP COLUMN b; ALTER TABLE t ADD COLUMN b TEXT", "update", "1", "b", cell_b,
         "id,a,b: 1|a1|NULL 2|a2|NULL"},
        {"a dropped, and b renamed a and added again",
         "ALTER TABLE t DROP COLUMN a; ALTER TABLE t RENAME b TO a; ALTER TABLE t ADD COLUMN b TEXT", "update", "1", "a",
         "The table's definition changed since the page was read, and the column \"a\" of this row", "id,a,b: 1|b1|NULL 2|NULL|NULL"},
        {"the table dropped and made again with other columns",
         "DROP TABLE t; CREATE TABLE t (id INTEGER PRIMARY KEY, b TEXT, a TEXT); INSERT INTO t VALUES (1, 'b1', 'a1')", "update",
         "1", "b", column_b.c_str(), "id,b,a: 1|b1|a1"},
        {"the table made anew with another type for b",
         "CREATE TABLE n (id INTEGER PRIMARY KEY, a TEXT, b BLOB); INSERT INTO n SELECT * FROM t; DROP TABLE t; ALTER TABLE n RENAME TO t",
         "update", "1", "b", column_b.c_str(), "id,a,b: 1|a1|b1 2|a2|NULL"},
        {"a column before b dropped", "ALTER TABLE t DROP COLUMN a", "update", "1", "b", column_b.c_str(), "id,b: 1|b1 2|NULL"},
        {"b dropped", "ALTER TABLE t DROP COLUMN b", "update", "1", "b", column_b.c_str(), "id,a: 1|a1 2|a2"},
        {"a view made under the table's name", "ALTER TABLE t RENAME TO old; CREATE VIEW t AS SELECT * FROM old", "update", "1",
         "b", table_t.c_str(), "id,a,b: 1|a1|b1 2|a2|NULL"},
        {"the table made anew WITHOUT ROWID",
         "CREATE TABLE n (id INTEGER PRIMARY KEY, a TEXT, b TEXT) WITHOUT ROWID; INSERT INTO n SELECT * FROM t; DROP TABLE t; "
         "ALTER TABLE n RENAME TO t",
         "update", "1", "b", table_t.c_str(), "id,a,b: 1|a1|b1 2|a2|NULL"},
        {"another table made", "CREATE TABLE other (x)", "update", "1", "b", "", "id,a,b: 1|a1|USER-B 2|a2|NULL"},
        {"VACUUM", "VACUUM", "update", "1", "b", "", "id,a,b: 1|a1|USER-B 2|a2|NULL"},
        {"a column added after b", "ALTER TABLE t ADD COLUMN c TEXT", "update", "1", "b", "", "id,a,b,c: 1|a1|USER-B|NULL 2|a2|NULL|NULL"},
        // The cell shows what the page showed: the edit loses nothing the user saw.
        {"b dropped and added again, a row whose b was NULL", "ALTER TABLE t DROP COLUMN b; ALTER TABLE t ADD COLUMN b TEXT",
         "update", "2", "b", "", "id,a,b: 1|a1|NULL 2|a2|USER-B"},
        {"b dropped and added again, a row deleted", "ALTER TABLE t DROP COLUMN b; ALTER TABLE t ADD COLUMN b TEXT", "delete", "1",
         "b", "", "id,a,b: 2|a2|NULL"},
        // Whether the schema change was the column's own cannot be told: the cell changed too.
        {"b changed and another table made", "UPDATE t SET b = 'other' WHERE id = 1; CREATE TABLE other (x)", "update", "1", "b",
         cell_b, "id,a,b: 1|a1|other 2|a2|NULL"},
    };
    int n = 0;
    for (const DefinitionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("definition" + std::to_string(++n) + ".db");
        EngineConnection conn{sqlite_options(path)};
        ASSERT_EQ(conn.query("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b TEXT); INSERT INTO t VALUES (1, 'a1', 'b1'), (2, 'a2', NULL)")
                      .error,
                  "");
        const Ran page = conn.query_json(Json{{"browse", {{"schema", "main"}, {"table", "t"}, {"limit", 100}}}}.dump());
        ASSERT_EQ(page.error, "");
        ASSERT_TRUE(page.meta.contains("definition")) << page.meta.dump();
        const Json change = page_change(page, c.kind, c.id, c.column, "USER-B");
        if (*c.meanwhile) {
            EngineConnection other{sqlite_options(path)};
            ASSERT_EQ(other.query(c.meanwhile).error, "");
        }
        Json apply = Json::object();
        apply["op"] = "apply_changes";
        apply["schema"] = "main";
        apply["table"] = "t";
        apply["definition"] = page.meta["definition"];
        apply["changes"] = Json::array({change});
        const Json reply = conn.request(apply);
        if (*c.refusal) {
            ASSERT_TRUE(reply.contains("error")) << reply.dump();
            EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind(c.refusal, 0), 0u) << reply.dump();
        } else {
            EXPECT_EQ(reply["ok"]["affected"], Json{1}) << reply.dump();
        }
        EXPECT_EQ(table_text(conn, "t"), c.after);
        EXPECT_EQ(conn.query("BEGIN; COMMIT").error, "") << "a transaction was left open";
    }
}

// A batch without schema names its table alone, which SQLite finds in temp before main: the
// save reads that table's conflict clause, and never lets it replace a row.
TEST_F(SqliteEngineChanges, ABatchWithoutSchemaReadsTheTableItsStatementsReach)
{
    ASSERT_EQ(conn.query("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'main one'), (2, 'main two');"
                         "CREATE TEMP TABLE t (id INTEGER PRIMARY KEY, v TEXT UNIQUE ON CONFLICT REPLACE);"
                         "INSERT INTO temp.t VALUES (1, 'one'), (2, 'two')")
                  .error,
              "");
    const Json changes = Json::parse(R"([{"kind":"update","key":[["id","1"]],"set":[["v","two"]]}])");
    const Json preview = conn.request({{"op", "preview_changes"}, {"table", "t"}, {"changes", changes}});
    EXPECT_EQ(preview["ok"]["statements"], Json::array({R"(UPDATE OR ABORT "t" SET "v" = 'two' WHERE "id" = '1')"})) << preview.dump();
    EXPECT_EQ(conn.request_text({{"op", "apply_changes"}, {"table", "t"}, {"changes", changes}}),
              R"({"error":{"code":"QUERY","message":"UNIQUE constraint failed: t.v"}})");
    EXPECT_EQ(table_text(conn, "temp.t"), "id,v: 1|one 2|two");
    EXPECT_EQ(table_text(conn, "main.t"), "id,v: 1|main one 2|main two");
}

// A row without key is named by its rowid and every value the page showed, which its statement
// compares: it needs no "shown" to tell a column added again from the one the page showed.
TEST_F(SqliteEngineChanges, ARowNamedByItsRowidComparesEveryValueItShowed)
{
    const struct {
        const char* name;
        const char* meanwhile;
        const char* refusal;  // empty for a save
        const char* after;
    } cases[] = {
        {"another table made", "CREATE TABLE other (x)", "", "a,b: a1|USER-B"},
        {"b dropped and added again", "ALTER TABLE t DROP COLUMN b; ALTER TABLE t ADD COLUMN b TEXT",
         "Another client changed the row since it was read", "a,b: a1|NULL"},
        // The bare word rowid would name the new column, whose value the row that now holds
        // the page's values shares.
        {"the row deleted, one of its values added, and a column rowid", "INSERT INTO t VALUES ('a1', 'b1'); DELETE FROM t WHERE rowid = 1;"
                                                                         "ALTER TABLE t ADD COLUMN RowId INT DEFAULT 1",
         "The table now has a column named rowid, so rowid no longer names the row the page read, and nothing was saved: "
         "UPDATE \"main\".\"t\" SET \"b\" = 'USER-B' WHERE rowid = '1' AND \"a\" = 'a1' AND \"b\" = 'b1'",
         "a,b,RowId: a1|b1|1"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("rowid" + std::to_string(++n) + ".db");
        EngineConnection conn{sqlite_options(path)};
        ASSERT_EQ(conn.query("CREATE TABLE t (a TEXT, b TEXT); INSERT INTO t VALUES ('a1', 'b1')").error, "");
        const Ran page = conn.query_json(R"({"browse":{"schema":"main","table":"t","with_rowid":true}})");
        ASSERT_EQ(page.error, "");
        EngineConnection other{sqlite_options(path)};
        ASSERT_EQ(other.query(c.meanwhile).error, "");
        Json apply = Json::parse(R"({"op":"apply_changes","schema":"main","table":"t",
            "changes":[{"kind":"update","key":[["__ovrin_rowid__","1"],["a","a1"],["b","b1"]],"set":[["b","USER-B"]]}]})");
        apply["definition"] = page.meta["definition"];
        const Json reply = conn.request(apply);
        if (*c.refusal)
            EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind(c.refusal, 0), 0u) << reply.dump();
        else
            EXPECT_EQ(reply["ok"]["affected"], Json{1}) << reply.dump();
        EXPECT_EQ(table_text(conn, "t"), c.after);
    }
}

// An attached schema names a file: detached and another file attached under its name, the
// schema reaches a table whose definition, schema version and rows may all read as the page's,
// and a save of the page must not reach it. The same file attached again is the page's.
TEST_F(SqliteEngineChanges, ASaveReachesOnlyTheFileItsPageWasReadFrom)
{
    const std::string a = dir.file("attached-a.db");
    const std::string b = dir.file("attached-b.db");
    for (const std::string& path : {a, b}) {
        EngineConnection made{sqlite_options(path)};
        ASSERT_EQ(made.query("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'same');"
                             "CREATE TABLE bare (v TEXT); INSERT INTO bare VALUES ('same')")
                      .error,
                  "");
    }
    const Json keyed = Json::parse(R"([{"kind":"update","key":[["id","1"]],"set":[["v","USER"]],"shown":["same"]}])");
    const Json by_rowid = Json::parse(R"([{"kind":"update","key":[["__ovrin_rowid__","1"],["v","same"]],"set":[["v","USER"]]}])");
    const auto quoted = [](const std::string& path) { return "'" + path + "'"; };
    const std::string refusal = "The database file of the schema \"aux\" is no longer the one the page was read from "
                                "(another file was attached under its name, or put in its place on disk), so nothing was saved";
    const struct {
        const char* name;
        const char* table;
        const Json& changes;
        const std::string& attached;  // the file attached as aux before the save
        std::string refusal;          // empty for a save
    } cases[] = {
        {"a keyed row, another file", "t", keyed, b, refusal},
        {"a row named by its rowid, another file", "bare", by_rowid, b, refusal},
        {"a keyed row, the same file again", "t", keyed, a, ""},
        {"a row named by its rowid, the same file again", "bare", by_rowid, a, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& path : {a, b}) {
            EngineConnection reset{sqlite_options(path)};
            ASSERT_EQ(reset.query("UPDATE t SET v = 'same'; UPDATE bare SET v = 'same'").error, "");
        }
        ASSERT_EQ(conn.query("ATTACH " + quoted(a) + " AS aux").error, "");
        const Ran page = conn.query_json(Json{{"browse", {{"schema", "aux"}, {"table", c.table}, {"with_rowid", true}}}}.dump());
        ASSERT_EQ(page.error, "");
        ASSERT_EQ(conn.query("DETACH aux; ATTACH " + quoted(c.attached) + " AS aux").error, "");
        const Json reply = conn.request({{"op", "apply_changes"}, {"schema", "aux"}, {"table", c.table}, {"definition", page.meta["definition"]}, {"changes", c.changes}});
        ASSERT_EQ(conn.query("DETACH aux").error, "");
        if (c.refusal.empty())
            EXPECT_EQ(reply["ok"]["affected"], Json{1}) << reply.dump();
        else
            EXPECT_EQ(reply.contains("error") ? reply["error"]["message"] : reply, Json(c.refusal));
        const std::string saved = c.refusal.empty() ? "v: USER" : "v: same";
        for (const std::string& path : {a, b}) {
            EngineConnection after{sqlite_options(path)};
            EXPECT_EQ(table_text(after, std::string("(SELECT v FROM ") + c.table + ")"), path == a ? saved : "v: same") << path;
        }
    }
    // The file of main put in its place on disk: the connection still writes the old one, which
    // is gone with its last handle.
    {
        EngineConnection opened{sqlite_options(a)};
        const Ran page = opened.query_json(R"({"browse":{"schema":"main","table":"t"}})");
        ASSERT_EQ(page.error, "");
        ASSERT_EQ(std::rename(b.c_str(), a.c_str()), 0);
        const Json reply = opened.request({{"op", "apply_changes"}, {"schema", "main"}, {"table", "t"}, {"definition", page.meta["definition"]}, {"changes", keyed}});
        EXPECT_EQ(reply.contains("error") ? reply["error"]["message"] : reply,
                  Json("The database file of the schema \"main\" is no longer the one the page was read from (another file was "
                       "attached under its name, or put in its place on disk), so nothing was saved"));
    }
}

// A database that keeps its text as UTF-16 may hold a surrogate without its pair, which is no
// character: SQLite's own reading joins it with the unit after it, or makes it U+FFFD when it
// is written back, so that two keys read alike and a save reached the other row. Each text
// shows as the units it holds, and an update, a delete-free copy and a row named by its rowid
// and every value reach and write exactly those units.
TEST_F(SqliteEngineChanges, AUtf16TextIsReadAndWrittenUnitForUnit)
{
    // Each key's units, as little-endian hexadecimal, and the row's v.
    const struct {
        const char* units;
        const char* v;
    } keys[] = {
        {"00D84100", "high alone before A"},
        {"00D841DC", "the pair U+10041"},
        {"00DC", "low alone"},
        {"FDFF", "U+FFFD"},
        {"00DC00D8", "low then high"},
        // SQLite takes a byte-order mark off the front of UTF-16 it is given.
        {"FFFE6900", "U+FEFF then i"},
        {"FFFE00D8", "U+FEFF then high alone"},
        {"FEFF00DC", "U+FFFE then low alone"},
    };
    const auto in_order = [](std::string le, bool big) {
        for (size_t i = 0; big && i + 4 <= le.size(); i += 4)
            le = le.substr(0, i) + le.substr(i + 2, 2) + le.substr(i, 2) + le.substr(i + 4);
        return le;
    };
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "UTF-16be" : "UTF-16le");
        const std::string path = dir.file(big ? "utf16be.db" : "utf16le.db");
        EngineConnection db{sqlite_options(path)};
        std::string setup = std::string("PRAGMA encoding = '") + (big ? "UTF-16be" : "UTF-16le")
            + "'; CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT); CREATE TABLE bare (k TEXT, v TEXT);";
        for (const auto& key : keys)
            setup += "INSERT INTO t VALUES (CAST(X'" + in_order(key.units, big) + "' AS TEXT), '" + key.v + "');";
        ASSERT_EQ(db.query(setup + "INSERT INTO bare SELECT * FROM t").error, "");
        const auto stored = [&](const char* table) {
            return table_text(db, std::string("(SELECT hex(k) AS k, v FROM ") + table + ")");
        };
        const Ran page = db.query_json(R"({"browse":{"schema":"main","table":"t"}})");
        ASSERT_EQ(page.error, "");
        const Ran bare = db.query_json(R"({"browse":{"schema":"main","table":"bare","with_rowid":true}})");
        ASSERT_EQ(bare.error, "");
        ASSERT_EQ(page.rows.size(), std::size(keys));
        for (size_t i = 0; i < page.rows.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                EXPECT_NE(page.rows[i][0], page.rows[j][0]) << "two keys read alike";
        // A script reads each text as the page does (the table tab reads stored values so).
        const Ran read = db.query("SELECT CASE typeof(k) WHEN 'blob' THEN hex(k) ELSE k END FROM t");
        const auto keys_of = [](const Ran& ran) {
            std::vector<std::optional<std::string>> out;
            for (const auto& row : ran.rows)
                out.push_back(row[0]);
            std::sort(out.begin(), out.end());
            return out;
        };
        EXPECT_EQ(keys_of(read), keys_of(page));
        // A key as the table tab hands it back: its bytes as a text where they are UTF-8.
        const auto tab_form = [](const std::string& cell) {
            const std::string bytes = ovrin::utf8::bytes_of(cell);
            if (ovrin::json::is_valid_utf8(bytes))
                return Json(bytes);
            std::string hex;
            for (const unsigned char b : bytes)
                hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
            return Json{{"text_bytes", hex}};
        };
        std::string want_t = stored("t");
        std::string want_bare = stored("bare");
        for (const auto& key : keys) {
            SCOPED_TRACE(key.v);
            const auto row = std::find_if(page.rows.begin(), page.rows.end(), [&](const auto& r) { return r[1] == key.v; });
            ASSERT_NE(row, page.rows.end());
            const Json cell = *(*row)[0];
            const std::string edited = std::string("USER ") + key.v;
            Json reply = db.request({{"op", "apply_changes"}, {"table", "t"}, {"definition", page.meta["definition"]}, {"changes", Json::array({{{"kind", "update"}, {"key", Json::array({Json::array({"k", cell})})}, {"set", Json::array({Json::array({"v", edited})})}, {"shown", Json::array({key.v})}}})}});
            EXPECT_EQ(reply["ok"]["affected"], Json{1}) << reply.dump();
            const std::string hex = in_order(key.units, big);
            want_t.replace(want_t.find(std::string(" ") + hex + "|" + key.v), hex.size() + std::strlen(key.v) + 2,
                           " " + hex + "|" + edited);
            EXPECT_EQ(stored("t"), want_t);
            // The statement the save shows, run as it is written, reaches that row too.
            const Ran shown = db.query(reply["ok"]["statements"][0].get<std::string>());
            EXPECT_EQ(shown.error, "");
            EXPECT_EQ(shown.meta["affected"], 1) << reply["ok"]["statements"][0];
            EXPECT_EQ(stored("t"), want_t);

            const size_t h = bare.meta["hidden_leading"].get<size_t>();
            const auto bare_row = std::find_if(bare.rows.begin(), bare.rows.end(), [&](const auto& r) { return r[h + 1] == key.v; });
            ASSERT_NE(bare_row, bare.rows.end());
            const std::string rowid = *(*bare_row)[0];
            const Json k = tab_form(*(*bare_row)[h]);
            reply = db.request({{"op", "apply_changes"}, {"table", "bare"}, {"definition", bare.meta["definition"]}, {"changes", Json::array({{{"kind", "update"}, {"key", Json::array({Json::array({"__ovrin_rowid__", rowid}), Json::array({"k", k}), Json::array({"v", key.v})})}, {"set", Json::array({Json::array({"v", edited})})}}, {{"kind", "insert"}, {"values", Json::array({Json::array({"k", k}), Json::array({"v", "copy"})})}}})}});
            EXPECT_EQ(reply["ok"]["affected"], Json({1, 1})) << reply.dump();
            want_bare.replace(want_bare.find(std::string(" ") + hex + "|" + key.v), hex.size() + std::strlen(key.v) + 2,
                              " " + hex + "|" + edited);
            EXPECT_EQ(stored("(SELECT * FROM bare WHERE v <> 'copy')"), want_bare);
            EXPECT_EQ(stored("(SELECT * FROM bare WHERE v = 'copy' AND rowid = (SELECT max(rowid) FROM bare))"), "k,v: " + hex + "|copy");
        }
        // Bytes that are not UTF-8 and stand for no unit cannot be held as they are: refused,
        // not written as U+FFFD.
        const Json reply = db.request({{"op", "apply_changes"}, {"table", "t"}, {"changes", Json::parse("[{\"kind\":\"insert\",\"values\":[[\"k\",\"\xf4\x8f\xbf\xa9\"],[\"v\",\"e9\"]]}]")}});
        EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind("A text holds bytes that are not UTF-8", 0), 0u) << reply.dump();
        EXPECT_EQ(stored("t"), want_t);
    }
}

// Another client puts a table of its own under the page's table's name (the page's renamed
// away, or dropped): its definition, columns and even the rows a save names may read as the
// page's, and no statement of the save may reach it. Renamed to another case and back, the
// table is still the page's. VACUUM that moves the table's rows in the file cannot be told
// from such a table and is refused too.
TEST_F(SqliteEngineChanges, ATableMadeAnewUnderItsNameIsNotThePages)
{
    const std::string refusal = "The table's definition changed since the page was read: \"t\" is no longer stored where the "
                                "page read it (another client made another table under its name, or rebuilt the file, as "
                                "VACUUM does), so nothing was saved";
    const Json update = Json::parse(R"({"kind":"update","key":[["id","1"]],"set":[["v","USER"]],"shown":["same"]})");
    const Json remove = Json::parse(R"({"kind":"delete","key":[["id","2"]]})");
    const Json insert = Json::parse(R"({"kind":"insert","values":[["id","3"],["v","USER"]]})");
    const char* made_anew = "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'same'), (2, 'other')";
    const struct {
        const char* name;
        std::string meanwhile;
        std::string refusal;  // empty for a save
        const char* t;        // t's rows after a refusal
        const char* old;      // the page's rows, renamed away, after a refusal
    } cases[] = {
        {"renamed away", std::string("ALTER TABLE t RENAME TO t_old; ") + made_anew, refusal, "1|same 2|other", "1|same 2|seen"},
        {"renamed away, kept apart by another", std::string("CREATE TABLE later (x); ALTER TABLE t RENAME TO t_old; ") + made_anew,
         refusal, "1|same 2|other", "1|same 2|seen"},
        {"moved by VACUUM", "DROP TABLE before_t; VACUUM", refusal, "1|same 2|seen", nullptr},
        {"renamed to another case and back", "ALTER TABLE t RENAME TO t_tmp; ALTER TABLE t_tmp RENAME TO T", "", nullptr, nullptr},
        {"another table made", "CREATE TABLE unrelated (x)", "", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        for (const Json& change : {update, remove, insert}) {
            SCOPED_TRACE(std::string(c.name) + ": " + change.dump());
            ASSERT_EQ(conn.query("DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS t_old; DROP TABLE IF EXISTS later; DROP TABLE IF EXISTS "
                                 "unrelated; DROP TABLE IF EXISTS before_t; CREATE TABLE before_t (x); INSERT INTO before_t VALUES (1);"
                                 "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'same'), (2, 'seen')")
                          .error,
                      "");
            const Ran page = conn.query_json(R"({"browse":{"table":"t"}})");
            ASSERT_EQ(page.error, "");
            {
                EngineConnection other{sqlite_options(dir.file("changes.db"))};
                ASSERT_EQ(other.query(c.meanwhile).error, "");
            }
            const Json reply = conn.request({{"op", "apply_changes"}, {"table", "t"}, {"definition", page.meta["definition"]}, {"changes", {change}}});
            if (c.refusal.empty()) {
                EXPECT_EQ(reply["ok"]["affected"], Json{1}) << reply.dump();
                continue;
            }
            EXPECT_EQ(reply.contains("error") ? reply["error"]["message"] : reply, Json(c.refusal));
            EXPECT_EQ(table_text(conn, "(SELECT id, v FROM t ORDER BY id)"), std::string("id,v: ") + c.t);
            if (c.old)
                EXPECT_EQ(table_text(conn, "(SELECT id, v FROM t_old ORDER BY id)"), std::string("id,v: ") + c.old);
        }
    }
}

// A table whose conflict clause replaces: the save's statements abort on a conflict rather than
// delete the row that holds the value, also after the table was renamed to another case.
TEST_F(SqliteEngineChanges, AReplacingTableRenamedToAnotherCaseStillAbortsOnAConflict)
{
    ASSERT_EQ(conn.query("CREATE TABLE r (id INTEGER PRIMARY KEY, v TEXT UNIQUE ON CONFLICT REPLACE);"
                         "INSERT INTO r VALUES (1, 'a'), (2, 'b')")
                  .error,
              "");
    const Ran page = conn.query_json(R"({"browse":{"table":"r"}})");
    ASSERT_EQ(page.error, "");
    ASSERT_EQ(conn.query("ALTER TABLE r RENAME TO r_tmp; ALTER TABLE r_tmp RENAME TO R").error, "");
    const Json reply = conn.request({{"op", "apply_changes"}, {"table", "r"}, {"definition", page.meta["definition"]}, {"changes", Json::parse(R"([{"kind":"update","key":[["id","1"]],"set":[["v","b"]],"shown":["a"]}])")}});
    ASSERT_TRUE(reply.contains("error")) << reply.dump();
    EXPECT_NE(reply["error"]["message"].get<std::string>().find("UNIQUE constraint failed"), std::string::npos) << reply.dump();
    EXPECT_EQ(table_text(conn, "(SELECT id, v FROM R ORDER BY id)"), "id,v: 1|a 2|b");
}
