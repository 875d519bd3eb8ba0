// Previewing and applying row changes on a SQLite file through the engine's C functions:
// one transaction, all or nothing.
#include "sqlite/engine_calls.h"
#include "sqlite/scratch_dir.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(reply["ok"]["statements"][0], "UPDATE \"people\" SET \"name\" = 'Ahorn' WHERE \"id\" = '1' AND \"id\" = '1' COLLATE BINARY");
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

TEST_F(SqliteEngineChanges, RowIdentityKeysAnEdit)
{
    const Json by_rowid = Json::parse(R"({"kind":"update","key":[{"rowid":"2"}],"set":[["name","Birk"]]})");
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
         R"({"error":{"code":"QUERY","message":"No row matched the key, so nothing was saved (the row may have been changed or deleted meanwhile): UPDATE \"people\" SET \"name\" = 'x' WHERE \"id\" = '77' AND \"id\" = '77' COLLATE BINARY"}})"},
        {{drop_eg, Json::parse(R"({"kind":"delete","key":[["id","77"]]})")},
         R"({"error":{"code":"QUERY","message":"No row matched the key, so nothing was saved (the row may have been changed or deleted meanwhile): DELETE FROM \"people\" WHERE \"id\" = '77' AND \"id\" = '77' COLLATE BINARY"}})"},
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

TEST_F(SqliteEngineChanges, UnreadableBatchesAreRefused)
{
    const Json reply = conn.request({{"op", "apply_changes"}, {"table", "people"}});
    EXPECT_EQ(reply["error"]["code"], "REQUEST") << reply.dump();
    EXPECT_EQ(people(), "1:Ask 2:Bøg 3:Eg");
}
