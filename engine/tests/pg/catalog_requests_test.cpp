// The request bodies over a scripted statement runner: which statements go out, in which
// order, and what stops them. The real server's side is in the C-function tests.
#include "changes/apply.h"
#include "pg/catalog_requests.h"
#include "pg/change_runner.h"
#include "pg/table_count.h"
#include "pg/table_requests.h"
#include "pg/text_formats.h"

#include <gtest/gtest.h>

#include <map>

using namespace ovrin;
using json::Value;
using pg::CatalogRows;

namespace {

// Answers statements by their first matching prefix and records every text it was sent.
struct ScriptedServer {
    // Checked in order, so the first prefix that matches answers even when a later, longer prefix
    // would also match; a statement no prefix matches gets empty rows rather than an error.
    std::vector<std::pair<std::string, Result<CatalogRows>>> answers;
    // Every statement text in the order it was run, including ones answered with a failure, so a
    // test can tell how far a request got before stopping.
    std::vector<std::string> sent;

    // The returned runner captures this, so the ScriptedServer must outlive every call made
    // through it.
    pg::RunSql runner()
    {
        return [this](const std::string& sql) -> Result<CatalogRows> {
            sent.push_back(sql);
            for (const auto& [prefix, answer] : answers)
                if (sql.starts_with(prefix))
                    return answer;
            return CatalogRows{};
        };
    }
};

// Tests compare errors with ==, so two calls with the same message give equal errors.
CoreError server_error(const char* message) { return CoreError::make(code::query, message); }

}  // namespace

// The relations answer comes back as view "a" (kind "v") and table "b" (kind "r"), then one
// function "a"; the reply keeps that order, relations first.
TEST(CatalogRequests, ObjectsListsRelationsThenFunctionsOfAQuotedSchema)
{
    ScriptedServer server;
    server.answers = {{"SELECT c.relname", CatalogRows{{"a", "v", "0", "f"}, {"b", "r", "5", "f"}}},
                      {"SELECT p.oid", CatalogRows{{"42", "a", ""}}}};
    auto reply = pg::objects(server.runner(), "it's\\");
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    std::vector<std::string> order;
    for (const auto& e : *reply)
        order.push_back(e["kind"].get<std::string>() + ":" + e["name"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"view:a", "table:b", "function:a"}));
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_NE(server.sent[0].find("n.nspname = E'it''s\\\\' AND"), std::string::npos) << server.sent[0];
    EXPECT_NE(server.sent[1].find("n.nspname = E'it''s\\\\' AND"), std::string::npos) << server.sent[1];
}

TEST(CatalogRequests, ObjectsFailsWholeWhenTheFunctionsFail)
{
    ScriptedServer server;
    // The relations succeed but the functions fail: no partial list comes back, only the
    // functions' error.
    server.answers = {{"SELECT c.relname", CatalogRows{{"a", "r", "0", "f"}}}, {"SELECT p.oid", server_error("boom")}};
    auto reply = pg::objects(server.runner(), "public");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), server_error("boom"));
}

TEST(CatalogRequests, SchemasShowSystemOnlyForJsonTrue)
{
    // Only a JSON true shows system schemas; a string, a number, false, a missing member or a
    // non-object request all hide them, and hiding is the only case whose statement has a WHERE.
    const std::pair<const char*, bool> cases[] = {
        {R"({"system":true})", true},
        {R"({"system":"true"})", false},
        {R"({"system":1})", false},
        {R"({"system":false})", false},
        {R"({})", false},
        {R"([true])", false},
    };
    for (const auto& [request, system] : cases) {
        ScriptedServer server;
        ASSERT_TRUE(pg::schemas(server.runner(), Value::parse(request)).ok());
        ASSERT_EQ(server.sent.size(), 1u);
        EXPECT_EQ(server.sent[0].find("WHERE") == std::string::npos, system) << request;
    }
}

TEST(CatalogRequests, FunctionOidForms)
{
    // Only a decimal string up to 4294967295 gives an oid, with a leading + and leading zeros
    // accepted; overflow, a JSON number, a sign of minus, empty text, a space or a trailing letter
    // all give 0.
    const std::pair<const char*, uint32_t> cases[] = {
        {R"({"oid":"16384"})", 16384},
        {R"({"oid":"+7"})", 7},
        {R"({"oid":"4294967295"})", 4294967295u},
        {R"({"oid":"4294967296"})", 0},
        {R"({"oid":16384})", 0},
        {R"({"oid":"-1"})", 0},
        {R"({"oid":""})", 0},
        {R"({"oid":" 1"})", 0},
        {R"({"oid":"1x"})", 0},
        {R"({})", 0},
        {R"({"oid":"0016"})", 16},
    };
    for (const auto& [request, oid] : cases)
        EXPECT_EQ(pg::function_oid(Value::parse(request)), oid) << request;
    ScriptedServer server;
    // An oid that is not valid is still asked for, as oid 0, and the empty rows it gets back
    // become a null definition.
    auto reply = pg::function_definition(server.runner(), Value::parse(R"({"oid":"-5"})"));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(json::write(*reply), R"({"definition":null})");
    EXPECT_EQ(server.sent, (std::vector<std::string>{"SELECT pg_catalog.pg_get_functiondef(0::pg_catalog.oid)"}));
}

TEST(CatalogRequests, ServerInfoVersionAndNulls)
{
    ScriptedServer server;
    // The row's columns are read as version, database, schema and user; a null version still
    // yields the "PostgreSQL " prefix with nothing after it, and a null schema stays null.
    server.answers = {{"SELECT pg_catalog.current_setting", CatalogRows{{std::nullopt, "db", std::nullopt, "me"}}}};
    auto reply = pg::server_info(server.runner());
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(json::write(*reply), R"({"database":"db","schema":null,"user":"me","version":"PostgreSQL "})");
}

TEST(TableRequests, ViewsAskForTheirTextTablesDoNot)
{
    // Only the relkind and view text are scripted; the other statements get empty rows, so a
    // table's DDL is just its opening line with no columns.
    for (const char* kind : {"v", "m", "r", "p", "f"}) {
        ScriptedServer server;
        server.answers = {{"SELECT relkind", CatalogRows{{kind}}},
                          {"SELECT pg_catalog.pg_get_viewdef", CatalogRows{{" SELECT 1;\n"}}}};
        // An empty schema leaves the relation unqualified, which is why the DDL names only "v".
        auto reply = pg::structure(server.runner(), "", "v");
        ASSERT_TRUE(reply.ok());
        const bool view = kind[0] == 'v' || kind[0] == 'm';
        // A view's text, or the tables a table inherits from.
        EXPECT_EQ(server.sent.size(), 6u) << kind;
        EXPECT_NE(server.sent.back().find(view ? "pg_get_viewdef" : "pg_inherits"), std::string::npos) << kind;
        const std::string ddl = (*reply)["ddl"];
        EXPECT_TRUE(ddl.starts_with(kind[0] == 'm' ? "CREATE MATERIALIZED VIEW \"v\" AS\n SELECT 1;"
                                        : view     ? "CREATE VIEW \"v\" AS\n SELECT 1;"
                                                   : "CREATE TABLE \"v\" ("))
            << ddl;
    }
}

// The third statement fails and the count of three shows nothing after it was sent; the first one
// already names the relation as a quoted schema-and-table regclass.
TEST(TableRequests, FirstFailingStatementEndsStructure)
{
    ScriptedServer server;
    server.answers = {{"SELECT conname", server_error("no such relation")}};
    auto reply = pg::structure(server.runner(), "public", "t");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message, "no such relation");
    EXPECT_EQ(server.sent.size(), 3u);
    EXPECT_NE(server.sent[0].find("a.attrelid OPERATOR(pg_catalog.=) '\"public\".\"t\"'::regclass AND"), std::string::npos);
}

// Estimates above 500000 are returned as they are without counting; 500000 itself, a negative
// estimate or text that is not a number falls back to count(*), scripted here to give 3. With
// filters or a non-blank raw_filter a large estimate cannot stand for the filtered rows, so the
// count is null; blank raw_filter text counts as no filter.
TEST(TableCount, EstimateThresholdAndFilters)
{
    struct Case {
        const char* estimate;
        const char* browse;
        const char* reply;
        bool counted;
    };
    const Case cases[] = {
        {"500001", R"({"table":"t"})", R"({"count":500001,"estimated":true})", false},
        {"500000", R"({"table":"t"})", R"({"count":3,"estimated":false})", true},
        {"-1", R"({"table":"t"})", R"({"count":3,"estimated":false})", true},
        {"x", R"({"table":"t"})", R"({"count":3,"estimated":false})", true},
        {"2000000", R"({"table":"t","filters":[{"column":"a","op":"is_null"}]})", R"({"count":null,"estimated":true})",
         false},
        {"2000000", R"({"table":"t","raw_filter":" a > 1 "})", R"({"count":null,"estimated":true})", false},
        {"2000000", R"({"table":"t","raw_filter":"   "})", R"({"count":2000000,"estimated":true})", false},
    };
    for (const auto& c : cases) {
        ScriptedServer server;
        server.answers = {{"SELECT reltuples", CatalogRows{{c.estimate}}}, {"SELECT count(*)", CatalogRows{{"3"}}}};
        auto reply = pg::count_rows(server.runner(), Value{{"browse", Value::parse(c.browse)}});
        ASSERT_TRUE(reply.ok()) << reply.error().message;
        EXPECT_EQ(json::write(*reply), c.reply) << c.estimate << " " << c.browse;
        EXPECT_EQ(server.sent.size(), c.counted ? 2u : 1u) << c.estimate << " " << c.browse;
    }
}

// With nothing scripted both statements get empty rows: a missing estimate leads to a count, and a
// count with no row reads as 0. The estimate pins the table to "public", while the count leaves it
// to the search_path.
TEST(TableCount, EstimateLooksInPublicCountFollowsSearchPath)
{
    ScriptedServer server;
    auto reply = pg::count_rows(server.runner(), Value::parse(R"({"browse":{"table":"t"}})"));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(json::write(*reply), R"({"count":0,"estimated":false})");
    EXPECT_EQ(server.sent, (std::vector<std::string>{"SELECT reltuples::bigint FROM pg_catalog.pg_class WHERE oid OPERATOR(pg_catalog.=) '\"public\".\"t\"'::regclass", "SELECT count(*) FROM \"t\""}));
}

// With no "browse" member the request fails as a request error before any statement is sent.
TEST(TableCount, MissingBrowseIsARequestError)
{
    ScriptedServer server;
    auto reply = pg::count_rows(server.runner(), Value::parse(R"({"op":"count"})"));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, code::request);
    EXPECT_TRUE(server.sent.empty());
}

namespace {

// A session that records what it is sent; execute answers from a list of outcomes.
struct RecordingSession {
    // Reported to the change runner as whether a transaction is open; the batch function keeps it
    // up to date.
    bool open_transaction = false;
    // Keyed by the exact statement text; any statement not listed affects one row.
    std::map<std::string, Result<uint64_t>> outcomes;
    // Batches that fail, and whether the session is left inside a transaction after them.
    std::map<std::string, bool> failing_batches;
    // An error every SELECT gives instead of its rows.
    std::optional<CoreError> failing_select;
    std::vector<std::string> sent;

    // engine_cancel comes once this many statements have been sent (none: never).
    std::optional<size_t> cancel_after;

    // The four callables are, in order: whether a transaction is open, a batch that returns only a
    // status, a statement that returns how many rows it affected, and a select that returns a
    // single row.
    pg::ChangeSession session()
    {
        pg::ChangeSession s{[this] { return open_transaction; },
                            [this](const std::string& sql) -> Status {
                                sent.push_back(sql);
                                if (auto it = failing_batches.find(sql); it != failing_batches.end()) {
                                    open_transaction = it->second;
                                    return server_error("batch failed");
                                }
                                // BEGIN opens, COMMIT or ROLLBACK closes, and any other batch
                                // leaves the state as it was, so a ROLLBACK TO SAVEPOINT keeps the
                                // transaction open.
                                open_transaction = sql == "BEGIN" || (open_transaction && sql != "COMMIT" && sql != "ROLLBACK");
                                return ok_status();
                            },
                            [this](const std::string& sql) -> Result<uint64_t> {
                                sent.push_back(sql);
                                auto it = outcomes.find(sql);
                                // Defaulting to one affected row lets every keyed change reach its
                                // row unless a test says otherwise.
                                return it == outcomes.end() ? Result<uint64_t>(1) : it->second;
                            },
                            [this](const std::string& sql) -> Result<std::vector<std::optional<std::string>>> {
                                sent.push_back(sql);
                                if (failing_select)
                                    return *failing_select;
                                // A count finds the row as it was read.
                                return std::vector<std::optional<std::string>>{"1"};
                            }};
        // Checked against the number of statements sent so far: with cancel_after 2, the save
        // counts as cancelled once BEGIN and the formats batch have gone out.
        s.cancelled = [this] { return cancel_after && sent.size() >= *cancel_after; };
        return s;
    }
};

// What a save's transaction sets first: the text formats its keys and values were read in,
// the search_path its statements mean what they say under, and where to read the table again
// as the save found it.
const std::string formats = pg::local_settings(true) + "SAVEPOINT ovrin_save";

// An empty change target, for tests whose statements need nothing from it.
Result<sql::ChangeTarget> no_target(const request::Changes&) { return sql::ChangeTarget{}; }

// Builds, in order, an INSERT with a = '1', an UPDATE of b where a = '2', and a DELETE where a =
// '3', as the expected texts below show.
const char* three_changes = R"({"table":"t","changes":[
  {"kind":"insert","values":[["a","1"]]},
  {"kind":"update","key":[["a","2"]],"set":[["b","x"]]},
  {"kind":"delete","key":[["a","3"]]}]})";

// Parses request text into a batch of changes; every request handed to it here is well formed.
request::Changes batch(const char* request) { return request::Changes::from_value(Value::parse(request)).value(); }

// A fresh runner over a fresh session for each call, so no state carries over between cases.
Result<Value> apply_changes(RecordingSession& s, const char* request)
{
    pg::ChangeRunner runner(s.session());
    return changes::apply_changes(runner, batch(request), true, no_target);
}

}  // namespace

// The update fails, so the delete is never sent and ROLLBACK follows the update directly.
TEST(ApplyChanges, FailingStatementRollsBackAndStops)
{
    RecordingSession s;
    s.outcomes.emplace(R"(UPDATE "t" SET "b" = 'x' WHERE "a" = '2')", server_error("duplicate key"));
    auto reply = apply_changes(s, three_changes);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), server_error("duplicate key"));
    EXPECT_EQ(s.sent, (std::vector<std::string>{"BEGIN", formats, R"(INSERT INTO "t" ("a") VALUES ('1'))", R"(UPDATE "t" SET "b" = 'x' WHERE "a" = '2')", "ROLLBACK"}));
}

// A keyed change that affects no row is an error even though its statement succeeded: the save
// rolls back to its savepoint, reads the row again, and names the statement in a message that
// begins with the skip wording.
TEST(ApplyChanges, KeyedChangeThatReachesNoRowRollsBack)
{
    for (const char* statement : {R"(UPDATE "t" SET "b" = 'x' WHERE "a" = '2')", R"(DELETE FROM "t" WHERE "a" = '3')"}) {
        RecordingSession s;
        s.outcomes.emplace(statement, Result<uint64_t>(0));
        auto reply = apply_changes(s, three_changes);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().code, code::query);
        EXPECT_NE(reply.error().message.find(statement), std::string::npos) << reply.error().message;
        // Read again as the save found it, the row is there as read: the database skipped it.
        EXPECT_EQ(reply.error().message.rfind("The database skipped this change", 0), 0u) << reply.error().message;
        EXPECT_NE(std::find(s.sent.begin(), s.sent.end(), "ROLLBACK TO SAVEPOINT ovrin_save"), s.sent.end());
        EXPECT_EQ(s.sent.back(), "ROLLBACK");
        EXPECT_EQ(std::count(s.sent.begin(), s.sent.end(), "COMMIT"), 0);
    }
}

// Reading why a change reached no row can fail too: that failure is told, not a guess.
TEST(ApplyChanges, AFailedReadingOfWhyIsToldAsItself)
{
    // The delete reaches no row and the select that reads the row again fails; the reply carries
    // that select's error unchanged, and the transaction is still rolled back.
    RecordingSession s;
    s.outcomes.emplace(R"(DELETE FROM "t" WHERE "a" = '3')", Result<uint64_t>(0));
    s.failing_select = server_error("permission denied for table t");
    auto reply = apply_changes(s, three_changes);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), server_error("permission denied for table t"));
    EXPECT_EQ(s.sent.back(), "ROLLBACK");
}

// Saving inside a transaction someone else opened is refused with a query error, before even BEGIN
// is sent.
TEST(ApplyChanges, OpenTransactionIsRefusedBeforeAnythingIsSent)
{
    RecordingSession s;
    s.open_transaction = true;
    auto reply = apply_changes(s, three_changes);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, code::query);
    EXPECT_TRUE(s.sent.empty());
}

// One affected count per statement, in statement order; an empty batch still opens, sets its
// formats and commits, with empty arrays in the reply.
TEST(ApplyChanges, CountsPerStatementAndEmptyBatch)
{
    RecordingSession s;
    s.outcomes.emplace(R"(INSERT INTO "t" ("a") VALUES ('1'))", Result<uint64_t>(1));
    auto reply = apply_changes(s, three_changes);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ((*reply)["affected"], Value::parse("[1,1,1]"));
    EXPECT_EQ(s.sent.front(), "BEGIN");
    EXPECT_EQ(s.sent.back(), "COMMIT");

    RecordingSession empty;
    auto none = apply_changes(empty, R"({"table":"t","changes":[]})");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(json::write(*none), R"({"affected":[],"statements":[]})");
    EXPECT_EQ(empty.sent, (std::vector<std::string>{"BEGIN", formats, "COMMIT"}));
}

// A delete with an empty key cannot be built, so the error comes before BEGIN; a preview builds
// all three statements without any session at all.
TEST(ApplyChanges, StatementsThatCannotBeBuiltSendNothing)
{
    RecordingSession s;
    auto reply = apply_changes(s, R"({"table":"t","changes":[{"kind":"delete","key":[]}]})");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), CoreError::make(code::query, "Cannot delete a row without a primary key"));
    EXPECT_TRUE(s.sent.empty());
    auto preview = changes::preview_changes(batch(three_changes), true, no_target);
    ASSERT_TRUE(preview.ok());
    EXPECT_EQ((*preview)["statements"].size(), 3u);
}

// A cancel request that reaches the server between two statements cancels nothing there: the
// save itself stops before its next statement, or before its COMMIT, and rolls back.
TEST(ApplyChanges, ACancelBetweenStatementsStopsTheSave)
{
    // after counts statements already sent when the cancel is seen: 0 stops before BEGIN, so
    // nothing is sent and there is nothing to roll back; 5 lets all three changes run and replaces
    // COMMIT with ROLLBACK.
    const std::string insert = R"(INSERT INTO "t" ("a") VALUES ('1'))";
    const std::string update = R"(UPDATE "t" SET "b" = 'x' WHERE "a" = '2')";
    const std::string remove = R"(DELETE FROM "t" WHERE "a" = '3')";
    const struct {
        size_t after;
        std::vector<std::string> sent;
    } cases[] = {
        {0, {}},
        {2, {"BEGIN", formats, "ROLLBACK"}},
        {3, {"BEGIN", formats, insert, "ROLLBACK"}},
        {5, {"BEGIN", formats, insert, update, remove, "ROLLBACK"}},
    };
    for (const auto& c : cases) {
        RecordingSession s;
        s.cancel_after = c.after;
        auto reply = apply_changes(s, three_changes);
        ASSERT_FALSE(reply.ok()) << c.after;
        EXPECT_EQ(reply.error(), CoreError::make(code::cancelled, "Query cancelled")) << c.after;
        EXPECT_EQ(s.sent, c.sent) << c.after;
    }
}

// The bound is set inside the save's own settings batch, so SET LOCAL lets it end with the
// transaction; 0 becomes 1, and values beyond the int range are clamped to 2147483647.
TEST(ApplyChanges, TheLockWaitBoundsTheSavesOwnTransactionOnly)
{
    // "lock_wait_ms" is a whole number of milliseconds; anything else bounds nothing, and a
    // bound of 0 (which lock_timeout reads as none) waits the least it can.
    const struct {
        const char* member;
        const char* setting;  // what the save's transaction sets after its formats
    } cases[] = {
        {"", ""},
        {R"(,"lock_wait_ms":1000)", "SET LOCAL lock_timeout = 1000; "},
        {R"(,"lock_wait_ms":0)", "SET LOCAL lock_timeout = 1; "},
        {R"(,"lock_wait_ms":99999999999)", "SET LOCAL lock_timeout = 2147483647; "},
        {R"(,"lock_wait_ms":-5)", ""},
        {R"(,"lock_wait_ms":2.5)", ""},
        {R"(,"lock_wait_ms":"1000")", ""},
        {R"(,"lock_wait_ms":null)", ""},
    };
    for (const auto& c : cases) {
        RecordingSession s;
        // An empty change list keeps the expected statements down to BEGIN, the settings batch and
        // COMMIT, so only the lock setting varies.
        const std::string request = std::string(R"({"table":"t","changes":[])") + c.member + "}";
        ASSERT_TRUE(apply_changes(s, request.c_str()).ok()) << request;
        EXPECT_EQ(s.sent, (std::vector<std::string>{"BEGIN", pg::local_settings(true) + c.setting + "SAVEPOINT ovrin_save", "COMMIT"})) << request;
    }
}

// ROLLBACK is sent after a failed COMMIT only when the session still reports an open transaction.
TEST(ApplyChanges, FailedCommitRollsBackOnlyWhatItLeftOpen)
{
    // A COMMIT that fails while it runs ends the transaction; one cancelled before it ran
    // leaves the session inside a failed block.
    for (const bool left_open : {false, true}) {
        RecordingSession s;
        s.failing_batches.emplace("COMMIT", left_open);
        auto reply = apply_changes(s, R"({"table":"t","changes":[]})");
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), server_error("batch failed"));
        EXPECT_EQ(s.sent, left_open ? (std::vector<std::string>{"BEGIN", formats, "COMMIT", "ROLLBACK"}) : (std::vector<std::string>{"BEGIN", formats, "COMMIT"}));
    }
    RecordingSession s;
    // A BEGIN that fails leaves no transaction open, so nothing follows it, not even a ROLLBACK.
    s.failing_batches.emplace("BEGIN", false);
    auto reply = apply_changes(s, three_changes);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(s.sent, std::vector<std::string>{"BEGIN"});
    // A server that cannot take the text formats saves nothing in others.
    RecordingSession unformatted;
    // The settings batch fails and leaves the transaction open, so the save rolls back before any
    // change is sent.
    unformatted.failing_batches.emplace(formats, true);
    ASSERT_FALSE(apply_changes(unformatted, three_changes).ok());
    EXPECT_EQ(unformatted.sent, (std::vector<std::string>{"BEGIN", formats, "ROLLBACK"}));
}
