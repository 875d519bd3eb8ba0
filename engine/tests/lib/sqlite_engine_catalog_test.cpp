// Every catalog request of a SQLite connection, on a database with an attached file, a
// WITHOUT ROWID table, a view, an expression index, a two-column foreign key, a trigger,
// and names holding ' and ".
#include "sqlite/engine_calls.h"
#include "sqlite/scratch_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace ovrin::test;

namespace {

// This fixture holds the names with ' and " that test quoting. It has a two-column foreign key,
// which gives two key entries under one name. It has an expression index and a trigger. The index
// a_child_pa is created after child_expr so that the index order can be checked. There are two
// rows in "it's" for the counts.
const char* const schema_sql = R"(
CREATE TABLE "it's" (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note DEFAULT 'none');
CREATE TABLE parent (a INT, b INT, PRIMARY KEY (a, b));
CREATE TABLE child (id INTEGER PRIMARY KEY AUTOINCREMENT, pa INT, pb INT,
  FOREIGN KEY (pa, pb) REFERENCES parent (a, b) ON DELETE CASCADE);
CREATE TABLE pairs (k TEXT PRIMARY KEY, v) WITHOUT ROWID;
CREATE VIEW "say ""hi""" AS SELECT id, name FROM "it's";
CREATE INDEX child_expr ON child (lower(pa), pb);
CREATE TRIGGER child_touch AFTER INSERT ON child BEGIN SELECT 1; END;
CREATE INDEX a_child_pa ON child (pa);
INSERT INTO "it's" (name) VALUES ('one'), ('two');
)";

// SetUp makes aux.db through raw sqlite3. Then setup_ opens catalog.db and builds the schema. Then
// conn opens the same file, attaching aux.db. Tests add tables through setup_ and ask catalog
// questions through conn, so every answer must see what another connection changed in the file.
class SqliteEngineCatalog : public ::testing::Test {
protected:
    void SetUp() override
    {
        sqlite3* db = nullptr;
        // aux.db must exist and hold its table before conn's ATTACH runs, or conn would attach an
        // empty new file.
        ASSERT_EQ(sqlite3_open(dir.file("aux.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE \"o'ther\" (x)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        // The schema is created through setup_ before conn connects, so conn opens a file that
        // already holds every table.
        setup_ = std::make_unique<EngineConnection>(sqlite_options(path));
        ASSERT_EQ(setup_->query(schema_sql).error, "");
        conn = std::make_unique<EngineConnection>(
            sqlite_options(path, "ATTACH DATABASE '" + dir.file("aux.db") + "' AS \"we\"\"ird\""));
        ASSERT_EQ(conn->connect_error(), "");
    }

    // dir must stay declared before path: members initialize in declaration order, and path's
    // initializer calls dir.file.
    ScratchDir dir;
    std::string path = dir.file("catalog.db");
    std::unique_ptr<EngineConnection> setup_;
    std::unique_ptr<EngineConnection> conn;
};

// Builds one expected entry of a columns reply. Every entry built here carries a null comment, and
// pk is the column's 1-based place in the primary key, or 0 when it is not part of it.
Json column(const char* name, const char* type, bool nullable, Json def, int pk, bool numeric)
{
    return {{"name", name}, {"type", type}, {"nullable", nullable}, {"default", def}, {"primary_key", pk}, {"numeric", numeric}, {"comment", nullptr}};
}

}  // namespace

// server_info names the opened file and the library's version. databases is empty for SQLite.
// schemas lists main and the attached we"ird but not temp.
TEST_F(SqliteEngineCatalog, ServerDatabasesSchemas)
{
    EXPECT_EQ(conn->request_text({{"op", "server_info"}}),
              R"({"ok":{"path":")" + path + R"(","version":"SQLite )" + sqlite3_libversion() + R"("}})");
    EXPECT_EQ(conn->request_text({{"op", "databases"}}), R"({"ok":[]})");
    // The temp table makes the temp schema exist, so its absence from the list below is a real
    // exclusion rather than a schema that was never there.
    ASSERT_EQ(conn->query("CREATE TEMP TABLE scratch(x)").error, "");
    EXPECT_EQ(conn->request_text({{"op", "schemas"}, {"system", true}}), R"({"ok":["main","we\"ird"]})");
}

TEST_F(SqliteEngineCatalog, ObjectsOfEachSchema)
{
    auto entry = [](const char* name, const char* kind, bool system) {
        return Json{{"name", name}, {"kind", kind}, {"system", system}};
    };
    // The objects are sorted by name, and only tables and views are listed: the indexes and the
    // trigger are not. sqlite_sequence exists because of child's AUTOINCREMENT and is marked as a
    // system table.
    const Json main = {entry("child", "table", false), entry("it's", "table", false),
                       entry("pairs", "table", false), entry("parent", "table", false),
                       entry("say \"hi\"", "view", false), entry("sqlite_sequence", "table", true)};
    EXPECT_EQ(conn->request({{"op", "objects"}}), (Json{{"ok", main}}));
    // A schema given as a number, here 5, is answered as if no schema were given, with main's
    // objects.
    EXPECT_EQ(conn->request({{"op", "objects"}, {"schema", 5}}), (Json{{"ok", main}}));
    EXPECT_EQ(conn->request({{"op", "objects"}, {"schema", "we\"ird"}}),
              (Json{{"ok", {entry("o'ther", "table", false)}}}));
    // An unknown schema is a QUERY error, not an empty list.
    const Json missing = conn->request({{"op", "objects"}, {"schema", "nope"}});
    EXPECT_EQ(missing["error"]["code"], "QUERY");
}

TEST_F(SqliteEngineCatalog, ColumnsAndRowIdentity)
{
    // The INTEGER PRIMARY KEY is the row identity, as its type and the "rowid" member say.
    const Json alias = column("id", "INTEGER", false, nullptr, 1, true);
    // note, declared without a type, reports the type "" and its default as the SQL text 'none',
    // quotes included.
    EXPECT_EQ(conn->request({{"op", "columns"}, {"table", "it's"}}),
              (Json{{"ok",
                     {{"columns",
                       {alias, column("name", "TEXT", false, nullptr, 0, false), column("note", "", true, "'none'", 0, false)}},
                      {"rowid", true}}}}));
    // pairs is WITHOUT ROWID, so it has no row identity, and its TEXT key k is reported as not
    // nullable.
    const Json pairs = conn->request({{"op", "columns"}, {"table", "pairs"}})["ok"];
    EXPECT_EQ(pairs["rowid"], false);
    EXPECT_EQ(pairs["columns"][0], column("k", "TEXT", false, nullptr, 1, false));
    // A view has no row identity and no key column.
    const Json view = conn->request({{"op", "columns"}, {"table", "say \"hi\""}})["ok"];
    EXPECT_EQ(view["rowid"], false);
    ASSERT_EQ(view["columns"].size(), 2u);
    EXPECT_EQ(view["columns"][0]["primary_key"], 0);
    // The attached table's untyped column x is nullable, and that table has a rowid.
    EXPECT_EQ(conn->request({{"op", "columns"}, {"schema", "we\"ird"}, {"table", "o'ther"}})["ok"],
              (Json{{"columns", {column("x", "", true, nullptr, 0, false)}}, {"rowid", true}}));
    // A table that does not exist gives empty columns and no rowid rather than an error.
    EXPECT_EQ(conn->request({{"op", "columns"}, {"table", "absent"}})["ok"],
              (Json{{"columns", Json::array()}, {"rowid", false}}));
}

// A column of the table's own called rowid takes the bare word that pages and key
// conditions use, so edits keyed by it could reach several rows: no row identity then.
// What a copy of a row must leave to the database, and what keeps the class it is given: a
// generated column, and a STRICT table. An INTEGER PRIMARY KEY of a rowid table is the row
// identity itself, which the database fills in, except when declared DESC, which its entry
// then says.
TEST_F(SqliteEngineCatalog, GeneratedColumnsRowIdentityKeysAndStrictTables)
{
    // g has a virtual and a stored generated column. d's DESC key is not the rowid alias. w has an
    // INTEGER key but no rowid. two has a composite key. s is STRICT, so its ANY key keeps its
    // class. t1 has a TEXT key in a rowid table.
    ASSERT_EQ(setup_->query("CREATE TABLE g (id INTEGER PRIMARY KEY, a INT, b INT GENERATED ALWAYS AS (a * 2) VIRTUAL,"
                            "  c TEXT AS (a || 'x') STORED);"
                            "CREATE TABLE d (id INTEGER PRIMARY KEY DESC, v);"
                            "CREATE TABLE w (id INTEGER PRIMARY KEY, v) WITHOUT ROWID;"
                            "CREATE TABLE two (a INTEGER, b INTEGER, PRIMARY KEY (a, b));"
                            "CREATE TABLE s (k ANY PRIMARY KEY, v TEXT) STRICT;"
                            "CREATE TABLE t1 (k TEXT PRIMARY KEY, v);")
                  .error,
              "");
    const struct {
        const char* table;
        std::vector<std::string> generated;
        std::vector<std::string> not_alias;
        bool strict;
        // Key columns that hold NULL: those of a table with a rowid, unless the rowid's alias,
        // declared NOT NULL or STRICT.
        std::vector<std::string> nullable_keys;
    } cases[] = {
        {"g", {"b", "c"}, {}, false, {}},
        {"d", {}, {"id"}, false, {"id"}},
        {"w", {}, {}, false, {}},
        {"two", {}, {}, false, {"a", "b"}},
        {"s", {}, {}, true, {}},
        {"t1", {}, {}, false, {"k"}},
    };
    // Both the columns and the structure requests must report the same generated, rowid_alias and
    // strict members. Nullable keys are checked only in the structure reply.
    for (const auto& c : cases) {
        for (const char* op : {"columns", "structure"}) {
            const Json reply = conn->request({{"op", op}, {"table", c.table}})["ok"];
            std::vector<std::string> generated;
            std::vector<std::string> not_alias;
            std::vector<std::string> nullable_keys;
            for (const Json& column : reply["columns"]) {
                // A key column is listed when primary_key is nonzero and nullable is true. For
                // example, table two lists a and b, while t1 lists only k.
                if (column["primary_key"] != 0 && column["nullable"] == true)
                    nullable_keys.push_back(column["name"]);
                if (column.value("generated", false))
                    generated.push_back(column["name"]);
                // A missing rowid_alias counts as true, so only an explicit false is listed. That
                // is d's id, whose DESC keeps it from being the rowid.
                if (!column.value("rowid_alias", true))
                    not_alias.push_back(column["name"]);
            }
            EXPECT_EQ(generated, c.generated) << c.table << " " << op;
            EXPECT_EQ(not_alias, c.not_alias) << c.table << " " << op;
            if (std::string(op) == "structure")
                EXPECT_EQ(nullable_keys, c.nullable_keys) << c.table;
            // A missing strict member reads as false, so only s must carry it.
            EXPECT_EQ(reply.value("strict", false), c.strict) << c.table << " " << op;
        }
    }
}

TEST_F(SqliteEngineCatalog, AColumnNamedRowidHidesTheRowIdentity)
{
    // shadow holds two rows whose rowid column is 7, so the bare word would name both.
    // upper_shadow shows that the match ignores case. kept_shadow has no rowid at all. other_names
    // uses only the other aliases, oid and _rowid_.
    ASSERT_EQ(setup_->query("CREATE TABLE shadow (rowid INT, name TEXT);"
                            "INSERT INTO shadow VALUES (7, 'first'), (7, 'second');"
                            "CREATE TABLE upper_shadow (RowId TEXT);"
                            "CREATE TABLE kept_shadow (rowid TEXT PRIMARY KEY, v) WITHOUT ROWID;"
                            "CREATE TABLE other_names (oid INT, _rowid_ INT, name TEXT);")
                  .error,
              "");
    const struct {
        const char* table;
        bool rowid;
    } cases[] = {{"shadow", false}, {"upper_shadow", false}, {"kept_shadow", false}, {"other_names", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(conn->request({{"op", "columns"}, {"table", c.table}})["ok"]["rowid"], c.rowid) << c.table;
        EXPECT_EQ(conn->request({{"op", "structure"}, {"table", c.table}})["ok"]["rowid"], c.rowid) << c.table;
    }
    // The columns themselves are listed as usual.
    const Json shadow = conn->request({{"op", "columns"}, {"table", "shadow"}})["ok"]["columns"];
    ASSERT_EQ(shadow.size(), 2u);
    // The column named rowid is listed as an ordinary nullable INT column.
    EXPECT_EQ(shadow[0], column("rowid", "INT", true, nullptr, 0, true));
    // Where the names do not shadow it, the bare rowid still keys one row.
    ASSERT_EQ(setup_->query("INSERT INTO other_names VALUES (1, 1, 'a'), (1, 1, 'b')").error, "");
    const Json edit = conn->request(Json::parse(
        R"({"op":"apply_changes","table":"other_names","changes":[{"kind":"delete","key":[["__ovrin_rowid__","1"]]}]})"));
    EXPECT_EQ(edit["ok"]["affected"], Json{1}) << edit.dump();
}

// A virtual table says its module, and why its rows cannot be changed as rows of their own
// where they cannot: a full-text index over another table's rows or over none, a module that
// keeps no rows, a virtual table's shadow table. An R*Tree and a full-text index holding its
// own content take changes; ordinary tables say nothing of the kind.
TEST_F(SqliteEngineCatalog, VirtualTablesSayWhetherTheirRowsAreTheirOwn)
{
    // The quoted forms [pages] and "dbstat" check that the module is reported unquoted. FTS4 in
    // upper case checks that the module's case is kept as written.
    ASSERT_EQ(setup_->query("CREATE TABLE content(id INTEGER PRIMARY KEY, a, b);"
                            "CREATE VIRTUAL TABLE fts_ext USING fts5(a, b, content='content', content_rowid='id');"
                            "CREATE VIRTUAL TABLE fts_none USING fts5(a, content = '');"
                            "CREATE VIRTUAL TABLE fts_own USING fts5(a, \"content\");"
                            "CREATE VIRTUAL TABLE fts4_ext USING FTS4(a, b, CONTENT=\"content\");"
                            "CREATE VIRTUAL TABLE fts4_own USING fts4(a);"
                            "CREATE VIRTUAL TABLE fts3_own USING fts3(a);"
                            "CREATE VIRTUAL TABLE boxes USING rtree(id, x0, x1);"
                            "CREATE VIRTUAL TABLE [pages] USING \"dbstat\"(main);"
                            "CREATE VIRTUAL TABLE words USING fts5vocab(fts_own, row);")
                  .error,
              "");
    // Null for read_only or module means the member must be absent. fts_own_content and boxes_node
    // are the shadow tables that SQLite makes for fts_own and boxes.
    const struct {
        const char* table;
        Json read_only;  // null: absent
        Json module;
    } cases[] = {
        {"fts_ext", "index", "fts5"},
        {"fts_none", "index", "fts5"},
        {"fts4_ext", "index", "FTS4"},
        {"fts_own", nullptr, "fts5"},
        {"fts4_own", nullptr, "fts4"},
        {"fts3_own", nullptr, "fts3"},
        {"boxes", nullptr, "rtree"},
        {"pages", "module", "dbstat"},
        {"words", "module", "fts5vocab"},
        {"fts_own_content", "shadow", nullptr},
        {"boxes_node", "shadow", nullptr},
        {"content", nullptr, nullptr},
        {"pairs", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const Json reply = conn->request({{"op", "columns"}, {"table", c.table}})["ok"];
        ASSERT_TRUE(reply.is_object()) << reply.dump();
        // Reading with a Json() default turns an absent member into null, which is what the null
        // cases expect.
        EXPECT_EQ(reply.value("read_only", Json()), c.read_only);
        EXPECT_EQ(reply.value("module", Json()), c.module);
    }
}

TEST_F(SqliteEngineCatalog, StructureOfAChildTable)
{
    const Json s = conn->request({{"op", "structure"}, {"table", "child"}})["ok"];
    EXPECT_EQ(s["rowid"], true);
    // child declares no CHECK or UNIQUE constraint, so the list is empty.
    EXPECT_EQ(s["constraints"], Json::array());
    // The two-column foreign key gives one entry per column pair, both named fk_0, in declaration
    // order. An unspecified ON UPDATE reads as NO ACTION.
    auto fk = [](const char* from, const char* to) {
        return Json{{"name", "fk_0"}, {"column", from}, {"references_table", "parent"}, {"references_column", to}, {"on_update", "NO ACTION"}, {"on_delete", "CASCADE"}};
    };
    EXPECT_EQ(s["foreign_keys"], (Json{fk("pa", "a"), fk("pb", "b")}));
    Json names = Json::array();
    for (const auto& index : s["indexes"])
        names.push_back(index["name"]);
    EXPECT_EQ(names, (Json{"a_child_pa", "child_expr"}));  // the pragma's order: newest first
    for (const auto& index : s["indexes"]) {
        EXPECT_EQ(index["unique"], false);
        EXPECT_EQ(index["primary"], false);
        EXPECT_TRUE(index["definition"].is_null());
        // child_expr's first column, lower(pa), is an expression and is left out, leaving only pb.
        // Neither index reports a definition.
        EXPECT_EQ(index["columns"], index["name"] == "child_expr" ? Json{"pb"} : Json{"pa"});
    }
    // The DDL is the table's text exactly as created, line break included, followed by its indexes
    // and then its trigger. Each ends in a semicolon, and they are separated by blank lines.
    EXPECT_EQ(s["ddl"],
              "CREATE TABLE child (id INTEGER PRIMARY KEY AUTOINCREMENT, pa INT, pb INT,\n"
              "  FOREIGN KEY (pa, pb) REFERENCES parent (a, b) ON DELETE CASCADE);\n\n"
              "CREATE INDEX a_child_pa ON child (pa);\n\n"
              "CREATE INDEX child_expr ON child (lower(pa), pb);\n\n"
              "CREATE TRIGGER child_touch AFTER INSERT ON child BEGIN SELECT 1; END;");
}

TEST_F(SqliteEngineCatalog, StructureOfKeysViewsAndMissingTables)
{
    const Json parent = conn->request({{"op", "structure"}, {"table", "parent"}})["ok"];
    // The composite key shows as SQLite's automatic index, both unique and primary, with the
    // columns in key order. primary_key numbers a and b 1 and 2.
    EXPECT_EQ(parent["indexes"], (Json{{{"name", "sqlite_autoindex_parent_1"}, {"unique", true}, {"primary", true}, {"columns", {"a", "b"}}, {"definition", nullptr}}}));
    EXPECT_EQ(parent["columns"][0]["primary_key"], 1);
    EXPECT_EQ(parent["columns"][1]["primary_key"], 2);

    const Json view = conn->request({{"op", "structure"}, {"table", "say \"hi\""}})["ok"];
    EXPECT_EQ(view["rowid"], false);
    // The view's DDL keeps the doubled quotes of its name as written.
    EXPECT_EQ(view["ddl"], "CREATE VIEW \"say \"\"hi\"\"\" AS SELECT id, name FROM \"it's\";");

    // A missing table gives every member empty, with the members in name order.
    EXPECT_EQ(conn->request_text({{"op", "structure"}, {"table", "absent"}}),
              R"({"ok":{"columns":[],"constraints":[],"ddl":"","foreign_keys":[],"indexes":[],"rowid":false}})");
    // An unknown schema gives SQLite's own error, which shows the statement used: table_xinfo on
    // the quoted schema.
    EXPECT_EQ(conn->request_text({{"op", "structure"}, {"schema", "nope"}, {"table", "x"}}),
              R"({"error":{"code":"QUERY","message":"unknown database \"nope\" in PRAGMA \"nope\".table_xinfo('x') at offset 7"}})");
}

TEST_F(SqliteEngineCatalog, CountsAreExact)
{
    // SQLite counts with an exact count, so estimated is always false here.
    EXPECT_EQ(conn->request_text({{"op", "count"}, {"browse", {{"table", "it's"}}}}),
              R"({"ok":{"count":2,"estimated":false}})");
    EXPECT_EQ(conn->request_text({{"op", "count"}, {"browse", {{"table", "pairs"}}}}),
              R"({"ok":{"count":0,"estimated":false}})");
    // The filter name = 'two' narrows the two rows to one.
    EXPECT_EQ(conn->request_text(
                  {{"op", "count"},
                   {"browse", {{"table", "it's"}, {"filters", {{{"column", "name"}, {"op", "="}, {"value", "two"}}}}}}}),
              R"({"ok":{"count":1,"estimated":false}})");
    // A count without browse fails while the request is read, and the message names the expected
    // Browse struct.
    const Json missing = conn->request({{"op", "count"}});
    EXPECT_EQ(missing["error"]["code"], "REQUEST");
    EXPECT_NE(missing["error"]["message"].get<std::string>().find("struct Browse"), std::string::npos);
}

TEST_F(SqliteEngineCatalog, UnknownKindsAreRefused)
{
    // Kinds that a SQLite connection does not serve, an upper-case form of one it does serve, and
    // an empty kind are all refused, with the kind echoed back.
    for (const std::string kind : {"switch_database", "function_definition", "OBJECTS", ""}) {
        EXPECT_EQ(conn->request_text({{"op", kind}}),
                  R"({"error":{"code":"REQUEST","message":"Unknown request )" + kind + R"("}})");
    }
    // A request that is a JSON array has no op, so it is reported as an empty kind.
    EXPECT_EQ(ovrin::test::take(engine_request(conn->handle(), "[]")),
              R"({"error":{"code":"REQUEST","message":"Unknown request "}})");
    // A kind of 10 MB is named by its first 1,000 bytes, at a whole character.
    const std::string kind = std::string(999, 'k') + "\xc3\xa9" + std::string(10000000, 'k');
    EXPECT_EQ(conn->request({{"op", kind}}),
              Json::parse(R"({"error":{"code":"REQUEST","message":"Unknown request )" + kind.substr(0, 999) + R"(… [cut: 10001001 bytes in all]"}})"));
}
